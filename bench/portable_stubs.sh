#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the portable loop's time goes on this processor, found by taking
# one step out at a time: copies of this tree whose portable loop leaves a
# step out (most then write wrong bytes: these builds are for timing only),
# each built as the bench preset builds, run in turn round after round on
# a photograph and on noise. Prints the median Mpx/s of each, its ratio to
# the copy with nothing taken out, and the instructions a pixel of the
# photograph that callgrind counts in the loop (deterministic).
#   bash bench/portable_stubs.sh        (ROUNDS=5; after bench/run.sh has made the corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
corpus=build/bench/corpus
[ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
pictures=("$corpus/photo-Garden.bmp" "$corpus/noise.bmp")
variants=(none index-stores index run-chunks chunk-store plan-step)

# Takes the step out of copies of qoi/encode_portable.cpp and qoi/block_plan.h.
python_stub() {
  python3 - "$1" "$2" <<'PY'
import sys
tree, variant = sys.argv[1], sys.argv[2]
files = {name: open(f"{tree}/qoi/{name}").read() for name in ("encode_portable.cpp", "block_plan.h")}
def replace(name, old, new):
    if old not in files[name]:
        sys.exit(f"portable_stubs.sh: the source has changed; {variant} finds no {old[:60]!r}")
    files[name] = files[name].replace(old, new, 1)
if variant == "index-stores":  # the index is read but never written
    replace("encode_portable.cpp", "  index[position] = pixel;\n", "")
if variant == "index":  # no index at all: nothing is ever a hit
    replace("encode_portable.cpp", "  const std::uint32_t in_index = fits_mask(index[position] ^ pixel, 0);\n"
            "  index[position] = pixel;\n", "  const std::uint32_t in_index = 0 & pixel & index[0];\n")
if variant == "run-chunks":  # the run before a changed pixel is never written
    replace("encode_portable.cpp", "    *cursor = static_cast<std::uint8_t>(kOpRun | (run - 1));\n"
            "    cursor += run != 0;\n", "")
if variant == "chunk-store":  # chunks are chosen and counted but never stored
    replace("encode_portable.cpp", "  put_le32(cursor, blend(in_index, kOpIndex | position, plan.chunk[i]));",
            '  asm volatile("" :: "r"(blend(in_index, kOpIndex | position, plan.chunk[i])), "r"(cursor));')
if variant == "plan-step":  # every chunk the pixel's four bytes, its position its low bits
    replace("block_plan.h", "OMBRIX_ALWAYS_INLINE Lanes plan_step(const std::uint32_t* pixels, std::size_t i, Plan& plan) {\n",
            "OMBRIX_ALWAYS_INLINE Lanes plan_step(const std::uint32_t* pixels, std::size_t i, Plan& plan) {\n"
            "  if (pixels) { const Lanes pixel = load_lanes<Lanes>(pixels + i + 1);\n"
            "    store_lanes(plan.chunk + i, pixel); store_lanes(plan.length + i, Lanes{} + 4);\n"
            "    store_lanes(plan.position + i, pixel & 63);\n"
            "    return fits_lanes(pixel ^ load_lanes<Lanes>(pixels + i), 0); }\n")
for name, text in files.items():
    open(f"{tree}/qoi/{name}", "w").write(text)
PY
}

work=build/portable-stubs
mkdir -p "$work"
for variant in "${variants[@]}"; do
  tree=$work/$variant
  rm -rf "$tree"
  mkdir -p "$tree"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"
  cp qoi/*.cpp qoi/*.h "$tree/qoi/"  # this tree as it is, committed or not
  [ "$variant" = none ] || python_stub "$tree" "$variant"
  (cd "$tree" && cmake --preset bench >/dev/null && cmake --build build/bench --target encoder_bench -j4 >/dev/null)
done

results=$(mktemp)
trap 'rm -f "$results" "$results.cg"' EXIT
for round in $(seq "$rounds"); do
  # Each round starts one further down the list.
  for i in "${!variants[@]}"; do
    variant=${variants[$(( (i + round) % ${#variants[@]} ))]}
    "$work/$variant/build/bench/bench/encoder_bench" "${pictures[@]}" --benchmark_min_time=0.2 \
      --benchmark_filter='^portable/' 2>/dev/null |
      awk -v v="$variant" '$1 ~ /\// { for (i = 2; i <= NF; ++i) if ($i ~ /^Mpx\/s=/) {
        rate = substr($i, 7); sub(/\/s$/, "", rate); x = rate + 0; if (rate ~ /k$/) x *= 1000
        split($1, n, "/"); print v, n[2], x } }' >>"$results"
  done
done

echo "| step taken out of the portable loop | photo-Garden Mpx/s | ratio | noise Mpx/s | ratio | callgrind, instructions a pixel of photo-Garden |"
echo "|---|---|---|---|---|---|"
for variant in "${variants[@]}"; do
  cost=-
  if command -v valgrind >/dev/null; then
    valgrind --tool=callgrind --callgrind-out-file="$results.cg" --toggle-collect='*encode_opaque_portable*' \
      "$work/$variant/build/bench/bench/encoder_bench" "${pictures[0]}" --benchmark_filter='^portable/' \
      --benchmark_min_time=0 >/dev/null 2>&1
    # 5120 x 2880 pixels, one encode.
    cost=$(awk '/^summary:/ { printf "%.1f", $2 / (5120 * 2880) }' "$results.cg")
  fi
  awk -v v="$variant" -v cost="$cost" '
    function median(list,   n, a, i, j, t) { n = split(list, a, " ")
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((n + 1) / 2)] }
    { r[$1, $2] = r[$1, $2] " " $3 }
    END { p = median(r[v, "photo-Garden"]); n = median(r[v, "noise"])
      p0 = median(r["none", "photo-Garden"]); n0 = median(r["none", "noise"])
      printf "| %s | %.0f | %.2f | %.0f | %.2f | %s |\n", v, p, p / p0, n, n / n0, cost }' "$results"
done
