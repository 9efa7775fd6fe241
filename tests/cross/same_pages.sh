#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The programs built for another architecture, run under its emulator, do
# what this machine's do: for each run below, the same exit code, the same
# standard output, the same report (but for the code address in it) and the
# same pages, byte for byte.
# Usage: KWADREL_GRIDPAGE=... KWADREL_SLIDECHAIN=... same_pages.sh FOREIGN_BIN EMULATOR
#   this machine's programs as the tests know them; FOREIGN_BIN holds the
#   other architecture's gridpage and slidechain.
set -euo pipefail
foreign=$(cd "$1" && pwd) emulator=$2
declare -A native=([gridpage]=$KWADREL_GRIDPAGE [slidechain]=$KWADREL_SLIDECHAIN)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A report's code address differs between architectures: "at 0000C84C.".
masked() { sed -E 's/ at [0-9A-F]{8}\./ at ADDRESS./' "$1"; }

# Runs one program both ways in fresh folders, and compares.
#   compare LABEL LOCALE PROGRAM INPUT
failed=0 runs=0
compare() {
  local label=$1 locale=$2 program=$3 input=$4 side day
  for attempt in 1 2; do
    day=$(date +%F)
    for side in native foreign; do
      rm -rf "${work:?}/$side"
      mkdir -p "$work/$side/pages"
      local start=("${native[$program]}")
      [[ $side == native ]] || start=("$emulator" "$foreign/$program")
      (cd "$work/$side/pages" && printf '%b' "$input" |
        env -i PATH=/usr/bin:/bin LC_ALL="$locale" TZ="${TZ:-UTC}" "${start[@]}" \
          >"$work/$side/out" 2>"$work/$side/err"; echo $? >"$work/$side/code") || true
    done
    # Run again if midnight came between the two: the pages carry the date.
    [[ $(date +%F) != "$day" && $attempt == 1 ]] || break
  done
  runs=$((runs + 1))
  if ! cmp -s "$work/native/code" "$work/foreign/code" || ! cmp -s "$work/native/out" "$work/foreign/out" ||
    ! diff -q <(masked "$work/native/err") <(masked "$work/foreign/err") >/dev/null ||
    ! diff -r -q "$work/native/pages" "$work/foreign/pages" >/dev/null; then
    echo "FAIL: $label: the emulated $program differs from this machine's" >&2
    diff -r "$work/native" "$work/foreign" | head -20 >&2 || true
    failed=1
  fi
}

for range in 5 10 '$20' 100 1000 3000; do
  compare "gridpage, range $range" C gridpage "$range\n\n"
done
compare "gridpage, Polish month" pl_PL.UTF-8 gridpage "10\n\n"
for refused in 0 -1 2147483648 abc ''; do
  compare "gridpage, refused range '$refused'" C gridpage "$refused\n\n"
done
compare "slidechain" C slidechain ""
compare "slidechain, Polish month" pl_PL.UTF-8 slidechain ""
[[ $failed -eq 0 ]] || exit 1
echo "the emulated programs did as this machine's in all $runs runs"
