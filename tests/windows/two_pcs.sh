#!/bin/bash
# SPDX-License-Identifier: MIT
# Two PCs on one shared folder, one of them stopped in the middle of its
# save: two Wine prefixes, each with a wineserver of its own, which sees
# neither the other's handles nor its share modes, only its locks, as two
# PCs on a share do. Each round starts a program on PC A, stops every
# process of A (SIGSTOP: the program, its wineserver, its services) at a
# random moment of its save, runs the same program on PC B to its end in
# the same folder, and then lets A go on. B must end with exit code 0 and
# its pages whole; A must end with exit code 0 too (a report of A's is
# counted apart from a crash); each page must then be A's or B's, whole;
# and once both have ended no temporary file may be left.
#
#   tests/windows/two_pcs.sh BUILD_DIR WORK_DIR [ROUNDS] [ext4|exfat]
#
# BUILD_DIR is the Windows build (build/windows); WORK_DIR takes the two
# prefixes and the folder, which is WORK_DIR's own file system (ext4) or an
# exFAT image mounted through exfat-fuse on a loop device of its own (root).
# The programs alternate round by round. A summary line ends the output;
# the exit code is 1 where any round failed. A measurement, not a test of
# the suite: a round takes a few seconds, and the moments are random.
set -euo pipefail

build=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
rounds=${3:-200}
kind=${4:-ext4}
wine=$(sed -n 's/^KWADREL_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
[[ -x "$wine" ]] || { echo "two_pcs.sh: no Wine in $build/CMakeCache.txt" >&2; exit 2; }
programs=("$build/gridpage/gridpage.exe" "$build/slidechain/slidechain.exe")
for program in "${programs[@]}"; do
  [[ -f "$program" ]] || { echo "two_pcs.sh: $program is not built" >&2; exit 2; }
done
# The ranges of A's and B's tables differ, so that each page tells whose it is.
declare -A input=([A]=$'900\n\n' [B]=$'700\n\n')

# Runs a command on one PC: in its prefix, with its own wineserver.
on_pc() {
  local pc=$1
  shift
  WINEPREFIX="$work/pc-$pc" XDG_RUNTIME_DIR="$work/pc-$pc-runtime" WINEDEBUG=-all \
    LANG=C.UTF-8 "$@"
}

# The processes of a PC: those whose environment names its prefix.
processes_of() {
  grep -lzxF "WINEPREFIX=$work/pc-$1" /proc/[0-9]*/environ 2>/dev/null |
    sed 's|^/proc/\([0-9]*\)/environ$|\1|' | grep -vx -e "$$" -e "$BASHPID" || true
}

# Stops every process of a PC, again until none is left running (a process
# may start another as it is stopped); prints how many it stopped.
stop_pc() {
  local pid state stopped=0 again
  for _ in 1 2 3 4 5; do
    again=0
    for pid in $(processes_of "$1"); do
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || continue
      [[ $state == T ]] && continue
      kill -STOP "$pid" 2>/dev/null && { stopped=$((stopped + 1)); again=1; }
    done
    [[ $again == 1 ]] || break
  done
  echo "$stopped"
}

resume_pc() {
  local pid
  for pid in $(processes_of "$1"); do kill -CONT "$pid" 2>/dev/null || true; done
}

cleanup() {
  local pc
  for pc in A B; do
    resume_pc "$pc"
    on_pc "$pc" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  done
  if [[ -n "${mounted:-}" ]]; then
    umount "$share" 2>/dev/null || umount -l "$share" 2>/dev/null || true
  fi
  [[ -z "${loop:-}" ]] || losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT

share=$work/share
mkdir -p "$share"
case "$kind" in
  ext4) ;;
  exfat)
    [[ $(id -u) == 0 ]] || { echo "two_pcs.sh: an exFAT image is mounted by root" >&2; exit 2; }
    rm -f "$work/share.img"
    truncate -s 512M "$work/share.img"
    mkfs.exfat "$work/share.img" >/dev/null
    loop=$(losetup -f --show "$work/share.img")
    mount.exfat-fuse "$loop" "$share" >/dev/null
    mounted=1
    # Nothing is written until the folder is the image's.
    [[ $(findmnt -n -o SOURCE --target "$share") == "$loop" ]] ||
      { echo "two_pcs.sh: the exFAT image is not mounted on $share" >&2; exit 2; }
    ;;
  *) echo "two_pcs.sh: no kind $kind (ext4, exfat)" >&2; exit 2 ;;
esac
echo "folder: $share ($(findmnt -n -o FSTYPE --target "$share"))"

for pc in A B; do
  mkdir -m 700 "$work/pc-$pc-runtime" 2>/dev/null || true
  on_pc "$pc" "$wine" wineboot --init >/dev/null 2>&1 </dev/null
done

# Each program's pages as each PC makes them alone, and how long its save
# takes there: from its first temporary file to its end.
declare -A save_seconds
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  for pc in A B; do
    rm -rf "$work/ref-$name-$pc"
    mkdir -p "$work/ref-$name-$pc"
    (cd "$work/ref-$name-$pc" && on_pc "$pc" "$wine" "$program" <<<"${input[$pc]}" >/dev/null)
  done
  rm -rf "${share:?}"/*
  start=$(date +%s.%N)
  (cd "$share" && on_pc A "$wine" "$program" <<<"${input[A]}" >/dev/null) &
  first=
  while kill -0 $! 2>/dev/null; do
    if [[ -z "$first" ]] && compgen -G "$share/.*.tmp" >/dev/null; then first=$(date +%s.%N); fi
    sleep 0.002
  done
  wait $!
  end=$(date +%s.%N)
  save_seconds[$name]=$(awk -v a="${first:-$start}" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  echo "$name: a save takes ${save_seconds[$name]} s alone"
done

# The pages of a program, in order.
pages_of() {
  if [[ $1 == gridpage ]]; then echo tm.htm; else printf '%03d.htm\n' $(seq 100); fi
}

# Whether each page in the folder is one PC's whole (any PC's where
# "either"); says which are not.
pages_whole() {
  local name=$1 whose=$2 page broken=0
  for page in $(pages_of "$name"); do
    if [[ $whose == either ]]; then
      cmp -s "$share/$page" "$work/ref-$name-A/$page" ||
        cmp -s "$share/$page" "$work/ref-$name-B/$page" || { echo "  $page broken"; broken=1; }
    else
      cmp -s "$share/$page" "$work/ref-$name-$whose/$page" ||
        { echo "  $page not $whose's whole"; broken=1; }
    fi
  done
  return $broken
}

# Waits for a program's end, for seconds at most; its exit code, or 124.
wait_for() {
  local pid=$1 seconds=$2
  for _ in $(seq $((seconds * 20))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return; }
    sleep 0.05
  done
  return 124
}

failed=0 stopped_before=0 stopped_during=0 missed=0 a_failed_reported=0
for round in $(seq "$rounds"); do
  program=${programs[$(((round - 1) % 2))]}
  name=$(basename "$program" .exe)
  problems=()
  # A random moment: a quarter of the rounds before A's first temporary
  # (its clean-up), the rest within the length of a save alone after it.
  before=$((RANDOM % 4 == 0))
  delay=$(awk -v r="$RANDOM" -v s="${save_seconds[$name]}" 'BEGIN { printf "%.3f", s * r / 32767 }')
  # In a session of its own, as the program of another machine.
  (cd "$share" && exec setsid env WINEPREFIX="$work/pc-A" XDG_RUNTIME_DIR="$work/pc-A-runtime" \
    WINEDEBUG=-all LANG=C.UTF-8 "$wine" "$program" <<<"${input[A]}" >"$work/a.out" 2>"$work/a.err") &
  a=$!
  if [[ $before == 1 ]]; then
    sleep "$(awk -v d="$delay" 'BEGIN { printf "%.3f", d / 4 }')"
  else
    until compgen -G "$share/.*.tmp" >/dev/null || ! kill -0 $a 2>/dev/null; do sleep 0.001; done
    sleep "$delay"
  fi
  if ! kill -0 $a 2>/dev/null; then
    missed=$((missed + 1))
    moment="after A's end"
  else
    stop_pc A >/dev/null
    if compgen -G "$share/.*.tmp" >/dev/null; then
      stopped_during=$((stopped_during + 1))
      moment="A's temporaries in the folder"
    else
      stopped_before=$((stopped_before + 1))
      moment="no temporary of A's yet"
    fi
  fi
  # B to its end in the same folder, while A stands still.
  (cd "$share" && on_pc B "$wine" "$program" <<<"${input[B]}" >"$work/b.out" 2>"$work/b.err") &
  b=$!
  set +e
  wait_for $b 180
  b_status=$?
  set -e
  if [[ $b_status == 124 ]]; then
    problems+=("B did not end")
    kill -KILL $b 2>/dev/null || true
  elif [[ $b_status != 0 ]]; then
    problems+=("B ended with $b_status: $(tr -d '\r' <"$work/b.err" | head -3)")
  fi
  pages_whole "$name" B >"$work/pages.txt" || problems+=("after B: $(cat "$work/pages.txt")")
  resume_pc A
  set +e
  wait_for $a 180
  a_status=$?
  set -e
  if [[ $a_status == 124 ]]; then
    problems+=("A did not end")
    kill -KILL $a 2>/dev/null || true
  elif [[ $a_status == 1 ]] && grep -q 'Cannot create file\|Stream write error' "$work/a.err"; then
    # Nothing here gives A a reason to fail (B holds none of its pages
    # open): a report is told apart from a crash, and fails the round all
    # the same, as a run whose temporary another PC took must not fail.
    a_failed_reported=$((a_failed_reported + 1))
    problems+=("A failed with a report: $(tr -d '\r' <"$work/a.err" | head -3)")
  elif [[ $a_status != 0 ]]; then
    problems+=("A ended with $a_status: $(tr -d '\r' <"$work/a.err" | head -3)")
  fi
  pages_whole "$name" either >"$work/pages.txt" || problems+=("after A: $(cat "$work/pages.txt")")
  # Each wineserver closes its run's handles, and so deletes what the run
  # left for it to, a moment after the run has ended.
  for _ in $(seq 100); do
    left=$(find "$share" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -vxE 'tm\.htm|[0-9]{3}\.htm' || true)
    [[ -n "$left" ]] || break
    sleep 0.05
  done
  [[ -z "$left" ]] || problems+=("left: ${left//$'\n'/ }")
  if [[ ${#problems[@]} -gt 0 ]]; then
    failed=$((failed + 1))
    echo "round $round ($name, stopped with $moment): ${problems[*]}"
    rm -rf "${share:?}"/* "$share"/.[!.]*
  fi
done
# "No temporary of A's yet" is also the moment after A's last move, before
# its end.
echo "rounds: $rounds on $kind; A stopped with temporaries of its in the folder:" \
  "$stopped_during, with none: $stopped_before, A ended before the stop: $missed;" \
  "A failed with a report: $a_failed_reported; failed rounds: $failed"
[[ $failed == 0 ]]
