#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the hardening flags (cmake/hardening.cmake) cost: this tree built
# with them, as the release build and the .deb are, and without them
# (OMBRIX_HARDENING=OFF), side by side on the corpus that bench/run.sh makes.
# The two builds run in turn, round after round, each first in every other
# round, and the medians are compared: the encoder alone (the fastest loop and the portable one), the
# whole program on each picture, and a short run, where immediate binding
# and the read-only relocations are paid for at start-up.
#   bash bench/hardening.sh                         (ROUNDS=9, RUNS=15, LOOP=200)
#   PICTURES="build/bench/corpus/art-city.bmp" bash bench/hardening.sh   (some pictures only)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
rounds=${ROUNDS:-9}
runs=${RUNS:-15}
loop=${LOOP:-200}
corpus=build/bench/corpus
[ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
pictures=("$corpus"/photo-*.bmp "$corpus"/art-*.bmp "$corpus/noise.bmp")
if [ -n "${PICTURES:-}" ]; then read -ra pictures <<<"$PICTURES"; fi

cmake --workflow --preset bench >/dev/null
cmake --preset bench -B build/bench-unhardened -DOMBRIX_HARDENING=OFF >/dev/null
cmake --build build/bench-unhardened -j2 >/dev/null
hardened=$PWD/build/bench plain=$PWD/build/bench-unhardened
# The two must differ by the flags alone.
grep -q -- '-fstack-protector-strong' "$hardened/CMakeFiles/ombrix_core.dir/flags.make"
if grep -q -- '-fstack-protector-strong' "$plain/CMakeFiles/ombrix_core.dir/flags.make"; then
  echo "the unhardened build has the flags" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Encoder: "build loop picture Mpx/s" lines.
rates() {  # BUILD-LABEL ENCODER_BENCH
  "$2" "${pictures[@]}" --benchmark_min_time=0.3 --benchmark_filter='^(fastest|portable)/' 2>/dev/null |
    awk -v build="$1" '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
      rate = substr($i, 7); sub(/\/s$/, "", rate); v = rate + 0; if (rate ~ /k$/) v *= 1000
      split($1, n, "/"); print build, n[1], n[2], v } }'
}
# Which build goes first changes from round to round: the first of a pair
# may find the processor in another state than the second.
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    rates hardened "$hardened/bench/encoder_bench" >>"$work/encoder"
    rates plain "$plain/bench/encoder_bench" >>"$work/encoder"
  else
    rates plain "$plain/bench/encoder_bench" >>"$work/encoder"
    rates hardened "$hardened/bench/encoder_bench" >>"$work/encoder"
  fi
done

# Whole runs and short runs: microseconds, one line per run.
for file in "${pictures[@]}"; do
  name=$(basename "$file" .bmp)
  for build in hardened plain; do mkdir -p "$work/$build" && cp "$file" "$work/$build/"; done
  for run in $(seq "$runs"); do
    for build in $( ((run % 2)) && echo hardened plain || echo plain hardened); do
      (cd "$work/$build" && elapsed "${!build}/ombrix" "$name.bmp") | sed "s/^/$build whole $name /" >>"$work/runs"
    done
  done
  cmp -s "$work/hardened/$name.qoi" "$work/plain/$name.qoi" || { echo "the outputs of $name differ" >&2; exit 1; }
  rm -rf "$work/hardened" "$work/plain"
done
# A 64 x 64 picture, LOOP runs in a shell loop, timed whole; per run.
"$hardened/bench/make_noise" 64 64 "$work/small.bmp"
many_runs() {  # PROGRAM
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$loop"); do "$1" small.bmp >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / 1000 / loop))
}
for round in $(seq "$rounds"); do
  for build in $( ((round % 2)) && echo hardened plain || echo plain hardened); do
    (cd "$work" && many_runs "${!build}/ombrix") | sed "s/^/$build short 64x64 /" >>"$work/runs"
  done
done

cpu() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'; }
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(cpu 'model name') ($(cpu vendor_id), family $(cpu 'cpu family'), model $(cpu 'model')),"
echo "command: ${PICTURES:+PICTURES=\"$PICTURES\" }ROUNDS=$rounds RUNS=$runs LOOP=$loop bash bench/hardening.sh"
echo
# Median of each (build, what, picture); then the table, hardened / plain.
table() {  # FILE: lines "build what picture value"
  awk '{ key = $2 " " $3; v[$1, key, ++n[$1, key]] = $4; if (!(key in seen)) { seen[key] = 1; order[++count] = key } }
    function median(b, key,   i, j, t, m, a) {
      m = n[b, key]; for (i = 1; i <= m; ++i) a[i] = v[b, key, i]
      for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((m + 1) / 2)] }
    END { for (i = 1; i <= count; ++i) { h = median("hardened", order[i]); p = median("plain", order[i])
      printf "| %s | %.0f | %.0f | %.3f |\n", order[i], h, p, h / p } }' "$1"
}
echo "### Encoder alone, Mpx/s (median of $rounds alternating rounds; higher is faster)"
echo
echo "| loop picture | hardened | without | hardened / without |"
echo "|---|---|---|---|"
table "$work/encoder"
echo
echo "### Whole runs (median of $runs alternating runs) and short runs (median of $rounds rounds of $loop), microseconds; lower is faster"
echo
echo "| run picture | hardened | without | hardened / without |"
echo "|---|---|---|---|"
table "$work/runs"
