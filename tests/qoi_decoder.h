// SPDX-License-Identifier: MIT
// A small QOI decoder written from the format's description, for checking
// the encoder. Decodes to the encoder's own byte order (blue, green, red,
// then alpha with 4 channels). Wrapped differences are decoded as the format
// defines them, modulo 256.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrix::testing {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a chunk stream with its end marker (no header) for `pixel_count`
// pixels. Empty when the stream is malformed or its length is not exactly
// what the pixels need.
inline std::optional<std::vector<std::uint8_t>> decode_chunks(std::span<const std::uint8_t> in,
                                                               std::size_t pixel_count,
                                                               unsigned channels) {
  struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
  };
  Rgba index[64] = {};
  Rgba px{0, 0, 0, 255};
  std::vector<std::uint8_t> out;
  out.reserve(pixel_count * channels);
  std::size_t at = 0;
  auto need = [&](std::size_t n) { return at + n <= in.size(); };
  auto put = [&](const Rgba& p, std::size_t times) {
    for (std::size_t i = 0; i < times; ++i) {
      out.insert(out.end(), {p.b, p.g, p.r});
      if (channels == 4) out.push_back(p.a);
    }
  };
  std::size_t done = 0;
  while (done < pixel_count) {
    if (!need(1)) return std::nullopt;
    const std::uint8_t op = in[at++];
    std::size_t times = 1;
    if (op == 0xFE) {
      if (!need(3)) return std::nullopt;
      px.r = in[at];
      px.g = in[at + 1];
      px.b = in[at + 2];
      at += 3;
    } else if (op == 0xFF) {
      if (!need(4)) return std::nullopt;
      px = {in[at], in[at + 1], in[at + 2], in[at + 3]};
      at += 4;
    } else if ((op >> 6) == 0) {
      px = index[op & 63];
    } else if ((op >> 6) == 1) {
      px.r = static_cast<std::uint8_t>(px.r + ((op >> 4) & 3) - 2);
      px.g = static_cast<std::uint8_t>(px.g + ((op >> 2) & 3) - 2);
      px.b = static_cast<std::uint8_t>(px.b + (op & 3) - 2);
    } else if ((op >> 6) == 2) {
      if (!need(1)) return std::nullopt;
      const int dg = (op & 63) - 32;
      const std::uint8_t second = in[at++];
      px.r = static_cast<std::uint8_t>(px.r + dg + (second >> 4) - 8);
      px.g = static_cast<std::uint8_t>(px.g + dg);
      px.b = static_cast<std::uint8_t>(px.b + dg + (second & 15) - 8);
    } else {
      times = (op & 63) + 1u;
      if (times > pixel_count - done) return std::nullopt;
    }
    index[(px.r * 3 + px.g * 5 + px.b * 7 + px.a * 11) % 64] = px;
    put(px, times);
    done += times;
  }
  static constexpr std::uint8_t kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  if (in.size() - at != 8 || !std::equal(kEnd, kEnd + 8, in.begin() + static_cast<std::ptrdiff_t>(at))) {
    return std::nullopt;
  }
  return out;
}

// Decodes a whole file: header, chunks, end marker.
inline std::optional<Decoded> decode_file(std::span<const std::uint8_t> file) {
  if (file.size() < 14 || file[0] != 'q' || file[1] != 'o' || file[2] != 'i' || file[3] != 'f') {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
           std::uint32_t{file[at + 2]} << 8 | file[at + 3];
  };
  Decoded decoded{be32(4), be32(8), file[12], {}};
  if (decoded.channels != 3 && decoded.channels != 4) return std::nullopt;
  auto pixels = decode_chunks(file.subspan(14), std::size_t{decoded.width} * decoded.height,
                              decoded.channels);
  if (!pixels) return std::nullopt;
  decoded.pixels = std::move(*pixels);
  return decoded;
}

}  // namespace ombrix::testing
