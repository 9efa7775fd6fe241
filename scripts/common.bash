# SPDX-License-Identifier: MIT
# What scripts/test, scripts/package-debian and scripts/build-on-release share;
# sourced, never run.

# Whether the current directory is the top of a git checkout: a copy of the
# tree inside another checkout's build folder is none.
in_checkout() {
  local top
  top=$(git rev-parse --show-toplevel 2>/dev/null) && [[ "$top" -ef . ]]
}

# The files of the tree, one a line, sorted: in a checkout, the ones git
# knows or would take (so that uncommitted work is in); otherwise all but
# what .gitignore names (build trees, fuzzer findings, pages written by
# running the programs here, Python's byte code).
tree_files() {
  if in_checkout; then
    git ls-files --cached --others --exclude-standard | while read -r file; do
      [[ -f "$file" ]] && echo "$file"
    done
  else
    find . \( -path ./build -o -path './build-*' -o -path ./out -o -path ./.git -o -name __pycache__ \) -prune \
      -o -type f ! \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \
      -o -path ./tm.htm -o -path './[0-9][0-9][0-9].htm' \) -print | sed 's|^\./||'
  fi | LC_ALL=C sort
}

# Later lintians call what Debian 12 needs redundant or old (its dpkg takes
# no Rules-Requires-Root as binary-targets and no Priority as a fault, its
# debhelper's newest stable compat is 13); an override of a tag that an
# older lintian does not know is an error there, so the checks pass these
# over, where the lintian that runs knows them.
lintian_passed_over_tags="redundant-priority-optional-field redundant-rules-requires-root-no-field
  package-uses-old-debhelper-compat-version"
# The option that passes them over for this machine's lintian, if any.
lintian_pass_over() {
  local tag known=
  for tag in $lintian_passed_over_tags; do
    lintian-explain-tags "$tag" >/dev/null 2>&1 && known="$known${known:+,}$tag"
  done
  [[ -z "$known" ]] || echo "--suppress-tags=$known"
}

# A packager's build (dh_auto_test, an RPM %check) runs as an unprivileged
# user without network, sudo or a terminal. as_packager runs a command so:
# as root, as the user nobody in a network namespace of its own; as anybody
# else, as oneself, in one where the kernel allows it.
packager_home=/nonexistent
user_namespaces=
if [[ $(id -u) -ne 0 ]] && unshare --map-current-user --net true 2>/dev/null; then user_namespaces=1; fi
as_packager() {
  local command=(env -u KWADREL_REQUIRE_ALL_TOOLS HOME=$packager_home "$@")
  if [[ $(id -u) -eq 0 ]]; then
    unshare --net -- setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
      setsid --wait "${command[@]}" </dev/null
  elif [[ -n "$user_namespaces" ]]; then
    unshare --map-current-user --net -- setsid --wait "${command[@]}" </dev/null
  else
    setsid --wait "${command[@]}" </dev/null
  fi
}

# A new directory that the packager may write.
packager_dir() {
  local directory
  directory=$(mktemp -d)
  chmod 755 "$directory"
  [[ $(id -u) -ne 0 ]] || chown nobody:nogroup "$directory"
  echo "$directory"
}

# Runs a command as root in a mount namespace of its own whose mounts are
# all private, so that no mount made there shows anywhere else. Where the
# root is a mount point, unshare makes them so. A chroot's root is often
# none, which cannot be made private, and a mount on it would reach every
# namespace that shares the mount it lies in (a systemd host's). There its
# /proc, a mount point, is made private and takes a recursive bind of the
# root, made private in turn, which the command then has as its root, in the
# same directory. Exits 77, after "SKIP: why", where neither can be done.
#   in_private_mounts COMMAND...
in_private_mounts() {
  if unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private -- "$@"
    return
  fi
  local why
  if ! why=$(unshare --mount --propagation unchanged -- mount --make-rprivate /proc 2>&1); then
    echo "SKIP: no private mount namespace here: the root is no mount point, and /proc cannot be made private: ${why%%$'\n'*}"
    return 77
  fi
  unshare --mount --propagation unchanged -- sh -euc '
    mount --make-rprivate /proc
    mount --rbind / /proc
    mount --make-rprivate /proc
    exec chroot /proc /usr/bin/env -C "$0" "$@"' "$PWD" "$@"
}

# After a build with tests failed: the cases that failed, each with its own
# output, and ctest's list of them; or where none did (the build itself
# failed), the end of its log.
#   show_build_failure LOG
show_build_failure() {
  local failed
  failed=$("$(dirname "${BASH_SOURCE[0]}")/../tests/packaging/failed_cases.sh" "$1")
  if [[ -n "$failed" ]]; then
    echo "$failed"
    awk '/^The following tests FAILED:$/ { on = 1 } on && !/^([[:space:]]|The following)/ { on = 0 } on' "$1"
  else
    tail -60 "$1"
  fi
  echo "(the build's log: $1)"
}
