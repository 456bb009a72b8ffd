// SPDX-License-Identifier: MIT
// Writes a large 24-bit bitmap row by row, never holding the picture:
// smooth gradients with a little noise, as a photograph has, so that its
// output is of a photograph's size. make_large WIDTH HEIGHT OUT.bmp
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/bmp_builder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_large WIDTH HEIGHT OUT.bmp\n");
    return 2;
  }
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> headers = ombrix::testing::bmp_headers({width, height});
  ombrix::testing::put_le(headers, 2, static_cast<std::uint32_t>(54 + stride * height), 4);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(headers.data(), 1, headers.size(), out) != headers.size()) {
    std::perror(argv[3]);
    return 1;
  }
  std::vector<std::uint8_t> row(stride, 0);
  std::minstd_rand random(42);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto noise = static_cast<std::uint32_t>(random() % 5);
      row[x * 3 + 0] = static_cast<std::uint8_t>((x / 7 + y / 11 + noise) & 0xff);
      row[x * 3 + 1] = static_cast<std::uint8_t>((x / 13 + y / 5 + noise) & 0xff);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) / 17 + noise) & 0xff);
    }
    if (std::fwrite(row.data(), 1, stride, out) != stride) {
      std::perror(argv[3]);
      return 1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
