#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The encoder's loop builds under the compilers and flags that people build
# with: GCC and Clang, at -O2 (what distributions package with) and -O3
# (the release preset). Each build's encoder_bench runs in turn, round after
# round, and the medians are printed as a Markdown table for RESULTS.md.
#   bash bench/loops.sh          (after bench/run.sh has made the corpus)
#   BASELINE=../old bash bench/loops.sh
# also builds the tree at ../old the same four ways (named before-...) and
# runs its builds in the same rounds, for a side-by-side comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
corpus=build/bench/corpus
[ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
pictures=("$corpus"/photo-*.bmp "$corpus"/art-*.bmp "$corpus/noise.bmp")
builds=()
for tree in . ${BASELINE:+"$BASELINE"}; do
  for flavour in gcc-O2 gcc-O3 clang-O2 clang-O3; do
    compiler=${flavour%-*}; level=${flavour#*-}
    [ "$compiler" = gcc ] && cxx=g++ || cxx=clang++-14
    build=$flavour
    [ "$tree" = . ] || build=before-$flavour
    cmake -S "$tree" -B "build/loops/$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS_RELEASE="-$level -DNDEBUG" -DOMBRIX_TESTS=OFF -DOMBRIX_BENCH=ON >/dev/null
    cmake --build "build/loops/$build" --target encoder_bench -j2 >/dev/null
    builds+=("$build")
  done
done

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for _ in $(seq "$rounds"); do
  for build in "${builds[@]}"; do
    "build/loops/$build/bench/encoder_bench" "${pictures[@]}" --benchmark_min_time=0.3 \
      --benchmark_filter='^(fastest|avx512|avx2|portable|plain)/' 2>/dev/null |
      awk -v b="$build" '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
        rate = substr($i, 7); sub(/\/s$/, "", rate); v = rate + 0
        if (rate ~ /k$/) v *= 1000; if (rate ~ /M$/) v *= 1e6; print b, $1, v } }' >>"$results"
  done
done

echo "## Encoder loop builds by compiler and flags (Mpx/s, median of $rounds alternating rounds)"
echo
echo "fastest: the loop the processor runs; avx512, avx2: those builds of the loop (a dash"
echo "where a tree has no such build apart from its fastest); portable: the loop built for the"
echo "x86-64 baseline (SSE2), as it runs on processors without AVX2; plain: the baseline encoder."
echo
echo "| build | picture | fastest | avx512 | avx2 | portable | plain | portable / plain |"
echo "|---|---|---|---|---|---|---|---|"
sort -k1,1 -k2,2 "$results" | awk '
  { key = $1 " " $2; n[key]++; v[key, n[key]] = $3; if (!(key in seen)) { seen[key] = 1; keys[++count] = key } }
  function median(key,   i, j, t, m) {
    m = n[key]; for (i = 1; i <= m; ++i) a[i] = v[key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((m + 1) / 2)] }
  END {
    for (i = 1; i <= count; ++i) { split(keys[i], k, " "); split(k[2], p, "/"); r[k[1], p[2], p[1]] = median(keys[i])
      if (!((k[1], p[2]) in pair)) { pair[k[1], p[2]] = 1; rows[++rc] = k[1] " " p[2] } }
    for (i = 1; i <= rc; ++i) { split(rows[i], k, " ")
      printf "| %s | %s | %.0f | %s | %s | %.0f | %.0f | %.2f |\n", k[1], k[2], r[k[1], k[2], "fastest"],
        cell(k[1], k[2], "avx512"), cell(k[1], k[2], "avx2"), r[k[1], k[2], "portable"],
        r[k[1], k[2], "plain"], r[k[1], k[2], "portable"] / r[k[1], k[2], "plain"] } }
  function cell(b, p, loop) { return ((b, p, loop) in r) ? sprintf("%.0f", r[b, p, loop]) : "-" }'
