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

#include "qoi/block_plan.h"
#include "qoi/qoi.h"

namespace ombrix::qoi::detail {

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
void encode_opaque_avx512(OpaqueState& state, const std::uint8_t* pixels, std::size_t count);
#endif

}  // namespace ombrix::qoi::detail
