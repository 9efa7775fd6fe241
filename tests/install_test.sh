#!/usr/bin/env bash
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
for tool in cpack dpkg-deb dpkg-shlibdeps file man; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps test installs it)"
    [[ -n "${KWADREL_REQUIRE_ALL_TOOLS:-}" ]] && exit 1
    exit 77
  fi
done

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/gridpage usr/bin/slidechain usr/share/man/man1/gridpage.1 \
  usr/share/man/man1/slidechain.1; do
  [[ -f "$work/stage/$file" ]] || fail "$file is not installed"
done

cd "$work/run"
printf '5\n\n' | LC_ALL=C "$work/stage/usr/bin/gridpage" >out.txt
[[ $(wc -l <tm.htm) -eq 62 ]] || fail "the installed gridpage wrote no 62-line tm.htm"
grep -q 'Nacisnij klawisz ENTER...' out.txt || fail "the installed gridpage did not finish"
LC_ALL=C "$work/stage/usr/bin/slidechain" >/dev/null
[[ $(ls ./*.htm | wc -l) -eq 101 ]] || fail "the installed slidechain did not write 100 pages"
grep -q 'URL=001.htm' 100.htm || fail "100.htm does not lead back to 001.htm"
LC_ALL=C.UTF-8 man -l "$work/stage/usr/share/man/man1/gridpage.1" 2>&1 >/dev/null |
  grep . && fail "the manual page has troff errors"

cd "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/kwadrel_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/gridpage ./usr/bin/slidechain ./usr/share/man/man1/gridpage.1; do
  grep -q " $file" <<<"$contents" || fail "the package lacks $file"
done
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "the package names no dependencies"
echo "install test passed: $(basename "$deb")"
