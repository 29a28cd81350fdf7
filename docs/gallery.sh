#!/usr/bin/env bash
# Prints, in full, the runs that examples/README.md shows, on copies of the
# example tables: the report on standard output, then the error line, if any,
# from standard error, and the exit status. The README leaves the summaries
# that repeat out ("..."); the docs test checks what it shows against real runs.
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
  local shown=() arg
  for arg; do
    case $arg in *'?'*) arg="'$arg'" ;; esac
    shown+=("$arg")
  done
  printf '$ hdrmedic %s\n' "${shown[*]}"
  local status=0
  "$tool" "$@" 2>err.txt | tr -d '\a' || status=$?
  tr -d '\a' <err.txt | tr '\r' '\n' | grep '^Error' || true
  if [ "$status" -ne 0 ]; then printf '$ echo $?\n%s\n' "$status"; fi
}
# Shows a command other than the tool, with what it prints.
shell() {
  printf '$ %s\n' "$*"
  sh -c "$*"
}

printf '## customers.dbf\n'
show examples/customers.dbf
printf '## damaged.dbf\n'
show examples/damaged.dbf
show examples/damaged.dbf /X
shell cp examples/damaged.dbf repaired.dbf
show repaired.dbf /C
show repaired.dbf /U
show repaired.dbf /U /C
printf '## badcount.dbf\n'
show examples/badcount.dbf
show examples/badcount.dbf '/R?'
show examples/badcount.dbf '/R?' /C /Ocounted.dbf
printf '## noeof.dbf\n'
show examples/noeof.dbf /D
shell 'tail -c 1 examples/noeof.dbf | od -An -tx1'
show examples/noeof.dbf /C /Orestored.dbf
shell 'tail -c 1 restored.dbf | od -An -tx1'
printf '## badheader.dbf\n'
show examples/badheader.dbf
show examples/badheader.dbf /Hexamples/customers.dbf
show examples/badheader.dbf /Hexamples/customers.dbf /C /Orescued.dbf
printf '## conversion\n'
show examples/customers.dbf /C /Odbase2.dbf /2
printf '## slipped\n'
shell cp examples/customers.dbf slipped.dbf
shell "printf '\\242' | dd of=slipped.dbf bs=1 seek=8 conv=notrunc 2>/dev/null"
show slipped.dbf /C
show slipped.dbf /F
show slipped.dbf /F /C
printf '## notes.dbf\n'
show examples/notes.dbf
show examples/notes.dbf /D
show examples/notes.dbf /C /Onotes2.dbf
