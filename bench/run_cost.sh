#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of a run itself, three ways, every output already there:
#  1. small pictures (64 x 64, 256 x 256) against a statically linked
#     program that does nothing: each round runs a shell loop of LOOP runs of
#     each program in turn, timed whole, so that the loop's own cost counts
#     on both sides; the figure is the median of the rounds' ratios;
#  2. a tall picture (1 x 4,000,000) against a square one of as many pixels
#     (2000 x 2000), run in turn, fastest and median;
#  3. the 5120 x 2880 photograph against `cp` of the same file over an
#     existing copy, run in pairs, fastest and median.
#   bash bench/run_cost.sh                        (ROUNDS=7, LOOP=100, PAIRS=31)
#   PROGRAMS="release=build/release/ombrix deb=/tmp/deb/usr/bin/ombrix" bash bench/run_cost.sh
# Without PROGRAMS it builds and measures the README's release binary and
# the one in the Debian package (built by the package preset). The
# photograph comes from bench/run.sh's corpus; part 3 is left out without it.
set -euo pipefail
cd "$(dirname "$0")/.."
# The .deb names whoever builds it as its Maintainer: the one who runs this,
# or else this build's own name on the reserved .invalid domain, as in
# tools/test-packages.sh.
export DEBFULLNAME=${DEBFULLNAME-Ombrix package test} DEBEMAIL=${DEBEMAIL-package-test@ombrix.invalid}
rounds=${ROUNDS:-7}
loop=${LOOP:-100}
pairs=${PAIRS:-31}
photo=build/bench/corpus/photo-Garden.bmp

work=$(mktemp -d "${WORK_DIR:-/tmp}/run-cost.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "${PROGRAMS:-}" ]; then
  # The README's build, and the program as the Debian package installs it.
  cmake --workflow --preset release >/dev/null
  cmake --workflow --preset package >/dev/null
  dpkg-deb -x build/package/ombrix_*_amd64.deb "$work/deb"
  PROGRAMS="release=build/release/ombrix deb=$work/deb/usr/bin/ombrix"
fi
source bench/timing.sh

labels=()
for entry in $PROGRAMS; do
  label=${entry%%=*}
  labels+=("$label")
  cp "${entry#*=}" "$work/$label"
done

# The yardstick: a program that returns at once, linked statically.
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -static -o "$work/noop" "$work/noop.c"

# The pictures, written by a copy of bench/make_large built here.
c++ -std=c++20 -O2 -I. -o "$work/make_large" bench/make_large.cpp
"$work/make_large" 64 64 "$work/small-64.bmp"
"$work/make_large" 256 256 "$work/small-256.bmp"
"$work/make_large" 1 4000000 "$work/tall.bmp"
"$work/make_large" 2000 2000 "$work/square.bmp"
for label in "${labels[@]}"; do
  for p in small-64 small-256 tall square; do
    mkdir -p "$work/$label.d"
    cp "$work/$p.bmp" "$work/$label.d/"
    (cd "$work/$label.d" && "$work/$label" "$p.bmp" >/dev/null)  # the output to replace
  done
done
same=yes
for label in "${labels[@]}"; do
  for p in small-64 small-256 tall square; do
    cmp -s "$work/$label.d/$p.qoi" "$work/${labels[0]}.d/$p.qoi" || same=NO
  done
done

loop_ns() {  # DIR PROGRAM [ARG]: nanoseconds for $loop runs, as a whole
  local start end i
  cd "$1"
  start=$(date +%s%N)
  for ((i = 0; i < loop; i++)); do "$2" ${3:+"$3"} >/dev/null; done
  end=$(date +%s%N)
  cd - >/dev/null
  echo $((end - start))
}

faults() {  # DIR PROGRAM [ARG]: page faults of one run (minor + major)
  (cd "$1" && /usr/bin/time -f '%R %F' "$2" ${3:+"$3"} 2>&1 >/dev/null | tail -n 1 |
    awk '{ print $1 + $2 }')
}

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

cpu() { grep -m1 "$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'; }
echo "## The cost of a run"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(cpu 'model name') ($(cpu vendor_id), family $(cpu 'cpu family'), model $(cpu '^model\s')),"
echo "load $(cut -d' ' -f1-3 /proc/loadavg), $(df -T "$work" | awk 'NR == 2 { print $2 }'), command: ROUNDS=$rounds LOOP=$loop PAIRS=$pairs bash bench/run_cost.sh"
echo "Programs: $PROGRAMS. Same outputs from each: $same."
echo
echo "### Small pictures against a static program that does nothing"
echo
echo "$rounds alternating rounds of $loop runs each; ms a run (median of rounds) and the median"
echo "of the rounds' ratios to the do-nothing program measured in the same round."
echo
echo "| picture | program | ms a run | do-nothing ms | ratio | page faults |"
echo "|---|---|---|---|---|---|"
for p in small-64 small-256; do
  for round in $(seq "$rounds"); do
    order=(noop "${labels[@]}")
    [ $((round % 2)) -eq 0 ] && order=("${labels[@]}" noop)
    for who in "${order[@]}"; do
      if [ "$who" = noop ]; then
        loop_ns "$work" "$work/noop" >"$work/round-noop"
      else
        loop_ns "$work/$who.d" "$work/$who" "$p.bmp" >"$work/round-$who"
      fi
    done
    for label in "${labels[@]}"; do
      echo "$(cat "$work/round-$label") $(cat "$work/round-noop")" >>"$work/$p-$label"
    done
  done
  for label in "${labels[@]}"; do
    run_ms=$(awk -v n="$loop" '{ print $1 / n / 1e6 }' "$work/$p-$label" | median)
    noop_ms=$(awk -v n="$loop" '{ print $2 / n / 1e6 }' "$work/$p-$label" | median)
    ratio=$(awk '{ print $1 / $2 }' "$work/$p-$label" | median)
    printf '| %s | %s | %.2f | %.2f | %.2f | %s |\n' "$p" "$label" "$run_ms" "$noop_ms" "$ratio" \
      "$(faults "$work/$label.d" "$work/$label" "$p.bmp")"
  done
done
echo
echo "Page faults of the do-nothing program: $(faults "$work" "$work/noop")."

echo
echo "### Tall against square, 4,000,000 pixels each"
echo
echo "$rounds alternating rounds, ms."
echo
echo "| program | 1 x 4,000,000 fastest | median | 2000 x 2000 fastest | median | tall / square (medians) |"
echo "|---|---|---|---|---|---|"
for label in "${labels[@]}"; do
  for round in $(seq "$rounds"); do
    order=(tall square)
    [ $((round % 2)) -eq 0 ] && order=(square tall)
    for p in "${order[@]}"; do
      (cd "$work/$label.d" && ms "$work/$label" "$p.bmp") >>"$work/$label-$p"
    done
  done
  read -r t_min t_med < <(stats <"$work/$label-tall")
  read -r s_min s_med < <(stats <"$work/$label-square")
  awk -v l="$label" -v a="$t_min" -v b="$t_med" -v c="$s_min" -v d="$s_med" 'BEGIN {
    printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f |\n", l, a, b, c, d, b / d }'
done

[ -f "$photo" ] || { echo; echo "(no $photo: run bench/run.sh to make the corpus)"; exit 0; }
echo
echo "### The photograph against cp"
echo
echo "photo-Garden, 5120 x 2880 (44 MB), $pairs pairs, the order turned each pair, ms."
echo
echo "| program | fastest | median | cp fastest | cp median | fastest / cp fastest | median / cp median |"
echo "|---|---|---|---|---|---|---|"
for label in "${labels[@]}"; do
  cp "$photo" "$work/$label.d/photo.bmp"
  (cd "$work/$label.d" && "$work/$label" photo.bmp >/dev/null)
  cp "$photo" "$work/photo.copy"
  for pair in $(seq "$pairs"); do
    order=(ombrix cp)
    [ $((pair % 2)) -eq 0 ] && order=(cp ombrix)
    for who in "${order[@]}"; do
      if [ "$who" = cp ]; then
        ms cp "$photo" "$work/photo.copy" >>"$work/$label-cp"
      else
        (cd "$work/$label.d" && ms "$work/$label" photo.bmp) >>"$work/$label-photo"
      fi
    done
  done
  read -r o_min o_med < <(stats <"$work/$label-photo")
  read -r c_min c_med < <(stats <"$work/$label-cp")
  awk -v l="$label" -v a="$o_min" -v b="$o_med" -v c="$c_min" -v d="$c_med" 'BEGIN {
    printf "| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n", l, a, b, c, d, a / c, b / d }'
done
