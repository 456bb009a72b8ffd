#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# This tree against an earlier checkout, side by side: the encoder alone
# (each build of its loop) and the whole program, on the corpus that
# bench/run.sh makes. These machines are shared and their speed drifts
# from minute to minute, so the two trees' programs run in turn, round
# after round, and the medians are compared; the ratios are the figures to
# read.
#   BASELINE=../old bash bench/against_baseline.sh       (ROUNDS=7 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
: "${BASELINE:?set BASELINE to the checkout to compare with}"
rounds=${ROUNDS:-7}
corpus=build/bench/corpus
[ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
pictures=("$corpus"/photo-*.bmp "$corpus"/art-*.bmp "$corpus/noise.bmp")

cmake --workflow --preset bench >/dev/null
(cd "$BASELINE" && cmake --workflow --preset bench >/dev/null)
now=$PWD/build/bench before=$(cd "$BASELINE" && pwd)/build/bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Encoder: "label picture MB/s" lines, megabytes of input (3 bytes a pixel).
rates() {  # LABEL-PREFIX ENCODER_BENCH FILTER
  "$2" "${pictures[@]}" --benchmark_min_time=0.3 --benchmark_filter="$3" 2>/dev/null |
    awk -v prefix="$1" '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
      rate = substr($i, 7); sub(/\/s$/, "", rate); v = rate + 0; if (rate ~ /k$/) v *= 1000
      split($1, n, "/"); print prefix n[1], n[2], v * 3 } }'
}
for _ in $(seq "$rounds"); do
  rates "" "$now/bench/encoder_bench" '^(fastest|avx512|avx512_intel|avx2|avx2_intel|portable|plain|memcpy)/' >>"$work/encoder"
  rates "before-" "$before/bench/encoder_bench" '^(fastest|avx2|portable)/' >>"$work/encoder"
done

echo "## This tree against $(git -C "$BASELINE" log -1 --format='%h (%cs)')"
echo
cpu() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'; }
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(cpu 'model name') ($(cpu vendor_id), family $(cpu 'cpu family'), model $(cpu 'model')),"
echo "command: BASELINE=<that checkout> ROUNDS=$rounds bash bench/against_baseline.sh"
echo
echo "### Encoder alone, MB of input per second (median of $rounds alternating rounds)"
echo
echo "before-fastest is the earlier tree's fastest loop on this processor;"
echo "memcpy copies the same pixels once."
echo
echo "| picture | avx512 | avx512_intel | avx2 | avx2_intel | portable | before-fastest | before-portable | avx512 / before-fastest | avx512_intel / before-fastest | avx2 / before-fastest | avx2_intel / before-fastest | portable / before-portable | memcpy | avx512 / memcpy |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
awk '{ key = $1 " " $2; v[key, ++n[key]] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++count] = $2 } }
  function median(key,   i, j, t, m, a) {
    m = n[key]; if (m == 0) return 0
    for (i = 1; i <= m; ++i) a[i] = v[key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((m + 1) / 2)] }
  function cell(x) { return x > 0 ? sprintf("%.0f", x) : "-" }
  function ratio(x, y) { return x > 0 && y > 0 ? sprintf("%.2f", x / y) : "-" }
  END { for (i = 1; i <= count; ++i) { p = order[i]
    a5 = median("avx512 " p); ag = median("avx512_intel " p); a2 = median("avx2 " p); ai = median("avx2_intel " p)
    po = median("portable " p); bf = median("before-fastest " p); bp = median("before-portable " p); mc = median("memcpy " p)
    printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", p, cell(a5), cell(ag),
      cell(a2), cell(ai), cell(po), cell(bf), cell(bp), ratio(a5, bf), ratio(ag, bf), ratio(a2, bf), ratio(ai, bf),
      ratio(po, bp), cell(mc), ratio(a5, mc) } }' \
  "$work/encoder"

echo
echo "### Each loop, Mpx/s (median and best of $rounds alternating rounds)"
echo
echo "fastest is the loop this processor is given; before- the earlier tree's builds."
echo
awk '{ key = $1 " " $2; v[key, ++n[key]] = $3 / 3
    if (!($2 in seen)) { seen[$2] = 1; pics[++np] = $2 }
    if (!($1 in known)) { known[$1] = 1; loops[++nl] = $1 } }
  function stat(key, best,   i, j, t, m, a) {
    m = n[key]; if (m == 0) return "-"
    for (i = 1; i <= m; ++i) a[i] = v[key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return sprintf("%.0f", best ? a[m] : a[int((m + 1) / 2)]) }
  END {
    printf "| loop |"; for (i = 1; i <= np; ++i) printf " %s median | best |", pics[i]; print ""
    printf "|---|"; for (i = 1; i <= np; ++i) printf "---|---|"; print ""
    for (l = 1; l <= nl; ++l) { if (loops[l] == "memcpy") continue
      printf "| %s |", loops[l]
      for (i = 1; i <= np; ++i) printf " %s | %s |", stat(loops[l] " " pics[i], 0), stat(loops[l] " " pics[i], 1)
      print "" } }' "$work/encoder"

echo
echo "### Whole run, milliseconds (median of $rounds alternating runs)"
echo
echo "Each run converts a copy of the picture in a scratch folder; cp copies it there."
echo
echo "| picture | this tree | before | this / before | cp | this / cp | before / cp | same output |"
echo "|---|---|---|---|---|---|---|---|"
for file in "${pictures[@]}"; do
  name=$(basename "$file" .bmp)
  mkdir -p "$work/now" "$work/before"
  cp "$file" "$work/now/$name.bmp"
  cp "$file" "$work/before/$name.bmp"
  : >"$work/t-now"; : >"$work/t-before"; : >"$work/t-cp"
  for _ in $(seq "$rounds"); do
    (cd "$work/now" && elapsed "$now/ombrix" "$name.bmp") >>"$work/t-now"
    (cd "$work/before" && elapsed "$before/ombrix" "$name.bmp") >>"$work/t-before"
    (cd "$work/now" && elapsed cp "$name.bmp" copy.bmp) >>"$work/t-cp"
  done
  cmp -s "$work/now/$name.qoi" "$work/before/$name.qoi" && same=yes || same=NO
  awk -v p="$name" -v a="$(median <"$work/t-now")" -v b="$(median <"$work/t-before")" \
    -v c="$(median <"$work/t-cp")" -v s="$same" 'BEGIN {
    printf "| %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.2f | %s |\n", p, a / 1000, b / 1000, a / b,
      c / 1000, a / c, b / c, s }'
  rm -rf "$work/now" "$work/before"
done
