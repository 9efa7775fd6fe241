#!/bin/sh
# SPDX-License-Identifier: MIT
# The cases that failed in a CTest run, each with its own output: read from
# what ctest --output-on-failure printed (a build's log, say), where a
# failing case's status line is followed by its output. Prints nothing when
# none failed.
#   failed_cases.sh CTEST_OUTPUT
set -eu
log=${1:?usage: failed_cases.sh CTEST_OUTPUT}
[ -r "$log" ] || { echo "failed_cases.sh: cannot read $log" >&2; exit 1; }
# ctest writes " 5/184 Test  #12: NAME ....***Failed  0.10 sec" (or
# ***Timeout, ***Exception, ***Not Run), then that case's output; the next
# case's status line, a "Start N: NAME" line or the count ends it. A case
# that passed or skipped prints no output.
awk '
  /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
    printing = /\*\*\*/ && !/\*\*\*Skipped/
    if (printing) print "---- " $0
    next
  }
  /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { printing = 0; next }
  printing { print }
' "$log"
