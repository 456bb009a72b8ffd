#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What writing the output beside its name and renaming it costs: this tree
# against an earlier checkout, side by side, (1) replacing an existing
# output of a 5120 x 2880 photograph and (2) converting 1,000 small tiles
# with xargs -P as the README does, each tile's output already there. The
# two trees' programs run in turn, round after round; fastest and median.
#   BASELINE=../old bash bench/replace_output.sh     (ROUNDS=15 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
: "${BASELINE:?set BASELINE to the checkout to compare with}"
rounds=${ROUNDS:-15}
corpus=build/bench/corpus
photo=$corpus/photo-Garden.bmp
[ -f "$photo" ] || { echo "run bench/run.sh first" >&2; exit 1; }

cmake --workflow --preset release >/dev/null
(cd "$BASELINE" && cmake --workflow --preset release >/dev/null)
now=$PWD/build/release/ombrix before=$(cd "$BASELINE" && pwd)/build/release/ombrix

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

for tree in now before; do
  mkdir -p "$work/$tree/photo" "$work/$tree/tiles"
  cp "$photo" "$work/$tree/photo/p.bmp"
  (cd "$work/$tree/photo" && "${!tree}" p.bmp >/dev/null)  # the output to replace
done
convert "$photo" -crop 5120x2816+0+0 +repage -crop 256x256 +repage \
  -type TrueColor BMP3:"$work/now/tiles/t-%03d.bmp"
cp "$corpus/art-city.bmp" "$work/city.bmp"
convert "$work/city.bmp" -crop 5120x2816+0+0 +repage -crop 256x256 +repage \
  -type TrueColor BMP3:"$work/now/tiles/c-%03d.bmp"
ls "$work/now/tiles"/*.bmp | tail -n +1001 | xargs -r rm
cp "$work/now/tiles"/*.bmp "$work/before/tiles/"
many() {  # TREE
  (cd "$work/$1/tiles" && find . -name '*.bmp' -print0 | xargs -0 -P "$(nproc)" -n 1 "${!1}")
}
many now >/dev/null; many before >/dev/null  # every output there already

for _ in $(seq "$rounds"); do
  for tree in now before; do
    (cd "$work/$tree/photo" && ms "${!tree}" p.bmp) >>"$work/photo-$tree"
    ms many "$tree" >>"$work/many-$tree"
  done
done
cmp -s "$work/now/photo/p.qoi" "$work/before/photo/p.qoi" && same=yes || same=NO
for tree in now before; do
  if [ -n "$(find "$work/$tree" -name '.*.ombrix-*')" ]; then same="$same, temporary files left"; fi
done

echo "## Replacing outputs: this tree against $(git -C "$BASELINE" log -1 --format='%h (%cs)')"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "($(grep -m1 vendor_id /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), model $(grep -m1 '^model' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $(df -T "$work" | awk 'NR == 2 { print $2 }'),"
echo "command: BASELINE=<that checkout> ROUNDS=$rounds bash bench/replace_output.sh"
echo
echo "Milliseconds, $rounds alternating rounds; every output already there. Same photo output: $same."
echo
echo "| set | this tree fastest | before fastest | this / before (fastest) | this tree median | before median | this / before (median) |"
echo "|---|---|---|---|---|---|---|"
for set in photo many; do
  read -r a_min a_med < <(stats <"$work/$set-now")
  read -r b_min b_med < <(stats <"$work/$set-before")
  label=$([ "$set" = photo ] && echo "photo-Garden 5120 x 2880, replaced" || echo "1,000 tiles 256 x 256, xargs -P $(nproc)")
  awk -v l="$label" -v a="$a_min" -v b="$b_min" -v c="$a_med" -v d="$b_med" 'BEGIN {
    printf "| %s | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f |\n", l, a, b, a / b, c, d, c / d }'
done
