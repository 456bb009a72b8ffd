// SPDX-License-Identifier: MIT
#include "qoi/qoi.h"

#include <cassert>
#include <cstring>

#include "qoi/loops.h"

namespace ombrix::qoi {
namespace {

using namespace detail;

void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

#if defined(OMBRIX_X86_LOOPS)
// What this processor runs, asked once. The compilers' checks include
// whether the operating system saves the wider registers.
struct X86Support {
  bool avx2 = false;
  bool avx512 = false;
  bool intel = false;  // the vendor, where one instruction set is not enough to choose
  bool zen3 = false;   // AMD's Zen 3 cores, which have a build of the AVX2 loop of their own
};

X86Support x86_support() {
  __builtin_cpu_init();
  X86Support support;
  support.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                 __builtin_cpu_supports("bmi2");
  support.avx512 = support.avx2 && __builtin_cpu_supports("popcnt") &&
                   __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2");
  support.intel = __builtin_cpu_is("intel");
  // On Zen 3, Zen 3's build was measured faster than AMD's as GCC 12
  // compiles it, and no slower as Clang 14 does (bench/RESULTS.md).
  support.zen3 = __builtin_cpu_is("znver3");
  return support;
}

const X86Support& supported() {
  static const X86Support support = x86_support();
  return support;
}
#endif

// The build of the three-channel loop for `loop`; null where this
// processor cannot run it.
EncodeOpaque opaque_loop(Encoder::Loop loop) {
  switch (loop) {
    case Encoder::Loop::portable:
      return encode_opaque_portable;
#if defined(OMBRIX_X86_LOOPS)
    case Encoder::Loop::avx2:
      return supported().avx2 ? encode_opaque_avx2 : nullptr;
    case Encoder::Loop::avx2_intel:
      return supported().avx2 ? encode_opaque_avx2_intel : nullptr;
    case Encoder::Loop::avx2_zen3:
      return supported().avx2 ? encode_opaque_avx2_zen3 : nullptr;
    case Encoder::Loop::avx512:
      return supported().avx512 ? encode_opaque_avx512 : nullptr;
    case Encoder::Loop::avx512_intel:
      return supported().avx512 ? encode_opaque_avx512_intel : nullptr;
    case Encoder::Loop::fastest:
      // The vector loops as measured on each vendor's cores (figures in
      // bench/RESULTS.md): Intel's build on Intel's, Zen 3's on Zen 3, AMD's
      // elsewhere.
      if (supported().avx512) {
        return supported().intel ? encode_opaque_avx512_intel : encode_opaque_avx512;
      }
      if (supported().avx2) {
        if (supported().intel) return encode_opaque_avx2_intel;
        return supported().zen3 ? encode_opaque_avx2_zen3 : encode_opaque_avx2;
      }
      return encode_opaque_portable;
#else
    case Encoder::Loop::avx2:
    case Encoder::Loop::avx2_intel:
    case Encoder::Loop::avx2_zen3:
    case Encoder::Loop::avx512:
    case Encoder::Loop::avx512_intel:
      return nullptr;
    case Encoder::Loop::fastest:
      return encode_opaque_portable;
#endif
  }
  return nullptr;
}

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

bool Encoder::runs_here(Loop loop) { return opaque_loop(loop) != nullptr; }

Encoder::Encoder(unsigned channels, std::span<std::uint8_t> out, Loop loop)
    : channels_(channels),
      encode_opaque_(runs_here(loop) ? opaque_loop(loop) : encode_opaque_portable),
      start_(out.data()),
      cursor_(out.data()) {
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
  OpaqueState state{index_, previous_, run_, cursor_};
  encode_opaque_(state, pixels, count);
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
