#include "qoi/qoi.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace ombrix::qoi {
namespace {

constexpr std::uint32_t kOpIndex = 0x00;
constexpr std::uint32_t kOpDiff = 0x40;
constexpr std::uint32_t kOpLuma = 0x80;
constexpr std::uint32_t kOpRun = 0xc0;
constexpr std::uint32_t kOpRgb = 0xfe;
constexpr std::uint8_t kOpRgba = 0xff;
constexpr unsigned kMaxRun = 62;

// Length of the chunk that wins, from the bits luma | diff << 1 | index << 2.
constexpr std::uint8_t kChunkLength[8] = {4, 2, 1, 1, 1, 1, 1, 1};

// `if_true` when `condition` holds, else `if_false`, computed with masks:
// in photographs the condition is as good as random, and a branch on it
// would be mispredicted half the time.
constexpr std::uint32_t pick(bool condition, std::uint32_t if_true, std::uint32_t if_false) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
  return (if_true & mask) | (if_false & ~mask);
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

Encoder::Encoder(unsigned channels, std::span<std::uint8_t> out)
    : channels_(channels), start_(out.data()), cursor_(out.data()) {
  assert(channels == 3 || channels == 4);
}

void Encoder::add(std::span<const std::uint8_t> pixels) {
  assert(pixels.size() % channels_ == 0);
  if (channels_ == 3) {
    add_pixels<3>(pixels.data(), pixels.size() / 3);
  } else {
    add_pixels<4>(pixels.data(), pixels.size() / 4);
  }
}

void Encoder::end_run() {
  *cursor_++ = static_cast<std::uint8_t>(kOpRun | (run_ - 1));
  run_ = 0;
}

// Every pixel that is not part of a run is written with one four-byte store
// and the cursor then moves by the length of the chunk chosen: the buffer is
// sized for the worst case, so the spare bytes always land inside it and
// are overwritten by the next chunk. All candidate chunks are formed and
// one is picked without branching.
template <unsigned Channels>
void Encoder::add_pixels(const std::uint8_t* pixels, std::size_t count) {
  // Working copies: a local index cannot be reached through the output
  // pointer, so the compiler need not reload it after every store.
  std::uint32_t index[64];
  std::memcpy(index, index_, sizeof index);
  std::uint32_t previous = previous_;
  unsigned run = run_;
  std::uint8_t* cursor = cursor_;

  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t pixel = load_pixel<Channels>(pixels + i * Channels);
    if (pixel == previous) {
      if (++run == kMaxRun) {
        *cursor++ = static_cast<std::uint8_t>(kOpRun | (kMaxRun - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      *cursor++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
      run = 0;
    }

    const std::uint32_t b = pixel & 0xff, g = pixel >> 8 & 0xff, r = pixel >> 16 & 0xff;
    const std::uint32_t a = pixel >> 24;
    const std::uint32_t position = (r * 3 + g * 5 + b * 7 + a * 11) & 63;
    const bool in_index = index[position] == pixel;
    index[position] = pixel;  // on a hit this stores what is already there

    if (Channels == 4 && !in_index && (pixel ^ previous) >> 24 != 0) {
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
  if (run_ > 0) end_run();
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
