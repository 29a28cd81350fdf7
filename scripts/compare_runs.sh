#!/usr/bin/env bash
# Runs two builds of hdrmedic over the same tables with the same switches and
# reports every case where they differ in standard output, standard error,
# exit status or the files left in the run's directory. Used to show that a
# change keeps behaviour (a before/after pair) or that two platforms agree.
#
#   scripts/compare_runs.sh [options] BIN_A BIN_B
#
#   --runner-a CMD, --runner-b CMD   run that binary through CMD (e.g. wine)
#   --crlf                           compare output with CRLF line ends as LF
#   --modes "M1;M2;..."              switch sets, ';'-separated ("" is a check
#                                    run); default: the set below
#   --tables FILE                    table paths, one a line (default: the
#                                    examples and every corpus table)
#   --add DIR                        add DIR/*.dbf to the tables (repeatable)
#   -j N                             cases in parallel (default: nproc)
#   --keep DIR                       keep every case's results under DIR
#   --streams files|merged|pipe      where standard output and error go: two
#                                    files (default), one file for both, or
#                                    standard error through a pipe
#   --again                          run a case that differs once more, from
#                                    fresh copies, and count the second run;
#                                    the first one's difference is still told
#                                    (for a runner that now and then fails to
#                                    start a program under load)
#
# Each case runs in a fresh directory holding a copy of the table as t.dbf
# (memo and index files of its base name beside it copied as t.dbt, t.fpt,
# t.ndx, t.ntx, t.mdx, t.cdx, t.idx, each extension in its own letter case),
# and for /H cases a copy of the twin as twin.dbf. Files are compared byte for
# byte, an undo file but for the second its entry was written in; a run that
# wrote an index shows as a difference in files. Exit status 0 when every
# case agrees, 1 when any differs, 2 on a usage error.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${HDRMEDIC_CORPUS:-$root/../shared/corpus}
runner_a=""
runner_b=""
crlf=0
modes="; /D; /R?; /R? /D; /X; /J3; /C /Onew.dbf; /C; /C /X; /R? /C /Onew.dbf; /C /Onew.dbf /2; /C /Onew.dbf /3; /C /Onew.dbf /4; /C /Onew.dbf /7; /V3; /Htwin.dbf /C /Onew.dbf; /Htwin.dbf /D"
tables_file=""
add_dirs=()
jobs=$(nproc 2>/dev/null || echo 4)
keep=""
streams=files
again=0

while [ $# -gt 0 ]; do
  case $1 in
    --runner-a) runner_a=$2; shift 2 ;;
    --runner-b) runner_b=$2; shift 2 ;;
    --crlf) crlf=1; shift ;;
    --modes) modes=$2; shift 2 ;;
    --tables) tables_file=$2; shift 2 ;;
    --add) add_dirs+=("$2"); shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --streams) streams=$2; shift 2 ;;
    --again) again=1; shift ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '2,31p' "$0" >&2; exit 2; }
case $streams in files|merged|pipe) ;; *) echo "unknown --streams: $streams" >&2; exit 2 ;; esac
bin_a=$(realpath "$1")
bin_b=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/hdrmedic-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

list=$work/tables
if [ -n "$tables_file" ]; then
  cp "$tables_file" "$list"
else
  {
    find "$root/examples" -maxdepth 1 -iname '*.dbf' -type f
    [ -d "$corpus" ] && find "$corpus" -iname '*.dbf' -type f
    for d in "${add_dirs[@]}"; do find "$d" -maxdepth 1 -iname '*.dbf' -type f; done
  } | sort >"$list"
fi
twin=$root/examples/customers.dbf

# The files a run left, a checksum each. An undo file of one entry holds the
# second its entry was written in (bytes 48 to 55) and the entry checksum
# over it (its last 8 bytes), which two runs need not share: both are set
# aside, every other byte counts.
file_sums() {
  local f size count
  find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    size=$(stat -c %s "$f")
    count=$(od -An -tu4 -j20 -N4 "$f" 2>/dev/null | tr -d ' ')
    if [[ $f == *.undo && $size -ge 104 && $count == 1 ]]; then
      { head -c 48 "$f"; head -c 8 /dev/zero; tail -c +57 "$f" | head -c $((size - 64)); } |
        sha256sum | sed "s|-\$|$f (undo: time and checksum aside)|"
    else
      sha256sum "$f"
    fi
  done
}
export -f file_sums

# One case: table index, mode index, table path, mode. With --again, a case
# that differs is told on standard error and run once more from fresh copies.
run_case() {
  local result
  result=$(run_case_once "$@")
  if [ "$again" -eq 1 ] && [ "${result#DIFF}" != "$result" ]; then
    local a=$work/case-$1-$2/a b=$work/case-$1-$2/b
    {
      echo "again: $result"
      echo "  first run: status $(cat "$a/status")/$(cat "$b/status");" \
        "B's standard error begins: $(head -c 300 "$b/err" | tr '\n\r' '  ')"
    } >&2
    rm -rf "$work/case-$1-$2"
    result=$(run_case_once "$@")
  fi
  echo "$result"
  [ -n "$keep" ] || rm -rf "$work/case-$1-$2"
}

run_case_once() {
  local ti=$1 mi=$2 table=$3 mode=$4 side dir bin runner
  for side in a b; do
    dir=$work/case-$ti-$mi/$side
    mkdir -p "$dir/run"
    cp "$table" "$dir/run/t.dbf"
    chmod u+w "$dir/run/t.dbf"
    local stem src base ext
    stem=$(basename "$table"); stem=${stem%.*}
    for src in "$(dirname "$table")"/*; do
      base=$(basename "$src")
      ext=${base##*.}
      case ${ext,,} in dbt|fpt|ndx|ntx|mdx|cdx|idx) ;; *) continue ;; esac
      base=${base%.*}
      [ "${base,,}" = "${stem,,}" ] || continue
      cp "$src" "$dir/run/t.$ext"; chmod u+w "$dir/run/t.$ext"
    done
    case $mode in *twin.dbf*) cp "$twin" "$dir/run/twin.dbf" ;; esac
    if [ $side = a ]; then bin=$bin_a; runner=$runner_a; else bin=$bin_b; runner=$runner_b; fi
    # shellcheck disable=SC2086
    case $streams in
      merged)
        (cd "$dir/run" && $runner "$bin" t.dbf $mode </dev/null >../out 2>&1; echo $? >../status) || true
        : >"$dir/err" ;;
      pipe)
        (cd "$dir/run" && { $runner "$bin" t.dbf $mode </dev/null 2>&1 >../out; echo $? >../status; } |
          cat >../err) || true ;;
      *)
        (cd "$dir/run" && $runner "$bin" t.dbf $mode </dev/null >../out 2>../err; echo $? >../status) || true ;;
    esac
    if [ $crlf -eq 1 ]; then
      sed -i 's/\r$//' "$dir/out" "$dir/err"
    fi
    (cd "$dir/run" && file_sums) >"$dir/files"
  done
  local a=$work/case-$ti-$mi/a b=$work/case-$ti-$mi/b what=""
  cmp -s "$a/status" "$b/status" || what+=" status($(cat "$a/status")/$(cat "$b/status"))"
  cmp -s "$a/out" "$b/out" || what+=" stdout"
  cmp -s "$a/err" "$b/err" || what+=" stderr"
  cmp -s "$a/files" "$b/files" || what+=" files"
  if [ -n "$what" ]; then
    echo "DIFF $table [$mode]:$what"
  else
    echo "same"
  fi
}
export -f run_case run_case_once
export work bin_a bin_b runner_a runner_b crlf twin keep streams again

IFS=';' read -r -a mode_list <<<"$modes"
: >"$work/cases"
ti=0
while IFS= read -r table; do
  mi=0
  for mode in "${mode_list[@]}"; do
    mode=$(echo "$mode" | sed 's/^ *//; s/ *$//')
    printf '%s\0%s\0%s\0%s\0' "$ti" "$mi" "$table" "$mode" >>"$work/cases"
    mi=$((mi + 1))
  done
  ti=$((ti + 1))
done <"$list"

xargs -0 -n 4 -P "$jobs" bash -c 'run_case "$@"' _ <"$work/cases" >"$work/results"
[ -z "$keep" ] || { mkdir -p "$keep"; cp -r "$work"/case-* "$keep"/ 2>/dev/null || true; }

total=$(wc -l <"$work/results")
diffs=$(grep -c '^DIFF' "$work/results" || true)
grep '^DIFF' "$work/results" | sort || true
echo "$total runs over $(wc -l <"$list") tables and ${#mode_list[@]} switch sets: $((total - diffs)) same, $diffs differ"
[ "$diffs" -eq 0 ]
