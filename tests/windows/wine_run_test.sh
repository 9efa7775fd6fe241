#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Wine launcher against a stand-in for Wine: a start that Wine itself
# failed is run again, and its message is not passed on; a program's own
# failure, however it looks, is passed on as it is, and never run again.
# Usage: wine_run_test.sh WINE_RUN_IN WORK_DIR
set -euo pipefail
template=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The stand-in: fails to start as many times as $work/failures says, then
# runs "the program", which counts its runs and does what $work/program says.
cat >"$work/wine" <<'STANDIN'
#!/bin/bash
work=$(dirname "$0")
left=$(cat "$work/failures")
if (( left > 0 )); then
  echo $((left - 1)) >"$work/failures"
  echo "0024:err:virtual:map_user_shared_data failed to map the shared user data: c0000018" >&2
  exit 1
fi
echo run >>"$work/runs"
source "$work/program"
STANDIN
chmod +x "$work/wine"
sed -e "s|@WINE_PREFIX@|$work/prefix|" -e "s|@WINE@|$work/wine|" -e "s|@WINE_RUN_LOG@|$work/log|" \
  "$template" >"$work/wine-run"
chmod +x "$work/wine-run"

# what, failed starts, program, expected runs, exit code, output, errors
check() {
  local what=$1 failures=$2 program=$3 runs=$4 code=$5 out=$6 err=$7
  echo "$failures" >"$work/failures"
  echo "$program" >"$work/program"
  rm -f "$work/runs" "$work/log"
  local status=0
  printf 'typed\n' | "$work/wine-run" program.exe >"$work/out" 2>"$work/err" || status=$?
  [[ $status == "$code" ]] || fail "$what: exit code $status, not $code"
  [[ $(cat "$work/out") == "$out" ]] || fail "$what: output '$(cat "$work/out")', not '$out'"
  [[ $(cat "$work/err") == "$err" ]] || fail "$what: errors '$(cat "$work/err")', not '$err'"
  local ran=0
  [[ ! -f "$work/runs" ]] || ran=$(wc -l <"$work/runs")
  [[ $ran == "$runs" ]] || fail "$what: run $ran times, not $runs"
  if (( failures > 0 && failures < 3 )); then
    grep -q "Wine failed to start program.exe (attempt $failures of 3)" "$work/log" ||
      fail "$what: the log does not say so"
  fi
}

check "a good start" 0 'read line; echo "$line"; echo report >&2; exit 0' 1 0 typed report
check "a failed start, then a good one" 1 'read line; echo "$line"; exit 0' 1 0 typed ""
check "two failed starts" 2 'echo done; exit 5' 1 5 done ""
check "three failed starts" 3 'echo never' 0 1 "" ""
check "the program's own exit 1 with nothing shown" 0 'exit 1' 1 1 "" ""
check "the program's own exit 127" 0 'exit 127' 1 127 "" ""
check "a report without a final line end" 0 'printf "Exception X\r\n\r\nlast" >&2; exit 1' 1 1 "" $'Exception X\r\n\r\nlast'
check "Wine's other err lines are not passed on" 0 \
  'echo "0024:err:virtual:other thing" >&2; echo kept >&2; exit 0' 1 0 "" kept
echo "launcher test passed"
