#!/usr/bin/env bash
# Fills the fuzzers' seed folders under build/fuzz-seeds: the tables of
# ../shared/corpus (beside the project, never copied into it) and examples/
# for fuzz_table, the memo files of the corpus for fuzz_memo, the index files
# of ../shared/index-corpus for fuzz_index, a few switch lists for
# fuzz_options, subcommand argument lists for fuzz_cli, and for fuzz_undo the
# choices of a few true entries (its odd first byte) and an undo file's magic
# alone.
# Usage: bash fuzz/make_seeds.sh [seed folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seeds="${1:-$root/build/fuzz-seeds}"
mkdir -p "$seeds/table" "$seeds/memo" "$seeds/options" "$seeds/undo" "$seeds/index" "$seeds/cli"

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

index_corpus="$root/../shared/index-corpus"
if [ -d "$index_corpus" ]; then
  find "$index_corpus" -type f \( -iname '*.ndx' -o -iname '*.ntx' -o -iname '*.mdx' \
       -o -iname '*.cdx' -o -iname '*.dcx' -o -iname '*.idx' \) -print0 |
    while IFS= read -r -d '' f; do
      rel="${f#"$index_corpus"/}"
      cp -- "$f" "$seeds/index/corpus-${rel//\//_}"
    done
fi
# A few index files' headers alone, one of each kind, so that there are seeds
# without the corpus too.
printf '\001\000\000\000\002\000\000\000\000\000\000\000\010\000\037\000\000\000\020\000' > "$seeds/index/header-ndx"
printf '\006\000\001\000\000\004\000\000\000\000\000\000\015\000\005\000\000\000\102\000\041\000' > "$seeds/index/header-ntx"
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
n=0
for list in "check t.dbf" "check -rqv --json --strict data t" "repair -o new.dbf --count auto t" \
            "repair --output-dir=out -j4 -r data" "repair --in-place --no-undo --write-as 3 t" \
            "undo --dry-run t.dbf" "help check" "check -- -r --json" "check --count 12abc t" \
            "check /C" "*.dbf t?.DBF" "check -j 0 --start=0 --read-as 5 t"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  printf '%s\0' $list | head -c -1 > "$seeds/cli/list$n"
done
set +f

# fuzz_undo: true entries (regions, a grown table, a memo file there, created
# or not; done or not) and one with a byte of the undo file and of the table
# changed; an undo file's magic with nothing after it.
printf '\x01\x02\x00\x10\x03\x05\x07\x00' > "$seeds/undo/entry1"
printf '\x03\x03\x04\x02\x01\x20\x08\x09\x02\x01\x01\x00\x05\x10' > "$seeds/undo/entry2"
printf '\x05\x00\x50\x40\x02\x01' > "$seeds/undo/entry3"
printf '\x01\x01\x00\x10\x03\x01\x00\x00\x30\x01\x80\x10\x55' > "$seeds/undo/changed"
printf '\x00HDRMEDIC UNDO\r\n\x1a\x01\x00\x00\x00\x01\x00\x00\x00' > "$seeds/undo/magic"

echo "seeds: $(find "$seeds/table" -type f | wc -l) tables, $(find "$seeds/memo" -type f | wc -l) memo files, $(find "$seeds/options" -type f | wc -l) switch lists, $(find "$seeds/undo" -type f | wc -l) undo inputs, $(find "$seeds/index" -type f | wc -l) index files, $(find "$seeds/cli" -type f | wc -l) argument lists in $seeds"
