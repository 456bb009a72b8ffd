#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's many-machines recipes, read out of README.md, against
# the real engines on this machine: a private sshd on 127.0.0.1 with two
# Unix users standing for two machines (GNU parallel and rsync over ssh),
# and a one-node Slurm cluster (munged, slurmctld and slurmd started here
# with a private config, torn down after). A tree of bitmaps whose names
# need quoting goes through each; every output must match a local run,
# nothing may be left on the "remote" machines, a machine that refuses
# connections and one that never answers must cost bounded time, and the
# final check must catch a missing output.
# Needs root (users, daemons), and the program: build/release/ombrix, or
# the one OMBRIX_PROGRAM names. Skips, saying so, when not run as root.
# Needs openssh-server openssh-client rsync parallel slurm-wlm munge python3.
#   bash tools/test-many-machines.sh [ssh|slurm]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
parts=("$@")
[ $# -gt 0 ] || parts=(ssh slurm)

if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the many-machines recipes need root (users, sshd, Slurm's daemons)"
  exit 0
fi
program=${OMBRIX_PROGRAM:-$root/build/release/ombrix}
[ -x "$program" ] || { echo "$program is missing: cmake --workflow --preset release" >&2; exit 1; }

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }

# The code block that follows "<!-- recipe: NAME -->" in README.md.
recipe() {
  awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$root/README.md"
}

work=$(mktemp -d /tmp/ombrix-machines.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${slurm_up:-}" ]; then stop_slurm; fi
  for user in ombrix-m1 ombrix-m2; do userdel -r "$user" >/dev/null 2>&1 || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The program, for the machines' PATH and this one's.
mkdir -p "$work/bin"
install -m 755 "$program" "$work/bin/ombrix"
install -m 755 cluster/ombrix-missing "$work/bin/ombrix-missing"
export PATH="$work/bin:$PATH"

# Bitmaps whose names need quoting in a shell, in deep folders, with dots
# before the extension and a leading dash; each a different small picture.
make_tree() {  # DIR
  python3 - "$1" <<'PY'
import os, struct, sys
top = sys.argv[1]
names = ["plain.bmp", "with space.bmp", "it's.bmp", 'say "hi".bmp', "dollar $HOME.bmp",
         "star *.bmp", "semi;colon.bmp", "amp&er.bmp", "back\\slash.bmp", "-leading dash.bmp",
         "tab\there.bmp", "é accent.bmp", "日本/写真.bmp", "deep/a/b/c/d/e/f.bmp",
         "photo.2023.bmp", ".hidden.bmp", "paren (1).bmp", "brace {x}.bmp", "hash #1.bmp",
         "pct %d.bmp", "question?.bmp", "bang!.bmp", "tilde ~.bmp", "pipe|name.bmp",
         "lt<gt>.bmp", "quote'\"mix.bmp", "new\nline.bmp"]
for n, name in enumerate(names):
    w, h = 5 + n % 7, 3 + n % 5
    pad = (4 - w * 3 % 4) % 4
    rows = b"".join(bytes((x * 40 + n * 9) % 256 for x in range(w * 3)) + bytes(pad) for _ in range(h))
    head = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 0, 0, 0, 0)
    path = os.path.join(top, "pictures", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head + info + rows)
PY
}

# What a local run writes for every bitmap of the tree: the reference.
expected=$work/expected
make_tree "$expected"
(cd "$expected" && find pictures -name '*.bmp' -print0 | xargs -0 -n 1 ombrix >/dev/null)
expected_count=$(find "$expected/pictures" -name '*.qoi' -print0 | tr -cd '\0' | wc -c)

# Every output of the tree at DIR as a local run wrote it, and no other.
same_outputs() {  # DIR
  diff <(cd "$expected" && find pictures -name '*.qoi' -print0 | sort -z | xargs -0 sha256sum) \
       <(cd "$1" && find pictures -name '*.qoi' -print0 | sort -z | xargs -0 sha256sum) >/dev/null
}

# The naming rule of the ssh recipe's --return expression against the
# program's own, on the whole tree.
naming_agrees() {
  local expr
  expr=$(recipe ssh | grep -o "{= .* =}" | sed 's/^{= //; s/ =}$//')
  [ -n "$expr" ] || return 1
  diff <(cd "$expected" && find pictures -name '*.bmp' -print0 |
           perl -0 -ne 'chomp; $_ = $_; '"$expr"'; print "$_.qoi\0"' | sort -z | tr '\0' '\n') \
       <(cd "$expected" && find pictures -name '*.qoi' -print0 | sort -z | tr '\0' '\n')
}

# ---------------------------------------------------------------- ssh ----
start_sshd() {
  mkdir -p "$work/ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
  for user in ombrix-m1 ombrix-m2; do
    userdel -r "$user" >/dev/null 2>&1 || true
    useradd --create-home --shell /bin/bash "$user"
    usermod -p "*" "$user"  # no password, but not locked: sshd refuses locked accounts
    local home
    home=$(getent passwd "$user" | cut -d: -f6)
    install -d -m 700 -o "$user" -g "$user" "$home/.ssh"
    install -m 600 -o "$user" -g "$user" "$work/ssh/client_key.pub" "$home/.ssh/authorized_keys"
    (cd "$home" && find . -mindepth 1 | sort) >"$work/ssh/home-$user"
  done
  cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port 22022
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers ombrix-m1 ombrix-m2
UsePAM no
SetEnv PATH=$work/bin:/usr/bin:/bin
EOF
  /usr/sbin/sshd -f "$work/ssh/sshd_config" -E "$work/ssh/sshd.log"
  pids+=("$(cat "$work/ssh/sshd.pid")")
  # A machine that accepts connections and never says a word.
  python3 -c '
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 22024)); s.listen(16); held = []
while True: held.append(s.accept()[0])' &
  pids+=($!)
  echo "[127.0.0.1]:22022 $(cut -d' ' -f1-2 "$work/ssh/host_key.pub")" >"$work/ssh/known_hosts"
  cat >"$work/ssh/config" <<EOF
Host m1 m2 refusing silent
  HostName 127.0.0.1
  Port 22022
  IdentityFile $work/ssh/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/ssh/known_hosts
  StrictHostKeyChecking yes
Host m1
  User ombrix-m1
Host m2
  User ombrix-m2
Host refusing
  Port 22023
  User ombrix-m1
Host silent
  Port 22024
  User ombrix-m1
EOF
  # The recipe's ssh, with this test's config: the real ssh, as a user's
  # ~/.ssh/config would set it up.
  mkdir -p "$work/client-bin"
  printf '#!/bin/sh\nexec /usr/bin/ssh -F %q "$@"\n' "$work/ssh/config" >"$work/client-bin/ssh"
  chmod 755 "$work/client-bin/ssh"
  for _ in $(seq 50); do
    PATH="$work/client-bin:$PATH" ssh -o BatchMode=yes m1 true 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd did not come up:" >&2
  cat "$work/ssh/sshd.log" >&2
  return 1
}

homes_as_they_were() {
  local user home
  for user in ombrix-m1 ombrix-m2; do
    home=$(getent passwd "$user" | cut -d: -f6)
    diff "$work/ssh/home-$user" <(cd "$home" && find . -mindepth 1 | sort) || return 1
  done
}

# Runs the ssh recipe in a fresh copy of the tree with MACHINES (one per
# line); its status in $status, its seconds in $seconds.
run_ssh_recipe() {  # DIR MACHINES
  make_tree "$1"
  printf '%s\n' $2 >"$1/machines.txt"
  local start=$SECONDS
  set +e
  (cd "$1" && PATH="$work/client-bin:$PATH" bash <(recipe ssh)) >"$1.log" 2>&1
  status=$?
  set -e
  seconds=$((SECONDS - start))
}

test_ssh() {
  start_sshd
  naming_agrees && pass "the --return expression names outputs as the program does" ||
    fail "the --return expression and the program name outputs differently"

  run_ssh_recipe "$work/two" "m1 m2"
  if [ "$status" = 0 ] && same_outputs "$work/two"; then
    pass "two machines: all $expected_count outputs back, as a local run writes them (${seconds}s)"
  else
    fail "two machines: status $status, outputs differ"; sed -n 1,40p "$work/two.log"
  fi
  homes_as_they_were && pass "nothing left on the machines" || fail "files left on the machines"

  for dead in refusing silent; do
    run_ssh_recipe "$work/$dead" "m1 $dead m2"
    if [ "$status" = 0 ] && same_outputs "$work/$dead" && [ "$seconds" -le 60 ]; then
      pass "a machine that is $dead: nothing lost, ${seconds}s"
    else
      fail "a machine that is $dead: status $status, ${seconds}s"; sed -n 1,40p "$work/$dead.log"
    fi
  done
  homes_as_they_were && pass "nothing left on the machines" || fail "files left on the machines"

  # The final check catches an output that went missing, and one older
  # than its bitmap.
  rm "$work/two/pictures/with space.qoi"
  touch -d '2000-01-01' "$work/two/pictures/日本/写真.qoi"
  local listed check_status
  set +e
  (cd "$work/two" && ombrix-missing pictures) >"$work/listed"
  check_status=$?
  set -e
  listed=$(LC_ALL=C sort "$work/listed")
  if [ "$check_status" != 0 ] && [ "$listed" = $'pictures/with space.bmp\npictures/日本/写真.bmp' ]; then
    pass "the final check lists the missing and the stale output, status $check_status"
  else
    fail "the final check: status $check_status, listed: $listed"
  fi
}

# -------------------------------------------------------------- slurm ----
stop_slurm() {
  [ -n "${slurm_up:-}" ] || return 0
  scancel --quiet --full --user=root 2>/dev/null || true
  for daemon in slurmd slurmctld; do pkill -x "$daemon" 2>/dev/null || true; done
  pkill -x munged 2>/dev/null || true
  slurm_up=
}

start_slurm() {
  local conf=$work/slurm
  mkdir -p "$conf/state" "$conf/spool" "$conf/munge" /run/munge
  chown munge:munge "$conf/munge" /run/munge
  dd if=/dev/urandom bs=1 count=1024 of="$conf/munge/munge.key" status=none
  chown munge:munge "$conf/munge/munge.key"
  chmod 400 "$conf/munge/munge.key"
  runuser -u munge -- munged --key-file="$conf/munge/munge.key" --socket="$conf/munge/socket" \
    --pid-file="$conf/munge/munged.pid" --log-file="$conf/munge/munged.log" \
    --seed-file="$conf/munge/seed"
  local cpus
  cpus=$(nproc)
  cat >"$conf/slurm.conf" <<EOF
ClusterName=ombrix-test
SlurmctldHost=localhost
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$conf/munge/socket
CredType=cred/munge
StateSaveLocation=$conf/state
SlurmdSpoolDir=$conf/spool
SlurmctldPidFile=$conf/slurmctld.pid
SlurmdPidFile=$conf/slurmd.pid
SlurmctldPort=26817
SlurmdPort=26818
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SwitchType=switch/none
MpiDefault=none
ReturnToService=2
SlurmctldLogFile=$conf/slurmctld.log
SlurmdLogFile=$conf/slurmd.log
NodeName=localhost CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$conf/slurm.conf
  slurmctld -i
  slurmd
  slurm_up=1
  for _ in $(seq 100); do
    sinfo --noheader --states=idle 2>/dev/null | grep -q . && return 0
    sleep 0.1
  done
  echo "Slurm did not come up:" >&2
  tail -20 "$conf/slurmctld.log" "$conf/slurmd.log" >&2
  return 1
}

test_slurm() {
  start_slurm
  make_tree "$work/array"
  local start=$SECONDS
  set +e
  # Chunks of 10, so that the 27 bitmaps make three tasks.
  (cd "$work/array" && bash <(recipe slurm | sed 's/^export CHUNK=50$/export CHUNK=10/')) \
    >"$work/array.log" 2>&1
  status=$?
  set -e
  local seconds=$((SECONDS - start))
  if [ "$status" = 0 ] && same_outputs "$work/array"; then
    pass "Slurm job array: all $expected_count outputs, as a local run writes them (${seconds}s)"
  else
    fail "Slurm job array: status $status, outputs differ"; sed -n 1,40p "$work/array.log"
  fi
  stop_slurm
}

for part in "${parts[@]}"; do
  case $part in
    ssh) test_ssh ;;
    slurm) test_slurm ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
echo "many machines: $passed passed, $failed failed"
[ "$failed" = 0 ]
