#!/usr/bin/env bash
# Prints the README's gallery: real runs on copies of the example tables.
# Usage: docs/gallery.sh [path/to/hdrmedic]   (default build/release/hdrmedic)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$root/build/release/hdrmedic}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/examples" "$work/"
cd "$work"

# Shows a run as a console does: standard output, then the error line if any
# (the progress lines on standard error are overwritten as the run goes).
show() {
  local title=$1; shift
  printf '### %s\n\n```\n$ hdrmedic %s\n' "$title" "$*"
  local status=0
  "$tool" "$@" 2>err.txt | tr -d '\a' || status=$?
  tr -d '\a' <err.txt | tr '\r' '\n' | grep '^Error' || true
  printf '$ echo $?\n%s\n```\n\n' "$status"
}

cp examples/damaged.dbf repaired.dbf
show "Control bytes and damaged deletion flags" examples/damaged.dbf
show "Repairing them in place" repaired.dbf /C
show "What its undo file would restore" repaired.dbf /U
show "Undoing the repair" repaired.dbf /U /C
show "A record count larger than the records" examples/badcount.dbf
show "Counting the records from the file size into a new file" examples/badcount.dbf '/R?' /C /Ocounted.dbf
show "A lost end-of-file marker, seen by the header check" examples/noeof.dbf /D
show "Restoring it in a copy" examples/noeof.dbf /C /Orestored.dbf
show "A header beyond saving" examples/badheader.dbf
show "Taking the header from a healthy twin" examples/badheader.dbf /Hexamples/customers.dbf /C /Orescued.dbf
show "Converting to the dBASE II format" examples/customers.dbf /C /Odbase2.dbf /2
# A header length one byte too large (162 instead of 161).
cp examples/customers.dbf slipped.dbf
printf '\242' | dd of=slipped.dbf bs=1 seek=8 conv=notrunc status=none
show "A slipped header length, refused by a clean run" slipped.dbf /C
show "Working the header out from the file" slipped.dbf /F
show "Mending it in place" slipped.dbf /F /C
show "A memo file with a lost next free block and a pointer past its end" examples/notes.dbf /D
show "Repairing the pair into a new one" examples/notes.dbf /C /Onotes2.dbf
