#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One loop of one encoder_bench against another (or another loop of the
# same), back to back on one picture, the order swapped every round: the
# ratio of each round's pair cancels most of the drift of a shared
# machine. Prints the median ratio B / A with its quartiles, and each
# side's median and best rate.
#   bash bench/paired_rounds.sh ROUNDS PICTURE.bmp A_BENCH:LOOP B_BENCH:LOOP
# e.g. bash bench/paired_rounds.sh 15 build/bench/corpus/noise.bmp \
#        ../old/build/bench/bench/encoder_bench:avx2 build/bench/bench/encoder_bench:avx2
set -euo pipefail
rounds=$1 picture=$2 a=$3 b=$4

rate() {  # BENCH:LOOP -> Mpx/s
  "${1%:*}" "$picture" --benchmark_filter="^${1##*:}/" --benchmark_min_time=0.2 2>/dev/null |
    awk '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
      rate = substr($i, 7); sub(/\/s$/, "", rate); v = rate + 0; if (rate ~ /k$/) v *= 1000; print v } }'
}

for round in $(seq "$rounds"); do
  if ((round % 2 == 0)); then
    first=$(rate "$a") second=$(rate "$b")
  else
    second=$(rate "$b") first=$(rate "$a")
  fi
  echo "$first $second"
done | python3 -c '
import statistics, sys
pairs = [tuple(map(float, line.split())) for line in sys.stdin if line.strip()]
ratios = sorted(b / a for a, b in pairs)
a = sorted(p[0] for p in pairs)
b = sorted(p[1] for p in pairs)
n = len(ratios)
print("B / A median %.2f (quartiles %.2f-%.2f); A median %.0f, best %.0f; B median %.0f, best %.0f Mpx/s; %d rounds"
      % (statistics.median(ratios), ratios[n // 4], ratios[3 * n // 4], statistics.median(a), a[-1],
         statistics.median(b), b[-1], n))'
