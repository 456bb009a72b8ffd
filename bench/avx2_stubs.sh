#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the AVX2 loop's time goes on this processor, found by taking one
# step out at a time: copies of this tree whose AMD build of the loop
# (`Loop::avx2`) leaves a step out (most then write wrong bytes: these
# builds are for timing only), each built as the bench preset builds, run
# in turn round after round on a photograph and on noise. Prints the
# median Mpx/s of each, its ratio to the copy with nothing taken out, and
# llvm-mca's cycles for a group of eight on Zen 3's model (bench/avx2_mca.sh
# over the copy's source).
#   bash bench/avx2_stubs.sh            (ROUNDS=5; after bench/run.sh has made the corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
corpus=build/bench/corpus
[ -f "$corpus/noise.bmp" ] || { echo "run bench/run.sh first" >&2; exit 1; }
pictures=("$corpus/photo-Garden.bmp" "$corpus/noise.bmp")
# The zen3-* variants take a step out of Zen 3's build (`Loop::avx2_zen3`)
# instead, and are measured against zen3-none. VARIANTS="..." runs some.
variants=(none index-stores index-settle held-put-together loads-before-stores chunk-store
  run-chunk-before-group run-lanes plan all-but-skeleton zen3-none zen3-index-reads
  zen3-index-settle)
[ -z "${VARIANTS:-}" ] || read -r -a variants <<<"$VARIANTS"
# The loop each variant is timed on, and the variant its ratio is to.
loop_of() { [[ $1 == zen3-* ]] && echo avx2_zen3 || echo avx2; }
base_of() { [[ $1 == zen3-* ]] && echo zen3-none || echo none; }

# Takes the step out of a copy of qoi/encode_avx2.cpp, in AMD's build only.
python_stub() {
  python3 - "$1" "$2" <<'PY'
import sys
path, variant = sys.argv[1], sys.argv[2]
source = open(path).read()
def replace(old, new):
    global source
    if old not in source:
        sys.exit(f"avx2_stubs.sh: the source has changed; {variant} finds no {old[:60]!r}")
    source = source.replace(old, new, 1)
amd = "kCores == Cores::amd"
# Zen 3's build settles a whole group's index in settle_index_in_pairs.
zen3_settle = "  if constexpr (kCores == Cores::zen3 && kWholeGroup) {\n    return settle_index_in_pairs(pixel, position, repeated, index, k);\n  }"
if variant == "zen3-index-reads":  # the index written, never read: nothing is a hit
    replace(zen3_settle,
            "  if constexpr (kCores == Cores::zen3 && kWholeGroup) {\n"
            "    std::uint64_t pairs[kGroup / 2];\n    lanes_to_pairs(pixel, pairs);\n"
            "    std::uint64_t quads[2];\n"
            "    entries_as_quads(_mm256_max_epu32(position, _mm256_and_si256(repeated, k.repeat_slot)), quads);\n"
            "#pragma GCC unroll 4\n    for (unsigned pair = 0; pair < kGroup / 2; ++pair) {\n"
            "      const std::uint64_t two = quads[pair / 2] >> (32 * (pair % 2));\n"
            "      index[two & 0xffff] = static_cast<std::uint32_t>(pairs[pair]);\n"
            "      index[two >> 16 & 0xffff] = static_cast<std::uint32_t>(pairs[pair] >> 32);\n    }\n"
            "    return _mm256_setzero_si256();\n  }")
if variant == "zen3-index-settle":  # no index at all in Zen 3's whole groups
    replace(zen3_settle,
            "  if constexpr (kCores == Cores::zen3 && kWholeGroup) {\n"
            "    (void)index;\n    return _mm256_setzero_si256();\n  }")
steps = {variant} if variant != "all-but-skeleton" else {"index-settle", "chunk-store", "run-lanes", "plan"}
if "index-stores" in steps:  # the index is read but never written
    replace("      held[i] = index[entries[i]];\n      index[entries[i]] = pixels[i];\n    }\n  } else {",
            f"      held[i] = index[entries[i]];\n      if (!({amd})) index[entries[i]] = pixels[i];\n    }}\n  }} else {{")
if "loads-before-stores" in steps:  # a group's eight loads, then its eight stores
    replace("    for (unsigned i = 0; i < kGroup; ++i) {\n      held[i] = index[entries[i]];\n      index[entries[i]] = pixels[i];\n    }",
            "    for (unsigned i = 0; i < kGroup; ++i) held[i] = index[entries[i]];\n"
            "#pragma GCC unroll 8\n    for (unsigned i = 0; i < kGroup; ++i) index[entries[i]] = pixels[i];")
if "held-put-together" in steps:  # the held words folded into one lane's worth
    replace("  return _mm256_setr_epi32(static_cast<int>(held[0]), static_cast<int>(held[1]),",
            f"  if constexpr ({amd} && kWholeGroup) return _mm256_set1_epi32(static_cast<int>(held[0] ^ held[1] ^ held[2] ^ held[3] ^ held[4] ^ held[5] ^ held[6] ^ held[7]));\n"
            "  return _mm256_setr_epi32(static_cast<int>(held[0]), static_cast<int>(held[1]),")
if "index-settle" in steps:  # no index at all: nothing is ever a hit
    replace("  const __m256i held =\n      settle_index<kCores, kWholeGroup>(",
            f"  const __m256i held = {amd} && kWholeGroup ? _mm256_setzero_si256() :\n      settle_index<kCores, kWholeGroup>(")
if "chunk-store" in steps:  # a whole group's chunks are packed but never stored
    replace("  OMBRIX_AVX2_INLINE void store() { store_whole(bytes_, low_length_, at_); }",
            '  OMBRIX_AVX2_INLINE void store() { asm volatile("" :: "x"(bytes_), "r"(at_), "r"(low_length_)); }')
if "run-chunk-before-group" in steps:  # the run a group's first pixel ends is never written
    replace("  end_run_before_group(run, changed, cursor);",
            f"  if constexpr (!({amd})) end_run_before_group(run, changed, cursor);")
if "run-lanes" in steps:  # repeated pixels write nothing, not even a run's end
    replace("  chunk = _mm256_blendv_epi8(chunk, run_chunk, same_lanes);",
            f"  if constexpr (!({amd})) chunk = _mm256_blendv_epi8(chunk, run_chunk, same_lanes);")
    replace("  const __m256i one_byte = _mm256_or_si256(_mm256_or_si256(hit, ends_run), at_max);",
            f"  const __m256i one_byte = {amd} ? hit : _mm256_or_si256(_mm256_or_si256(hit, ends_run), at_max);")
if "plan" in steps:  # every chunk is the pixel's four bytes
    replace("  const GroupPlan plan = plan_group(pixel, step, k);",
            f"  GroupPlan plan = plan_group(pixel, step, k);\n"
            f"  if constexpr ({amd}) {{ plan.chunk = pixel; plan.length_code = _mm256_setzero_si256(); "
            "plan.position = _mm256_and_si256(pixel, k.last_position); }")
open(path, "w").write(source)
PY
}

# The step taken out of a copy's loop source.
stub_tree() { python_stub "$1/qoi/encode_avx2.cpp" "$2"; }

source bench/stub_trees.sh
work=build/avx2-stubs
build_stub_trees "$work" stub_tree "none zen3-none" "${variants[@]}"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
time_stub_rounds "$work" "$rounds" "$results" loop_of pictures "${variants[@]}"

echo "| step taken out (zen3-*: of Zen 3's build, else AMD's) | photo-Garden Mpx/s | ratio | noise Mpx/s | ratio | llvm-mca znver3, cycles a group |"
echo "|---|---|---|---|---|---|"
for variant in "${variants[@]}"; do
  mca=$(bash bench/avx2_mca.sh "$work/$variant/qoi/encode_avx2.cpp" 2>/dev/null |
    awk -v want="znver3 ($(loop_of "$variant") build):" 'index($0, want) == 1 {
      for (i = 1; i <= NF; ++i) if ($i == "cycles") { print $(i - 1); exit } }')
  stub_row "$results" "$variant" "$(base_of "$variant")" "${mca:--}"
done
