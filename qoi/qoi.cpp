// SPDX-License-Identifier: MIT
#include "qoi/qoi.h"

#include "qoi/block_plan.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace ombrix::qoi {
namespace {

using namespace detail;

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

void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

// Stores the four bytes of `word`, lowest first.
void put_le32(std::uint8_t* out, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
}

template <unsigned Channels>
std::uint32_t load_pixel(const std::uint8_t* p) {
  const std::uint32_t bgr = p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  if constexpr (Channels == 4) return bgr | std::uint32_t{p[3]} << 24;
  return bgr | 0xff00'0000u;  // three-channel pictures are opaque throughout
}

// Reads `count` three-byte pixels into words. Byte by byte: GCC and Clang
// turn this into shuffles wherever a vector unit can do them, which beat
// overlapping four-byte loads in every build measured.
OMBRIX_ALWAYS_INLINE void load_pixels(const std::uint8_t* source, std::size_t count,
                                      std::uint32_t* words) {
  for (std::size_t i = 0; i < count; ++i) words[i] = load_pixel<3>(source + i * 3);
}

// The sequential pass over a planned block: runs and index hits, which
// depend on every pixel before, are settled, and each pixel's chunk is
// written. Without branches: a pixel that continues a run writes nothing
// (its stores land past the cursor and are overwritten), and the run byte
// is stored every time but kept only when a run ends.
OMBRIX_ALWAYS_INLINE void settle_with_runs(const std::uint32_t* block, std::size_t count,
                                           const Plan& plan, std::uint32_t* index, unsigned& run,
                                           std::uint8_t*& cursor) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = block[i + 1];
    const std::uint32_t position = plan.position[i];
    const std::uint32_t held = index[position];
    index[position] = pixel;  // a run stores the pixel it repeats, already there
    const std::uint32_t in_index = fits_mask(held ^ pixel, 0);

    // A run that reaches 62 is rare in photographs and takes the branch.
    *cursor = static_cast<std::uint8_t>(kOpRun | (run - 1));
    cursor += (run != 0) & plan.index_length[i];
    run = (run + 1) & plan.same[i];
    if (run == kMaxRun) [[unlikely]] {
      *cursor++ = static_cast<std::uint8_t>(kOpRun | (kMaxRun - 1));
      run = 0;
    }

    put_le32(cursor, blend(in_index, kOpIndex | position, plan.chunk[i]));
    cursor += blend(in_index, plan.index_length[i], plan.length[i]);
  }
}

// Writes the chunk of an open run, if there is one.
OMBRIX_ALWAYS_INLINE void end_open_run(unsigned& run, std::uint8_t*& cursor) {
  if (run != 0) {
    *cursor++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
    run = 0;
  }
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

// Bit i set where pixel i of the block repeats the one before.
OMBRIX_ALWAYS_INLINE std::uint64_t repeat_bits(const Plan& plan, std::size_t count) {
  std::uint64_t bits = 0;
  // `count` is at most kBlock; saying so keeps GCC's bounds warning quiet.
  for (std::size_t i = 0; i < count && i < kBlock; ++i) {
    bits |= std::uint64_t{plan.same[i] & 1} << i;
  }
  return bits;
}

// The same for a block of three quarters repeats or more, as the edges in
// flat artwork are: each stretch of repeats is counted off the bit mask in one
// step, and only the pixels that differ are settled one by one. Branchy,
// which pays where stretches are long and costs where they are short.
OMBRIX_ALWAYS_INLINE void settle_mostly_runs(const std::uint32_t* block, std::size_t count,
                                             const Plan& plan, std::uint64_t repeats,
                                             std::uint32_t* index, unsigned& run,
                                             std::uint8_t*& cursor) {
  for (std::size_t i = 0; i < count;) {
    // Bits past `count` are clear, so the stretch ends inside the block.
    const auto stretch = static_cast<std::size_t>(std::countr_one(repeats >> i));
    if (stretch != 0) {
      run = extend_run(run, stretch, cursor);
      i += stretch;
      continue;
    }
    end_open_run(run, cursor);
    settle_changed_pixel(block, plan, i, index, cursor);
    ++i;
  }
}

// The state that the opaque loop carries from one call to the next.
struct OpaqueState {
  std::uint32_t* index;
  std::uint32_t previous;
  unsigned run;
  std::uint8_t* cursor;
};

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

    // A block inside a run of one colour, as flat artwork is made of.
    if (block_changes<Lanes>(block, n) == 0) {
      run = extend_run(run, n, cursor);
      block[0] = block[n];
      done += n;
      continue;
    }
    plan_pixels<Lanes>(block, n, plan);

    // Noise and busy photographs have whole blocks with no repeat in them;
    // the edges of flat artwork, blocks of little else.
    if (!plan.repeats) {
      settle_without_runs(block, plan, index, run, cursor);
    } else if (const std::uint64_t repeats = repeat_bits(plan, n);
               static_cast<std::size_t>(std::popcount(repeats)) * 4 >= n * 3) {
      settle_mostly_runs(block, n, plan, repeats, index, run, cursor);
    } else {
      settle_with_runs(block, n, plan, index, run, cursor);
    }
    block[0] = block[n];
    done += n;
  }

  std::memcpy(state.index, index, sizeof index);
  state.previous = block[0];
  state.run = run;
  state.cursor = cursor;
}

using EncodeOpaque = void (*)(OpaqueState&, const std::uint8_t*, std::size_t);

void encode_opaque_portable(OpaqueState& state, const std::uint8_t* pixels, std::size_t count) {
  encode_opaque<PortableLanes>(state, pixels, count);
}

// Vector width pays in the planning loop; on x86 processors that have AVX2
// the whole loop is compiled a second time for eight lanes instead of four,
// and chosen at run time.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
__attribute__((target("avx2,bmi,bmi2"))) void encode_opaque_avx2(OpaqueState& state,
                                                                 const std::uint8_t* pixels,
                                                                 std::size_t count) {
  encode_opaque<EightLanes>(state, pixels, count);
}

EncodeOpaque choose_encode_opaque() {
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2");
  return avx2 ? encode_opaque_avx2 : encode_opaque_portable;
}
#else
EncodeOpaque choose_encode_opaque() { return encode_opaque_portable; }
#endif

}  // namespace

std::array<std::uint8_t, kHeaderSize> make_header(std::uint32_t width, std::uint32_t height,
                                                  std::uint8_t channels) {
  std::array<std::uint8_t, kHeaderSize> header{'q', 'o', 'i', 'f'};
  put_be32(&header[4], width);
  put_be32(&header[8], height);
  header[12] = channels;
  header[13] = 0;  // colour space: sRGB with linear alpha
  return header;
}

Encoder::Encoder(unsigned channels, std::span<std::uint8_t> out, Loop loop)
    : channels_(channels), loop_(loop), start_(out.data()), cursor_(out.data()) {
  assert(channels == 3 || channels == 4);
}

void Encoder::add(std::span<const std::uint8_t> pixels) {
  assert(pixels.size() % channels_ == 0);
  if (channels_ == 3) {
    add_opaque(pixels.data(), pixels.size() / 3);
  } else {
    add_with_alpha(pixels.data(), pixels.size() / 4);
  }
}

void Encoder::add_opaque(const std::uint8_t* pixels, std::size_t count) {
  // The main loop stores every pixel in the index, run or not, which is
  // harmless once the pixel a run repeats is there. The starting pixel
  // never is, so a run of it at the start is counted here instead.
  if (!previous_indexed_) {
    std::size_t skipped = 0;
    while (skipped < count && load_pixel<3>(pixels + skipped * 3) == previous_) ++skipped;
    run_ = extend_run(run_, skipped, cursor_);
    pixels += skipped * 3;
    count -= skipped;
    previous_indexed_ = count > 0;
    if (count == 0) return;
  }
  static const EncodeOpaque fastest = choose_encode_opaque();
  OpaqueState state{index_, previous_, run_, cursor_};
  (loop_ == Loop::fastest ? fastest : encode_opaque_portable)(state, pixels, count);
  previous_ = state.previous;
  run_ = state.run;
  cursor_ = state.cursor;
}

void Encoder::add_zeros(std::size_t count) {
  if (count == 0) return;
  // Three-channel pixels carry the alpha of the one before: 255.
  const std::uint32_t zero_pixel = channels_ == 3 ? 0xff00'0000u : 0u;
  if (previous_ != zero_pixel) {
    // The first has a chunk of its own; all after it repeat it.
    static constexpr std::uint8_t kZeroPixel[4] = {};
    add({kZeroPixel, channels_});
    --count;
  }
  // Whether or not the index holds the pixel, the loops' rules for a run
  // are the same: the index is neither read nor changed.
  run_ = extend_run(run_, count, cursor_);
}

// Four-channel pixels, one at a time. Every pixel that is not part of a run
// is written with one four-byte store and the cursor then moves by the
// length of the chunk chosen: the buffer is sized for the worst case, so
// the spare bytes always land inside it and are overwritten by the next
// chunk. All candidate chunks are formed and one is picked with masks.
void Encoder::add_with_alpha(const std::uint8_t* pixels, std::size_t count) {
  // Working copies: a local index cannot be reached through the output
  // pointer, so the compiler need not reload it after every store.
  std::uint32_t index[64];
  std::memcpy(index, index_, sizeof index);
  std::uint32_t previous = previous_;
  unsigned run = run_;
  std::uint8_t* cursor = cursor_;

  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = load_pixel<4>(pixels + i * 4);
    if (pixel == previous) {
      if (++run == kMaxRun) {
        *cursor++ = static_cast<std::uint8_t>(kOpRun | (kMaxRun - 1));
        run = 0;
      }
      continue;
    }
    end_open_run(run, cursor);

    const std::uint32_t b = pixel & 0xff, g = pixel >> 8 & 0xff, r = pixel >> 16 & 0xff;
    const std::uint32_t a = pixel >> 24;
    const std::uint32_t position = (r * 3 + g * 5 + b * 7 + a * 11) & 63;
    const bool in_index = index[position] == pixel;
    index[position] = pixel;  // on a hit this stores what is already there

    if (!in_index && (pixel ^ previous) >> 24 != 0) {
      *cursor = kOpRgba;
      put_le32(cursor + 1, r | g << 8 | b << 16 | a << 24);
      cursor += 5;
      previous = pixel;
      continue;
    }

    // Differences of the plain 0..255 values, biased so that each range
    // test is one unsigned comparison; a step from 255 to 0 is -255 and
    // fails them all.
    const std::uint32_t dr = r - (previous >> 16 & 0xff);
    const std::uint32_t dg = g - (previous >> 8 & 0xff);
    const std::uint32_t db = b - (previous & 0xff);
    const std::uint32_t diff_r = dr + 2, diff_g = dg + 2, diff_b = db + 2;
    const std::uint32_t luma_g = dg + 32, luma_r = dr - dg + 8, luma_b = db - dg + 8;
    const bool is_diff = (diff_r | diff_g | diff_b) < 4;
    const bool is_luma = (luma_g < 64) & ((luma_r | luma_b) < 16);

    // Later picks override earlier ones: index before difference before
    // luma before full colour.
    std::uint32_t chunk = kOpRgb | r << 8 | g << 16 | b << 24;
    chunk = pick(is_luma, (kOpLuma | luma_g) | (luma_r << 4 | luma_b) << 8, chunk);
    chunk = pick(is_diff, kOpDiff | diff_r << 4 | diff_g << 2 | diff_b, chunk);
    chunk = pick(in_index, kOpIndex | position, chunk);
    const std::uint32_t length =
        kChunkLength[unsigned{is_luma} | unsigned{is_diff} << 1 | unsigned{in_index} << 2];
    put_le32(cursor, chunk);
    cursor += length;
    previous = pixel;
  }

  std::memcpy(index_, index, sizeof index);
  previous_ = previous;
  run_ = run;
  cursor_ = cursor;
}

std::size_t Encoder::finish() {
  end_open_run(run_, cursor_);
  std::memcpy(cursor_, kEndMarker.data(), kEndMarker.size());
  cursor_ += kEndMarker.size();
  return static_cast<std::size_t>(cursor_ - start_);
}

std::size_t encode(std::span<const std::uint8_t> pixels, unsigned channels,
                   std::span<std::uint8_t> out) {
  assert(out.size() >= worst_case_size(pixels.size() / channels, channels));
  Encoder encoder(channels, out);
  encoder.add(pixels);
  return encoder.finish();
}

}  // namespace ombrix::qoi
