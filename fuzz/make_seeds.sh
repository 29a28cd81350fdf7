#!/usr/bin/env bash
# Fills the fuzzers' seed folders under build/fuzz-seeds: the tables of
# ../shared/corpus (beside the project, never copied into it) and examples/
# for fuzz_table, the memo files of the corpus for fuzz_memo, and a few switch
# lists for fuzz_options.
# Usage: bash fuzz/make_seeds.sh [seed folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seeds="${1:-$root/build/fuzz-seeds}"
mkdir -p "$seeds/table" "$seeds/memo" "$seeds/options"

copy_tables() {
  local from="$1" prefix="$2"
  [ -d "$from" ] || return 0
  find "$from" -type f -iname '*.dbf' -print0 |
    while IFS= read -r -d '' f; do
      # Flatten the path into a file name: the same base name occurs in several folders.
      local rel="${f#"$from"/}"
      cp -- "$f" "$seeds/table/$prefix-${rel//\//_}"
    done
}

copy_tables "$root/../shared/corpus" corpus
copy_tables "$root/examples" example

if [ -d "$root/../shared/corpus" ]; then
  find "$root/../shared/corpus" -type f \( -iname '*.dbt' -o -iname '*.fpt' \) -print0 |
    while IFS= read -r -d '' f; do
      rel="${f#"$root/../shared/corpus"/}"
      cp -- "$f" "$seeds/memo/corpus-${rel//\//_}"
    done
fi
cp -- "$root/examples/notes.dbt" "$seeds/memo/example-notes.dbt"

# The damage the header judge weighs, made from the examples, with /F and /D
# asked (byte 13 of a table seed; see fuzz_table.cpp): text-mode transfers
# both ways and two tables joined, which random changes alone seldom make.
if command -v python3 >/dev/null 2>&1; then
  python3 - "$root/examples" "$seeds/table" <<'PY'
import sys
src, out = sys.argv[1], sys.argv[2]
def asked(b):
    b = bytearray(b)
    b[13] |= 0x04 | 0x08
    return bytes(b)
customers = open(src + "/customers.dbf", "rb").read()
notes = open(src + "/notes.dbf", "rb").read()
seeds = {
    "judge-lf-to-crlf": customers.replace(b"\n", b"\r\n"),
    "judge-crlf-to-lf": (customers[:200] + b"\r\n" + customers[202:]).replace(b"\r\n", b"\n"),
    "judge-joined": customers[:-1] + notes,
    "judge-joined-after-eof": customers + notes,
}
for name, data in seeds.items():
    open(out + "/" + name + ".dbf", "wb").write(asked(data))
PY
fi

# Switch lists, one argument per zero-separated piece (split at blanks, unglobbed).
set -f
n=0
for list in "/C" "/Onew.dbf /Hhead.dbf /X" "-c -x /j25 /r?" "/V2 /V3 /V4 /V7 /Vx" \
            "/R100 /R-1 /R? /J0 /J-2147483647" "/2 /3 /4 /7 /v2abc" "/ /- C /O" \
            "/J2147483648 /R99999999999"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  printf '%s\0' $list | head -c -1 > "$seeds/options/list$n"
done
set +f

echo "seeds: $(find "$seeds/table" -type f | wc -l) tables, $(find "$seeds/memo" -type f | wc -l) memo files, $(find "$seeds/options" -type f | wc -l) switch lists in $seeds"
