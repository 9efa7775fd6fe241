#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages as built: clean under mandoc's strictest lint, and the
# English and Polish page of each program alike in their parts.
# Usage: manual_pages_test.sh BUILD_DIR
set -euo pipefail
doc=$1/doc
programs=$1/programs.txt
fail() { echo "FAIL: $*" >&2; exit 1; }
if ! command -v mandoc >/dev/null; then
  echo "mandoc is not installed (scripts/deps test installs it)"
  [[ -n "${KWADREL_REQUIRE_ALL_TOOLS:-}" ]] && exit 1
  exit 77
fi
[[ -s "$programs" ]] || fail "no list of programs in $programs"
while read -r program; do
  for page in "$doc/man1/$program.1" "$doc/pl/man1/$program.1"; do
    [[ -f "$page" ]] || fail "no $page"
    lint=$(mandoc -K utf-8 -T lint -W all "$page" 2>&1 || true)
    [[ -z "$lint" ]] || fail "mandoc lint: $lint"
  done
  # The same sections, tagged paragraphs, paragraphs and examples in both.
  for request in SH TP PP RS nf; do
    english=$(grep -c "^\.$request" "$doc/man1/$program.1" || true)
    polish=$(grep -c "^\.$request" "$doc/pl/man1/$program.1" || true)
    [[ $english == "$polish" ]] ||
      fail "$program(1): $english .$request in English, $polish in Polish"
  done
done <"$programs"
echo "manual pages test passed"
