// SPDX-License-Identifier: MIT
// The three-channel loop for x86 processors with AVX2 (and BMI2): the
// AVX-512 loop's shape, eight pixels at once, with a table or a short
// scalar step wherever AVX2 lacks the instruction.
//   - Planning works on bytes as there (byte_plan.h).
//   - The colour index is settled one pixel at a time, a load, a compare
//     and a store each: without conflict detection and scatter, that beats
//     emulating them, and it keeps the hits as a bit mask.
//   - Each repeated pixel's place in its run comes from a table by the
//     group's "changed" bits, where AVX-512 counts leading zeros.
//   - Chunks are packed four lanes at a time by a byte shuffle from a table
//     indexed by the four lengths (0, 1, 2 or 4), where AVX-512 compresses.
// Against the two-pass loop it replaced (same machine, one run):
// photographs 1.3-1.4x, flat artwork 1.4-1.9x, noise 1.1x.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qoi/byte_plan.h"
#include "qoi/loops.h"

#if defined(OMBRIX_X86_LOOPS)
#include <immintrin.h>

// Every function here is compiled for AVX2 alone and runs only once the
// processor has been asked.
#define OMBRIX_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#define OMBRIX_AVX2_INLINE OMBRIX_AVX2 OMBRIX_ALWAYS_INLINE

namespace ombrix::qoi::detail {
namespace {

constexpr unsigned kGroup = 8;  // pixels settled together: one register of words

struct GroupTables {
  // By the lengths of four lanes' chunks, two bits a lane (0, 1, 2, 4 as
  // 0..3): the byte shuffle that packs them, and their total.
  std::uint8_t pack[256][16];
  std::uint8_t packed_length[256];
  // By a group's "changed" bits, for each lane: its distance from the last
  // changed lane below it, or lane + 1 where there is none.
  std::uint8_t since_changed[256][kGroup];
};

constexpr GroupTables make_group_tables() {
  GroupTables tables{};
  constexpr unsigned kLengthOfCode[4] = {0, 1, 2, 4};
  for (unsigned row = 0; row < 256; ++row) {
    unsigned out = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = kLengthOfCode[row >> (2 * lane) & 3];
      for (unsigned byte = 0; byte < length; ++byte) {
        tables.pack[row][out++] = static_cast<std::uint8_t>(4 * lane + byte);
      }
    }
    tables.packed_length[row] = static_cast<std::uint8_t>(out);
    for (; out < 16; ++out) tables.pack[row][out] = 0x80;  // a zero byte

    for (unsigned lane = 0; lane < kGroup; ++lane) {
      unsigned since = lane + 1;
      for (unsigned below = 0; below < lane; ++below) {
        if (row >> below & 1) since = lane - below;
      }
      tables.since_changed[row][lane] = static_cast<std::uint8_t>(since);
    }
  }
  return tables;
}

alignas(64) constexpr GroupTables kTables = make_group_tables();

// The same constant in every 32-bit lane.
OMBRIX_AVX2_INLINE __m256i lanes_of(std::uint32_t value) {
  return _mm256_set1_epi32(static_cast<int>(value));
}

// A constant in every 32-bit lane, broadcast from memory (a load, or an
// operand of the instruction that takes it) through an address the
// compiler cannot see through: left to itself, GCC builds the constant in
// a general register and broadcasts that, a shuffle each time, and Intel's
// cores have one port for the shuffles of 256-bit work, the port this loop
// is short of.
template <std::uint32_t kValue>
OMBRIX_AVX2_INLINE __m256i constant() {
  static constexpr std::uint32_t value = kValue;
  const std::uint32_t* address = &value;
  asm("" : "+r"(address));
  return _mm256_set1_epi32(static_cast<int>(*address));
}

// All ones in the lanes whose bit is set in `bits`.
OMBRIX_AVX2_INLINE __m256i lanes_of_bits(unsigned bits) {
  const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_cmpeq_epi32(_mm256_and_si256(lanes_of(bits), bit), bit);
}

// Bit i set where lane i is all ones; from the lanes' top bits.
OMBRIX_AVX2_INLINE unsigned bits_of_lanes(__m256i mask) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// Eight three-byte pixels as words blue | green << 8 | red << 16 |
// 255 << 24, from `source` with `readable` bytes after it (fewer pixels at
// the end).
OMBRIX_AVX2_INLINE __m256i load_group(const std::uint8_t* source, std::size_t readable) {
  __m256i bytes;
  if (readable >= sizeof bytes) {
    std::memcpy(&bytes, source, sizeof bytes);
  } else {
    alignas(32) std::uint8_t last[32] = {};
    std::memcpy(last, source, readable < kGroup * 3 ? readable : kGroup * 3);
    std::memcpy(&bytes, last, sizeof bytes);
  }
  // Pixels 0-3 are bytes 0-11 and pixels 4-7 bytes 12-23; byte shuffles
  // stay within 16-byte halves, so the second twelve move up first.
  bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm256_or_si256(_mm256_shuffle_epi8(bytes, spread), constant<0xff00'0000u>());
}

// The same byte shuffle in each 32-bit lane (0x80 gives a zero byte).
template <std::uint32_t kOrder>
OMBRIX_AVX2_INLINE __m256i shuffle_in_lanes(__m256i words) {
  // vpshufb picks within 16-byte halves: add each word's offset there.
  const __m256i offsets = _mm256_setr_epi32(0, 0x0404'0404, 0x0808'0808, 0x0c0c'0c0c, 0,
                                            0x0404'0404, 0x0808'0808, 0x0c0c'0c0c);
  return _mm256_shuffle_epi8(words, _mm256_or_si256(constant<kOrder>(), offsets));
}

// Byte products summed per 32-bit lane: blue * w0 + green * w1 + red * w2 +
// alpha * w3, for unsigned bytes and small signed weights.
template <std::uint32_t kWeights>
OMBRIX_AVX2_INLINE __m256i weighted_sum(__m256i words) {
  const __m256i pairs = _mm256_maddubs_epi16(words, constant<kWeights>());
  return _mm256_madd_epi16(pairs, constant<byte_plan::kPairSum>());
}

// All ones in the lanes where `words` has none of `bits`.
template <std::uint32_t kBits>
OMBRIX_AVX2_INLINE __m256i lacks(__m256i words) {
  return _mm256_cmpeq_epi32(_mm256_and_si256(words, constant<kBits>()), _mm256_setzero_si256());
}

// What each pixel's chunk is if it misses the colour index and does not
// repeat the one before.
struct GroupPlan {
  __m256i chunk;     // the difference, luma or full-colour chunk, as a little-endian word
  __m256i length;    // its length: 1, 2 or 4
  __m256i position;  // the pixel's place in the colour index
};

// The plan worked out on bytes (see byte_plan.h): the same steps as the
// AVX-512 build's, in this instruction set's masks and widths.
OMBRIX_AVX2_INLINE GroupPlan plan_group(__m256i pixel, __m256i previous) {
  using namespace byte_plan;
  const __m256i step = _mm256_subs_epi8(_mm256_xor_si256(pixel, constant<kToSigned>()),
                                        _mm256_xor_si256(previous, constant<kToSigned>()));
  const __m256i diff = _mm256_add_epi8(step, constant<kDiffBias>());
  const __m256i is_diff = lacks<kDiffOutside>(diff);
  const __m256i diff_chunk = _mm256_or_si256(weighted_sum<kDiffWeights>(diff), constant<kOpDiff>());

  const __m256i luma = _mm256_add_epi8(
      _mm256_sub_epi8(step, shuffle_in_lanes<kGreenTwice>(step)), constant<kLumaBias>());
  const __m256i is_luma = lacks<kLumaOutside>(luma);
  const __m256i luma_fields = _mm256_madd_epi16(
      _mm256_maddubs_epi16(shuffle_in_lanes<kLumaOrder>(luma), constant<kLumaWeights>()),
      constant<kLumaWordWeights>());
  const __m256i luma_chunk = _mm256_or_si256(luma_fields, constant<kOpLuma>());

  const __m256i rgb_chunk = _mm256_or_si256(shuffle_in_lanes<kRgbOrder>(pixel), constant<kOpRgb>());

  GroupPlan plan;
  plan.chunk = _mm256_blendv_epi8(rgb_chunk, luma_chunk, is_luma);
  plan.chunk = _mm256_blendv_epi8(plan.chunk, diff_chunk, is_diff);
  plan.length = _mm256_blendv_epi8(constant<4>(), constant<2>(), is_luma);
  plan.length = _mm256_blendv_epi8(plan.length, constant<1>(), is_diff);
  plan.position = _mm256_and_si256(weighted_sum<kPositionWeights>(pixel), constant<63>());
  return plan;
}

// The first `count` pixels' index hits, as bits, and the index brought up
// to date. Every pixel is stored, as in the portable loop: a repeated one
// stores what its entry holds already.
OMBRIX_AVX2_INLINE unsigned settle_index(__m256i pixel, __m256i position, unsigned count,
                                         std::uint32_t* index) {
  alignas(32) std::uint32_t pixels[kGroup];
  alignas(32) std::uint32_t positions[kGroup];
  std::memcpy(pixels, &pixel, sizeof pixels);
  std::memcpy(positions, &position, sizeof positions);
  unsigned hits = 0;
  for (unsigned i = 0; i < count; ++i) {
    hits |= unsigned{index[positions[i]] == pixels[i]} << i;
    index[positions[i]] = pixels[i];
  }
  return hits;
}

// For each repeated pixel, the length of its run so far, itself included;
// `run` is the run open before the group.
OMBRIX_AVX2_INLINE __m256i run_lengths(unsigned changed, unsigned run) {
  const __m128i since_bytes = _mm_loadl_epi64(
      reinterpret_cast<const __m128i*>(kTables.since_changed[changed]));
  const __m256i since = _mm256_cvtepu8_epi32(since_bytes);
  // Lanes up to the first changed one go back into the group before.
  const auto first_changed = static_cast<unsigned>(std::countr_zero(changed | 1u << kGroup));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i whole_group = _mm256_cmpgt_epi32(lanes_of(first_changed + 1), lane);
  return _mm256_add_epi32(since, _mm256_and_si256(whole_group, lanes_of(run)));
}

// Stores the first `length` bytes (0 to 4) of each lane's `chunk`, one
// after another, and moves the cursor past them. Each half of a whole
// group may store all 16 bytes: its pixels' worst case is room for them,
// and the bytes past its chunks are overwritten by the next.
OMBRIX_AVX2_INLINE void pack_chunks(__m256i chunk, __m256i length, bool whole_group,
                                    std::uint8_t*& cursor) {
  // Lengths 0, 1, 2, 4 as codes 0..3, and the codes' two bits gathered
  // two to a lane for the table rows.
  const __m256i code = _mm256_sub_epi32(length, _mm256_srli_epi32(length, 2));
  const unsigned low = bits_of_lanes(_mm256_slli_epi32(code, 31));
  const unsigned high = bits_of_lanes(_mm256_slli_epi32(code, 30));
  const __m128i halves[2] = {_mm256_castsi256_si128(chunk), _mm256_extracti128_si256(chunk, 1)};
  for (unsigned half = 0; half < 2; ++half) {
    const unsigned row = _pdep_u32(low >> (4 * half) & 15, 0x55) |
                         _pdep_u32(high >> (4 * half) & 15, 0xaa);
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.pack[row]));
    const __m128i packed = _mm_shuffle_epi8(halves[half], order);
    if (whole_group) {
      std::memcpy(cursor, &packed, sizeof packed);
    } else {
      alignas(16) std::uint8_t bytes[16];
      std::memcpy(bytes, &packed, sizeof packed);
      std::memcpy(cursor, bytes, kTables.packed_length[row]);
    }
    cursor += kTables.packed_length[row];
  }
}

// Settles a group of `count` pixels, not all repeats, and writes its
// chunks: changed pixels write an index chunk or their planned one;
// repeated pixels write nothing, except the full run chunk at 62 and the
// run's chunk at its last pixel.
OMBRIX_AVX2_INLINE void settle_group(__m256i pixel, __m256i previous, unsigned valid,
                                     unsigned same, unsigned count, std::uint32_t* index,
                                     unsigned& run, std::uint8_t*& cursor) {
  const GroupPlan plan = plan_group(pixel, previous);
  const unsigned changed = valid & ~same;
  const unsigned hits = settle_index(pixel, plan.position, count, index) & changed;

  end_run_before_group(run, changed, cursor);

  const __m256i max_run = constant<kMaxRun>();
  const __m256i since = run_lengths(changed, run);
  const __m256i same_lanes = lanes_of_bits(same);
  const __m256i at_max = _mm256_and_si256(same_lanes, _mm256_cmpeq_epi32(since, max_run));
  const __m256i past_max = _mm256_cmpgt_epi32(since, max_run);
  const __m256i open = _mm256_sub_epi32(since, _mm256_and_si256(past_max, max_run));
  const __m256i run_chunk = _mm256_add_epi32(open, constant<kOpRun - 1>());
  const unsigned ends_run = same & (changed >> 1);

  const __m256i hit = lanes_of_bits(hits);
  __m256i chunk = _mm256_blendv_epi8(plan.chunk, plan.position, hit);  // kOpIndex is 0
  chunk = _mm256_blendv_epi8(chunk, run_chunk, same_lanes);
  __m256i length = _mm256_and_si256(plan.length, lanes_of_bits(changed));
  const __m256i one_byte = _mm256_or_si256(lanes_of_bits(hits | ends_run), at_max);
  length = _mm256_blendv_epi8(length, constant<1>(), one_byte);
  pack_chunks(chunk, length, count == kGroup, cursor);
  run = run_after_group(run, same, count);
}

}  // namespace

OMBRIX_AVX2 void encode_opaque_avx2(OpaqueState& state, const std::uint8_t* pixels,
                                    std::size_t count) {
  // A local index: the output stores cannot reach it, so its loads need
  // not wait for them.
  std::uint32_t index[64];
  std::memcpy(index, state.index, sizeof index);
  unsigned run = state.run;
  std::uint8_t* cursor = state.cursor;
  // Lane 7 holds the pixel before the group.
  __m256i before = lanes_of(state.previous);
  __m256i pixel = before;
  unsigned n = kGroup;

  for (std::size_t done = 0; done < count; done += n) {
    n = count - done < kGroup ? static_cast<unsigned>(count - done) : kGroup;
    const unsigned valid = (1u << n) - 1;
    pixel = load_group(pixels + done * 3, (count - done) * 3);
    const __m256i previous = _mm256_blend_epi32(
        _mm256_permutevar8x32_epi32(pixel, _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6)),
        _mm256_permutevar8x32_epi32(before, constant<7>()), 1);
    const unsigned same = bits_of_lanes(_mm256_cmpeq_epi32(pixel, previous)) & valid;
    // Flat artwork is made of groups inside a run of one colour.
    if (same == valid) {
      run = extend_run_by_group(run, n, cursor);
    } else {
      settle_group(pixel, previous, valid, same, n, index, run, cursor);
    }
    before = pixel;
  }

  alignas(32) std::uint32_t last[kGroup];
  std::memcpy(last, &pixel, sizeof last);
  state.previous = last[n - 1];
  std::memcpy(state.index, index, sizeof index);
  state.run = run;
  state.cursor = cursor;
}

}  // namespace ombrix::qoi::detail
#endif
