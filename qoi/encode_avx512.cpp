// SPDX-License-Identifier: MIT
// The three-channel loop for x86 processors with AVX-512 (F, BW, VL, CD,
// VBMI, VBMI2: Intel since Ice Lake, AMD since Zen 4).
//
// The two-pass loop plans a block in vector code and then settles it one
// pixel at a time: an index load and store, the run bookkeeping and a store
// of variable length per pixel, a chain through every pixel. Here the whole
// of it is vector code, sixteen pixels at once, because AVX-512 has the
// instructions each step takes:
//   - planning works on the bytes of the pixels: saturating byte
//     differences, and byte products summed into words for the index
//     position and for the fields of the difference and luma chunks;
//   - conflict detection finds, for each pixel, the latest earlier pixel of
//     the group with the same index position: what the index holds when the
//     pixel comes is that one, or else the entry as the group found it;
//   - counting leading zeros of each lane's share of the "changed" mask
//     gives every repeated pixel its place in its run at once;
//   - a byte compress packs the chunks, 0 to 4 bytes a pixel, into one
//     stretch of output. A run's chunk is written by its last pixel (or,
//     for a run left open by the group before, just ahead of the group),
//     so that no pixel writes more than four bytes.
// What passes from one group to the next is the index, written by a
// scatter and read back whole into four registers (AMD) or by a gather
// (Intel), and the open run, a few scalar operations. The Intel build also
// fetches the pixels ahead of the loop (see Cores below). Constants are
// broadcast from memory: Intel's cores have one port for 512-bit shuffles,
// and building them in a general register and broadcasting that would
// take it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qoi/byte_plan.h"
#include "qoi/loops.h"

#if defined(OMBRIX_X86_LOOPS)
#include <immintrin.h>

// GCC 12's AVX-512 headers start some results from a deliberately
// undefined register, which its own uninitialised-value warnings then
// report at every use (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Every function here is compiled for AVX-512 alone and runs only once
// the processor has been asked.
#define OMBRIX_AVX512                                                                      \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512cd," \
                        "avx512vbmi,avx512vbmi2")))
#define OMBRIX_AVX512_INLINE OMBRIX_AVX512 OMBRIX_ALWAYS_INLINE

namespace ombrix::qoi::detail {
namespace {

constexpr unsigned kGroup = 16;  // pixels settled together: one register of words
// How far ahead of the group the Intel build fetches pixels: 64 groups,
// within the range measured equally quick (3 to 12 kB).
constexpr std::size_t kFetchAhead = 64 * kGroup * 3;

// The same value in every 32-bit lane.
OMBRIX_AVX512_INLINE __m512i lanes_of(std::uint32_t value) {
  return _mm512_set1_epi32(static_cast<int>(value));
}

// A value the compiler can no longer see through, so that it keeps a
// constant in a register (or reads it back from the stack) instead of
// building it again wherever it is used: GCC builds each in a general
// register and broadcasts that, a shuffle every time, and Intel's cores
// have one port for 512-bit shuffles, the port this loop is short of.
OMBRIX_AVX512_INLINE __m512i kept(__m512i value) {
  asm("" : "+v"(value));
  return value;
}

// The loop's constants, made once a call.
struct Constants {
  __m512i to_signed, diff_bias, diff_outside, diff_weights, op_diff;
  __m512i green_twice, luma_bias, luma_outside, luma_order, luma_weights, luma_word_weights,
      op_luma;
  __m512i rgb_order, op_rgb, position_weights, pair_sum, last_position;
  __m512i one, two, four, thirty_one, thirty_two, max_run, run_op;
  __m512i spread, lanes_below, lane_numbers, bytes_by_length;
};

// A byte shuffle that does the same in each 32-bit lane, `order` giving
// the lane's bytes (0x80: a zero byte): vpshufb picks within 16-byte
// lanes, so each word's offset there is added.
OMBRIX_AVX512_INLINE __m512i in_every_lane(std::uint32_t order) {
  const __m512i offsets = _mm512_set4_epi32(0x0c0c'0c0c, 0x0808'0808, 0x0404'0404, 0);
  return _mm512_or_si512(lanes_of(order), offsets);
}

OMBRIX_AVX512_INLINE Constants make_constants() {
  using namespace byte_plan;
  // Word i of a group takes bytes 3i, 3i + 1 and 3i + 2 of the pixels.
  alignas(64) static constexpr std::uint8_t kSpread[64] = {
      0,  1,  2,  0, 3,  4,  5,  0, 6,  7,  8,  0, 9,  10, 11, 0, 12, 13, 14, 0, 15, 16,
      17, 0,  18, 19, 20, 0,  21, 22, 23, 0,  24, 25, 26, 0,  27, 28, 29, 0,  30, 31, 32,
      0,  33, 34, 35, 0,  36, 37, 38, 0,  39, 40, 41, 0,  42, 43, 44, 0,  45, 46, 47, 0};
  Constants k;
  k.to_signed = kept(lanes_of(kToSigned));
  k.diff_bias = kept(lanes_of(kDiffBias));
  k.diff_outside = kept(lanes_of(kDiffOutside));
  k.diff_weights = kept(lanes_of(kDiffWeights));
  k.op_diff = kept(lanes_of(kOpDiff));
  k.green_twice = kept(in_every_lane(kGreenTwice));
  k.luma_bias = kept(lanes_of(kLumaBias));
  k.luma_outside = kept(lanes_of(kLumaOutside));
  k.luma_order = kept(in_every_lane(kLumaOrder));
  k.luma_weights = kept(lanes_of(kLumaWeights));
  k.luma_word_weights = kept(lanes_of(kLumaWordWeights));
  k.op_luma = kept(lanes_of(kOpLuma));
  k.rgb_order = kept(in_every_lane(kRgbOrder));
  k.op_rgb = kept(lanes_of(kOpRgb));
  k.position_weights = kept(lanes_of(kPositionWeights));
  k.pair_sum = kept(lanes_of(kPairSum));
  k.last_position = kept(lanes_of(63));
  k.one = kept(lanes_of(1));
  k.two = kept(lanes_of(2));
  k.four = kept(lanes_of(4));
  k.thirty_one = kept(lanes_of(31));
  k.thirty_two = kept(lanes_of(32));
  k.max_run = kept(lanes_of(kMaxRun));
  k.run_op = kept(lanes_of(kOpRun - 1));
  k.spread = kept(_mm512_load_si512(kSpread));
  // Lane i: the bits of the lanes below it.
  k.lanes_below = kept(_mm512_set_epi32(0x7fff, 0x3fff, 0x1fff, 0x0fff, 0x07ff, 0x03ff, 0x01ff,
                                        0x00ff, 0x007f, 0x003f, 0x001f, 0x000f, 0x0007, 0x0003,
                                        0x0001, 0));
  k.lane_numbers =
      kept(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  // All ones in a lane's first `length` bytes, looked up by length.
  k.bytes_by_length = kept(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0x00ff'ffff,
                                            0xffff, 0xff, 0));
  return k;
}

// Sixteen three-byte pixels as words blue | green << 8 | red << 16 |
// 255 << 24, from `source` with `readable` bytes after it (fewer pixels at
// the end, the lanes past them left at 255 << 24).
OMBRIX_AVX512_INLINE __m512i load_group(const std::uint8_t* source, std::size_t readable,
                                        const Constants& k) {
  // A masked byte load costs three times a plain one on some processors
  // (AMD's Zen 5), so it is kept for the last groups, where a plain load
  // would read past the pixels.
  const __m512i bytes = readable >= 64
                            ? _mm512_loadu_si512(source)
                            : _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, readable), source);
  // Each word's top byte stays 255.
  return _mm512_mask_permutexvar_epi8(_mm512_set1_epi8(-1), 0x7777'7777'7777'7777, k.spread,
                                      bytes);
}

// Byte products summed per 32-bit lane: blue * w0 + green * w1 + red * w2 +
// alpha * w3, for unsigned bytes and small signed weights.
OMBRIX_AVX512_INLINE __m512i weighted_sum(__m512i words, __m512i weights, const Constants& k) {
  return _mm512_madd_epi16(_mm512_maddubs_epi16(words, weights), k.pair_sum);
}

// What each pixel's chunk is if it misses the colour index and does not
// repeat the one before.
struct GroupPlan {
  __m512i chunk;     // the difference, luma or full-colour chunk, as a little-endian word
  __m512i length;    // its length: 1, 2 or 4
  __m512i position;  // the pixel's place in the colour index
};

// The plan worked out on bytes (see byte_plan.h): the same steps as the
// AVX2 build's, in this instruction set's masks and widths.
OMBRIX_AVX512_INLINE GroupPlan plan_group(__m512i pixel, __m512i previous, const Constants& k) {
  const __m512i step = _mm512_subs_epi8(_mm512_xor_si512(pixel, k.to_signed),
                                        _mm512_xor_si512(previous, k.to_signed));
  const __m512i diff = _mm512_add_epi8(step, k.diff_bias);
  const __mmask16 is_diff = _mm512_testn_epi32_mask(diff, k.diff_outside);
  const __m512i diff_chunk = _mm512_or_si512(weighted_sum(diff, k.diff_weights, k), k.op_diff);

  const __m512i luma = _mm512_add_epi8(
      _mm512_sub_epi8(step, _mm512_shuffle_epi8(step, k.green_twice)), k.luma_bias);
  const __mmask16 is_luma = _mm512_testn_epi32_mask(luma, k.luma_outside);
  const __m512i luma_fields = _mm512_madd_epi16(
      _mm512_maddubs_epi16(_mm512_shuffle_epi8(luma, k.luma_order), k.luma_weights),
      k.luma_word_weights);
  const __m512i luma_chunk = _mm512_or_si512(luma_fields, k.op_luma);

  const __m512i rgb_chunk = _mm512_or_si512(_mm512_shuffle_epi8(pixel, k.rgb_order), k.op_rgb);

  GroupPlan plan;
  plan.chunk = _mm512_mask_mov_epi32(rgb_chunk, is_luma, luma_chunk);
  plan.chunk = _mm512_mask_mov_epi32(plan.chunk, is_diff, diff_chunk);
  plan.length = _mm512_mask_mov_epi32(k.four, is_luma, k.two);
  plan.length = _mm512_mask_mov_epi32(plan.length, is_diff, k.one);
  plan.position = _mm512_and_si512(weighted_sum(pixel, k.position_weights, k), k.last_position);
  return plan;
}

// The loop has a build for each vendor's cores, which differ in two steps
// (figures in bench/RESULTS.md).
//   - How a group reads what the colour index holds at its pixels' places,
//     which the group before wrote with a scatter, sixteen stores of four
//     bytes. On AMD's cores, all 64 entries are read into four registers
//     and two-register permutes pick from them: quicker than a gather
//     there. The whole registers cannot be fed from the scatter's small
//     stores and wait for them; Zen hides that. On Intel's, a gather of
//     sixteen, whose loads of four bytes are fed straight from those
//     stores; the permutes would also take the one port that 512-bit
//     shuffles have.
//   - Whether the pixels are fetched into the cache ahead of the loop. On
//     the Intel Xeon measured, the loop waited on memory for as long as it
//     worked: the same photograph encoded twice as fast once it was in the
//     cache, and fetching ahead brought that speed to the whole picture.
//     The processor's own prefetching does not see far enough ahead of a
//     loop that reads 48 bytes in some 40 cycles. AMD's build was measured
//     without it and is left so.
enum class Cores { amd, intel };

// The changed pixels (not repeating the one before) that the colour index
// holds when they come, and the index brought up to date after the group.
template <Cores kCores>
OMBRIX_AVX512_INLINE __mmask16 settle_index(__m512i pixel, __m512i position, __mmask16 changed,
                                            std::uint32_t* index, const Constants& k) {
  // Lane i: the lanes before it with the same position, as bits.
  const __m512i earlier = _mm512_conflict_epi32(position);
  const __mmask16 in_group = _mm512_test_epi32_mask(earlier, earlier);
  __m512i held;
  if constexpr (kCores == Cores::intel) {
    held = _mm512_i32gather_epi32(position, index, 4);
  } else {
    const __m512i held_low = _mm512_permutex2var_epi32(_mm512_load_si512(index), position,
                                                       _mm512_load_si512(index + 16));
    const __m512i held_high = _mm512_permutex2var_epi32(_mm512_load_si512(index + 32), position,
                                                        _mm512_load_si512(index + 48));
    held = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(position, k.thirty_two), held_low,
                                   held_high);
  }
  const __m512i latest = _mm512_sub_epi32(k.thirty_one, _mm512_lzcnt_epi32(earlier));
  held = _mm512_mask_permutexvar_epi32(held, in_group, latest, pixel);
  // A scatter writes overlapping lanes in order, so the latest stays. A
  // repeated pixel would store what its entry holds already, so only the
  // changed ones are written.
  _mm512_mask_i32scatter_epi32(index, changed, position, pixel, 4);
  return _mm512_mask_cmpeq_epi32_mask(changed, held, pixel);
}

// For each repeated pixel, the length of its run so far, itself included;
// `run` is the run open before the group.
OMBRIX_AVX512_INLINE __m512i run_lengths(__mmask16 changed, unsigned run, const Constants& k) {
  const __m512i changed_below = _mm512_and_si512(_mm512_set1_epi32(changed), k.lanes_below);
  // The last changed lane below i is 31 - leading zeros; none gives 32,
  // and the run goes back into the group before.
  const __m512i since = _mm512_add_epi32(_mm512_sub_epi32(k.lane_numbers, k.thirty_one),
                                         _mm512_lzcnt_epi32(changed_below));
  const __mmask16 whole_group = _mm512_testn_epi32_mask(changed_below, changed_below);
  return _mm512_mask_add_epi32(since, whole_group, since, lanes_of(run));
}

// Stores the first `length` bytes (0 to 4) of each lane's `chunk`, one
// after another, and moves the cursor past them.
OMBRIX_AVX512_INLINE void pack_chunks(__m512i chunk, __m512i length, std::uint8_t*& cursor,
                                      const Constants& k) {
  const __mmask64 keep = _mm512_movepi8_mask(_mm512_permutexvar_epi32(length, k.bytes_by_length));
  const __m512i packed = _mm512_maskz_compress_epi8(keep, chunk);
  // Compressed in a register, then stored with a byte mask, which stores
  // nothing beyond. A compressing store does both in one instruction and
  // measured 3-5% quicker on Zen 5 here, but it is reported to run as slow
  // microcode on Zen 4 (not measured here), and the register form is quick
  // on both.
  const auto count = static_cast<unsigned>(std::popcount(keep));
  _mm512_mask_storeu_epi8(cursor, _bzhi_u64(~0ull, count), packed);
  cursor += count;
}

// Settles a group of `count` pixels, not all repeats, and writes its
// chunks: changed pixels write an index chunk or their planned one;
// repeated pixels write nothing, except the full run chunk at 62 and the
// run's chunk at its last pixel.
template <Cores kCores>
OMBRIX_AVX512_INLINE void settle_group(__m512i pixel, __m512i previous, __mmask16 valid,
                                       __mmask16 same, unsigned count, std::uint32_t* index,
                                       unsigned& run, std::uint8_t*& cursor, const Constants& k) {
  const GroupPlan plan = plan_group(pixel, previous, k);
  const __mmask16 changed = valid & ~same;
  const __mmask16 hit = settle_index<kCores>(pixel, plan.position, changed, index, k);

  end_run_before_group(run, changed, cursor);

  const __m512i since = run_lengths(changed, run, k);
  const __mmask16 at_max = _mm512_mask_cmpeq_epi32_mask(same, since, k.max_run);
  const __mmask16 past_max = _mm512_mask_cmpgt_epu32_mask(same, since, k.max_run);
  const __m512i open = _mm512_mask_sub_epi32(since, past_max, since, k.max_run);
  const __m512i run_chunk = _mm512_add_epi32(open, k.run_op);
  const auto ends_run = static_cast<__mmask16>(same & (changed >> 1));

  __m512i chunk = _mm512_mask_mov_epi32(plan.chunk, hit, plan.position);  // kOpIndex is 0
  chunk = _mm512_mask_mov_epi32(chunk, same, run_chunk);
  __m512i length = _mm512_maskz_mov_epi32(changed, plan.length);
  length = _mm512_mask_mov_epi32(length, hit | at_max | ends_run, k.one);
  pack_chunks(chunk, length, cursor, k);
  run = run_after_group(run, same, count);
}

template <Cores kCores>
OMBRIX_AVX512_INLINE void encode_opaque(OpaqueState& state, const std::uint8_t* pixels,
                                        std::size_t count) {
  // A local index: the output stores cannot reach it, so its loads need
  // not wait for them.
  alignas(64) std::uint32_t index[64];
  std::memcpy(index, state.index, sizeof index);
  unsigned run = state.run;
  std::uint8_t* cursor = state.cursor;
  // Lane 15 holds the pixel before the group.
  __m512i before = _mm512_set1_epi32(static_cast<int>(state.previous));
  __m512i pixel = before;
  unsigned n = kGroup;
  const Constants k = make_constants();

  for (std::size_t done = 0; done < count; done += n) {
    n = count - done < kGroup ? static_cast<unsigned>(count - done) : kGroup;
    const auto valid = static_cast<__mmask16>(_bzhi_u32(0xffff, n));
    if constexpr (kCores == Cores::intel) {
      const std::size_t ahead = done * 3 + kFetchAhead;
      _mm_prefetch(reinterpret_cast<const char*>(pixels + (ahead < count * 3 ? ahead : 0)),
                   _MM_HINT_T0);
    }
    pixel = load_group(pixels + done * 3, (count - done) * 3, k);
    const __m512i previous = _mm512_alignr_epi32(pixel, before, 15);
    const __mmask16 same = _mm512_mask_cmpeq_epi32_mask(valid, pixel, previous);
    // Flat artwork is made of groups inside a run of one colour.
    if (same == valid) {
      run = extend_run_by_group(run, n, cursor);
    } else {
      settle_group<kCores>(pixel, previous, valid, same, n, index, run, cursor, k);
    }
    before = pixel;
  }

  const __m512i last = _mm512_permutexvar_epi32(lanes_of(n - 1), pixel);
  state.previous = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(last)));
  std::memcpy(state.index, index, sizeof index);
  state.run = run;
  state.cursor = cursor;
}

}  // namespace

OMBRIX_AVX512 void encode_opaque_avx512(OpaqueState& state, const std::uint8_t* pixels,
                                        std::size_t count) {
  encode_opaque<Cores::amd>(state, pixels, count);
}

OMBRIX_AVX512 void encode_opaque_avx512_intel(OpaqueState& state, const std::uint8_t* pixels,
                                               std::size_t count) {
  encode_opaque<Cores::intel>(state, pixels, count);
}

}  // namespace ombrix::qoi::detail
#endif
