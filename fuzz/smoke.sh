#!/usr/bin/env bash
# Short fuzz run for CI: builds the fuzz preset and runs each target for a
# bounded time from the seeds; any finding (crash, sanitizer report, broken
# invariant, leak, timeout) fails the script and leaves its input under
# build/fuzz-smoke/artifacts.
# Usage: bash fuzz/smoke.sh [seconds for fuzz_table] [seconds for fuzz_options]
#        [seconds for fuzz_memo] [seconds for fuzz_undo] [seconds for fuzz_index]
#        [seconds for fuzz_cli]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
table_seconds="${1:-60}"
options_seconds="${2:-30}"
memo_seconds="${3:-30}"
undo_seconds="${4:-30}"
index_seconds="${5:-30}"
cli_seconds="${6:-20}"
workers="${HDRMEDIC_FUZZ_WORKERS:-4}"

cmake --preset fuzz
cmake --build --preset fuzz
bin="$root/build/fuzz-libfuzzer/fuzz"

smoke="$root/build/fuzz-smoke"
rm -rf "$smoke"
mkdir -p "$smoke/table" "$smoke/memo" "$smoke/options" "$smoke/undo" "$smoke/index" "$smoke/cli" \
  "$smoke/artifacts"
bash fuzz/make_seeds.sh "$smoke/seeds"

# The targets' table files go to a folder of the smoke run's own, in memory
# when there is room: libFuzzer's forked workers leave theirs behind.
tmp_base="$smoke"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_base=/dev/shm; fi
TMPDIR="$(mktemp -d "$tmp_base/hdrmedic-smoke-XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_target() {
  local name="$1" seconds="$2"
  shift 2
  echo "== $name for ${seconds}s on $workers workers"
  (cd "$smoke" && "$bin/$name" -fork="$workers" -max_total_time="$seconds" \
     -timeout=10 -ignore_timeouts=0 -ignore_ooms=0 -rss_limit_mb=2048 \
     -artifact_prefix="$smoke/artifacts/$name-" -print_final_stats=1 "$@")
}

status=0
run_target fuzz_table "$table_seconds" -max_len=32768 -dict="$root/fuzz/dbf.dict" \
  "$smoke/table" "$smoke/seeds/table" || status=1
run_target fuzz_options "$options_seconds" "$smoke/options" "$smoke/seeds/options" || status=1
run_target fuzz_memo "$memo_seconds" -max_len=65536 "$smoke/memo" "$smoke/seeds/memo" || status=1
run_target fuzz_undo "$undo_seconds" -max_len=4096 "$smoke/undo" "$smoke/seeds/undo" || status=1
run_target fuzz_index "$index_seconds" -max_len=65536 "$smoke/index" "$smoke/seeds/index" || status=1
run_target fuzz_cli "$cli_seconds" -max_len=4096 "$smoke/cli" "$smoke/seeds/cli" || status=1

if [ -n "$(ls -A "$smoke/artifacts")" ]; then
  echo "fuzz smoke: findings in $smoke/artifacts:" >&2
  ls -l "$smoke/artifacts" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "fuzz smoke: no findings"
exit "$status"
