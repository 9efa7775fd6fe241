#!/bin/sh
# SPDX-License-Identifier: MIT
# The cases that skipped in a CTest run, and why: one line a case, its name
# and the reason that GoogleTest's GTEST_SKIP gave, read from the run's
# Testing/Temporary/LastTest.log. Prints nothing when none skipped.
#   skipped_cases.sh LAST_TEST_LOG
set -eu
log=${1:?usage: skipped_cases.sh LAST_TEST_LOG}
[ -r "$log" ] || { echo "skipped_cases.sh: cannot read $log" >&2; exit 1; }
# GoogleTest writes "FILE:LINE: Skipped", the reason's lines, then
# "[  SKIPPED ] NAME (N ms)" for each case it skips.
awk '
  /: Skipped$/ { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \] / {
    name = $4
    sub(/^ +/, "", reason)
    print "  " name ": " (reason == "" ? "(no reason given)" : reason)
    reading = 0
    next
  }
  reading && NF { reason = reason " " $0 }
' "$log" | LC_ALL=C sort
