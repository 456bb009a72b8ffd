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

source bench/stub_trees.sh
work=build/portable-stubs
build_stub_trees "$work" python_stub none "${variants[@]}"
results=$(mktemp)
trap 'rm -f "$results" "$results.cg"' EXIT
portable_loop() { echo portable; }
time_stub_rounds "$work" "$rounds" "$results" portable_loop pictures "${variants[@]}"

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
  stub_row "$results" "$variant" none "$cost"
done
