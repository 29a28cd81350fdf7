#!/usr/bin/env bash
# Times hdrmedic against reading and copying the same table (cat, cp) and
# against the dBASE readers a user would otherwise reach for (shapelib's
# dbfdump, GDAL's ogrinfo and ogr2ogr), on tables it generates itself: checks,
# cleans into a new file and cleans in place (each timed run of a clean in
# place works on a fresh copy of the table, made before the clock starts),
# the last also with its undo file against without it (/N).
#
#   bash bench/run.sh
#
# Settings (environment):
#   BENCH_SIZE_MB       size of the 150- and 20-byte tables in MiB (default 1024)
#   BENCH_WIDE_SIZE_MB  size of the 2000-byte tables (default 256, at most BENCH_SIZE_MB)
#   BENCH_PEER_SIZE_MB  size of the table the peers read (default 64, at most BENCH_SIZE_MB);
#                       the peers read some 10 to 40 MB/s, so a 1 GiB table takes minutes a run
#   BENCH_REPAIR_SIZE_MB size of the table with 10 % of its records damaged that is cleaned
#                       in place (default 100, at most BENCH_SIZE_MB)
#   BENCH_LARGE_SIZE_MB size of the table past 2 GiB, of 150-byte records, checked and
#                       cleaned into a new file against the 1 GiB rows (default 3072; 0: none)
#   BENCH_RUNS          timed runs of each command (default 5; the peers get 2)
#   BENCH_DIR           where the tables go (default: a new directory under TMPDIR or /tmp)
# A quick small run: BENCH_SIZE_MB=64 bash bench/run.sh
#
# Needs about 5.5 x BENCH_SIZE_MB + 2 x BENCH_LARGE_SIZE_MB of free disk; everything is
# removed at the end.
# Every figure is a median over the runs, with a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${BENCH_SIZE_MB:-1024}
wide_mb=${BENCH_WIDE_SIZE_MB:-256}
peer_mb=${BENCH_PEER_SIZE_MB:-64}
repair_mb=${BENCH_REPAIR_SIZE_MB:-100}
large_mb=${BENCH_LARGE_SIZE_MB:-3072}
runs=${BENCH_RUNS:-5}
peer_runs=2
((wide_mb > size_mb)) && wide_mb=$size_mb
((peer_mb > size_mb)) && peer_mb=$size_mb
((repair_mb > size_mb)) && repair_mb=$size_mb

note() { printf '%s\n' "$*" >&2; }
die() { note "bench: $*"; exit 1; }

# --- tools --------------------------------------------------------------------

# Debian packages: installed only as root outside CI; otherwise what is missing
# is skipped with a note.
declare -A package_of=([hyperfine]=hyperfine [dbfdump]=shapelib [ogrinfo]=gdal-bin
                       [ogr2ogr]=gdal-bin [/usr/bin/time]=time)
install_missing() {
  local missing=() tool
  for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${package_of[$tool]}")
  done
  ((${#missing[@]} == 0)) && return 0
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  if [[ $(id -u) == 0 && -z ${CI:-} ]] && command -v apt-get >/dev/null 2>&1; then
    note "bench: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null 2>&1 ||
      { apt-get update -qq </dev/null >/dev/null 2>&1 &&
        apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null 2>&1; } ||
      note "bench: could not install ${missing[*]}"
  else
    note "bench: not installing ${missing[*]} (needs root, and CI unset)"
  fi
}

have() { command -v "$1" >/dev/null 2>&1; }

install_missing
have hyperfine || die "hyperfine is needed (Debian package hyperfine)"

cmake --workflow --preset release >/dev/null || die "the release build failed"
tool=$PWD/build/release/hdrmedic
make_table=$PWD/build/release/bench/hdrmedic_make_table
[[ -x $tool && -x $make_table ]] || die "build/release lacks hdrmedic or hdrmedic_make_table"

if [[ -n ${BENCH_DIR:-} ]]; then
  mkdir -p "$BENCH_DIR"
  work=$(mktemp -d "$BENCH_DIR/hdrmedic-bench.XXXXXX")
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/hdrmedic-bench.XXXXXX")
fi
trap 'rm -rf "$work"' EXIT

# --- tables -------------------------------------------------------------------

declare -A records damaged deleted
# make NAME RECORD_LENGTH SIZE_MB DAMAGED_PER_MILLE
make_bench_table() {
  local line
  line=$("$make_table" "$work/$1.dbf" "$2" "$3" "$4") || die "could not write $1.dbf"
  read -r _ "records[$1]" _ "damaged[$1]" _ "deleted[$1]" <<<"$line"
}

note "bench: writing tables in $work"
make_bench_table t150 150 "$size_mb" 0
make_bench_table t150d 150 "$size_mb" 1
make_bench_table t20 20 "$size_mb" 0
make_bench_table t20d 20 "$size_mb" 1
make_bench_table t2000 2000 "$wide_mb" 0
make_bench_table t2000d 2000 "$wide_mb" 1
make_bench_table p150d 150 "$peer_mb" 1
make_bench_table r150 150 "$repair_mb" 100
((large_mb > 0)) && make_bench_table t150L 150 "$large_mb" 0

# --- checks: each command must have done its work before it is timed ----------

fail() { die "$1 did not do its work: $2"; }

# check_tool TABLE: a check run names the table's record count and, for a
# damaged table, exactly one error per damaged record.
check_tool() {
  local t=$1 out
  out=$("$tool" "$work/$t.dbf" 2>/dev/null) || fail "hdrmedic $t.dbf" "exit status $?"
  grep -q "# of records: ${records[$t]}\$" <<<"$out" || fail "hdrmedic $t.dbf" "record count"
  if ((damaged[$t] > 0)); then
    grep -q "total errors: ${damaged[$t]} " <<<"$out" || fail "hdrmedic $t.dbf" "error total"
  else
    ! grep -q "total errors" <<<"$out" || fail "hdrmedic $t.dbf" "errors in a clean table"
  fi
}

# check_clean TABLE: the new file has every record, and none of them bad.
check_clean() {
  local t=$1 out
  rm -f "$work/out.dbf"
  out=$("$tool" "$work/$t.dbf" /C "/O$work/out.dbf" 2>/dev/null) ||
    fail "hdrmedic $t.dbf /C /O" "exit status $?"
  if ((damaged[$t] > 0)); then
    grep -q "total fixed: ${damaged[$t]}\$" <<<"$out" || fail "hdrmedic $t.dbf /C /O" "fixed total"
  fi
  [[ $(stat -c %s "$work/out.dbf") == $(stat -c %s "$work/$t.dbf") ]] ||
    fail "hdrmedic $t.dbf /C /O" "size of the new file"
  out=$("$tool" "$work/out.dbf" 2>/dev/null)
  if ! grep -q "# of records: ${records[$t]}\$" <<<"$out" || grep -q "total errors" <<<"$out"; then
    fail "hdrmedic $t.dbf /C /O" "records of the new file"
  fi
}

# check_in_place TABLE: a clean in place of a copy fixes every damaged record,
# a check of the copy then finds nothing, and its undo file gives the table
# back; with /N it writes no undo file.
check_in_place() {
  local t=$1 out
  cp "$work/$t.dbf" "$work/copy.dbf"
  rm -f "$work/copy.dbf.undo"
  out=$("$tool" "$work/copy.dbf" /C 2>/dev/null) || fail "hdrmedic $t.dbf /C" "exit status $?"
  grep -q "total fixed: ${damaged[$t]}\$" <<<"$out" || fail "hdrmedic $t.dbf /C" "fixed total"
  out=$("$tool" "$work/copy.dbf" 2>/dev/null)
  if ! grep -q "# of records: ${records[$t]}\$" <<<"$out" || grep -q "total errors" <<<"$out"; then
    fail "hdrmedic $t.dbf /C" "records of the cleaned copy"
  fi
  "$tool" "$work/copy.dbf" /U /C >/dev/null 2>&1 || fail "hdrmedic $t.dbf /U /C" "exit status $?"
  cmp -s "$work/$t.dbf" "$work/copy.dbf" || fail "hdrmedic $t.dbf /U /C" "table not given back"
  [[ ! -e $work/copy.dbf.undo ]] || fail "hdrmedic $t.dbf /U /C" "undo file left"
  "$tool" "$work/copy.dbf" /C /N >/dev/null 2>&1 || fail "hdrmedic $t.dbf /C /N" "exit status $?"
  [[ ! -e $work/copy.dbf.undo ]] || fail "hdrmedic $t.dbf /C /N" "undo file written"
}

check_cp() {
  rm -f "$work/out.dbf"
  cp "$work/$1.dbf" "$work/out.dbf"
  cmp -s "$work/$1.dbf" "$work/out.dbf" || fail "cp $1.dbf" "copy differs"
}

# dbfdump prints a heading line, then one line per record that starts with its ID.
check_dbfdump() {
  dbfdump "$work/$1.dbf" | awk -v n="${records[$1]}" '$1 == n { found = 1 } END { exit !found }' ||
    fail "dbfdump $1.dbf" "last record missing"
}

# GDAL passes over deleted records.
check_ogrinfo() {
  local n
  n=$(ogrinfo -al -q "$work/$1.dbf" | grep -c '^OGRFeature(') || true
  ((n == records[$1] - deleted[$1])) || fail "ogrinfo $1.dbf" "$n features"
}

check_ogr2ogr() {
  rm -f "$work/ogr.dbf"
  ogr2ogr -f "ESRI Shapefile" "$work/ogr.dbf" "$work/$1.dbf" || fail "ogr2ogr $1.dbf" "exit status"
  ogrinfo -al -so "$work/ogr.dbf" |
    grep -q "Feature Count: $((records[$1] - deleted[$1]))\$" || fail "ogr2ogr $1.dbf" "feature count"
}

# --- timing -------------------------------------------------------------------

# median_of CSV ROW: hyperfine's median (column 4) of the ROW-th command, in seconds.
median_of() { awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"; }

# time_pair RUNS PREPARE COMMAND_A COMMAND_B: sets median_a and median_b.
time_pair() {
  local csv=$work/times.csv args=(-N --style none --runs "$1" --export-csv "$work/times.csv")
  [[ -n $2 ]] && args+=(--prepare "$2")
  ((${1} > 2)) && args+=(--warmup 1)
  hyperfine "${args[@]}" "$3" "$4" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; die "hyperfine failed on: $3 / $4"; }
  median_a=$(median_of "$csv" 1)
  median_b=$(median_of "$csv" 2)
}

rows=()
# row LABEL TOOL_SECONDS OTHER_SECONDS RATIO GOAL
row() { rows+=("$(printf '%-34s %9.3f s %9.3f s %9s   %s' "$@")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
# Each table's ratios, to hold the large table's against the 1 GiB table's.
declare -A ratio_of

# Pre-read every table so that all commands start from a warm page cache.
cat "$work"/*.dbf >/dev/null

# The goal of each row; none for the rows shown only for comparison.
declare -A goal_of=([t150:check]="<= 1.5x" [t150d:check]="<= 1.6x" [t20:check]="<= 3x"
                    [t150:clean]="<= 1.3x" [t150d:clean]="<= 1.3x" [t150d:inplace]="<= 1.8x"
                    [r150:inplace]="<= 1.5x" [t150d:undo]="<= 1.2x" [r150:undo]="<= 1.2x")

# The table past 2 GiB is held against the 150-byte table of BENCH_SIZE_MB:
# its ratios within 1.1 times that table's.
tables=(t150 t150d t20 t20d t2000 t2000d)
((large_mb > 0)) && tables+=(t150L)
for t in "${tables[@]}"; do
  check_tool "$t"
  check_clean "$t"
  check_cp "$t"
  note "bench: timing $t.dbf"
  time_pair "$runs" "" "cat $work/$t.dbf" "$tool $work/$t.dbf"
  ratio_of[$t:check]=$(ratio "$median_b" "$median_a")
  goal=${goal_of[$t:check]:-}
  [[ $t == t150L ]] && goal="<= 1.1 x t150 ($(ratio "${ratio_of[$t:check]%x}" "${ratio_of[t150:check]%x}"))"
  row "$t.dbf check / cat" "$median_b" "$median_a" "${ratio_of[$t:check]}" "$goal"
  time_pair "$runs" "rm -f $work/out.dbf" "cp $work/$t.dbf $work/out.dbf" \
    "$tool $work/$t.dbf /C /O$work/out.dbf"
  ratio_of[$t:clean]=$(ratio "$median_b" "$median_a")
  goal=${goal_of[$t:clean]:-}
  [[ $t == t150L ]] && goal="<= 1.1 x t150 ($(ratio "${ratio_of[$t:clean]%x}" "${ratio_of[t150:clean]%x}"))"
  row "$t.dbf clean /O / cp" "$median_b" "$median_a" "${ratio_of[$t:clean]}" "$goal"
done
rm -f "$work/out.dbf"

# Clean in place: every timed run of either command starts from a fresh copy
# (and no undo file of an earlier run). Then the same with the undo file
# against without it (/N): what the undo file costs.
fresh_copy() { echo "sh -c 'cp $work/$1.dbf $work/copy.dbf && rm -f $work/copy.dbf.undo $work/out.dbf'"; }
check_in_place t150d
note "bench: timing t150d.dbf in place"
time_pair "$runs" "$(fresh_copy t150d)" "cat $work/copy.dbf" "$tool $work/copy.dbf /C"
row "t150d.dbf clean in place / cat" "$median_b" "$median_a" "$(ratio "$median_b" "$median_a")" \
  "${goal_of[t150d:inplace]}"
time_pair "$runs" "$(fresh_copy t150d)" "$tool $work/copy.dbf /C /N" "$tool $work/copy.dbf /C"
row "t150d.dbf in place, undo / /N" "$median_b" "$median_a" "$(ratio "$median_b" "$median_a")" \
  "${goal_of[t150d:undo]}"
check_in_place r150
note "bench: timing r150.dbf in place"
time_pair "$runs" "$(fresh_copy r150)" "cp $work/copy.dbf $work/out.dbf" "$tool $work/copy.dbf /C"
row "r150.dbf clean in place / cp" "$median_b" "$median_a" "$(ratio "$median_b" "$median_a")" \
  "${goal_of[r150:inplace]}"
time_pair "$runs" "$(fresh_copy r150)" "$tool $work/copy.dbf /C /N" "$tool $work/copy.dbf /C"
row "r150.dbf in place, undo / /N" "$median_b" "$median_a" "$(ratio "$median_b" "$median_a")" \
  "${goal_of[r150:undo]}"

peer=p150d
check_tool "$peer"
check_clean "$peer"
if have dbfdump; then
  check_dbfdump "$peer"
  note "bench: timing dbfdump on $peer.dbf"
  time_pair "$peer_runs" "" "dbfdump $work/$peer.dbf" "$tool $work/$peer.dbf"
  row "$peer.dbf dbfdump / check" "$median_b" "$median_a" "$(ratio "$median_a" "$median_b")" ">= 50x"
else
  note "bench: dbfdump not found (Debian package shapelib): skipped"
fi
if have ogrinfo && have ogr2ogr; then
  check_ogrinfo "$peer"
  check_ogr2ogr "$peer"
  note "bench: timing ogrinfo and ogr2ogr on $peer.dbf"
  time_pair "$peer_runs" "" "ogrinfo -al -q $work/$peer.dbf" "$tool $work/$peer.dbf"
  row "$peer.dbf ogrinfo -al -q / check" "$median_b" "$median_a" "$(ratio "$median_a" "$median_b")" \
    ">= 50x"
  time_pair "$peer_runs" "rm -f $work/ogr.dbf $work/out.dbf" \
    "ogr2ogr -f ESRI\ Shapefile $work/ogr.dbf $work/$peer.dbf" "$tool $work/$peer.dbf /C /O$work/out.dbf"
  row "$peer.dbf ogr2ogr / clean /O" "$median_b" "$median_a" "$(ratio "$median_a" "$median_b")" \
    ">= 50x"
else
  note "bench: ogrinfo or ogr2ogr not found (Debian package gdal-bin): skipped"
fi

# Peak memory: the largest and the smallest table, to show it does not grow.
memory=()
peak_kib() {
  local kib
  rm -f "$work/out.dbf"
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  kib=$(tail -n 1 "$work/rss")
  printf '%.1f MiB' "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
}
if [[ -x /usr/bin/time ]]; then
  for t in t150d "$peer"; do
    memory+=("$(printf '%-34s %s' "$t.dbf check, max RSS" "$(peak_kib "$tool" "$work/$t.dbf")")")
    memory+=("$(printf '%-34s %s' "$t.dbf clean /O, max RSS" \
      "$(peak_kib "$tool" "$work/$t.dbf" /C "/O$work/out.dbf")")")
  done
  cp "$work/r150.dbf" "$work/copy.dbf"
  rm -f "$work/copy.dbf.undo"
  memory+=("$(printf '%-34s %s' "r150.dbf clean in place, max RSS" \
    "$(peak_kib "$tool" "$work/copy.dbf" /C)")")
else
  note "bench: /usr/bin/time not found (Debian package time): peak memory skipped"
fi

# --- report -------------------------------------------------------------------

cpu=$(LC_ALL=C lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
echo
echo "hdrmedic benchmark: ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr)"
echo "tables: 150- and 20-byte records ${size_mb} MiB, 2000-byte ${wide_mb} MiB, peers ${peer_mb} MiB," \
  "r150 ${repair_mb} MiB, t150L ${large_mb} MiB;"
echo "d = 0.1 % of records damaged, r150: 10 %; medians of $runs runs (peers $peer_runs)"
echo
printf '%-34s %11s %11s %9s   %s\n' "" "hdrmedic" "other" "ratio" "goal"
printf '%s\n' "${rows[@]}"
if ((${#memory[@]} > 0)); then
  echo
  printf '%s\n' "${memory[@]}" "(goal: under 8 MiB)"
fi
