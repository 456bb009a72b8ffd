#include "qoi/qoi.h"

#include <cassert>
#include <cstring>

namespace ombrix::qoi {
namespace {

constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRun = 0xc0;
constexpr std::uint8_t kOpRgb = 0xfe;
constexpr std::uint8_t kOpRgba = 0xff;
constexpr unsigned kMaxRun = 62;

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;
};

constexpr unsigned index_position(const Pixel& p) {
  return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u;
}

constexpr bool in_range(int value, int low, int high) { return value >= low && value <= high; }

void put_be32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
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

std::size_t encode(std::span<const std::uint8_t> pixels, unsigned channels,
                   std::span<std::uint8_t> out) {
  assert(channels == 3 || channels == 4);
  assert(pixels.size() % channels == 0);
  assert(out.size() >= worst_case_size(pixels.size() / channels, channels));

  Pixel index[64] = {};
  Pixel previous{0, 0, 0, 255};
  unsigned run = 0;
  std::uint8_t* cursor = out.data();
  const std::uint8_t* in = pixels.data();
  const std::size_t last = pixels.empty() ? 0 : pixels.size() - channels;

  for (std::size_t p = 0; p < pixels.size(); p += channels) {
    Pixel pixel{in[p + 2], in[p + 1], in[p], channels == 4 ? in[p + 3] : previous.a};

    if (pixel == previous) {
      ++run;
      if (run == kMaxRun || p == last) {
        *cursor++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      *cursor++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
      run = 0;
    }

    const unsigned position = index_position(pixel);
    if (index[position] == pixel) {
      *cursor++ = static_cast<std::uint8_t>(kOpIndex | position);
    } else {
      index[position] = pixel;
      if (pixel.a == previous.a) {
        // Plain differences of 0..255 values: a step from 255 to 0 is -255,
        // never wrapped round to +1.
        const int dr = pixel.r - previous.r;
        const int dg = pixel.g - previous.g;
        const int db = pixel.b - previous.b;
        const int dr_dg = dr - dg;
        const int db_dg = db - dg;
        if (in_range(dr, -2, 1) && in_range(dg, -2, 1) && in_range(db, -2, 1)) {
          *cursor++ = static_cast<std::uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (in_range(dr_dg, -8, 7) && in_range(dg, -32, 31) && in_range(db_dg, -8, 7)) {
          *cursor++ = static_cast<std::uint8_t>(kOpLuma | (dg + 32));
          *cursor++ = static_cast<std::uint8_t>((dr_dg + 8) << 4 | (db_dg + 8));
        } else {
          *cursor++ = kOpRgb;
          *cursor++ = pixel.r;
          *cursor++ = pixel.g;
          *cursor++ = pixel.b;
        }
      } else {
        *cursor++ = kOpRgba;
        *cursor++ = pixel.r;
        *cursor++ = pixel.g;
        *cursor++ = pixel.b;
        *cursor++ = pixel.a;
      }
    }
    previous = pixel;
  }

  std::memcpy(cursor, kEndMarker.data(), kEndMarker.size());
  cursor += kEndMarker.size();
  return static_cast<std::size_t>(cursor - out.data());
}

}  // namespace ombrix::qoi
