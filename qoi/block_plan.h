// SPDX-License-Identifier: MIT
// The first of the portable loop's two passes over a block of 64 pixels:
// every chunk that does not depend on the colour index, worked out for the
// whole block at once with no branches and no state. Only the portable
// loop's source includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qoi/loops.h"

namespace ombrix::qoi::detail {

// Pixels worked out together in the first of the encoder's two passes.
constexpr std::size_t kBlock = 64;

// What each pixel's chunk is if it misses the colour index: the chunk's
// bytes (as a little-endian word), their count, and the pixel's index
// position; and which pixels repeat the one before. These depend only on
// the pixel and the one before it, so a whole block is worked out in one
// loop with no branches and no state, which the compiler turns into
// vector code.
struct Plan {
  std::uint32_t chunk[kBlock];
  std::uint32_t length[kBlock];
  std::uint32_t position[kBlock];
  std::uint64_t repeats;  // bit i set where pixel i repeats the one before; none past the block
};

// The bits of the first `count` pixels of a block (count at most kBlock).
constexpr std::uint64_t block_bits(std::size_t count) {
  return count >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// `pixels[0]` is the pixel before the block; pixels[1..count] the block's.
// The plain form, for compilers without vector extensions (and for the
// sanitizer build, which keeps it tested).
[[maybe_unused]] inline void plan_pixels_scalar(const std::uint32_t* pixels, std::size_t count,
                                                Plan& plan) {
  std::uint64_t repeats = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = pixels[i + 1], previous = pixels[i];
    const std::uint32_t b = pixel & 0xff, g = pixel >> 8 & 0xff, r = pixel >> 16 & 0xff;
    // Differences of the plain 0..255 values, biased so that each range
    // test is a test for bits outside the range; a step from 255 to 0 is
    // -255 and fails them all.
    const std::uint32_t dr = r - (previous >> 16 & 0xff);
    const std::uint32_t dg = g - (previous >> 8 & 0xff);
    const std::uint32_t db = b - (previous & 0xff);
    const std::uint32_t diff_r = dr + 2, diff_g = dg + 2, diff_b = db + 2;
    const std::uint32_t luma_g = dg + 32, luma_r = dr - dg + 8, luma_b = db - dg + 8;
    const std::uint32_t is_diff = fits_mask(diff_r | diff_g | diff_b, 3);
    const std::uint32_t is_luma = fits_mask(luma_g, 63) & fits_mask(luma_r | luma_b, 15);

    // Difference before luma before full colour.
    std::uint32_t chunk = kOpRgb | r << 8 | g << 16 | b << 24;
    chunk = blend(is_luma, (kOpLuma | luma_g) | (luma_r << 4 | luma_b) << 8, chunk);
    chunk = blend(is_diff, kOpDiff | diff_r << 4 | diff_g << 2 | diff_b, chunk);
    plan.chunk[i] = chunk;
    repeats |= std::uint64_t{pixel == previous} << i;
    plan.length[i] = blend(is_diff, 1, blend(is_luma, 2, 4));
    // Three-channel pixels have alpha 255: 255 * 11 = 2805.
    plan.position[i] = (r * 3 + g * 5 + b * 7 + 2805) & 63;
  }
  plan.repeats = repeats;
}

#if defined(__GNUC__) && !defined(OMBRIX_SCALAR_PLAN)
// The same plan in the compiler's vector types (GCC and Clang). Written out
// rather than left to the auto-vectoriser, whose cost model leaves the loop
// scalar at -O2 and on some processors: these types become SSE2 or AVX2 on
// x86, NEON on Arm and the vector facility on IBM Z, and plain scalar code
// where there is none. Products are shifts and adds, which every vector
// unit has. Four lanes suit every vector unit (GCC splits wider types
// badly where they are not native).
// Every function that takes or returns these is inlined into the loop, so
// the warning about how they would be passed between functions does not
// apply: the encoder's sources are built with -Wno-psabi.
using PortableLanes = std::uint32_t __attribute__((vector_size(16)));

template <typename Lanes>
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint32_t);

template <typename Lanes>
OMBRIX_ALWAYS_INLINE Lanes load_lanes(const std::uint32_t* from) {
  Lanes lanes;
  std::memcpy(&lanes, from, sizeof lanes);
  return lanes;
}

// An assignment through a type that may alias the words and needs only
// their alignment, not a memcpy(): Clang 14 built the memcpy as a store to
// the stack and a load back before the real store, three a step.
template <typename Lanes>
OMBRIX_ALWAYS_INLINE void store_lanes(std::uint32_t* to, Lanes lanes) {
  typedef Lanes Unaligned __attribute__((aligned(alignof(std::uint32_t)), may_alias));
  *reinterpret_cast<Unaligned*>(to) = lanes;
}

// All ones in the lanes where `value` has no bit outside `allowed`.
template <typename Lanes>
OMBRIX_ALWAYS_INLINE Lanes fits_lanes(Lanes value, std::uint32_t allowed) {
  return (Lanes)((value & ~allowed) == 0);
}

template <typename Lanes>
OMBRIX_ALWAYS_INLINE Lanes blend_lanes(Lanes mask, Lanes if_set, Lanes if_clear) {
  return (if_set & mask) | (if_clear & ~mask);
}

// One step of plan_pixels(): the pixels of one set of lanes, from
// pixels[i + 1] on. Returns all ones in the lanes whose pixel repeats the
// one before.
template <typename Lanes>
OMBRIX_ALWAYS_INLINE Lanes plan_step(const std::uint32_t* pixels, std::size_t i, Plan& plan) {
  const Lanes pixel = load_lanes<Lanes>(pixels + i + 1);
  const Lanes previous = load_lanes<Lanes>(pixels + i);
  const Lanes b = pixel & 0xff, g = pixel >> 8 & 0xff, r = pixel >> 16 & 0xff;
  const Lanes dr = r - (previous >> 16 & 0xff);
  const Lanes dg = g - (previous >> 8 & 0xff);
  const Lanes db = b - (previous & 0xff);
  const Lanes diff_r = dr + 2, diff_g = dg + 2, diff_b = db + 2;
  const Lanes luma_g = dg + 32, luma_r = dr - dg + 8, luma_b = db - dg + 8;
  const Lanes is_diff = fits_lanes(diff_r | diff_g | diff_b, 3);
  const Lanes is_luma = fits_lanes(luma_g, 63) & fits_lanes(luma_r | luma_b, 15);

  Lanes chunk = kOpRgb | r << 8 | g << 16 | b << 24;
  chunk = blend_lanes(is_luma, (kOpLuma | luma_g) | (luma_r << 4 | luma_b) << 8, chunk);
  chunk = blend_lanes(is_diff, kOpDiff | diff_r << 4 | diff_g << 2 | diff_b, chunk);
  store_lanes(plan.chunk + i, chunk);
  const Lanes one = Lanes{} + 1, two = one + 1, four = two + two;
  store_lanes(plan.length + i, blend_lanes(is_diff, one, blend_lanes(is_luma, two, four)));
  // r * 3 + g * 5 + b * 7 + 255 * 11, as shifts and adds.
  store_lanes(plan.position + i, ((r << 1) + r + (g << 2) + g + (b << 3) - b + 2805) & 63);
  return fits_lanes(pixel ^ previous, 0);
}

template <typename Lanes>
OMBRIX_ALWAYS_INLINE void plan_pixels(const std::uint32_t* pixels, std::size_t count, Plan& plan) {
  static_assert(kLanes<Lanes> == 4 && kBlock % 32 == 0);
  // The whole block, however short: pixels past `count` are stale block
  // entries, and fill plan entries that nobody reads. Each 32 pixels'
  // repeats are gathered as bits in the lanes, each lane a bit of its own,
  // and folded together once the 32 are done. The steps go from the last
  // to the first, so that each step's bits are shifted into place by a
  // constant four at each step after it.
  const Lanes lane_bit = {1, 2, 4, 8};
  std::uint64_t repeats = 0;
  for (std::size_t part = 0; part < kBlock; part += 32) {
    Lanes bits = Lanes{};
    for (std::size_t step = 32; step != 0;) {
      step -= kLanes<Lanes>;
      bits = bits << kLanes<Lanes> | (plan_step<Lanes>(pixels, part + step, plan) & lane_bit);
    }
    std::uint32_t part_bits = 0;
    for (std::size_t lane = 0; lane < kLanes<Lanes>; ++lane) part_bits |= bits[lane];
    repeats |= std::uint64_t{part_bits} << part;
  }
  plan.repeats = repeats & block_bits(count);
}

// Zero when every pixel of the block equals the one before it.
template <typename Lanes>
OMBRIX_ALWAYS_INLINE std::uint32_t block_changes(const std::uint32_t* pixels, std::size_t count) {
  std::uint32_t changes = 0;
  std::size_t i = 0;
  if (count == kBlock) {
    Lanes any = Lanes{};
    for (; i < kBlock; i += kLanes<Lanes>) {
      any |= load_lanes<Lanes>(pixels + i + 1) ^ load_lanes<Lanes>(pixels + i);
    }
    for (std::size_t lane = 0; lane < kLanes<Lanes>; ++lane) changes |= any[lane];
  }
  for (; i < count; ++i) changes |= pixels[i + 1] ^ pixels[i];
  return changes;
}
#else
struct PortableLanes {};  // no vector types: one pixel at a time

template <typename>
inline void plan_pixels(const std::uint32_t* pixels, std::size_t count, Plan& plan) {
  plan_pixels_scalar(pixels, count, plan);
}

template <typename>
inline std::uint32_t block_changes(const std::uint32_t* pixels, std::size_t count) {
  std::uint32_t changes = 0;
  for (std::size_t i = 0; i < count; ++i) changes |= pixels[i + 1] ^ pixels[i];
  return changes;
}
#endif

}  // namespace ombrix::qoi::detail
