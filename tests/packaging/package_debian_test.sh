#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What scripts/package-debian leaves in its folder and prints, with a
# dpkg-buildpackage of its own that makes the files the real one names: the
# files of an earlier build of another version go, so that the README's
# kwadrel_*_ARCH.deb names one package, and the last line is that package.
# Usage: package_debian_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
if [[ ! -f "$source_dir/debian/changelog" ]] || ! command -v dpkg-parsechangelog >/dev/null; then
  echo "needs the tree's debian/ and dpkg-dev (scripts/deps package installs it)"
  [[ -n "${KWADREL_REQUIRE_ALL_TOOLS:-}" ]] && exit 1
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/bin"
out=$work/out
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}

# Writes, beside the tree it runs in, what a build for the -a architecture
# (amd64 without one) writes, and a source build's files under -S.
cat >"$work/bin/dpkg-buildpackage" <<'EOF'
#!/usr/bin/env bash
set -eu
[[ -f debian/changelog && -f CMakeLists.txt ]] || { echo "not run in the tree: $PWD" >&2; exit 1; }
version=$(dpkg-parsechangelog -S Version) arch=amd64
while [[ $# -gt 0 ]]; do
  case $1 in
    -a) arch=$2; shift ;;
    -S) arch=source ;;
  esac
  shift
done
touch "../kwadrel_$version.dsc" "../kwadrel_$version.debian.tar.xz" "../kwadrel_${version}_$arch.changes" \
  "../kwadrel_${version}_$arch.buildinfo"
[[ $arch == source ]] || touch "../kwadrel_${version}_$arch.deb" "../kwadrel-dbgsym_${version}_$arch.deb"
EOF
chmod +x "$work/bin/dpkg-buildpackage"
run() { PATH=$work/bin:$PATH "$source_dir/scripts/package-debian" "$out" "$@" 2>"$work/stderr"; }

# An earlier build of another version, and of this one for arm64, and
# files of the user's.
mkdir -p "$out/kwadrel-0.9.0/debian" "$out/kwadrel-notes"
touch "$out/kwadrel-0.9.0/debian/changelog"
stale=(kwadrel_0.9.0.orig.tar.gz kwadrel_0.9.0-1.dsc kwadrel_0.9.0-1.debian.tar.xz kwadrel_0.9.0-1_amd64.deb
  kwadrel-dbgsym_0.9.0-1_amd64.deb kwadrel_0.9.0-1_amd64.changes kwadrel_0.9.0-1_amd64.buildinfo
  "kwadrel_$upstream-2_amd64.deb")
kept=("kwadrel_${version}_arm64.deb" "kwadrel-dbgsym_${version}_arm64.deb" "kwadrel_${version}_arm64.changes"
  first.log kwadrel-notes.txt kwadrel_0.9.0-1_amd64.deb.md5)
for file in "${stale[@]}" "${kept[@]}"; do touch "$out/$file"; done
sleep 0.1

last=$(run | tail -1) || { cat "$work/stderr"; fail "scripts/package-debian failed"; }
[[ $last == "$out/kwadrel_${version}_amd64.deb" ]] || fail "the last line is '$last', not the package made"
for file in "${stale[@]}" kwadrel-0.9.0; do
  [[ ! -e "$out/$file" ]] || fail "$file of an earlier build is still there"
done
for file in "${kept[@]}" kwadrel-notes "kwadrel_$upstream.orig.tar.gz" "kwadrel-$upstream/debian/changelog"; do
  [[ -e "$out/$file" ]] || fail "$file is gone"
done
matches=$(cd "$out" && echo kwadrel_*_amd64.deb)
[[ $matches == "kwadrel_${version}_amd64.deb" ]] || fail "kwadrel_*_amd64.deb names $matches"

# The arm64 build names its own package, not the amd64 one made before it.
last=$(run -a arm64 | tail -1) || { cat "$work/stderr"; fail "scripts/package-debian -a arm64 failed"; }
[[ $last == "$out/kwadrel_${version}_arm64.deb" ]] || fail "with -a arm64 the last line is '$last'"
[[ -e "$out/kwadrel_${version}_amd64.deb" ]] || fail "the amd64 package went with the arm64 build"

# A source package alone names no .deb.
last=$(run -S | tail -1) || { cat "$work/stderr"; fail "scripts/package-debian -S failed"; }
[[ $last == "scripts/package-debian: the packages are in $out" ]] || fail "with -S the last line is '$last'"
rm -rf "$work"
echo "package-debian test passed"
