# SPDX-License-Identifier: MIT
# The machines that the README's many-machines recipes run on, made on this
# one for tools/test-many-machines.sh and bench/many_machines.sh, which
# source this with `root` (the source tree) and `program` (the ombrix to
# put on the machines' path) set: a scratch folder with the programs on
# PATH, trees of bitmaps, a private sshd on 127.0.0.1 with two Unix users
# standing for two machines (m1, m2; refusing and silent for machines that
# refuse connections or never answer) reached through a ~/.ssh of the
# test's own, and a one-node Slurm cluster. All is torn down when the
# sourcing script exits. Needs root.

. "$root/tools/recipes.sh"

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
for helper in ombrix-folder ombrix-missing; do install -m 755 "${program%/*}/$helper" "$work/bin/$helper"; done
export PATH="$work/bin:$PATH"

# Bitmaps whose names need quoting in a shell, in deep folders, with dots
# before the extension, a leading dash and upper-case extensions; each a
# different small picture.
make_tree() {  # DIR
  local names=("plain.bmp" "with space.bmp" "it's.bmp" 'say "hi".bmp' 'dollar $HOME.bmp'
               "star *.bmp" "semi;colon.bmp" "amp&er.bmp" 'back\slash.bmp' "-leading dash.bmp"
               $'tab\there.bmp' "é accent.bmp" "日本/写真.bmp" "deep/a/b/c/d/e/f.bmp"
               "photo.2023.bmp" ".hidden.bmp" "paren (1).bmp" "brace {x}.bmp" "hash #1.bmp"
               "pct %d.bmp" "question?.bmp" "bang!.bmp" "tilde ~.bmp" "pipe|name.bmp"
               "lt<gt>.bmp" "quote'\"mix.bmp" $'new\nline.bmp' "upper/UP.BMP" "Mixed.Bmp") n
  for n in "${!names[@]}"; do
    write_bmp $((5 + n % 7)) $((3 + n % 5)) 40 0 $((n * 9)) "$1/pictures/${names[n]}"
  done
}

# ---------------------------------------------------------------- ssh ----
# The machines as ssh reaches them: a private sshd on 127.0.0.1:22022 whose
# two Unix users stand for two machines, one that accepts connections and
# never says a word on 127.0.0.2, and nothing at all on 127.0.0.3. This
# machine's user reaches them the way a user sets ssh up: a key in
# ~/.ssh/id_ed25519, their host key in ~/.ssh/known_hosts and names in
# ~/.ssh/config, in a home of the test's own (see as_user). With
# far_cores set, the machines say they have that many cores (coreutils'
# nproc answers OMP_NUM_THREADS), as many-core machines would.
home=$work/home

start_sshd() {
  mkdir -p "$work/ssh" /run/sshd
  install -d -m 700 "$home" "$home/.ssh"
  ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$home/.ssh/id_ed25519"
  for user in ombrix-m1 ombrix-m2; do
    userdel -r "$user" >/dev/null 2>&1 || true
    useradd --create-home --shell /bin/bash "$user"
    usermod -p "*" "$user"  # no password, but not locked: sshd refuses locked accounts
    local user_home
    user_home=$(getent passwd "$user" | cut -d: -f6)
    install -d -m 700 -o "$user" -g "$user" "$user_home/.ssh"
    install -m 600 -o "$user" -g "$user" "$home/.ssh/id_ed25519.pub" \
      "$user_home/.ssh/authorized_keys"
    (cd "$user_home" && find . -mindepth 1 | sort) >"$work/ssh/home-$user"
  done
  cat >"$work/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port 22022
HostKey $work/ssh/host_key
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers ombrix-m1 ombrix-m2
UsePAM no
SetEnv PATH=$work/bin:/usr/bin:/bin${far_cores:+ OMP_NUM_THREADS=$far_cores}
EOF
  # In the foreground of a job of this script's, so that its process ID is
  # known at once (a daemon writes its PID file some time after it returns).
  /usr/sbin/sshd -D -f "$work/ssh/sshd_config" -E "$work/ssh/sshd.log" &
  sshd_pid=$!
  pids+=($!)
  # A machine that accepts connections and never says a word.
  python3 -c '
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.2", 22022)); s.listen(16); held = []
while True: held.append(s.accept()[0])' &
  pids+=($!)
  echo "[127.0.0.1]:22022 $(cut -d' ' -f1-2 "$work/ssh/host_key.pub")" >"$home/.ssh/known_hosts"
  # ssh takes the first value it finds for each setting, so each name's own
  # lines come before the lines they share.
  cat >"$home/.ssh/config" <<EOF
Host m1
  HostName 127.0.0.1
  User ombrix-m1
Host m2
  HostName 127.0.0.1
  User ombrix-m2
Host silent
  HostName 127.0.0.2
  User ombrix-m1
Host refusing
  HostName 127.0.0.3
  User ombrix-m1
Host *
  Port 22022
EOF
  chmod 600 "$home/.ssh/config"
  for _ in $(seq 50); do
    as_user ssh -o BatchMode=yes m1 true 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd did not come up:" >&2
  cat "$work/ssh/sshd.log" >&2
  return 1
}

# Runs COMMAND with the test's home in place of this user's, in a mount
# namespace of its own: ssh reads ~/.ssh from the home that the user
# database names, not from $HOME, so the home itself is mounted over, and
# only for COMMAND; the machine's own home is not touched.
as_user() {  # COMMAND...
  local real_home
  real_home=$(getent passwd "$(id -u)" | cut -d: -f6)
  unshare --mount --propagation private -- \
    sh -c 'mount --bind "$1" "$2" && HOME=$2 && export HOME && shift 2 && exec "$@"' \
    as_user "$home" "$real_home" "$@"
}

homes_as_they_were() {
  local user user_home
  for user in ombrix-m1 ombrix-m2; do
    user_home=$(getent passwd "$user" | cut -d: -f6)
    diff "$work/ssh/home-$user" <(cd "$user_home" && find . -mindepth 1 | sort) || return 1
  done
}

# -------------------------------------------------------------- slurm ----
stop_slurm() {
  [ -n "${slurm_up:-}" ] || return 0
  scancel --quiet --full --user=root 2>/dev/null || true
  # By the process IDs the daemons wrote, so that another cluster's daemons
  # on the same machine are left alone.
  local pid_file pid pids=() tries
  for pid_file in "$work/slurm/slurmd.pid" "$work/slurm/slurmctld.pid" "$work/slurm/munge/munged.pid"; do
    pid=$(cat "$pid_file" 2>/dev/null) || continue
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  # slurmctld saves its state as it stops: wait for the daemons to end, so
  # that the folder is not removed while they still write into it.
  for pid in "${pids[@]}"; do
    for tries in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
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

