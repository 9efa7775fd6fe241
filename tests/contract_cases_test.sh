#!/bin/bash
# SPDX-License-Identifier: MIT
# Every case that pagekit/page_saver.h names under its table of what a save
# leaves exists: each Suite.Case and Suite.* among the cases of the test
# programs built here, each script path in the source tree. A renamed or
# removed case would leave a cell claimed by nothing.
#
# contract_cases_test.sh SOURCE_DIR NOT_BUILT_DIR [--with LAUNCHER] PROGRAM...
# A case whose suite is defined only in NOT_BUILT_DIR (tests/windows in a
# Linux build, tests/linux in the Windows one) is the other build's to
# check; LAUNCHER runs the PROGRAM after it (an emulator, Wine).
set -euo pipefail

source_dir=$1
not_built=$2
shift 2
header=$source_dir/pagekit/page_saver.h

fail() {
  echo "contract_cases_test: $*" >&2
  exit 1
}

# The test programs' cases, one Suite.Case a line: "Kinds/PowerCutTest." and
# "  LeavesEachEarlierSlideOrTheNewOneWhole/ext4  # GetParam() = ..." become
# PowerCutTest.LeavesEachEarlierSlideOrTheNewOneWhole.
listed=""
launcher=()
while (($#)); do
  if [[ $1 == --with ]]; then
    launcher=("$2")
    shift 2
    continue
  fi
  cases=$("${launcher[@]}" "$1" --gtest_list_tests) || fail "$1 --gtest_list_tests failed"
  listed+=$(printf '%s\n' "$cases" | tr -d '\r' | awk '
    /^[^ ]/ {
      n = split(substr($1, 1, length($1) - 1), part, "/")
      while (n > 1 && part[n] ~ /^[0-9]+$/) n--
      suite = part[n]
      next
    }
    /^  / { name = $1; sub(/\/.*/, "", name); print suite "." name }')$'\n'
  launcher=()
  shift
done
[[ -n ${listed//$'\n'/} ]] || fail "the test programs list no cases"

# The names under the table: from the line that opens the list of cases to
# the end of the header's opening comment.
section=$(awk '/The cases that show each cell/ { on = 1 } on && !/^\/\// { exit } on' "$header")
[[ -n $section ]] || fail "$header has no list of the cases that show each cell"
mapfile -t names < <(printf '%s\n' "$section" |
  grep -oE '\b[A-Z][A-Za-z0-9_]*\.([A-Z][A-Za-z0-9_]*|\*)' | sort -u)
mapfile -t scripts < <(printf '%s\n' "$section" |
  grep -oE '\btests/[A-Za-z0-9_./-]+\.(sh|py|cpp|h)\b' | sort -u)
((${#names[@]} > 0)) || fail "no case named under the table of $header"

# Whether suite is defined only in the sources that this build does not
# build, so that the other build's check covers it.
defined_in() {
  grep -rlE --include='*.cpp' "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\($1," "$2" 2>/dev/null || true
}
other_builds() {
  local here elsewhere
  here=$(defined_in "$1" "$source_dir/tests" | grep -v "^$source_dir/$not_built/" || true)
  elsewhere=$(defined_in "$1" "$source_dir/$not_built")
  [[ -z $here && -n $elsewhere ]]
}

missing=0
checked=0
left=0
for name in "${names[@]}"; do
  suite=${name%%.*}
  if other_builds "$suite"; then
    left=$((left + 1))
    continue
  fi
  checked=$((checked + 1))
  if [[ $name == *.\* ]]; then
    grep -q "^$suite\\." <<<"$listed" && continue
  else
    grep -qxF "$name" <<<"$listed" && continue
  fi
  echo "no such case: $name (named in pagekit/page_saver.h)" >&2
  missing=$((missing + 1))
done
for script in "${scripts[@]}"; do
  checked=$((checked + 1))
  [[ -f $source_dir/$script ]] && continue
  echo "no such file: $script (named in pagekit/page_saver.h)" >&2
  missing=$((missing + 1))
done
echo "$checked names under the table checked, $left left to the build of $not_built"
((missing == 0)) || fail "$missing names under the table are no case"
