#!/usr/bin/env bash
# Times a check over a folder of many small tables: the subcommand over the
# whole folder (hdrmedic check -r: one process, tables on threads) against a
# shell loop that starts the classic command line once a table
# (hdrmedic TABLE /D), as batch scripts do without the subcommands.
#
#   bash bench/many_tables.sh
#
# Settings (environment):
#   BENCH_TABLES  how many tables (default 10000), in folders of 100
#   BENCH_RUNS    timed runs of each command (default 3); the median is shown
#   BENCH_DIR     where the tables go (default: a new folder under TMPDIR or /tmp)
#   BENCH_BUILD   the build folder of the program and the table generator
#                 (default build/release: cmake --workflow --preset release)
#
# Every figure is a median, with a warm page cache. A build whose program
# has no subcommands gets the shell loop timed alone.
set -euo pipefail
cd "$(dirname "$0")/.."

tables=${BENCH_TABLES:-10000}
runs=${BENCH_RUNS:-3}
build=${BENCH_BUILD:-$PWD/build/release}
tool=$build/hdrmedic
make_tables=$build/bench/hdrmedic_make_tables

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
[[ -x $tool ]] || die "no program at $tool (cmake --workflow --preset release)"
[[ -x $make_tables ]] || die "no table generator at $make_tables"
[[ $tables =~ ^[1-9][0-9]*$ ]] || die "BENCH_TABLES must be a number"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "BENCH_RUNS must be a number"

if [[ -n ${BENCH_DIR:-} ]]; then
  work=$BENCH_DIR
  mkdir -p "$work"
  [[ -z $(ls -A "$work") ]] || die "BENCH_DIR $work is not empty"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/hdrmedic-many.XXXXXX")
fi
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

made=$("$make_tables" "$work/tables" "$tables") || die "could not write the tables"
printf 'tables: %s\n' "$made"

now() { date +%s.%N; }

# The median of the runs of "$@", in seconds.
time_median() {
  local times=() start end i
  for ((i = 0; i < runs; ++i)); do
    start=$(now)
    "$@" >/dev/null 2>&1 || true
    end=$(now)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

classic_loop() {
  find "$work/tables" -type f \( -name '*.dbf' -o -name '*.DBF' \) | LC_ALL=C sort |
    while IFS= read -r table; do
      "$tool" "$table" /D >/dev/null 2>&1 || true
    done
}

row() {
  local label=$1 seconds=$2
  printf '| %s | %s | %s |\n' "$label" "$seconds" \
    "$(awk -v n="$tables" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')"
}

printf '| command | median seconds | tables a second |\n|---|---|---|\n'
row "shell loop: hdrmedic TABLE /D, once a table" "$(time_median classic_loop)"
if "$tool" check --help 2>/dev/null | head -n 1 | grep -q '^usage: hdrmedic check'; then
  row "hdrmedic check -r -q DIR" "$(time_median "$tool" check -r -q "$work/tables")"
  row "hdrmedic check -r -q -j 1 DIR" "$(time_median "$tool" check -r -q -j 1 "$work/tables")"
else
  printf 'bench: this build of hdrmedic has no check subcommand; only the shell loop was timed\n' >&2
fi
