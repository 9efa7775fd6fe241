#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a staging directory (DESTDIR) and runs the installed
# programs in a fresh directory: what an upstream installs, and nothing that
# the uninstall target would take for an install on this machine.
# Usage: install_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/run"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Without man the manual pages cannot be read: skipped (77) with the reason,
# or failed where every tool is meant to be installed.
if ! command -v man >/dev/null; then
  echo "SKIP: man is not installed (scripts/deps test installs it)"
  [[ -n "${KWADREL_REQUIRE_ALL_TOOLS:-}" ]] && exit 1
  exit 77
fi

list_before=$(cat "$build/installed-files.txt" 2>/dev/null || echo none)
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
# What an upstream installs, and nothing else: compressing the manual pages
# and Debian's own files are the packaging's.
mapfile -t programs <"$build/programs.txt"
[[ ${#programs[@]} -gt 0 ]] || fail "no list of programs in $build/programs.txt"
installed=(usr/share/doc/kwadrel/README.md usr/share/doc/kwadrel/LICENSE usr/share/doc/kwadrel/CHANGELOG.md)
for program in "${programs[@]}"; do
  installed+=(usr/bin/$program usr/share/man/man1/$program.1 usr/share/man/pl/man1/$program.1)
done
found=$(cd "$work/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${installed[@]}" | LC_ALL=C sort)
[[ "$found" == "$wanted" ]] || fail "the install wrote $(tr '\n' ' ' <<<"$found")instead of $(tr '\n' ' ' <<<"$wanted")"
cmp -s "$work/stage/usr/share/doc/kwadrel/CHANGELOG.md" "$(dirname "$0")/../CHANGELOG.md" ||
  fail "the installed CHANGELOG.md is not the project's"
[[ $(cat "$build/installed-files.txt" 2>/dev/null || echo none) == "$list_before" ]] ||
  fail "a staged install was written down for the uninstall target"
version=$(sed -n 's/^KWADREL_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")

cd "$work/run"
printf '5\n\n' | LC_ALL=C "$work/stage/usr/bin/gridpage" >out.txt
[[ $(wc -l <tm.htm) -eq 62 ]] || fail "the installed gridpage wrote no 62-line tm.htm"
grep -q 'Nacisnij klawisz ENTER...' out.txt || fail "the installed gridpage did not finish"
LC_ALL=C "$work/stage/usr/bin/slidechain" >/dev/null
[[ $(ls ./*.htm | wc -l) -eq 101 ]] || fail "the installed slidechain did not write 100 pages"
grep -q 'URL=001.htm' 100.htm || fail "100.htm does not lead back to 001.htm"
# man, run by root, runs its formatters as the user man, who may not open a
# shifted clock's shared memory (faketime): the pages need no clock.
man() { env -u LD_PRELOAD man "$@"; }
for page in "${programs[@]/#/man1/}" "${programs[@]/#/pl/man1/}"; do
  file=$work/stage/usr/share/man/$page.1
  LC_ALL=C.UTF-8 man --warnings -l "$file" 2>&1 >/dev/null | grep . &&
    fail "$page has troff warnings"
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "Kwadrel $version" ||
    fail "$page does not carry version $version"
done
LC_ALL=C.UTF-8 man -l "$work/stage/usr/share/man/man1/gridpage.1" | grep -q '^DESCRIPTION' ||
  fail "the English page is not English"
LC_ALL=C.UTF-8 man -l "$work/stage/usr/share/man/pl/man1/gridpage.1" | grep -q '^OPIS' ||
  fail "the Polish page is not Polish"
# The README names the Debian package of the release that this version is,
# or that a development version ("1.2.0+dev") follows.
readme=$(dirname "$0")/../README.md
release=${version%%+*}
grep -q "kwadrel_${release}-[0-9]*_" "$readme" || fail "README.md does not name release $release"
echo "install test passed"
