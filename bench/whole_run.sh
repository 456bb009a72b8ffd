#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole run at the disk's pace: replacing the output of each corpus
# picture against `cp` of the same bitmap over an existing copy, and, with
# BASELINE set, against that checkout's program too; all in turn, round
# after round (files in the page cache), fastest and median. Then the peak
# resident memory of runs over pictures of 5120 x 2880, 20000 x 20000 and
# 46000 x 46000 (6.3 GB), made by bench/make_large and removed after.
#   bash bench/whole_run.sh                 (ROUNDS=15 by default)
#   BASELINE=../old bash bench/whole_run.sh
#   LARGE=0 bash bench/whole_run.sh         (without the large pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-15}
corpus=build/bench/corpus
[ -f "$corpus/photo-Garden.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }

cmake --workflow --preset bench >/dev/null
now=$PWD/build/bench/ombrix
trees=(now)
if [ -n "${BASELINE:-}" ]; then
  (cd "$BASELINE" && cmake --workflow --preset release >/dev/null)
  before=$(cd "$BASELINE" && pwd)/build/release/ombrix
  trees+=(before)
fi

work=$(mktemp -d "${WORK_DIR:-$PWD/build}/whole-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

pictures=(photo-Garden art-city noise)
for p in "${pictures[@]}"; do
  for tree in "${trees[@]}"; do
    mkdir -p "$work/$tree"
    cp "$corpus/$p.bmp" "$work/$tree/$p.bmp"
    (cd "$work/$tree" && "${!tree}" "$p.bmp" >/dev/null)  # the output to replace
  done
  cp "$corpus/$p.bmp" "$work/$p.copy"  # the copy to replace
done

for round in $(seq "$rounds"); do
  for p in "${pictures[@]}"; do
    steps=("${trees[@]}" cp)
    # Alternate who goes first.
    [ $((round % 2)) -eq 0 ] && steps=(cp "${trees[@]}")
    for step in "${steps[@]}"; do
      if [ "$step" = cp ]; then
        ms cp "$corpus/$p.bmp" "$work/$p.copy" >>"$work/$p-cp"
      else
        (cd "$work/$step" && ms "${!step}" "$p.bmp") >>"$work/$p-$step"
      fi
    done
  done
done
same=yes
if [ -n "${BASELINE:-}" ]; then
  for p in "${pictures[@]}"; do cmp -s "$work/now/$p.qoi" "$work/before/$p.qoi" || same=NO; done
fi

cpu() { grep -m1 "$1" /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'; }
echo "## The whole run against cp"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(cpu 'model name') ($(cpu vendor_id), family $(cpu 'cpu family'), model $(cpu '^model\s')),"
echo "$(df -T "$work" | awk 'NR == 2 { print $2 }'), command: $([ -n "${BASELINE:-}" ] && echo "BASELINE=<$(git -C "$BASELINE" log -1 --format=%h)> ")ROUNDS=$rounds bash bench/whole_run.sh"
echo
echo "Milliseconds, $rounds alternating rounds, every output already there. Same outputs as before: $same."
echo
if [ -n "${BASELINE:-}" ]; then
  echo "| picture | ombrix fastest | before fastest | cp fastest | ombrix / cp | before / cp | ombrix median | before median | cp median | ombrix / cp (median) |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
else
  echo "| picture | ombrix fastest | cp fastest | ombrix / cp | ombrix median | cp median | ombrix / cp (median) |"
  echo "|---|---|---|---|---|---|---|"
fi
for p in "${pictures[@]}"; do
  read -r n_min n_med < <(stats <"$work/$p-now")
  read -r c_min c_med < <(stats <"$work/$p-cp")
  if [ -n "${BASELINE:-}" ]; then
    read -r b_min b_med < <(stats <"$work/$p-before")
    awk -v p="$p" -v a="$n_min" -v b="$b_min" -v c="$c_min" -v d="$n_med" -v e="$b_med" -v f="$c_med" 'BEGIN {
      printf "| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.2f |\n", p, a, b, c, a / c, b / c, d, e, f, d / f }'
  else
    awk -v p="$p" -v a="$n_min" -v c="$c_min" -v d="$n_med" -v f="$c_med" 'BEGIN {
      printf "| %s | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", p, a, c, a / c, d, f, d / f }'
  fi
done

[ "${LARGE:-1}" = 0 ] && exit 0
[ -x /usr/bin/time ] || { echo "(no /usr/bin/time: peak memory not measured)"; exit 0; }
echo
echo "Peak resident memory of one run (kB, /usr/bin/time), replacing nothing:"
echo
echo "| picture | bitmap MB | ombrix peak MB | seconds |$([ -n "${BASELINE:-}" ] && echo " before peak MB | before seconds |")"
echo "|---|---|---|---|$([ -n "${BASELINE:-}" ] && echo "---|---|")"
peak() {  # TREE DIR FILE: prints "peak_MB seconds"
  rm -f "$2"/*.qoi
  local start end
  start=$(date +%s%N)
  (cd "$2" && /usr/bin/time -f '%M' -o "$work/peak" "${!1}" "$3" >/dev/null 2>&1) || true
  end=$(date +%s%N)
  awk -v k="$(tail -n 1 "$work/peak")" -v t="$((end - start))" 'BEGIN { printf "%.1f %.2f\n", k / 1024, t / 1e9 }'
}
row() {  # LABEL DIR FILE
  read -r p_now s_now < <(peak now "$2" "$3")
  local extra=""
  if [ -n "${BASELINE:-}" ]; then
    read -r p_before s_before < <(peak before "$2" "$3")
    extra=" $p_before | $s_before |"
  fi
  echo "| $1 | $(du -m --apparent-size "$2/$3" | cut -f1) | $p_now | $s_now |$extra"
}
mkdir -p "$work/large"
cp "$corpus/photo-Garden.bmp" "$work/large/p.bmp"
row "photo-Garden 5120 x 2880" "$work/large" p.bmp
rm -f "$work/large"/*
for side in 20000 46000; do
  build/bench/bench/make_large "$side" "$side" "$work/large/l.bmp"
  row "made, $side x $side" "$work/large" l.bmp
  rm -f "$work/large"/*
done
