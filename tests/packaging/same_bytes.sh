#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of the same sources made the same bytes: each pair of files is
# identical, or diffoscope shows where they differ and the test fails.
# Usage: same_bytes.sh FIRST SECOND [FIRST SECOND ...]
set -euo pipefail
failed=0
while [[ $# -ge 2 ]]; do
  first=$1 second=$2
  shift 2
  for file in "$first" "$second"; do
    [[ -f "$file" ]] || { echo "FAIL: no $file" >&2; exit 1; }
  done
  if cmp -s "$first" "$second"; then
    echo "same bytes: $(basename "$first") ($(stat -c %s "$first") bytes)"
    continue
  fi
  echo "FAIL: $first and $second differ" >&2
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$first" "$second" | head -80 >&2 || true
  fi
  failed=1
done
[[ $# -eq 0 ]] || { echo "same_bytes.sh: files come in pairs" >&2; exit 2; }
exit "$failed"
