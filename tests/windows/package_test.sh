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

version=$(sed -n 's/^KWADREL_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
zip=$work/kwadrel-$version-win64.zip
[[ -f "$zip" ]] || fail "no kwadrel-$version-win64.zip"
mapfile -t programs <"$build/programs.txt"
[[ ${#programs[@]} -gt 0 ]] || fail "no list of programs in $build/programs.txt"
listing=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
top=kwadrel-$version-win64
expected=("$top/" "$top/CZYTAJ.txt" "$top/LICENSE.txt" "$top/README.txt" "$top/THIRD-PARTY.txt")
for program in "${programs[@]}"; do expected+=("$top/$program.exe"); done
expected=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort | tr '\n' ' ')
[[ "$listing" == "$expected" || "$listing" == "${expected#"$top/ "}" ]] ||
  fail "the zip holds: $listing"

unzip -q "$zip" -d "$work/unpacked"
for program in "${programs[@]}"; do
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll) ;;
      *) fail "$program.exe imports $dll, which a bare Windows lacks" ;;
    esac
  done < <("$objdump" -p "$work/unpacked/kwadrel-$version-win64/$program.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p')
done
unpacked=$work/unpacked/kwadrel-$version-win64
nm=${objdump%objdump}nm
for program in "${programs[@]}"; do
  /usr/bin/python3 "$(dirname "$0")/check_resources.py" "$unpacked/$program.exe" "$version" ||
    fail "$program.exe lacks its name, version, icon or manifest"
  # Every third-party part linked in has its notice (the zip's programs are
  # stripped: the build's own copies name what is in them).
  symbols=$("$nm" "$build/$program/$program.exe")
  [[ -n "$symbols" ]] || fail "$build/$program/$program.exe names no symbols"
  if grep -q 'pthread' <<<"$symbols"; then
    grep -q '^3\. winpthreads' "$unpacked/THIRD-PARTY.txt" || fail "winpthreads is linked, its notice is missing"
  fi
  if grep -qi 'gdtoa' <<<"$symbols"; then
    grep -q 'Lucent Technologies' "$unpacked/THIRD-PARTY.txt" || fail "gdtoa is linked, its notice is missing"
  fi
done
grep -q 'the mingw-w64 project' "$unpacked/THIRD-PARTY.txt" || fail "no notice of the MinGW-w64 runtime"
for text in CZYTAJ README LICENSE; do
  [[ $(head -c 3 "$unpacked/$text.txt" | od -An -tx1 | tr -d ' ') == efbbbf ]] ||
    fail "$text.txt has no UTF-8 byte order mark, which older Notepads need"
  if grep -q $'[^\r]$' "$unpacked/$text.txt"; then fail "$text.txt has lines without CR LF"; fi
done
grep -q $'\r$' "$work/unpacked/kwadrel-$version-win64/CZYTAJ.txt" || fail "CZYTAJ.txt has no CR LF line ends"
# Both guides say to extract the zip first (a program started inside it
# writes into a folder that Windows deletes) and how to pass SmartScreen.
grep -q '"Extract All..."' "$unpacked/README.txt" || fail "README.txt does not say to extract the zip first"
grep -q '"Wyodrębnij wszystkie..."' "$unpacked/CZYTAJ.txt" || fail "CZYTAJ.txt does not say to extract the zip first"
for text in CZYTAJ README; do
  grep -q 'SmartScreen' "$unpacked/$text.txt" || fail "$text.txt does not explain the SmartScreen warning"
done
# Both say which Windows the programs are for, in which folder the pages
# go, and how the slide show stops; neither points at a page of the
# project's, which there is none of. Phrases are looked for across lines.
says() { tr -d '\r' <"$unpacked/$1" | tr -s ' \n' '  ' | grep -q -F -- "$2"; }
says README.txt "for 64-bit Windows 10 and 11" ||
  fail "README.txt does not say that the programs are for 64-bit Windows 10 and 11"
says CZYTAJ.txt "dla 64-bitowego systemu Windows 10 i 11" ||
  fail "CZYTAJ.txt does not say that the programs are for 64-bit Windows 10 and 11"
says README.txt "close the browser's tab or window" ||
  fail "README.txt does not say how to stop the slide show"
says CZYTAJ.txt "zamknij kartę albo okno przeglądarki" ||
  fail "CZYTAJ.txt does not say how to stop the slide show"
for text in CZYTAJ README; do
  says "$text.txt" "folder kwadrel-$version-win64" ||
    fail "$text.txt does not name the folder kwadrel-$version-win64 that the pages go into"
  if says "$text.txt" "project's own page" || says "$text.txt" "strony projektu"; then
    fail "$text.txt points at a page of the project's"
  fi
done
grep -q "Kwadrel $version" "$work/unpacked/kwadrel-$version-win64/CZYTAJ.txt" ||
  fail "CZYTAJ.txt does not name version $version"
echo "package test passed: $(basename "$zip")"
