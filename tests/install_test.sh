#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a staging directory (DESTDIR), runs the installed
# programs in a fresh directory, and checks the Debian package's contents.
# Usage: install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/run"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Without the package tools the test cannot run: skipped (77) with the reason,
# or failed where every tool is meant to be installed.
for tool in cpack dpkg-deb dpkg-shlibdeps file man lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps test installs it)"
    [[ -n "${KWADREL_REQUIRE_ALL_TOOLS:-}" ]] && exit 1
    exit 77
  fi
done

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
installed=(usr/bin/gridpage usr/bin/slidechain
  usr/share/man/man1/gridpage.1.gz usr/share/man/man1/slidechain.1.gz
  usr/share/man/pl/man1/gridpage.1.gz usr/share/man/pl/man1/slidechain.1.gz
  usr/share/doc/kwadrel/copyright usr/share/doc/kwadrel/changelog.gz)
for file in "${installed[@]}"; do
  [[ -f "$work/stage/$file" ]] || fail "$file is not installed"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

cd "$work/run"
printf '5\n\n' | LC_ALL=C "$work/stage/usr/bin/gridpage" >out.txt
[[ $(wc -l <tm.htm) -eq 62 ]] || fail "the installed gridpage wrote no 62-line tm.htm"
grep -q 'Nacisnij klawisz ENTER...' out.txt || fail "the installed gridpage did not finish"
LC_ALL=C "$work/stage/usr/bin/slidechain" >/dev/null
[[ $(ls ./*.htm | wc -l) -eq 101 ]] || fail "the installed slidechain did not write 100 pages"
grep -q 'URL=001.htm' 100.htm || fail "100.htm does not lead back to 001.htm"
for page in man1/gridpage man1/slidechain pl/man1/gridpage pl/man1/slidechain; do
  file=$work/stage/usr/share/man/$page.1.gz
  LC_ALL=C.UTF-8 man --warnings -l "$file" 2>&1 >/dev/null | grep . &&
    fail "$page has troff warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "Kwadrel $version" ||
    fail "$page does not carry version $version"
done
LC_ALL=C.UTF-8 man -l "$work/stage/usr/share/man/man1/gridpage.1.gz" | grep -q '^DESCRIPTION' ||
  fail "the English page is not English"
LC_ALL=C.UTF-8 man -l "$work/stage/usr/share/man/pl/man1/gridpage.1.gz" | grep -q '^OPIS' ||
  fail "the Polish page is not Polish"
zcat "$work/stage/usr/share/doc/kwadrel/changelog.gz" | head -1 |
  grep -qx "kwadrel ($version) unstable; urgency=medium" || fail "the changelog does not start at $version"
grep -q "^Copyright: .*Kwadrel" "$work/stage/usr/share/doc/kwadrel/copyright" ||
  fail "the copyright file names no holder"

cd "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$work/package/kwadrel_${version}_amd64.deb
[[ -f "$deb" ]] || fail "no package kwadrel_${version}_amd64.deb"
contents=$(dpkg-deb -c "$deb")
for file in "${installed[@]}"; do
  grep -q " ./$file\$" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package names no dependencies"
# No error and no warning; informational tags are allowed.
if ! findings=$(lintian --fail-on error,warning "$deb" 2>&1); then
  echo "$findings" >&2
  fail "lintian finds errors or warnings"
fi
# The README names the package of this version.
readme=$(dirname "$0")/../README.md
grep -q "kwadrel_${version}_" "$readme" || fail "README.md does not name version $version"
echo "install test passed: $(basename "$deb")"
