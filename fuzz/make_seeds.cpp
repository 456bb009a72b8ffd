// SPDX-License-Identifier: MIT
// Writes the seed corpora: small bitmaps of every shape the reader tells
// apart, and a few pixel buffers for the encoder.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/bmp_builder.h"
#include "tests/files.h"

namespace fs = std::filesystem;
using ombrix::testing::bmp_file;
using ombrix::testing::bmp_headers;
using ombrix::testing::bmp_rows;
using ombrix::testing::bmp_with_layout;
using ombrix::testing::BmpFields;
using ombrix::testing::BmpLayout;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Each value covers seven bytes and a pixel three, so equal neighbours and changes inside a pixel
// both occur: (0,0,0), (0,0,0), (0,13,13), (13,13,13) come first.
Bytes picture(std::size_t width, std::size_t height) {
  Bytes out(width * height * 3);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i / 7) * 13);
  return out;
}

Bytes with_rows(Bytes headers, std::size_t extra) {
  headers.resize(headers.size() + extra, 0x42);
  return headers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds BITMAP_DIR PIXEL_DIR\n");
    return 2;
  }
  const fs::path bitmaps = argv[1], pixels = argv[2];
  fs::create_directories(bitmaps);
  fs::create_directories(pixels);
  int n = 0;
  auto bitmap = [&](const Bytes& bytes) {
    ombrix::testing::write_file(bitmaps / ("seed" + std::to_string(n++)), bytes);
  };
  // Rows of 3, 6, 9, 12 and 15 bytes need 1, 2, 3, 0 and 1 bytes to reach a multiple of four, so
  // every padding length occurs.
  for (std::uint16_t width = 1; width <= 5; ++width) bitmap(bmp_file(width, 3, picture(width, 3)));
  Bytes full = bmp_file(6, 4, picture(6, 4));
  bitmap(Bytes(full.begin(), full.begin() + 60));                 // rows cut short
  bitmap(Bytes(full.begin(), full.begin() + 41));                 // headers cut short
  bitmap(with_rows(bmp_headers({3, static_cast<std::uint32_t>(-2)}), 24));  // top-down
  // The first addend fills from byte 54 up to the offset given, 138 - 54 = 84 here and 200 - 54 =
  // 146 below; the 24 are two rows of 12 bytes.
  bitmap(with_rows(bmp_headers({4, 2, 24, 124, 138}), 84 + 24));            // 124-byte header
  bitmap(with_rows(bmp_headers({4, 2, 24, 108, 200}), 146 + 24));          // gap before rows
  // Every info header length that writers use, with rows where the offset says.
  const Bytes rows = bmp_rows(5, 3, picture(5, 3));
  for (std::uint32_t info_size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.sized(info_size).followed_by(Bytes(8, 0x99))));
  }
  const Bytes masks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};                  // 8-8-8
  bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.compressed(3).followed_by(masks)));  // bit fields
  bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.sized(124).compressed(3).with_masks({0xFF0000, 0xFF00, 0xFF})));
  bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.sized(64).compressed(4)));             // OS/2 RLE24
  bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.followed_by(Bytes(1024, 7)).colours(256)));  // palette
  bitmap(bmp_with_layout(5, 3, rows, BmpLayout{}.sized(108).offset(0xFFFF'0000u)));     // offset past the end
  bitmap(bmp_headers({4, 2, 32}));                                          // wrong depth
  bitmap(bmp_headers({0, 2}));                                              // no pixels
  bitmap({'B', 'M'});
  bitmap({'P', 'K', 3, 4});

  // The lambda above holds this counter by reference, so a bitmap() call placed after the reset
  // would reuse names from seed0 on.
  n = 0;
  // The first byte is the selector that fuzz_encode reads, not a count: 0 means three channels and
  // 1 means four, and both take the first loop and hand over all pixels at once.
  auto buffer = [&](std::uint8_t channels, const Bytes& bytes) {
    Bytes seed{channels};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    ombrix::testing::write_file(pixels / ("seed" + std::to_string(n++)), seed);
  };
  buffer(0, picture(16, 16));
  // A hundred black pixels equal QOI's starting pixel, so a run opens the stream and outgrows the
  // 62 that one run chunk holds.
  buffer(0, Bytes(300, 0));
  buffer(1, Bytes{0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 0, 255, 255, 255, 0});
  // The step from QOI's black start to white is -1 in each channel once it wraps at 256.
  buffer(0, Bytes{255, 255, 255, 0, 0, 0, 1, 1, 1, 0, 0, 0});
  return 0;
}
