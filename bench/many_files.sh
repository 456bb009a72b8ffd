#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Many files at once, as the README converts a folder tree: one run per file
# through xargs -P (as many at a time as there are cores), Ombrix against
# ffmpeg driven the same way. Prints a Markdown section for RESULTS.md.
#   bash bench/many_files.sh     (after bench/run.sh has made the corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
out=build/bench
corpus=$out/corpus
ombrix=$PWD/$out/ombrix
[ -x "$ombrix" ] && [ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
cores=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 1,000 small pictures: 256 x 256 tiles cut from the photographs and the
# artwork (220 from each); 20 large ones: the corpus pictures, repeated.
mkdir -p "$work/small" "$work/large"
i=0
for picture in "$corpus"/photo-*.bmp "$corpus"/art-*.bmp; do
  convert "$picture" -crop 5120x2816+0+0 +repage -crop 256x256 +repage \
    -type TrueColor BMP3:"$work/small/t$i-%03d.bmp"
  i=$((i + 1))
done
ls "$work/small"/*.bmp | tail -n +1001 | xargs -r rm
large=("$corpus"/photo-*.bmp "$corpus"/art-*.bmp "$corpus/noise.bmp")
for n in $(seq 0 19); do cp "${large[$((n % ${#large[@]}))]}" "$work/large/l$n.bmp"; done

# Wall time in microseconds of converting every bitmap in FOLDER with TOOL.
convert_all() {  # FOLDER TOOL
  local start end
  rm -f "$1"/*.qoi
  start=$(date +%s%N)
  if [ "$2" = ombrix ]; then
    (cd "$1" && find . -name '*.bmp' -print0 | xargs -0 -P "$cores" -n 1 "$ombrix" >/dev/null)
  else
    (cd "$1" && find . -name '*.bmp' -print0 |
      xargs -0 -P "$cores" -n 1 sh -c 'exec ffmpeg -loglevel error -y -i "$1" "${1%.bmp}.qoi"' _)
  fi
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "## Many files (xargs -P $cores, one run per file; median of $runs alternating runs)"
echo
echo "ffmpeg is started through \`sh -c\` to name its output (about 1 ms a file)."
echo
echo "| set | files | input MB | ombrix files/s | ombrix MB/s | ffmpeg files/s | ffmpeg MB/s | ombrix speed-up |"
echo "|---|---|---|---|---|---|---|---|"
for set in small large; do
  files=$(ls "$work/$set"/*.bmp | wc -l)
  bytes=$(cat "$work/$set"/*.bmp | wc -c)
  : >"$work/o"; : >"$work/f"
  for _ in $(seq "$runs"); do
    convert_all "$work/$set" ombrix >>"$work/o"
    convert_all "$work/$set" ffmpeg >>"$work/f"
  done
  o=$(median <"$work/o"); f=$(median <"$work/f")
  label=$([ $set = small ] && echo "256 x 256" || echo "5120 x 2880")
  awk -v l="$label" -v n="$files" -v b="$bytes" -v o="$o" -v f="$f" 'BEGIN {
    printf "| %s | %d | %.1f | %.0f | %.0f | %.0f | %.0f | %.2f |\n",
      l, n, b / 1e6, n / (o / 1e6), b / 1e6 / (o / 1e6), n / (f / 1e6), b / 1e6 / (f / 1e6), f / o }'
done
