#!/bin/bash
# SPDX-License-Identifier: MIT
# Two PCs on one classroom share, one of them stopped in the middle of its
# save: a real SMB server (Samba's smbd, with a config, state and user of
# its own, on 127.0.0.1 in a network namespace of its own) reached through
# two smbnetfs mounts, each with its own configuration and cache, which see
# neither each other's locks nor open files. Each round starts a program
# through PC A, stops it (SIGSTOP) at a random moment of its save, runs the
# same program through PC B to its end, and then lets A go on. Both must
# end with exit code 0; each page must then be A's or B's, whole; and once
# both have ended no temporary file may be left on the server.
#
#   tests/linux/share_two_pcs.sh BUILD_DIR WORK_DIR [ROUNDS]
#
# BUILD_DIR is a Linux build (build/plain); WORK_DIR takes the server's
# files, the shared folder and the mounts. Needs root and samba, smbnetfs
# and iproute2 (scripts/deps test). The programs alternate round by round. A
# summary line ends the output; the exit code is 1 where any round failed.
# A measurement, not a test of the suite: the moments are random.
set -euo pipefail

build=$(realpath "$1")
mkdir -p "$2"
work=$(realpath "$2")
rounds=${3:-200}
programs=("$build/gridpage/gridpage" "$build/slidechain/slidechain")
for program in "${programs[@]}"; do
  [[ -x "$program" ]] || { echo "share_two_pcs.sh: $program is not built" >&2; exit 2; }
done
for tool in smbd smbpasswd smbnetfs unshare nsenter ip fusermount; do
  command -v "$tool" >/dev/null || { echo "share_two_pcs.sh: no $tool" >&2; exit 2; }
done
# The ranges of A's and B's tables differ, so that each page tells whose it is.
declare -A input=([A]=$'90\n\n' [B]=$'70\n\n')
declare -A pc_number=([A]=1 [B]=2)

server=$work/server
share=$work/class
rm -rf "$server" "$share" "$work"/pc* "$work/expected"
mkdir -p "$server"/{private,lock,state,cache,pid,ncalrpc,log} "$share" "$work/expected"
chmod 0777 "$share"
cat >"$server/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $server/private
  lock directory = $server/lock
  state directory = $server/state
  cache directory = $server/cache
  pid directory = $server/pid
  ncalrpc dir = $server/ncalrpc
  log file = $server/log/log.%m
  passdb backend = tdbsam:$server/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
[class]
  path = $share
  read only = no
EOF
user=$(id -un)
printf 'kwadrel\nkwadrel\n' | smbpasswd -c "$server/smb.conf" -s -a "$user" >/dev/null
# shellcheck disable=SC2016 # "$0" is the inner shell's
setsid unshare --net sh -c 'ip link set lo up && exec smbd --foreground --no-process-group --debug-stdout -s "$0"' \
  "$server/smb.conf" >"$server/smbd.out" 2>&1 </dev/null &
smbd_pid=$!
namespace=

# Everything of the share runs in its network namespace: ending those
# processes ends the share and nothing else.
end_share() {
  local pc pid left
  for pc in 1 2; do fusermount -u -z "$work/pc$pc" 2>/dev/null || true; done
  [[ -n $namespace ]] || { kill -KILL "$smbd_pid" 2>/dev/null || true; return; }
  for _ in $(seq 100); do
    left=()
    for pid in /proc/[0-9]*; do
      [[ $(readlink "$pid/ns/net" 2>/dev/null) == "$namespace" ]] && left+=("${pid#/proc/}")
    done
    ((${#left[@]})) || return 0
    kill -TERM "${left[@]}" 2>/dev/null || true
    sleep 0.05
  done
}
trap end_share EXIT

for _ in $(seq 200); do
  nsenter -t "$smbd_pid" -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/445' 2>/dev/null && break
  sleep 0.05
done
namespace=$(readlink "/proc/$smbd_pid/ns/net")
for pc in 1 2; do
  home=$work/pc$pc-home
  mkdir -p "$home/.smb" "$work/pc$pc"
  chmod 0700 "$home"
  printf '[global]\n  client min protocol = SMB2\n  name resolve order = host\n  disable netbios = yes\n  netbios name = pc%s\n' \
    "$pc" >"$home/.smb/smb.conf"
  printf 'smb_query_browsers false\nauth "%s" "kwadrel"\n' "$user" >"$home/.smb/smbnetfs.conf"
  chmod 0600 "$home/.smb/smbnetfs.conf"
  HOME=$home nsenter -t "$smbd_pid" -n smbnetfs "$work/pc$pc" -f -o "config=$home/.smb/smbnetfs.conf" \
    >"$work/pc$pc.out" 2>&1 </dev/null &
  for _ in $(seq 200); do [[ -d $work/pc$pc/127.0.0.1/class ]] && break; sleep 0.05; done
  [[ -d $work/pc$pc/127.0.0.1/class ]] || { echo "share_two_pcs.sh: pc$pc shows no share" >&2; exit 2; }
done
view() { echo "$work/pc${pc_number[$1]}/127.0.0.1/class"; }

# The pages as each run writes them, made on the machine's own disk: a run
# on the share must leave exactly these.
expected_pages() {
  local dir
  dir=$work/expected/$(date +%F)
  if [[ ! -d $dir ]]; then
    mkdir -p "$dir"/{A,B}
    for pc in A B; do
      (cd "$dir/$pc" && printf '%s' "${input[$pc]}" | "${programs[0]}" >/dev/null && "${programs[1]}" >/dev/null)
    done
  fi
  echo "$dir"
}

failed=0
exit_a=0
exit_b=0
torn=0
left_over=0
mid_save=0
for round in $(seq "$rounds"); do
  program=${programs[$((round % 2))]}
  name=$(basename "$program")
  expected=$(expected_pages)
  (cd "$(view A)" && printf '%s' "${input[A]}" | exec "$program" >/dev/null 2>"$work/err-A") &
  a=$!
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  kill -STOP "$a" 2>/dev/null || true
  pkill -STOP -P "$a" 2>/dev/null || true
  if compgen -G "$share/.*.tmp" >/dev/null; then mid_save=$((mid_save + 1)); fi
  status_b=0
  (cd "$(view B)" && printf '%s' "${input[B]}" | "$program" >/dev/null 2>"$work/err-B") || status_b=$?
  pkill -CONT -P "$a" 2>/dev/null || true
  kill -CONT "$a" 2>/dev/null || true
  status_a=0
  wait "$a" || status_a=$?
  bad=()
  ((status_a == 0)) || { bad+=("A exit $status_a: $(head -c 300 "$work/err-A" | tr -d '\r' | tr '\n' ' ')"); exit_a=$((exit_a + 1)); }
  ((status_b == 0)) || { bad+=("B exit $status_b: $(head -c 300 "$work/err-B" | tr -d '\r' | tr '\n' ' ')"); exit_b=$((exit_b + 1)); }
  if [[ $name == gridpage ]]; then pages=(tm.htm); else mapfile -t pages < <(cd "$expected/A" && ls [0-9]*.htm); fi
  for page in "${pages[@]}"; do
    if ! cmp -s "$share/$page" "$expected/A/$page" && ! cmp -s "$share/$page" "$expected/B/$page"; then
      bad+=("$page is neither run's whole page")
      torn=$((torn + 1))
    fi
  done
  others=()
  for file in "$share"/* "$share"/.*; do
    file=${file##*/}
    [[ $file == . || $file == .. || $file =~ ^(tm\.htm|[0-9]{3}\.htm|[*]|[.][*])$ ]] || others+=("$file")
  done
  if ((${#others[@]})); then
    bad+=("left: ${others[*]}")
    left_over=$((left_over + 1))
  fi
  if ((${#bad[@]})); then
    failed=$((failed + 1))
    echo "round $round ($name): ${bad[*]}"
  fi
done
echo "share_two_pcs: $((rounds - failed)) of $rounds rounds clean ($mid_save with A stopped beside" \
  "its temporary); A failed $exit_a, B failed $exit_b, pages not whole $torn, rounds with files" \
  "left $left_over"
((failed == 0))
