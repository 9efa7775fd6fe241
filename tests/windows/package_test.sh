#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip: what it holds, and programs that import system DLLs alone,
# so that they run on a bare Windows.
# Usage: package_test.sh BUILD_DIR WORK_DIR OBJDUMP
set -euo pipefail
build=$1
work=$2
objdump=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$work/kwadrel-$version-win64.zip
[[ -f "$zip" ]] || fail "no kwadrel-$version-win64.zip"
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="kwadrel-$version-win64/ kwadrel-$version-win64/CZYTAJ.txt kwadrel-$version-win64/LICENSE.txt kwadrel-$version-win64/README.txt kwadrel-$version-win64/gridpage.exe kwadrel-$version-win64/slidechain.exe "
[[ "$listing" == "$expected" || "$listing" == "${expected#kwadrel-$version-win64/ }" ]] ||
  fail "the zip holds: $listing"

unzip -q "$zip" -d "$work/unpacked"
for program in gridpage slidechain; do
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll) ;;
      *) fail "$program.exe imports $dll, which a bare Windows lacks" ;;
    esac
  done < <("$objdump" -p "$work/unpacked/kwadrel-$version-win64/$program.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p')
done
grep -q $'\r$' "$work/unpacked/kwadrel-$version-win64/CZYTAJ.txt" || fail "CZYTAJ.txt has no CR LF line ends"
grep -q "Kwadrel $version" "$work/unpacked/kwadrel-$version-win64/CZYTAJ.txt" ||
  fail "CZYTAJ.txt does not name version $version"
echo "package test passed: $(basename "$zip")"
