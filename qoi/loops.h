// SPDX-License-Identifier: MIT
// What the encoder's loops share: the helpers that read pixels and write
// chunks, and the state the three-channel loop carries from one call to the
// next. The three-channel loop has a build for each kind of processor,
// chosen at run time; each lives in a source of its own. Only the encoder's
// sources include this.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qoi/qoi.h"

namespace ombrix::qoi::detail {

constexpr std::uint32_t kOpIndex = 0x00;
constexpr std::uint32_t kOpDiff = 0x40;
constexpr std::uint32_t kOpLuma = 0x80;
constexpr std::uint32_t kOpRun = 0xc0;
constexpr std::uint32_t kOpRgb = 0xfe;
constexpr std::uint8_t kOpRgba = 0xff;

// Length of the chunk that wins, from the bits luma | diff << 1 | index << 2.
constexpr std::uint8_t kChunkLength[8] = {4, 2, 1, 1, 1, 1, 1, 1};

// The loops' parts are inlined into each build of a loop that uses them,
// so that the AVX2 and AVX-512 builds are such code throughout.
#if defined(__GNUC__)
#define OMBRIX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define OMBRIX_ALWAYS_INLINE inline
#endif

// Choices made with masks rather than branches: in photographs the
// conditions are as good as random, and a branch on them would be
// mispredicted half the time.
constexpr std::uint32_t blend(std::uint32_t mask, std::uint32_t if_set, std::uint32_t if_clear) {
  return (if_set & mask) | (if_clear & ~mask);
}

constexpr std::uint32_t pick(bool condition, std::uint32_t if_true, std::uint32_t if_false) {
  return blend(0u - static_cast<std::uint32_t>(condition), if_true, if_false);
}

// All ones where `value` has no bit outside `allowed`, else zero. Written
// as an equality test, which vector units have for every width.
constexpr std::uint32_t fits_mask(std::uint32_t value, std::uint32_t allowed) {
  return (value & ~allowed) == 0 ? ~0u : 0u;
}

// Adds `length` pixels to a run, writing a run chunk for each 62; returns
// what is left of the run.
OMBRIX_ALWAYS_INLINE unsigned extend_run(unsigned run, std::size_t length, std::uint8_t*& cursor) {
  const std::size_t total = run + length;
  if (total < kMaxRun) return static_cast<unsigned>(total);
  const std::size_t full_chunks = total / kMaxRun;
  std::memset(cursor, static_cast<int>(kOpRun | (kMaxRun - 1)), full_chunks);
  cursor += full_chunks;
  return static_cast<unsigned>(total % kMaxRun);
}

// Writes the chunk of an open run, if there is one.
OMBRIX_ALWAYS_INLINE void end_open_run(unsigned& run, std::uint8_t*& cursor) {
  if (run != 0) {
    *cursor++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
    run = 0;
  }
}

// Stores the four bytes of `word`, lowest first.
OMBRIX_ALWAYS_INLINE void put_le32(std::uint8_t* out, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

// Pixels are held packed as blue | green << 8 | red << 16 | alpha << 24.
template <unsigned Channels>
OMBRIX_ALWAYS_INLINE std::uint32_t load_pixel(const std::uint8_t* p) {
  const std::uint32_t bgr = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  if constexpr (Channels == 4) return bgr | std::uint32_t{p[3]} << 24;
  return bgr | 0xff00'0000u;  // three-channel pictures are opaque throughout
}

// Groups: the AVX2 and AVX-512 builds settle a group of pixels at once and
// share the bookkeeping of the run between groups. A run open before a
// group is under 62, and a group holds at most 16 pixels.

// What is left of a run of `total` pixels (under 2 x 62) once its full run
// chunk, if it has one, is written.
OMBRIX_ALWAYS_INLINE unsigned past_full_chunk(unsigned total) {
  return total >= kMaxRun ? total - static_cast<unsigned>(kMaxRun) : total;
}

// Adds a group that repeats the pixel before throughout to the run: one
// full run chunk at most, stored without extend_run's memset, a call that
// would make the vector loops save their registers around it.
OMBRIX_ALWAYS_INLINE unsigned extend_run_by_group(unsigned run, unsigned count,
                                                  std::uint8_t*& cursor) {
  const unsigned total = run + count;
  *cursor = static_cast<std::uint8_t>(kOpRun | (kMaxRun - 1));
  cursor += total >= kMaxRun;
  return past_full_chunk(total);
}

// Writes the chunk of the run open before a group if the group's first
// pixel ends it (bit 0 of `changed`: the pixels that differ from the one
// before). Later runs in the group are written by their last pixel.
OMBRIX_ALWAYS_INLINE void end_run_before_group(unsigned run, unsigned changed,
                                               std::uint8_t*& cursor) {
  *cursor = static_cast<std::uint8_t>(kOpRun | (run - 1));
  cursor += (changed & 1) != 0 && run != 0;
}

// The run left open after a group of `count` pixels, from the bits of its
// pixels that repeat the one before (`same`). At most 61 + 16 pixels, so
// one full run chunk at most was written inside the group.
OMBRIX_ALWAYS_INLINE unsigned run_after_group(unsigned run, unsigned same, unsigned count) {
  const auto trailing = static_cast<unsigned>(std::countl_one(same << (32 - count)));
  return past_full_chunk(trailing == count ? run + count : trailing);
}

// The state that the three-channel loop carries from one call to the next.
// `previous` is in the index (the caller sees to it), and `cursor` has room
// for worst_case_size() of the pixels handed over: a build may store past
// the chunks it writes, but not past that.
struct OpaqueState {
  std::uint32_t* index;  // 64 entries
  std::uint32_t previous;
  unsigned run;
  std::uint8_t* cursor;
};

using EncodeOpaque = void (*)(OpaqueState&, const std::uint8_t* pixels, std::size_t count);

// The builds of the three-channel loop. Each writes the same bytes.
void encode_opaque_portable(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define OMBRIX_X86_LOOPS 1
void encode_opaque_avx2(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
// The AVX2 loop as tuned for Intel's cores.
void encode_opaque_avx2_intel(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
// The AVX2 loop as tuned for AMD's Zen 3 cores.
void encode_opaque_avx2_zen3(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
void encode_opaque_avx512(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
// The AVX-512 loop as tuned for Intel's cores.
void encode_opaque_avx512_intel(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
#endif

}  // namespace ombrix::qoi::detail
