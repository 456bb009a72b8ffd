#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the many-machines recipes, read out of docs/many-files.md, against
# the real engines on this machine: a private sshd on 127.0.0.1 with two
# Unix users standing for two machines (GNU parallel and rsync over ssh),
# reached as a user reaches them, through ~/.ssh (the test's own, in a
# mount namespace), and a one-node Slurm cluster (munged, slurmctld and
# slurmd started here with a private config, torn down after). A tree of
# bitmaps whose names need quoting goes through each; every output must
# match a local run, nothing may be left on the "remote" machines, a
# machine that refuses connections and one that never answers, anywhere
# in the list and however named, must be dropped in bounded time, and the
# final check must catch a missing output.
# Needs root (users, daemons), and the program: build/release/ombrix, or
# the one OMBRIX_PROGRAM names. Skips the recipes, saying so, when not run
# as root; the final check's own tests run as any user.
# Needs openssh-server openssh-client rsync parallel slurm-wlm munge python3.
#   bash tools/test-many-machines.sh [missing|ssh|slurm]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
parts=("$@")
[ $# -gt 0 ] || parts=(missing ssh slurm)

if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the many-machines recipes need root (users, sshd, Slurm's daemons)"
  parts=(missing)
fi
program=${OMBRIX_PROGRAM:-$root/build/release/ombrix}
# What a many-core machine meets, on any machine: the far machines say they
# have 64 cores, and the user's parallel asks for 64 jobs on each
# (PARALLEL=-j64, as a ~/.parallel/config might), far past the ten
# connections being opened at once (MaxStartups) and the ten sessions a
# connection (MaxSessions) that sshd allows by default.
far_cores=64
[ -x "$program" ] || { echo "$program is missing: cmake --workflow --preset release" >&2; exit 1; }

. tools/many-machines.sh


# What a local run writes for every bitmap of the tree: the reference.
expected=$work/expected
make_tree "$expected"
(cd "$expected" && find pictures -iname '*.bmp' -print0 | xargs -0 -n 1 ombrix >/dev/null)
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
  diff <(cd "$expected" && find pictures -iname '*.bmp' -print0 |
           perl -0 -ne 'chomp; '"$expr"'; print "$_.qoi\0"' | sort -z | tr '\0' '\n') \
       <(cd "$expected" && find pictures -name '*.qoi' -print0 | sort -z | tr '\0' '\n')
}

# Runs the ssh recipe in a fresh copy of the tree (or in COUNT small
# bitmaps) with MACHINES (one per line), as this machine's user with the
# test's ~/.ssh; its status in $status, its seconds in $seconds, and in
# $first_seconds those until the first output came back.
run_ssh_recipe() {  # DIR MACHINES [COUNT]
  if [ -n "${3:-}" ]; then make_small_tree "$1" "$3"; else make_tree "$1"; fi
  printf '%s\n' $2 >"$1/machines.txt"
  recipe ssh >"$work/ssh-recipe.sh"
  local start=$SECONDS started
  started=$(date +%s.%N)
  local log_lines
  log_lines=$(wc -l <"$work/ssh/sshd.log")
  set +e
  rm -rf "$work/t" && mkdir "$work/t"
  (cd "$1" && ${runner:-as_user} env PARALLEL=-j$far_cores TMPDIR="$work/t" bash "$work/ssh-recipe.sh") \
    >"$1.log" 2>&1
  status=$?
  set -e
  seconds=$((SECONDS - start))
  # What sshd dropped or refused during the run, and what it let in.
  tail -n +$((log_lines + 1)) "$work/ssh/sshd.log" >"$1.sshd.log"
  refused=$(cat "$1.sshd.log" "$1.log" |
    grep -c -e 'past MaxStartups' -e 'Session open refused' -e kex_exchange_identification || true)
  logins=$(grep -c 'Accepted publickey' "$1.sshd.log" || true)
  first_seconds=$(find "$1/pictures" -name '*.qoi' -printf '%T@\n' | sort -n | head -n 1 |
    awk -v started="$started" '{ printf "%.1f", $1 - started }')
}

# As as_user, with the user database naming a home folder at a long path
# (the test's home again) for this user: ssh finds ~ there.
as_user_with_long_home() {  # COMMAND...
  local long_home=$work/home-of-a-user-whose-home-folder-has-a-long-path
  mkdir -p "$long_home"
  awk -F: -v OFS=: -v uid="$(id -u)" -v home="$long_home" '$3 == uid { $6 = home } { print }' \
    /etc/passwd >"$work/passwd"
  unshare --mount --propagation private -- \
    sh -c 'mount --bind "$1" "$2" && mount --bind "$3" /etc/passwd && HOME=$2 && export HOME &&
      shift 3 && exec "$@"' as_user "$home" "$long_home" "$work/passwd" "$@"
}

# As as_user, for at most 120 s, with m2 falling silent 3 s in, as a
# machine that goes down: the processes of this sshd's that serve its
# connections are stopped (their process IDs in $work/frozen.pids).
as_user_as_m2_goes_down() {  # COMMAND...
  (sleep 3
   for monitor in $(pgrep -P "$sshd_pid"); do pgrep -u ombrix-m2 -P "$monitor"; done >"$work/frozen.pids"
   xargs -r kill -STOP <"$work/frozen.pids") &
  local status=0
  as_user timeout 120 "$@" || status=$?
  wait $!
  return "$status"
}

test_ssh() {
  if ! unshare --mount true 2>/dev/null; then
    echo "SKIPPED: ssh: no mount namespace here (unshare --mount) for the test's own ~/.ssh"
    return 0
  fi
  start_sshd
  naming_agrees && pass "the --return expression names outputs as the program does" ||
    fail "the --return expression and the program name outputs differently"

  run_ssh_recipe "$work/two" "m1 m2"
  local two_seconds=$seconds
  if [ "$status" = 0 ] && same_outputs "$work/two" && [ "$(cat "$work/two/up.txt")" = $'8/m1\n8/m2' ]; then
    pass "two machines: all $expected_count outputs back, as a local run writes them (${seconds}s)"
  else
    fail "two machines: status $status, outputs differ, up:" $(cat "$work/two/up.txt")
    sed -n 1,40p "$work/two.log"
  fi
  # One connection a machine carries all its jobs, within sshd's defaults:
  # the first step's two logins open them, and nothing is refused.
  if [ "$refused" = 0 ] && [ "$logins" -le 2 ]; then
    pass "two machines, $far_cores jobs asked: $logins logins, nothing dropped or refused"
  else
    fail "two machines: $logins logins, $refused connections or sessions dropped or refused"
    grep -e MaxStartups -e refused -e kex_exchange "$work/two.sshd.log" "$work/two.log" | head -5
  fi
  # The connections are closed at the end, not left for a minute, and
  # their sockets' folder is removed.
  if [ -z "$(ls -A "$work/t")" ]; then
    pass "the shared connections are closed when the recipe ends"
  else
    fail "control sockets left:" "$work"/t/*
  fi
  homes_as_they_were && pass "nothing left on the machines" || fail "files left on the machines"

  # A home folder at a long path (/home/<domain>/<first.last> and the
  # like) holds no socket: its path is too long for one.
  runner=as_user_with_long_home run_ssh_recipe "$work/long" "m1 m2"
  if [ "$status" = 0 ] && same_outputs "$work/long" && [ "$(cat "$work/long/up.txt")" = $'8/m1\n8/m2' ] &&
     [ "$logins" -le 2 ]; then
    pass "a home folder at a long path: both machines used, $logins logins"
  else
    fail "a home folder at a long path: status $status, $logins logins, up:" $(cat "$work/long/up.txt")
    sed -n 1,10p "$work/long.log"
  fi

  # Many jobs at once on each machine, long enough for their copies and
  # cleanups to meet: every output comes back, and the final check agrees.
  run_ssh_recipe "$work/many" "m1 m2" 200
  local outputs
  outputs=$(find "$work/many/pictures" -name '*.qoi' | wc -l)
  if [ "$status" = 0 ] && [ "$outputs" = 200 ] && [ "$refused" = 0 ] &&
     ! grep -q -e 'rsync error' -e 'There was a problem' "$work/many.log"; then
    pass "200 bitmaps on two machines: all back, no copy failed, nothing refused (${seconds}s)"
  else
    fail "200 bitmaps on two machines: status $status, $outputs outputs, $refused refused"
    grep -m 5 -e 'rsync' -e 'problem' -e refused "$work/many.log"
  fi
  homes_as_they_were && pass "nothing left on the machines" || fail "files left on the machines"

  # Machines that never answer (silent) or refuse (refusing), named in
  # ~/.ssh/config or as user@host (127.0.0.2 is silent, 127.0.0.3
  # refuses), first, between and last, with and without this machine. The
  # first step gives up on them after 10 s: the machines that answered go
  # on, in the list's order (this machine last), the first output must be
  # back within 20 s (for a machine shared with other work), and the whole
  # run may take twice the two machines' time and 15 s.
  local bound=$((two_seconds * 2 + 15)) n=0 machines up
  for machines in "silent m1 m2 :" "m1 m2 : silent" "m1 silent refusing m2" \
      "ombrix-m1@127.0.0.3 ombrix-m1@127.0.0.1 ombrix-m2@127.0.0.1 ombrix-m1@127.0.0.2" \
      "ombrix-m1@127.0.0.2 m2 : refusing"; do
    n=$((n + 1))
    run_ssh_recipe "$work/dead$n" "$machines"
    up=$(printf '%s\n' $machines | grep -v -e silent -e refusing -e '@127\.0\.0\.[23]$' |
      sed '/^:$/!s|^|8/|')
    if [ "$status" = 0 ] && same_outputs "$work/dead$n" && [ "$seconds" -le "$bound" ] &&
       [ "$refused" = 0 ] &&
       [ "$(cat "$work/dead$n/up.txt")" = "$up" ] &&
       awk -v s="$first_seconds" 'BEGIN { exit !(s != "" && s <= 20) }'; then
      pass "machines $machines: first output after ${first_seconds}s, nothing lost," \
        "${seconds}s (at most ${bound}s)"
    else
      fail "machines $machines: status $status, ${seconds}s (at most ${bound}s), $refused refused," \
        "first output after ${first_seconds}s (at most 20s), up:" $(cat "$work/dead$n/up.txt")
      sed -n 1,40p "$work/dead$n.log"
    fi
  done
  homes_as_they_were && pass "nothing left on the machines" || fail "files left on the machines"

  # A machine that goes down during the batch: the jobs it held fail once
  # its connection has heard nothing for 15 s, and run again; the batch
  # ends (the bitmaps it held stay on it). A job whose output was on its
  # way back is not run again (parallel goes by the run's own status):
  # the final check lists each such bitmap, and the recipe run again, the
  # machine back, brings every output.
  runner=as_user_as_m2_goes_down run_ssh_recipe "$work/down" "m1 m2" 300
  outputs=$(find "$work/down/pictures" -name '*.qoi' | wc -l)
  xargs -r kill -CONT <"$work/frozen.pids"
  local listed again=0
  # (The line may follow the last run's "Finished in", which ends no line.)
  listed=$(grep -v '^In: ' "$work/down.log" | grep -c 'pictures/tile-[0-9]*\.bmp$' || true)
  if [ "$status" != 0 ]; then
    (cd "$work/down" && as_user bash "$work/ssh-recipe.sh") >"$work/down-again.log" 2>&1 || again=$?
  fi
  if [ -s "$work/frozen.pids" ] && [ "$seconds" -le 60 ] &&
     { [ "$status" = 0 ] && [ "$outputs" = 300 ] ||
       { [ "$listed" = $((300 - outputs)) ] && [ "$again" = 0 ] &&
         [ "$(find "$work/down/pictures" -name '*.qoi' | wc -l)" = 300 ]; }; }; then
    pass "a machine that goes down during the batch: $outputs of 300 back in ${seconds}s (at most 60s)," \
      "the $listed others listed and back when run again"
  else
    fail "a machine that goes down during the batch: status $status, $outputs outputs, $listed listed," \
      "${seconds}s, run again: status $again, stopped:" $(cat "$work/frozen.pids")
  fi
}

# The final check, on a tree that a local run converted: it lists a bitmap
# whose output is missing or older, to the nanosecond (a bitmap changed
# 0.8 s after its output, within the same second), and not one whose
# output is as new or newer; a folder that cannot be read is status 2.
test_missing() {
  local tree=$work/check
  cp -a "$expected" "$tree"
  find "$tree/pictures" -exec touch -d '2026-03-01 12:00:00.5' {} +
  rm "$tree/pictures/with space.qoi" "$tree/pictures/upper/UP.qoi"
  touch -d '2000-01-01' "$tree/pictures/日本/写真.qoi"
  local bitmap image bitmap_time image_time
  while IFS='|' read -r bitmap image bitmap_time image_time; do
    touch -d "2026-03-01 12:00:$bitmap_time" "$tree/pictures/$bitmap.bmp"
    touch -d "2026-03-01 12:00:$image_time" "$tree/pictures/$image.qoi"
  done <<'EOF'
plain|plain|00.1|00.9
photo.2023|photo|00.9|00.1
semi;colon|semi;colon|00.300000000|00.300000000
star *|star *|00.300000001|00.300000000
EOF
  local listed check_status
  set +e
  (cd "$tree" && ombrix-missing pictures) >"$work/listed"
  check_status=$?
  set -e
  listed=$(LC_ALL=C sort "$work/listed")
  local want
  want=$(LC_ALL=C sort <<'EOF'
pictures/with space.bmp
pictures/upper/UP.BMP
pictures/日本/写真.bmp
pictures/photo.2023.bmp
pictures/star *.bmp
EOF
)
  if [ "$check_status" = 1 ] && [ "$listed" = "$want" ]; then
    pass "the final check lists the missing and the older outputs, to the nanosecond, status 1"
  else
    fail "the final check: status $check_status, listed:"$'\n'"$listed"
  fi
  # A folder whose only bitmap is an unconverted UP.BMP is not complete.
  local output
  set +e
  output=$(cd "$tree" && ombrix-missing pictures/upper)
  check_status=$?
  set -e
  [ "$check_status" = 1 ] && [ "$output" = pictures/upper/UP.BMP ] &&
    pass "the final check: an upper-case .BMP counts, status 1" ||
    fail "the final check on a folder holding only UP.BMP: status $check_status, listed '$output'"
  if output=$(cd "$tree" && ombrix-missing pictures/deep) && [ -z "$output" ]; then
    pass "the final check: nothing listed, status 0"
  else
    fail "the final check lists '$output' where every output is up to date"
  fi
  # ombrix-folder --list is the same list, with the same status.
  set +e
  (cd "$tree" && ombrix-folder --list pictures) >"$work/folder-listed"
  check_status=$?
  set -e
  [ "$check_status" = 1 ] && [ "$(LC_ALL=C sort "$work/folder-listed")" = "$want" ] &&
    pass "ombrix-folder --list lists what ombrix-missing lists, status 1" ||
    fail "ombrix-folder --list: status $check_status, listed:"$'\n'"$(cat "$work/folder-listed")"
  set +e
  ombrix-missing "$work/nowhere" 2>/dev/null
  check_status=$?
  set -e
  [ "$check_status" = 2 ] && pass "the final check: a folder that is not there, status 2" ||
    fail "the final check: status $check_status for a folder that is not there"
}

test_slurm() {
  start_slurm
  make_tree "$work/array"
  local start=$SECONDS
  set +e
  # Three tasks, each a part of the 29 bitmaps.
  (cd "$work/array" && bash <(recipe slurm | sed 's/^export TASKS=[0-9]*$/export TASKS=3/')) \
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
    missing) test_missing ;;
    ssh) test_ssh ;;
    slurm) test_slurm ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
tally "many machines"
