#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package installed with dpkg, as a user installs it: its own test
# (debian/tests) passes against it, and installing the same programs from a
# build tree and uninstalling them again leaves the package whole and the
# system as it was. Runs as root in a mount namespace of its own, with /usr,
# /etc and /var overlaid in memory, so that nothing on this machine changes.
# Exits 77 (skipped), saying why, where it cannot run so.
# Usage: installed_package_test.sh PACKAGE_DIR BUILD_DIR
set -euo pipefail
packages=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
self=$source_dir/tests/packaging/$(basename "$0")
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ -z "${KWADREL_IN_OVERLAY:-}" ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: installing a package needs root"
    exit 77
  fi
  source "$source_dir/scripts/common.bash"
  export KWADREL_IN_OVERLAY=1
  in_private_mounts "$self" "$packages" "$build"
  exit
fi

# Nothing mounted from here on may reach another namespace.
shared=$(findmnt -n -r -o TARGET,PROPAGATION | awk '$2 ~ /shared/ { print $1 }')
[[ -z "$shared" ]] || fail "mounts shared with other namespaces: ${shared//$'\n'/ }"

scratch=$(mktemp -d)
cleanup() {
  cd /
  for top in usr etc var; do umount "/$top" 2>/dev/null || true; done
  umount "$scratch" 2>/dev/null || true
  rmdir "$scratch" 2>/dev/null || true
}
trap cleanup EXIT
mount -t tmpfs kwadrel-overlay "$scratch"
for top in usr etc var; do
  mkdir -p "$scratch/upper/$top" "$scratch/work/$top"
  mount -t overlay overlay -o "lowerdir=/$top,upperdir=$scratch/upper/$top,workdir=$scratch/work/$top" "/$top"
done
# Writes from here on land in memory; check that they do before making any.
[[ $(stat -f -c %T /usr) == overlayfs ]] || fail "/usr is not overlaid"

find /usr/local -printf '%p %y\n' | LC_ALL=C sort >"$scratch/local-before"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb=$packages/kwadrel_${version}_$(dpkg --print-architecture).deb
[[ -f "$deb" ]] || fail "no $deb"
dpkg -i "$deb" >/dev/null
dpkg --verify kwadrel || fail "dpkg finds the installed package changed"
mapfile -t programs <"$build/programs.txt"
[[ ${#programs[@]} -gt 0 ]] || fail "no list of programs in $build/programs.txt"
for program in "${programs[@]}"; do
  for file in /usr/bin/$program /usr/share/man/man1/$program.1.gz /usr/share/man/pl/man1/$program.1.gz; do
    dpkg -S "$file" >/dev/null || fail "the package does not install $file"
  done
done
dpkg -S /usr/share/doc/kwadrel/copyright >/dev/null || fail "the package does not install its copyright"

# The package's own tests, as autopkgtest runs them: from the source tree,
# with a folder of their own.
for test in pages e2e; do
  mkdir "$scratch/autopkgtest-$test"
  (cd "$source_dir" && AUTOPKGTEST_TMP=$scratch/autopkgtest-$test sh "debian/tests/$test") ||
    fail "debian/tests/$test fails against the installed package"
done

# The same programs from the build tree, into /usr/local; a staged install
# as packaging makes, which is nobody's to uninstall; and one over the
# package's own files in /usr.
list=$build/installed-files.txt
rm -f "$list"
cmake --install "$build" --prefix /usr/local >/dev/null
[[ -x /usr/local/bin/gridpage ]] || fail "cmake --install put no /usr/local/bin/gridpage"
cp "$list" "$scratch/list-after-install"
DESTDIR=$scratch/stage cmake --install "$build" --prefix /usr >/dev/null
cmp -s "$list" "$scratch/list-after-install" || fail "a staged install changed $list"
cmake --install "$build" --prefix /usr >/dev/null

cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log" >&2; fail "the uninstall target failed"; }
grep -q "Kept, the package kwadrel owns it: /usr/bin/gridpage" "$scratch/uninstall.log" ||
  fail "the uninstall did not say it kept the package's /usr/bin/gridpage"
while read -r file; do
  [[ -e "$file" || ! "$file" =~ ^/usr/(bin|share/(man|doc)) ]] || fail "the uninstall removed the package's $file"
done < <(dpkg -L kwadrel)
[[ ! -e /usr/share/doc/kwadrel/README.md ]] || fail "the uninstall left /usr/share/doc/kwadrel/README.md"
find /usr/local -printf '%p %y\n' | LC_ALL=C sort >"$scratch/local-after"
diff "$scratch/local-before" "$scratch/local-after" >&2 ||
  fail "/usr/local is not as it was before the install (< before, > after)"
[[ ! -e "$list" ]] || fail "the uninstall left $list"

dpkg -r kwadrel >/dev/null
[[ ! -e /usr/bin/gridpage ]] || fail "dpkg -r left /usr/bin/gridpage"
echo "installed package test passed: $(basename "$deb")"
