// SPDX-License-Identifier: MIT
// The three-channel loop for any processor: two passes over each block of
// 64 pixels, the first in whatever vector unit the target has.
#include <algorithm>
#include <bit>
#include <cstring>

#include "qoi/block_plan.h"
#include "qoi/loops.h"

namespace ombrix::qoi::detail {
namespace {

// Reads `count` three-byte pixels into words. Byte by byte where the
// vector unit has a byte shuffle for GCC and Clang to turn this into (Arm's,
// IBM Z's, x86 from SSSE3 on). x86-64's baseline has none, and there eight
// pixels at a time are three 64-bit loads, taken apart with shifts: on a
// Zen 3 (GCC -O3) that made the portable loop 4 % faster on noise and 9 %
// on a photograph than one overlapping four-byte load a pixel, which had
// been the best on an Intel Xeon (bench/RESULTS.md).
OMBRIX_ALWAYS_INLINE void load_pixels(const std::uint8_t* source, std::size_t count,
                                      std::uint32_t* words) {
  std::size_t i = 0;
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SSSE3__)
  constexpr std::uint64_t kBgr = 0xff'ffff;
  constexpr std::uint64_t kOpaque = 0xff00'0000;  // three-channel pictures are opaque throughout
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word[3];  // little-endian: pixel 0 in word 0's lowest three bytes
    std::memcpy(word, source + i * 3, sizeof word);
    // Written out: GCC at -O2 keeps a loop over the eight on the stack.
    const auto put = [&](std::size_t k, std::uint64_t bytes) {
      words[i + k] = static_cast<std::uint32_t>((bytes & kBgr) | kOpaque);
    };
    put(0, word[0]);
    put(1, word[0] >> 24);
    put(2, word[0] >> 48 | word[1] << 16);
    put(3, word[1] >> 8);
    put(4, word[1] >> 32);
    put(5, word[1] >> 56 | word[2] << 8);
    put(6, word[2] >> 16);
    put(7, word[2] >> 40);
  }
#endif
  for (; i < count; ++i) words[i] = load_pixel<3>(source + i * 3);
}

// Pixel i of the block, known to differ from the one before: an index hit
// or its planned chunk, and its place in the index.
OMBRIX_ALWAYS_INLINE void settle_changed_pixel(const std::uint32_t* block, const Plan& plan,
                                               std::size_t i, std::uint32_t* index,
                                               std::uint8_t*& cursor) {
  const std::uint32_t pixel = block[i + 1];
  const std::uint32_t position = plan.position[i];
  const std::uint32_t in_index = fits_mask(index[position] ^ pixel, 0);
  index[position] = pixel;
  put_le32(cursor, blend(in_index, kOpIndex | position, plan.chunk[i]));
  cursor += blend(in_index, 1, plan.length[i]);
}

// The same for a whole block in which no pixel repeats the one before, as
// most of a photograph's are: a run still open ends at its first pixel,
// and no other starts, so the pass is the index and the write alone.
OMBRIX_ALWAYS_INLINE void settle_without_runs(const std::uint32_t* block, const Plan& plan,
                                              std::uint32_t* index, unsigned& run,
                                              std::uint8_t*& cursor) {
  end_open_run(run, cursor);
  for (std::size_t i = 0; i < kBlock; ++i) settle_changed_pixel(block, plan, i, index, cursor);
}

// The sequential pass over a planned block that has repeats in it: runs
// and index hits, which depend on every pixel before, are settled, and
// each chunk is written. Only the pixels that differ from the one before
// are visited, taken off the repeats' bit mask; the repeats between them
// are counted off it and cost nothing, and a repeat needs nothing of the
// index, which already holds its colour. In photographs half the pixels
// or more repeat, in short stretches, and in flat artwork's edges most
// do; a branch per stretch would be mispredicted in the first.
OMBRIX_ALWAYS_INLINE void settle_between_repeats(const std::uint32_t* block, std::size_t count,
                                                 const Plan& plan, std::uint32_t* index,
                                                 unsigned& run, std::uint8_t*& cursor) {
  std::uint64_t changed = ~plan.repeats & block_bits(count);
  unsigned next = 0;  // the first pixel not yet counted
  while (changed != 0) {
    const auto i = static_cast<unsigned>(std::countr_zero(changed));
    changed &= changed - 1;
    // The run before pixel i: what was open, and the repeats since `next`.
    // Under 62 + 64 pixels, so a full run chunk or two at most.
    run += i - next;
    while (run >= kMaxRun) [[unlikely]] {
      *cursor++ = static_cast<std::uint8_t>(kOpRun | (kMaxRun - 1));
      run -= static_cast<unsigned>(kMaxRun);
    }
    // Stored every time, kept only where a run ends here.
    *cursor = static_cast<std::uint8_t>(kOpRun | (run - 1));
    cursor += run != 0;
    run = 0;
    settle_changed_pixel(block, plan, i, index, cursor);
    next = i + 1;
  }
  run = extend_run(run, count - next, cursor);
}

// How many of the `count` pixels from `source` on repeat `colour` before
// one differs: flat artwork's stretches of one colour run on far past a
// block. Eight pixels are 24 bytes, three 64-bit words whatever the
// colour, so they are compared with the colour's bytes three words at a
// time; the last few pixels one by one.
OMBRIX_ALWAYS_INLINE std::size_t count_repeats(const std::uint8_t* source, std::size_t count,
                                               std::uint32_t colour) {
  constexpr std::size_t kPixelsAtOnce = 8;
  std::uint8_t pattern[kPixelsAtOnce * 3];
  for (std::size_t i = 0; i < kPixelsAtOnce; ++i) {
    pattern[3 * i] = static_cast<std::uint8_t>(colour);
    pattern[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
    pattern[3 * i + 2] = static_cast<std::uint8_t>(colour >> 16);
  }
  std::uint64_t words[3];
  std::memcpy(words, pattern, sizeof words);
  std::size_t repeats = 0;
  for (; repeats + kPixelsAtOnce <= count; repeats += kPixelsAtOnce) {
    std::uint64_t read[3];
    std::memcpy(read, source + repeats * 3, sizeof read);
    if (((read[0] ^ words[0]) | (read[1] ^ words[1]) | (read[2] ^ words[2])) != 0) break;
  }
  while (repeats < count && load_pixel<3>(source + repeats * 3) == colour) ++repeats;
  return repeats;
}

// Three-channel pixels, in two passes over each block: the chunks that do
// not depend on the colour index are planned for the whole block at once,
// then a short sequential pass settles runs and index hits and writes.
// `state.previous` must already be in the index.
template <typename Lanes>
OMBRIX_ALWAYS_INLINE void encode_opaque(OpaqueState& state, const std::uint8_t* pixels, std::size_t count) {
  std::uint32_t index[64];
  std::memcpy(index, state.index, sizeof index);
  unsigned run = state.run;
  std::uint8_t* cursor = state.cursor;
  // Zeroed once, so that the vector steps past a short block's end read
  // numbers, if meaningless ones.
  std::uint32_t block[kBlock + 1] = {};
  Plan plan;
  block[0] = state.previous;

  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kBlock, count - done);
    const std::uint8_t* source = pixels + done * 3;
    load_pixels(source, n, block + 1);

    // A block inside a run of one colour, as flat artwork is made of; the
    // pixels after it that go on repeating the colour join the run too.
    if (block_changes<Lanes>(block, n) == 0) {
      done += n;
      const std::size_t more = count_repeats(pixels + done * 3, count - done, block[0]);
      run = extend_run(run, n + more, cursor);
      done += more;
      continue;
    }
    plan_pixels<Lanes>(block, n, plan);

    // Noise and busy photographs have whole blocks with no repeat in them.
    if (plan.repeats == 0 && n == kBlock) {
      settle_without_runs(block, plan, index, run, cursor);
    } else {
      settle_between_repeats(block, n, plan, index, run, cursor);
    }
    block[0] = block[n];
    done += n;
  }

  std::memcpy(state.index, index, sizeof index);
  state.previous = block[0];
  state.run = run;
  state.cursor = cursor;
}

}  // namespace

void encode_opaque_portable(OpaqueState& state, const std::uint8_t* pixels, std::size_t count) {
  encode_opaque<PortableLanes>(state, pixels, count);
}

}  // namespace ombrix::qoi::detail
