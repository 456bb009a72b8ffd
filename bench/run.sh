#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmark suite: makes its own corpus, then reports the encoder alone,
# the whole program against ffmpeg, and how time and memory scale.
#   bash bench/run.sh            (RUNS=7 by default; more with RUNS=11)
# Needs root once on a fresh Debian machine, to install the tools and the
# wallpaper packages that the corpus is made from.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
out=build/bench
corpus=$out/corpus

need=()
command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
[ -x /usr/bin/time ] || need+=(time)
[ -d /usr/share/backgrounds/mate/nature ] || need+=(mate-backgrounds)
[ -f /usr/share/backgrounds/desert.png ] || need+=(ukui-wallpapers)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake --workflow --preset bench >/dev/null
ombrix=$PWD/$out/ombrix

# The corpus: photographs and flat artwork at 5120 x 2880, and noise.
mkdir -p "$corpus"
to_bmp() {  # SOURCE OUT.bmp GEOMETRY
  [ -f "$2" ] || convert "$1" -resize "$3^" -gravity center -extent "$3" \
    -alpha off -type TrueColor BMP3:"$2"
}
photos=(Garden LadyBird Storm)
arts=(desert city)
for p in "${photos[@]}"; do to_bmp /usr/share/backgrounds/mate/nature/$p.jpg "$corpus/photo-$p.bmp" 5120x2880; done
for a in "${arts[@]}"; do to_bmp /usr/share/backgrounds/$a.png "$corpus/art-$a.bmp" 5120x2880; done
[ -f "$corpus/noise.bmp" ] || "$out/bench/make_noise" 5120 2880 "$corpus/noise.bmp"
full=("$corpus"/photo-*.bmp "$corpus"/art-*.bmp "$corpus/noise.bmp")

echo "# Ombrix benchmarks"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
echo "$(ffmpeg -version | head -1 | cut -d' ' -f1-3), runs=$runs, command: bash bench/run.sh"
echo
echo "Corpus: photographs from mate-backgrounds (Garden, LadyBird, Storm; 2560x1600, upscaled"
echo "to 5120x2880 by ImageMagick, which smooths them), flat artwork from ukui-wallpapers"
echo "(desert, city), and random noise; all 24-bit, 5120x2880, 44.2 MB each."
echo
echo "## Encoder alone (Google Benchmark)"
echo
echo '```'
"$out/bench/encoder_bench" "${full[@]}" \
  --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E '^(fastest|avx512|avx2|portable|plain|memcpy).*_median' | sed 's/_median//' | tee "$out/encoder.txt"
echo '```'
echo
echo "In megabytes of input per second (3 bytes a pixel). fastest: the loop this processor"
echo "runs (AVX-512 where it has it, else AVX2); avx512, avx2: those builds of the loop;"
echo "portable: the loop built for the baseline of the target (SSE2 on x86-64), as it runs"
echo "on other processors; plain: the baseline encoder in bench/; memcpy: a copy of the same"
echo "pixels, the cost of moving the bytes once. A dash: a build this processor cannot run."
echo
echo "| picture | fastest | avx512 | avx2 | portable | plain | memcpy | fastest / memcpy | fastest / plain |"
echo "|---|---|---|---|---|---|---|---|---|"
awk '{ split($1, n, "/"); rate = ""
       for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) { rate = substr($i, 7); sub(/\/s$/, "", rate) }
       value = rate + 0; if (rate ~ /k$/) value *= 1000; if (rate ~ /M$/) value *= 1e6
       r[n[2], n[1]] = value * 3; if (!(n[2] in seen)) { seen[n[2]] = 1; order[++count] = n[2] } }
     function cell(p, b) { return ((p, b) in r) ? sprintf("%.0f", r[p, b]) : "-" }
     END { for (i = 1; i <= count; ++i) { p = order[i]
       printf "| %s | %s | %s | %s | %s | %s | %s | %.2f | %.2f |\n", p, cell(p, "fastest"), cell(p, "avx512"),
         cell(p, "avx2"), cell(p, "portable"), cell(p, "plain"), cell(p, "memcpy"),
         r[p, "fastest"] / r[p, "memcpy"], r[p, "fastest"] / r[p, "plain"] } }' \
  "$out/encoder.txt"

# One timed run: prints "microseconds peak_kilobytes". The peak is the
# maximum resident set size that /usr/bin/time reports (its -v "Maximum
# resident set size").
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$work/peak")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo
echo "## Whole program against ffmpeg (median of $runs alternating runs)"
echo
echo "| file | input MB | ombrix ms | ffmpeg ms | ratio | cp ms | ombrix peak MB | ffmpeg peak MB | ombrix peak / input |"
echo "|---|---|---|---|---|---|---|---|---|"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "${full[@]}"; do
  name=$(basename "$file" .bmp)
  cp "$file" "$work/$name.bmp"
  : >"$work/o" ; : >"$work/f" ; : >"$work/c"
  for _ in $(seq "$runs"); do
    (cd "$work" && timed "$ombrix" "$name.bmp") >>"$work/o"
    (cd "$work" && timed ffmpeg -loglevel error -y -i "$name.bmp" "$name.ff.qoi") >>"$work/f"
    (cd "$work" && timed cp "$name.bmp" copy.bmp) >>"$work/c"
  done
  # ffmpeg wraps colour differences round 255, which Ombrix never does, so
  # pictures with jumps between 0 and 255 (noise) encode differently.
  cmp -s "$work/$name.qoi" "$work/$name.ff.qoi" && same="" || same=" (files differ)"
  size=$(stat -c %s "$file")
  o=$(cut -d' ' -f1 "$work/o" | median); f=$(cut -d' ' -f1 "$work/f" | median)
  c=$(cut -d' ' -f1 "$work/c" | median)
  om=$(cut -d' ' -f2 "$work/o" | median); fm=$(cut -d' ' -f2 "$work/f" | median)
  awk -v n="$name$same" -v s="$size" -v o="$o" -v f="$f" -v c="$c" -v om="$om" -v fm="$fm" 'BEGIN {
    printf "| %s | %.1f | %.1f | %.1f | %.3f | %.1f | %.1f | %.1f | %.2f |\n",
      n, s / 1e6, o / 1000, f / 1000, o / f, c / 1000, om * 1024 / 1e6, fm * 1024 / 1e6, om * 1024 / s }'
  rm -f "$work"/*.bmp "$work"/*.qoi
done

echo
echo "## Scaling (the LadyBird photograph resized; median of $runs runs)"
echo
echo "Per-megapixel figures are over what a run with no file costs (start-up, the"
echo "timing itself, the program's own pages), shown in the first row."
echo
: >"$work/o"
for _ in $(seq "$runs"); do (cd "$work" && timed "$ombrix") >>"$work/o"; done
base_ms=$(cut -d' ' -f1 "$work/o" | median); base_kb=$(cut -d' ' -f2 "$work/o" | median)
echo "| megapixels | size | ms | peak MB | ms per MP over start-up | peak MB per MP over start-up |"
echo "|---|---|---|---|---|---|"
awk -v o="$base_ms" -v om="$base_kb" 'BEGIN {
  printf "| 0 | no file | %.1f | %.1f | | |\n", o / 1000, om * 1024 / 1e6 }'
for geometry in 667x375 1333x750 2667x1500 5333x3000 10667x6000; do
  # ffmpeg scales here: ImageMagick's default resource policy refuses 64 MP.
  ffmpeg -loglevel error -y -i /usr/share/backgrounds/mate/nature/LadyBird.jpg \
    -vf "scale=${geometry/x/:}" -pix_fmt bgr24 "$work/s.bmp"
  : >"$work/o"
  for _ in $(seq "$runs"); do (cd "$work" && timed "$ombrix" s.bmp) >>"$work/o"; done
  o=$(cut -d' ' -f1 "$work/o" | median); om=$(cut -d' ' -f2 "$work/o" | median)
  awk -v g="$geometry" -v o="$o" -v om="$om" -v bo="$base_ms" -v bm="$base_kb" 'BEGIN {
    split(g, d, "x"); mp = d[1] * d[2] / 1e6
    printf "| %.2f | %s | %.1f | %.1f | %.2f | %.2f |\n", mp, g, o / 1000, om * 1024 / 1e6,
      (o - bo) / 1000 / mp, (om - bm) * 1024 / 1e6 / mp }'
  rm -f "$work/s.bmp" "$work/s.qoi"
done

echo
bash bench/many_files.sh
echo
bash bench/loops.sh
