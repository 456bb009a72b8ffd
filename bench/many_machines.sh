#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What spreading the runs costs: the README's recipes on this machine's
# stand-ins (tools/many-machines.sh), timed. A tree of small bitmaps
# (256 x 256) converted locally with xargs -P, over ssh to two "machines"
# on loopback with the README's parallel recipe, and as the README's Slurm
# job array with several chunk sizes. With BASELINE set to a commit, its
# README's ssh recipe is timed too, in rounds alternating with this one's
# (ROUNDS of them, medians). Prints a Markdown section for RESULTS.md.
# Needs root and what tools/test-many-machines.sh needs.
#   bash bench/many_machines.sh   (SSH_FILES=100 SLURM_FILES=300, 0 for none, ROUNDS=3 BASELINE=)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "$(id -u)" = 0 ] || { echo "needs root (users, sshd, Slurm's daemons)" >&2; exit 1; }
cmake --workflow --preset release >/dev/null
program=$root/build/release/ombrix
ssh_files=${SSH_FILES:-100}
slurm_files=${SLURM_FILES:-300}
rounds=${ROUNDS:-3}
baseline=${BASELINE:-}
[ -z "$baseline" ] || git rev-parse --verify --quiet "$baseline^{commit}" >/dev/null ||
  { echo "BASELINE $baseline is not a commit" >&2; exit 1; }
. tools/many-machines.sh

seconds_of() {  # COMMAND...: runs it, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.2f", ns / 1e9 }'
}
per_file_ms() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1000 / n }'; }
local_run() { (cd "$1" && find pictures -name '*.bmp' -print0 | xargs -0 -P "$(nproc)" -n 1 ombrix); }
ssh_run() {  # DIR RECIPE-FILE
  (cd "$1" && as_user bash "$2")
}
median() {  # of the numbers on standard input; nothing for none
  sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The ssh recipe, of this tree or of BASELINE's README, timed in fresh
# trees, rounds alternating; the median seconds of each in $ssh_seconds.
declare -A ssh_seconds
time_ssh_recipes() {  # NAME=RECIPE-FILE...
  local round pair name file
  declare -A all
  for round in $(seq "$rounds"); do
    for pair in "$@"; do
      name=${pair%%=*} file=${pair#*=}
      rm -rf "$work/ssh-tree"
      make_small_tree "$work/ssh-tree" "$ssh_files"
      printf 'm1\nm2\n' >"$work/ssh-tree/machines.txt"
      # A round that lost outputs is shown, marked, and left out of the median.
      all[$name]+=$(seconds_of ssh_run "$work/ssh-tree" "$file")
      [ "$(find "$work/ssh-tree/pictures" -name '*.qoi' | wc -l)" = "$ssh_files" ] ||
        all[$name]+="(lost)"
      all[$name]+=" "
    done
  done
  for pair in "$@"; do
    name=${pair%%=*}
    ssh_seconds[$name]=$(printf '%s\n' ${all[$name]} | { grep -v lost || true; } | median)
    ssh_rounds[$name]=${all[$name]}
  done
}
declare -A ssh_rounds
slurm_run() {  # DIR CHUNK
  (cd "$1" && bash <(recipe slurm | sed "s/^export CHUNK=[0-9]*\$/export CHUNK=$2/"))
}

echo "## Many machines: what spreading costs (\`bash bench/many_machines.sh\`)"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "($(grep -m1 vendor_id /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), model $(grep -m1 '^model' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')); $(parallel --version | head -1), $(ssh -V 2>&1 | cut -d, -f1), $(rsync --version | head -1 | awk '{ print $1, $3 }'), $(slurmctld -V)."
echo "Bitmaps of 256 x 256 (192 KB). The two \"machines\" are two users of an sshd on"
echo "127.0.0.1 and the cluster is one node on this machine, so the figures are the cost of"
echo "the mechanism (ssh connections, copies, scheduling), not of a network or of more cores."
echo
echo "Seconds: until the recipe returned; for Slurm also until its last output was written"
echo "(\`sbatch --wait\` polls the controller, and its wait past the end varies)."
echo
echo "| how | files | seconds | ms a file | last output at |"
echo "|---|---|---|---|---|"
make_small_tree "$work/local" "$ssh_files"
s=$(seconds_of local_run "$work/local")
echo "| this machine, xargs -P $(nproc) | $ssh_files | $s | $(per_file_ms "$s" "$ssh_files") | |"
start_sshd
recipe ssh >"$work/ssh-recipe.sh"
recipes=("current=$work/ssh-recipe.sh")
if [ -n "$baseline" ]; then
  # The recipes moved from README.md to docs/many-files.md: a baseline from
  # before has them in the README.
  git show "$baseline:docs/many-files.md" >"$work/baseline-recipes.md" 2>/dev/null ||
    git show "$baseline:README.md" >"$work/baseline-recipes.md"
  recipe_document=$work/baseline-recipes.md recipe ssh >"$work/baseline-recipe.sh"
  recipes+=("baseline=$work/baseline-recipe.sh")
fi
time_ssh_recipes "${recipes[@]}"
for pair in "${recipes[@]}"; do
  name=${pair%%=*}
  label="the ssh recipe, two machines on loopback"
  [ "$name" = current ] || label="$label, $baseline's recipe"
  s=${ssh_seconds[$name]}
  # Every round lost outputs: no time to show, rather than a median of none.
  [ -n "$s" ] || { echo "| $label (rounds: ${ssh_rounds[$name]% }) | $ssh_files | lost outputs in every round | | |"; continue; }
  echo "| $label (median of $rounds; rounds: ${ssh_rounds[$name]% }) | $ssh_files | $s | $(per_file_ms "$s" "$ssh_files") | |"
done
[ "$slurm_files" -gt 0 ] || exit 0
start_slurm
for chunk in 10 50 100 "$slurm_files"; do
  rm -rf "$work/tree"
  make_small_tree "$work/tree" "$slurm_files"
  began=$(date +%s.%N)
  s=$(seconds_of slurm_run "$work/tree" "$chunk")
  last=$(find "$work/tree/pictures" -name '*.qoi' -printf '%T@\n' | sort -n | tail -1)
  done_after=$(awk -v a="$began" -v b="$last" 'BEGIN { printf "%.1f s", b - a }')
  tasks=$(( (slurm_files + chunk - 1) / chunk ))
  echo "| the Slurm recipe, CHUNK=$chunk ($tasks tasks) | $slurm_files | $s | $(per_file_ms "$s" "$slurm_files") | $done_after |"
done
stop_slurm
