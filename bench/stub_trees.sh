#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What bench/avx2_stubs.sh and bench/portable_stubs.sh share, sourced by
# both: copies of this tree with one step of a loop taken out, built as the
# bench preset builds, timed in turn round after round, and a row of the
# table for each.

# Copies this tree, committed or not, into WORK/VARIANT for each variant
# and builds its encoder_bench; STUB TREE VARIANT takes the step out of a
# copy (not called for BASE variants, which stay as they are).
#   build_stub_trees WORK STUB "BASE..." VARIANT...
build_stub_trees() {
  local work=$1 stub=$2 bases=" $3 " variant tree
  shift 3
  mkdir -p "$work"
  for variant in "$@"; do
    tree=$work/$variant
    rm -rf "$tree"
    mkdir -p "$tree"
    git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"
    cp qoi/*.cpp qoi/*.h "$tree/qoi/"
    [[ $bases == *" $variant "* ]] || "$stub" "$tree" "$variant"
    (cd "$tree" && cmake --preset bench >/dev/null && cmake --build build/bench --target encoder_bench -j4 >/dev/null)
  done
}

# Times each copy's loop on the pictures (the array named PICTURES),
# ROUNDS rounds, each round starting one further down the list, and
# appends "variant picture Mpx/s" lines to RESULTS; LOOP_OF VARIANT names
# the loop a copy is timed on.
#   time_stub_rounds WORK ROUNDS RESULTS LOOP_OF PICTURES VARIANT...
time_stub_rounds() {
  local work=$1 rounds=$2 results=$3 loop_of=$4 round i variant
  local -n timed_pictures=$5
  shift 5
  local -a variants=("$@")
  for round in $(seq "$rounds"); do
    for i in "${!variants[@]}"; do
      variant=${variants[$(( (i + round) % ${#variants[@]} ))]}
      "$work/$variant/build/bench/bench/encoder_bench" "${timed_pictures[@]}" --benchmark_min_time=0.2 \
        --benchmark_filter="^$("$loop_of" "$variant")/" 2>/dev/null |
        awk -v v="$variant" '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
          rate = substr($i, 7); sub(/\/s$/, "", rate); x = rate + 0; if (rate ~ /k$/) x *= 1000
          split($1, n, "/"); print v, n[2], x } }' >>"$results"
    done
  done
}

# A row of the table: the variant's median Mpx/s on photo-Garden and on
# noise, each with its ratio to BASE's, then EXTRA.
#   stub_row RESULTS VARIANT BASE EXTRA
stub_row() {
  awk -v v="$2" -v b="$3" -v extra="$4" '
    function median(list,   n, a, i, j, t) { n = split(list, a, " ")
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((n + 1) / 2)] }
    { r[$1, $2] = r[$1, $2] " " $3 }
    END { p = median(r[v, "photo-Garden"]); n = median(r[v, "noise"])
      p0 = median(r[b, "photo-Garden"]); n0 = median(r[b, "noise"])
      printf "| %s | %.0f | %.2f | %.0f | %.2f | %s |\n", v, p, p / p0, n, n / n0, extra }' "$1"
}
