// SPDX-License-Identifier: MIT
// The three-channel loop for x86 processors with AVX2 (and BMI2): the
// AVX-512 loop's shape, eight pixels at once, with a table or a short
// scalar step wherever AVX2 lacks the instruction. It is the loop most PCs
// run (Intel's client cores have no AVX-512), and it is bound by the
// number of instructions it issues, so every step is counted:
//   - Planning works on bytes as there (byte_plan.h). Constants are made
//     once a call and kept in registers or read as memory operands.
//   - Pixels are read as two overlapping 16-byte halves, so that the bytes
//     reach their words with one in-lane shuffle.
//   - The colour index is settled one pixel at a time, a load and a store
//     each: what each pixel's entry held is put together in a register,
//     and the hits are one vector compare. Without conflict detection and
//     scatter, that beats emulating them. Repeated pixels use a private
//     slot, so that their loads do not wait on the stores just before them.
//   - Three builds, one for each vendor's cores and one for AMD's Zen 3
//     (see Cores below), which take the lanes out of the registers
//     differently and store a group's chunks at different times; Zen 3's
//     also takes two groups a turn.
//   - Lane masks stay vectors. Each repeated pixel's place in its run comes
//     from a table by the group's "changed" bits, where AVX-512 counts
//     leading zeros; the same entry's sign says whether the run ends there.
//   - Chunk lengths are coded in two bytes' top bits, so that one byte mask
//     and one bit extract give the rows of the packing table for both
//     halves, and one byte shuffle packs all eight chunks.
//   - Flat areas: after a group that repeats one colour throughout, the
//     pixels ahead are compared 32 at a time with that colour's bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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
// Flat areas are scanned this many pixels at a time: three registers of bytes.
constexpr unsigned kScan = 32;
// The index's entries, and a private one where repeated pixels are settled.
constexpr unsigned kIndexEntries = 64;
constexpr unsigned kRepeatSlot = 64;

struct GroupTables {
  // By the length codes of four lanes' chunks, two bits a lane (lengths 0,
  // 1, 2, 4 as 0..3): the byte shuffle that packs them, and their total.
  std::uint8_t pack[256][16];
  std::uint8_t packed_length[256];
  // By a group's "changed" bits, for each lane: its distance from the last
  // changed lane below it, or lane + 1 where there is none; negative where
  // the lane above it is changed (a run that a repeated pixel here ends).
  std::int8_t since_changed[256][kGroup];
  // Eight all-ones words then eight zero words: the first n lanes' mask
  // starts at word 8 - n.
  std::int32_t first_lanes[2 * kGroup];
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
      int since = static_cast<int>(lane) + 1;
      for (unsigned below = 0; below < lane; ++below) {
        if (row >> below & 1) since = static_cast<int>(lane - below);
      }
      const bool next_changed = lane + 1 < kGroup && (row >> (lane + 1) & 1) != 0;
      tables.since_changed[row][lane] = static_cast<std::int8_t>(next_changed ? -since : since);
    }
  }
  for (unsigned lane = 0; lane < kGroup; ++lane) tables.first_lanes[lane] = -1;
  return tables;
}

alignas(64) constexpr GroupTables kTables = make_group_tables();

// The same value in every 32-bit lane.
OMBRIX_AVX2_INLINE __m256i lanes_of(std::uint32_t value) {
  return _mm256_set1_epi32(static_cast<int>(value));
}

// A value the compiler can no longer see through, so that it keeps a
// constant in a register (or reads it as a memory operand) instead of
// building it again wherever it is used: GCC builds each in a general
// register and broadcasts that, a shuffle every time, and Intel's cores
// have one port for the shuffles of 256-bit work, the port this loop is
// short of.
OMBRIX_AVX2_INLINE __m256i kept(__m256i value) {
  asm("" : "+x"(value));
  return value;
}

// The same byte shuffle in each 32-bit lane (0x80 gives a zero byte):
// vpshufb picks within 16-byte halves, so each word's offset there is added.
OMBRIX_AVX2_INLINE __m256i in_every_lane(std::uint32_t order) {
  const __m256i offsets = _mm256_setr_epi32(0, 0x0404'0404, 0x0808'0808, 0x0c0c'0c0c, 0,
                                            0x0404'0404, 0x0808'0808, 0x0c0c'0c0c);
  return _mm256_or_si256(lanes_of(order), offsets);
}

// The loop's constants, made once a call.
struct Constants {
  __m256i to_signed, diff_bias, diff_outside, diff_weights;
  __m256i green_twice, luma_bias, luma_outside, luma_order, luma_weights, luma_word_weights;
  __m256i rgb_order, op_rgb, position_weights, pair_sum, last_position;
  __m256i spread, opaque, lane_plus_one, max_run, run_op, repeat_slot, low_byte;
  // The byte patterns of a colour repeated, from 32-byte steps 0, 1 and 2
  // into a stretch of pixels (32 bytes is 2 past a whole number of pixels).
  __m256i pattern[3];
};

// The loop has a build for each vendor's cores, which differ in two steps,
// and one for Zen 3 (figures in bench/RESULTS.md); all run on any
// processor with AVX2.
//   - How the lanes of a group leave the vector registers for the index
//     settle. Intel's build stores them and reads them back as words: that
//     takes no shuffle, and Intel's cores have one port for the shuffles of
//     256-bit work. On AMD's, a word read back from a vector store is
//     forwarded slowly; extracts are quicker there.
//   - When a group's chunks are stored. On the AMD core measured (Zen 5),
//     the index loads of a group waited for the store of the chunks just
//     before them, whose address and bytes come at the end of the group
//     before: one group's work could not overlap the next's. AMD's build
//     keeps each group's packed chunks in a register and stores them after
//     the next group has read the index (PendingChunks). Intel's build was
//     measured with the chunks stored at once and is left so.
//   - Zen 3's build is AMD's but for how the index settle takes its lanes
//     out: two at a time (settle_index_in_pairs), which was measured faster
//     there; and for its loop, which takes two whole groups a turn, the
//     second loaded before the first is settled (three or four a turn were
//     slower there). AMD's build was left as it was measured on Zen 5.
enum class Cores { amd, zen3, intel };

// Whether a build holds each group's chunks back (PendingChunks).
constexpr bool holds_chunks(Cores cores) { return cores != Cores::intel; }

OMBRIX_AVX2_INLINE Constants make_constants() {
  using namespace byte_plan;
  Constants k;
  k.to_signed = kept(lanes_of(kToSigned));
  k.diff_bias = kept(lanes_of(kDiffBiasTagged));
  k.diff_outside = kept(lanes_of(kDiffOutside));
  k.diff_weights = kept(lanes_of(kDiffWeightsTagged));
  k.green_twice = kept(in_every_lane(kGreenTwice));
  k.luma_bias = kept(lanes_of(kLumaBiasTagged));
  k.luma_outside = kept(lanes_of(kLumaOutside));
  k.luma_order = kept(in_every_lane(kLumaOrderTagged));
  k.luma_weights = kept(lanes_of(kLumaWeightsTagged));
  k.luma_word_weights = kept(lanes_of(kLumaWordWeights));
  k.rgb_order = kept(in_every_lane(kRgbOrder));
  k.op_rgb = kept(lanes_of(kOpRgb));
  k.position_weights = kept(lanes_of(kPositionWeights));
  k.pair_sum = kept(lanes_of(kPairSum));
  k.last_position = kept(lanes_of(63));
  // Half 0 holds bytes 0-15 of the group, half 1 bytes 12-27: pixels 0-3
  // and 4-7 each start at byte 0 of their half.
  k.spread = kept(_mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                   -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  k.opaque = kept(lanes_of(0xff00'0000u));
  k.lane_plus_one = kept(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8));
  k.max_run = kept(lanes_of(kMaxRun));
  k.run_op = kept(lanes_of(kOpRun - 1));
  k.repeat_slot = kept(lanes_of(kRepeatSlot));
  k.low_byte = kept(lanes_of(0xff));
  // Byte j of a stretch that starts on a pixel is channel j % 3; each half
  // of a register picks from its own copy of the pixel's word.
  for (unsigned step = 0; step < 3; ++step) {
    alignas(32) std::int8_t order[32];
    for (unsigned byte = 0; byte < 32; ++byte) {
      order[byte] = static_cast<std::int8_t>((32 * step + byte) % 3);
    }
    __m256i loaded;
    std::memcpy(&loaded, order, sizeof loaded);
    k.pattern[step] = kept(loaded);
  }
  return k;
}

// Eight three-byte pixels as words blue | green << 8 | red << 16 |
// 255 << 24, from `source` with `readable` bytes after it (fewer pixels at
// the end, the bytes past them read as zero).
OMBRIX_AVX2_INLINE __m256i load_group(const std::uint8_t* source, std::size_t readable,
                                      const Constants& k) {
  __m256i halves;
  if (readable >= 28) {
    halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(source + 12),
                                 reinterpret_cast<const __m128i*>(source));
  } else {
    alignas(16) std::uint8_t last[32] = {};
    std::memcpy(last, source, readable < kGroup * 3 ? readable : kGroup * 3);
    halves = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(last + 12),
                                 reinterpret_cast<const __m128i*>(last));
  }
  return _mm256_or_si256(_mm256_shuffle_epi8(halves, k.spread), k.opaque);
}

// Byte products summed per 32-bit lane: blue * w0 + green * w1 + red * w2 +
// alpha * w3, for unsigned bytes and small signed weights.
OMBRIX_AVX2_INLINE __m256i weighted_sum(__m256i words, __m256i weights, const Constants& k) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(words, weights), k.pair_sum);
}

// `value` in every lane, broadcast from memory, which takes a load and no
// shuffle; from a general register it takes two shuffles.
OMBRIX_AVX2_INLINE __m256i broadcast_through_memory(std::uint32_t value) {
  float in_memory;
  std::memcpy(&in_memory, &value, sizeof in_memory);
  asm("" : "+m"(in_memory));
  return _mm256_castps_si256(_mm256_broadcast_ss(&in_memory));
}

// All ones in the lanes where `words` has none of `bits`.
OMBRIX_AVX2_INLINE __m256i lacks(__m256i words, __m256i bits) {
  return _mm256_cmpeq_epi32(_mm256_and_si256(words, bits), _mm256_setzero_si256());
}

// What each pixel's chunk is if it misses the colour index and does not
// repeat the one before.
struct GroupPlan {
  __m256i chunk;     // the difference, luma or full-colour chunk, as a little-endian word
  // Its length, coded for pack_chunks (see there): 0 for four bytes,
  // 0xff in the low byte for two, all but the low byte set for one.
  __m256i length_code;
  __m256i position;  // the pixel's place in the colour index
};

// The plan worked out on bytes (see byte_plan.h): the same steps as the
// AVX-512 build's, in this instruction set's masks and widths. `step` is
// the pixels' signed byte steps from the ones before.
OMBRIX_AVX2_INLINE GroupPlan plan_group(__m256i pixel, __m256i step, const Constants& k) {
  const __m256i diff = _mm256_add_epi8(step, k.diff_bias);
  const __m256i is_diff = lacks(diff, k.diff_outside);
  const __m256i diff_chunk = weighted_sum(diff, k.diff_weights, k);

  const __m256i luma = _mm256_add_epi8(
      _mm256_sub_epi8(step, _mm256_shuffle_epi8(step, k.green_twice)), k.luma_bias);
  const __m256i is_luma = lacks(luma, k.luma_outside);
  const __m256i luma_chunk = _mm256_madd_epi16(
      _mm256_maddubs_epi16(_mm256_shuffle_epi8(luma, k.luma_order), k.luma_weights),
      k.luma_word_weights);

  const __m256i rgb_chunk = _mm256_or_si256(_mm256_shuffle_epi8(pixel, k.rgb_order), k.op_rgb);

  GroupPlan plan;
  plan.chunk = _mm256_blendv_epi8(rgb_chunk, luma_chunk, is_luma);
  plan.chunk = _mm256_blendv_epi8(plan.chunk, diff_chunk, is_diff);
  // Every difference chunk also fits the luma ranges, so the code is
  // (is_luma & 0xff) ^ is_diff: no blend, which takes two or three
  // operations on Intel's cores.
  plan.length_code = _mm256_xor_si256(_mm256_and_si256(is_luma, k.low_byte), is_diff);
  plan.position = _mm256_and_si256(weighted_sum(pixel, k.position_weights, k), k.last_position);
  return plan;
}

// The eight lanes of `lanes` as words, each taken out with an extract.
OMBRIX_AVX2_INLINE void lanes_to_words(__m256i lanes, std::uint32_t (&words)[kGroup]) {
  const __m128i low = _mm256_castsi256_si128(lanes);
  const __m128i high = _mm256_extracti128_si256(lanes, 1);
  words[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
  words[1] = static_cast<std::uint32_t>(_mm_extract_epi32(low, 1));
  words[2] = static_cast<std::uint32_t>(_mm_extract_epi32(low, 2));
  words[3] = static_cast<std::uint32_t>(_mm_extract_epi32(low, 3));
  words[4] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(high));
  words[5] = static_cast<std::uint32_t>(_mm_extract_epi32(high, 1));
  words[6] = static_cast<std::uint32_t>(_mm_extract_epi32(high, 2));
  words[7] = static_cast<std::uint32_t>(_mm_extract_epi32(high, 3));
}

// The four 64-bit halves of `lanes`, each two lanes, lowest first.
OMBRIX_AVX2_INLINE void lanes_to_pairs(__m256i lanes, std::uint64_t (&pairs)[kGroup / 2]) {
  const __m128i low = _mm256_castsi256_si128(lanes);
  const __m128i high = _mm256_extracti128_si256(lanes, 1);
  pairs[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(low));
  pairs[1] = static_cast<std::uint64_t>(_mm_extract_epi64(low, 1));
  pairs[2] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high));
  pairs[3] = static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
}

// The eight entries of a group (0 to 64) as 16-bit numbers, lanes 0-3 in
// the first word and 4-7 in the second, lowest first: two moves out of the
// vector registers where one a lane takes eight.
OMBRIX_AVX2_INLINE void entries_as_quads(__m256i entries, std::uint64_t (&quads)[2]) {
  const __m256i words = _mm256_packus_epi32(entries, _mm256_setzero_si256());
  quads[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(words)));
  quads[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(words, 1)));
}

// settle_index for a whole group in Zen 3's build: the pixels leave the
// vector registers two to a move and the entries four, and what each entry
// held is read straight into a vector register, where AMD's build moves
// every lane out on its own and puts the held words together from general
// registers: llvm-mca's model of Zen 3 puts this loop on the pipes that
// make those moves, and this was measured faster there (bench/RESULTS.md).
OMBRIX_AVX2_INLINE __m256i settle_index_in_pairs(__m256i pixel, __m256i position,
                                                 __m256i repeated, std::uint32_t* index,
                                                 const Constants& k) {
  std::uint64_t pixels[kGroup / 2];
  lanes_to_pairs(pixel, pixels);
  std::uint64_t entries[2];
  entries_as_quads(_mm256_max_epu32(position, _mm256_and_si256(repeated, k.repeat_slot)), entries);
  __m128i held[kGroup];
#pragma GCC unroll 4
  for (unsigned pair = 0; pair < kGroup / 2; ++pair) {
    const std::uint64_t two_entries = entries[pair / 2] >> (32 * (pair % 2));
    const auto first = static_cast<std::uint32_t>(two_entries & 0xffff);
    const auto second = static_cast<std::uint32_t>(two_entries >> 16 & 0xffff);
    held[2 * pair] = _mm_cvtsi32_si128(static_cast<int>(index[first]));
    index[first] = static_cast<std::uint32_t>(pixels[pair]);
    held[2 * pair + 1] = _mm_cvtsi32_si128(static_cast<int>(index[second]));
    index[second] = static_cast<std::uint32_t>(pixels[pair] >> 32);
  }
  const __m128i low = _mm_unpacklo_epi64(_mm_unpacklo_epi32(held[0], held[1]),
                                         _mm_unpacklo_epi32(held[2], held[3]));
  const __m128i high = _mm_unpacklo_epi64(_mm_unpacklo_epi32(held[4], held[5]),
                                          _mm_unpacklo_epi32(held[6], held[7]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// What the colour index held at each of the first `count` pixels' entries
// when the pixel came (zero past them), and the index brought up to date.
// Repeated pixels (`repeated` lanes) would store what their entry holds
// already; they use the private slot instead, so that the next pixel's
// load need not wait on a store to the same entry.
template <Cores kCores, bool kWholeGroup>
OMBRIX_AVX2_INLINE __m256i settle_index(__m256i pixel, __m256i position, __m256i repeated,
                                        unsigned count, std::uint32_t* index,
                                        const Constants& k) {
  alignas(32) std::uint32_t pixels[kGroup];
  alignas(32) std::uint32_t entries[kGroup];
  if constexpr (kCores == Cores::intel) {
    // The lanes go out through memory, as written: left to itself, GCC
    // takes them out with extracts, two operations each on Intel's cores,
    // on the one port for shuffles, where a store and plain loads take none.
    _mm256_store_si256(reinterpret_cast<__m256i*>(pixels), pixel);
    _mm256_store_si256(reinterpret_cast<__m256i*>(entries),
                       _mm256_max_epu32(position, _mm256_and_si256(repeated, k.repeat_slot)));
    asm("" : "+m"(pixels), "+m"(entries));
  } else {
    // Extracts: AMD's cores forward a vector store to word loads slowly.
    lanes_to_words(pixel, pixels);
    lanes_to_words(_mm256_max_epu32(position, _mm256_and_si256(repeated, k.repeat_slot)),
                   entries);
  }
  // What comes back is put together from registers: a wide load of what
  // eight narrow stores have just written waits for them to reach the
  // cache (the processor cannot forward it), which measured 1.25-1.4x
  // slower.
  if constexpr (kCores == Cores::zen3 && kWholeGroup) {
    return settle_index_in_pairs(pixel, position, repeated, index, k);
  }
  std::uint32_t held[kGroup] = {};
  if constexpr (kWholeGroup) {
#pragma GCC unroll 8
    for (unsigned i = 0; i < kGroup; ++i) {
      held[i] = index[entries[i]];
      index[entries[i]] = pixels[i];
    }
  } else {
    for (unsigned i = 0; i < count; ++i) {
      held[i] = index[entries[i]];
      index[entries[i]] = pixels[i];
    }
  }
  return _mm256_setr_epi32(static_cast<int>(held[0]), static_cast<int>(held[1]),
                           static_cast<int>(held[2]), static_cast<int>(held[3]),
                           static_cast<int>(held[4]), static_cast<int>(held[5]),
                           static_cast<int>(held[6]), static_cast<int>(held[7]));
}

// How a group's chunks are packed: each lane's length as two bits,
// inverted, in the top bits of its bytes 0 and 1 of `inverted_code`
// (lengths 0, 1, 2, 4 as 0..3: all ones for none, 0 for four bytes) give
// a row of the packing table for each half, low half's in the low byte.
OMBRIX_AVX2_INLINE unsigned pack_rows(__m256i inverted_code) {
  return _pext_u32(~static_cast<unsigned>(_mm256_movemask_epi8(inverted_code)), 0x3333'3333);
}

// The byte shuffle that packs both halves' chunks by their rows.
OMBRIX_AVX2_INLINE __m256i pack_order(unsigned low_row, unsigned high_row) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(kTables.pack[high_row]),
                             reinterpret_cast<const __m128i*>(kTables.pack[low_row]));
}

// Stores a whole group's packed chunks at `out`, both halves whole: its
// pixels' worst case is room for them, and the bytes past its chunks are
// overwritten by the next.
OMBRIX_AVX2_INLINE void store_whole(__m256i packed, unsigned low_length, std::uint8_t* out) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  // The high half straight from the register to memory: a store with no
  // shuffle, where GCC would take it out into a register first, a shuffle
  // on the port this loop is short of on Intel's cores.
  asm("vextracti128 $1, %1, %0"
      : "=m"(*reinterpret_cast<__m128i_u*>(out + low_length))
      : "x"(packed));
}

// Stores the first 0 to 4 bytes of each lane's `chunk`, one after another,
// and moves the cursor past them (`inverted_code`: see pack_rows).
template <bool kWholeGroup>
OMBRIX_AVX2_INLINE void pack_chunks(__m256i chunk, __m256i inverted_code,
                                    std::uint8_t*& cursor) {
  const unsigned rows = pack_rows(inverted_code);
  const unsigned low_row = rows & 0xff, high_row = rows >> 8;
  const __m256i packed = _mm256_shuffle_epi8(chunk, pack_order(low_row, high_row));
  const unsigned low_length = kTables.packed_length[low_row];
  const unsigned high_length = kTables.packed_length[high_row];
  if constexpr (kWholeGroup) {
    store_whole(packed, low_length, cursor);
  } else {
    alignas(32) std::uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), packed);
    std::memcpy(cursor, bytes, low_length);
    std::memcpy(cursor + low_length, bytes + 16, high_length);
  }
  cursor += low_length + high_length;
}

// AMD's build: a whole group's packed chunks, held back until the next
// group has settled the index (see Cores). Nothing else is written to the
// output while they wait: store() comes first.
class PendingChunks {
 public:
  PendingChunks() = default;
  PendingChunks(const PendingChunks&) = delete;
  PendingChunks& operator=(const PendingChunks&) = delete;

  // Packs a whole group's chunks (as pack_chunks) to be stored at the
  // cursor, and moves it past them.
  OMBRIX_AVX2_INLINE void hold(__m256i chunk, __m256i inverted_code, std::uint8_t*& cursor) {
    const unsigned rows = pack_rows(inverted_code);
    const unsigned low_row = rows & 0xff, high_row = rows >> 8;
    bytes_ = _mm256_shuffle_epi8(chunk, pack_order(low_row, high_row));
    low_length_ = kTables.packed_length[low_row];
    at_ = cursor;
    cursor += low_length_ + kTables.packed_length[high_row];
  }
  OMBRIX_AVX2_INLINE void store() { store_whole(bytes_, low_length_, at_); }
  // Stores them, and holds none.
  OMBRIX_AVX2_INLINE void store_now() {
    store();
    at_ = spare_;
    low_length_ = 0;
  }

 private:
  // None held: a store into these 32 bytes of its own.
  alignas(32) std::uint8_t spare_[32];
  std::uint8_t* at_ = spare_;
  __m256i bytes_ = {};
  unsigned low_length_ = 0;
};

// Settles a group of `count` pixels, not all repeats, and writes its
// chunks: changed pixels write an index chunk or their planned one;
// repeated pixels write nothing, except the full run chunk at 62 and the
// run's chunk at its last pixel. `same_lanes` are the repeated pixels
// (within the first `count`), `same` the same as bits.
// AMD's build stores the chunks of the group before, held back in
// `pending`, once the index is settled; and holds back this group's if it
// is whole.
template <Cores kCores, bool kWholeGroup, typename Pending>
OMBRIX_AVX2_INLINE void settle_group(__m256i pixel, __m256i step, __m256i same_lanes,
                                     unsigned same, unsigned count, std::uint32_t* index,
                                     unsigned& run, std::uint8_t*& cursor, const Constants& k,
                                     Pending& pending) {
  const GroupPlan plan = plan_group(pixel, step, k);
  const __m256i held =
      settle_index<kCores, kWholeGroup>(pixel, plan.position, same_lanes, count, index, k);
  const unsigned valid = (1u << count) - 1;
  const unsigned changed = valid & ~same;
  __m256i hit = _mm256_andnot_si256(same_lanes, _mm256_cmpeq_epi32(held, pixel));
  // Lanes that write no chunk of their own: repeats, hits, and in a short
  // group the lanes past its pixels.
  __m256i unplanned = _mm256_or_si256(same_lanes, hit);
  if constexpr (!kWholeGroup) {
    const __m256i valid_lanes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTables.first_lanes + kGroup - count));
    hit = _mm256_and_si256(hit, valid_lanes);
    unplanned = _mm256_or_si256(unplanned, _mm256_xor_si256(valid_lanes, _mm256_set1_epi32(-1)));
  }

  if constexpr (holds_chunks(kCores)) {
    if constexpr (kWholeGroup) {
      pending.store();
    } else {
      pending.store_now();
    }
  }
  end_run_before_group(run, changed, cursor);

  // Each repeated pixel's run so far, itself included: lanes below the
  // first changed one continue the run open before the group.
  const __m256i since_coded = _mm256_cvtepi8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.since_changed[changed])));
  const __m256i next_changed = _mm256_srai_epi32(since_coded, 31);
  __m256i since = _mm256_abs_epi32(since_coded);
  const __m256i whole_group = _mm256_cmpeq_epi32(since, k.lane_plus_one);
  since = _mm256_add_epi32(since, _mm256_and_si256(whole_group, broadcast_through_memory(run)));
  const __m256i at_max = _mm256_and_si256(same_lanes, _mm256_cmpeq_epi32(since, k.max_run));
  const __m256i past_max = _mm256_cmpgt_epi32(since, k.max_run);
  const __m256i open = _mm256_sub_epi32(since, _mm256_and_si256(past_max, k.max_run));
  const __m256i run_chunk = _mm256_add_epi32(open, k.run_op);
  const __m256i ends_run = _mm256_and_si256(same_lanes, next_changed);

  __m256i chunk = _mm256_blendv_epi8(plan.chunk, plan.position, hit);  // kOpIndex is 0
  chunk = _mm256_blendv_epi8(chunk, run_chunk, same_lanes);
  // Length codes, inverted as the plan has them: the plan's for changed
  // pixels that miss the index, one byte for index hits and the run
  // chunks, none for the rest.
  const __m256i one_byte = _mm256_or_si256(_mm256_or_si256(hit, ends_run), at_max);
  const __m256i code = _mm256_xor_si256(_mm256_or_si256(unplanned, plan.length_code),
                                        _mm256_and_si256(one_byte, k.low_byte));
  if constexpr (holds_chunks(kCores) && kWholeGroup) {
    pending.hold(chunk, code, cursor);
  } else {
    pack_chunks<kWholeGroup>(chunk, code, cursor);
  }
  run = run_after_group(run, same, count);
}

// Adds the pixels from `source` on that repeat `colour` (the byte
// patterns from make_constants) to the run, `kScan` at a time while
// `readable` bytes last; returns how many there were.
OMBRIX_AVX2_INLINE std::size_t extend_run_over_flat(const std::uint8_t* source,
                                                    std::size_t readable,
                                                    const __m256i (&colour)[3], unsigned& run,
                                                    std::uint8_t*& cursor) {
  std::size_t scanned = 0;
  for (; scanned * 3 + kScan * 3 <= readable; scanned += kScan) {
    const std::uint8_t* at = source + scanned * 3;
    __m256i equal[3];
    for (unsigned part = 0; part < 3; ++part) {
      equal[part] = _mm256_cmpeq_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * part)), colour[part]);
    }
    const __m256i all = _mm256_and_si256(_mm256_and_si256(equal[0], equal[1]), equal[2]);
    if (_mm256_movemask_epi8(all) != -1) {
      // The pixels before the first byte that differs repeat the colour.
      unsigned first = 0;
      for (unsigned part = 0; part < 3; ++part) {
        const auto matches = static_cast<unsigned>(_mm256_movemask_epi8(equal[part]));
        first += static_cast<unsigned>(std::countr_one(matches));
        if (matches != ~0u) break;
      }
      run = extend_run_by_group(run, first / 3, cursor);
      return scanned + first / 3;
    }
    run = extend_run_by_group(run, kScan, cursor);
  }
  return scanned;
}

// After a whole group that repeats `colour` throughout (whose pixels are
// all of it), at `source`: the run lengthened by it and by the pixels
// after it that repeat it too, `readable` bytes on from it; returns how
// many of those there were.
template <Cores kCores, typename Pending>
OMBRIX_AVX2_INLINE std::size_t extend_run_over_group(__m256i colour, const std::uint8_t* source,
                                                      std::size_t readable, unsigned& run,
                                                      std::uint8_t*& cursor, const Constants& k,
                                                      Pending& pending) {
  if constexpr (holds_chunks(kCores)) pending.store_now();
  run = extend_run_by_group(run, kGroup, cursor);
  const __m256i bytes[3] = {_mm256_shuffle_epi8(colour, k.pattern[0]),
                            _mm256_shuffle_epi8(colour, k.pattern[1]),
                            _mm256_shuffle_epi8(colour, k.pattern[2])};
  return extend_run_over_flat(source + kGroup * 3, readable - kGroup * 3, bytes, run, cursor);
}

// A whole group's pixels as they arrive: as words, moved to signed bytes,
// their steps from the pixels before, and which repeat the one before
// (lanes and bits). `before` holds the pixel before the group in lane 7.
struct Arrival {
  __m256i pixel, signed_pixel, step, same_lanes;
  unsigned same;
};

OMBRIX_AVX2_INLINE Arrival arrive(const std::uint8_t* source, std::size_t readable,
                                  __m256i before, const Constants& k) {
  Arrival group;
  group.pixel = load_group(source, readable, k);
  group.signed_pixel = _mm256_xor_si256(group.pixel, k.to_signed);
  // Lane 7 of the group before, then lanes 0-6 of this one.
  const __m256i previous = _mm256_alignr_epi8(
      group.signed_pixel, _mm256_permute2x128_si256(before, group.signed_pixel, 0x21), 12);
  group.step = _mm256_subs_epi8(group.signed_pixel, previous);
  group.same_lanes = _mm256_cmpeq_epi32(group.signed_pixel, previous);
  group.same =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(group.same_lanes)));
  return group;
}

// A whole group's `same` bits where every pixel repeats the one before.
constexpr unsigned kAllSame = (1u << kGroup) - 1;

// settle_group for a whole group that has arrived, not all repeats.
template <Cores kCores, typename Pending>
OMBRIX_AVX2_INLINE void settle_arrival(const Arrival& group, std::uint32_t* index, unsigned& run,
                                       std::uint8_t*& cursor, const Constants& k,
                                       Pending& pending) {
  settle_group<kCores, true>(group.pixel, group.step, group.same_lanes, group.same, kGroup, index,
                             run, cursor, k, pending);
}

// Zen 3's loop over the whole groups of `count` pixels while two are left,
// two groups a turn (see Cores): the second is loaded and compared with the
// first before the first is settled. Returns how many pixels it encoded;
// `before` and `pixel` are left as the loop below leaves them.
template <Cores kCores, typename Pending>
OMBRIX_AVX2_INLINE std::size_t encode_two_groups_a_turn(const std::uint8_t* pixels,
                                                        std::size_t count, __m256i& before,
                                                        __m256i& pixel, std::uint32_t* index,
                                                        unsigned& run, std::uint8_t*& cursor,
                                                        const Constants& k, Pending& pending) {
  std::size_t done = 0;
  while (count - done >= 2 * kGroup) {
    const std::uint8_t* source = pixels + done * 3;
    const std::size_t readable = (count - done) * 3;
    const Arrival first = arrive(source, readable, before, k);
    if (first.same != kAllSame) {
      const Arrival second =
          arrive(source + kGroup * 3, readable - kGroup * 3, first.signed_pixel, k);
      settle_arrival<kCores>(first, index, run, cursor, k, pending);
      before = second.signed_pixel;
      pixel = second.pixel;
      done += 2 * kGroup;
      if (second.same != kAllSame) {
        settle_arrival<kCores>(second, index, run, cursor, k, pending);
        continue;
      }
      source += kGroup * 3;
    } else {
      before = first.signed_pixel;
      pixel = first.pixel;
      done += kGroup;
    }
    // As in encode_opaque's loop: a flat stretch may start here.
    done += extend_run_over_group<kCores>(pixel, source, (count - done + kGroup) * 3, run, cursor,
                                          k, pending);
  }
  return done;
}

template <Cores kCores>
OMBRIX_AVX2_INLINE void encode_opaque(OpaqueState& state, const std::uint8_t* pixels,
                                      std::size_t count) {
  // A local index: the output stores cannot reach it, so its loads need
  // not wait for them.
  alignas(32) std::uint32_t index[kIndexEntries + kGroup];
  std::memcpy(index, state.index, kIndexEntries * sizeof index[0]);
  unsigned run = state.run;
  std::uint8_t* cursor = state.cursor;
  const Constants k = make_constants();
  // Intel's build holds none (an empty object, so that its code is as it
  // was before AMD's build held any).
  struct NoneHeld {};
  std::conditional_t<holds_chunks(kCores), PendingChunks, NoneHeld> pending;
  // Pixels with their bytes moved to -128..127, in which steps are taken
  // (byte_plan.h); lane 7 of `before` holds the pixel before the group.
  __m256i before = _mm256_xor_si256(lanes_of(state.previous), k.to_signed);
  __m256i pixel = lanes_of(state.previous);
  unsigned n = kGroup;
  std::size_t done = 0;

  if constexpr (kCores == Cores::zen3) {
    done = encode_two_groups_a_turn<kCores>(pixels, count, before, pixel, index, run, cursor, k,
                                            pending);
  }

  for (; done < count; done += n) {
    n = count - done < kGroup ? static_cast<unsigned>(count - done) : kGroup;
    const std::uint8_t* source = pixels + done * 3;
    const std::size_t readable = (count - done) * 3;
    pixel = load_group(source, readable, k);
    const __m256i signed_pixel = _mm256_xor_si256(pixel, k.to_signed);
    // Lane 7 of the group before, then lanes 0-6 of this one.
    const __m256i previous = _mm256_alignr_epi8(
        signed_pixel, _mm256_permute2x128_si256(before, signed_pixel, 0x21), 12);
    before = signed_pixel;
    __m256i same_lanes = _mm256_cmpeq_epi32(signed_pixel, previous);
    if (n == kGroup) {
      const auto same = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same_lanes)));
      // Flat artwork is made of groups inside a run of one colour, and so
      // of long stretches of it.
      if (same == (1u << kGroup) - 1) {
        // The group's pixels are all this colour, so its lanes still
        // hold the last pixel scanned.
        done += extend_run_over_group<kCores>(pixel, source, readable, run, cursor, k, pending);
        continue;
      }
      settle_group<kCores, true>(pixel, _mm256_subs_epi8(signed_pixel, previous), same_lanes,
                                 same, n, index, run, cursor, k, pending);
    } else {
      same_lanes = _mm256_and_si256(
          same_lanes,
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTables.first_lanes + kGroup - n)));
      const auto same = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(same_lanes)));
      if (same == (1u << n) - 1) {
        if constexpr (holds_chunks(kCores)) pending.store_now();
        run = extend_run_by_group(run, n, cursor);
        continue;
      }
      settle_group<kCores, false>(pixel, _mm256_subs_epi8(signed_pixel, previous), same_lanes,
                                  same, n, index, run, cursor, k, pending);
    }
  }

  if constexpr (holds_chunks(kCores)) pending.store();
  alignas(32) std::uint32_t last[kGroup];
  _mm256_store_si256(reinterpret_cast<__m256i*>(last), pixel);
  state.previous = last[n - 1];
  std::memcpy(state.index, index, kIndexEntries * sizeof index[0]);
  state.run = run;
  state.cursor = cursor;
}

}  // namespace

OMBRIX_AVX2 void encode_opaque_avx2(OpaqueState& state, const std::uint8_t* pixels,
                                    std::size_t count) {
  encode_opaque<Cores::amd>(state, pixels, count);
}

OMBRIX_AVX2 void encode_opaque_avx2_zen3(OpaqueState& state, const std::uint8_t* pixels,
                                         std::size_t count) {
  encode_opaque<Cores::zen3>(state, pixels, count);
}

OMBRIX_AVX2 void encode_opaque_avx2_intel(OpaqueState& state, const std::uint8_t* pixels,
                                          std::size_t count) {
  encode_opaque<Cores::intel>(state, pixels, count);
}

}  // namespace ombrix::qoi::detail
#endif
