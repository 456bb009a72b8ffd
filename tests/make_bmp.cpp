// SPDX-License-Identifier: MIT
// Small bitmaps for the shell tests, made by the tests' own builder:
//   make_bmp WIDTH HEIGHT X_STEP Y_STEP FIRST PATH...
// The k-th PATH (from 0) gets a picture whose byte x of stored row y (the
// bottom row first, as the file stores them) is
// (x * X_STEP + y * Y_STEP + FIRST + k) mod 256, so that every file of a
// tree holds a picture of its own. Folders are made as needed.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "tests/bmp_builder.h"

namespace {

bool parse(std::string_view text, unsigned long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::uint8_t> picture(std::size_t width, std::size_t height, unsigned long x_step,
                                  unsigned long y_step, unsigned long constant) {
  const std::size_t row = width * 3;
  std::vector<std::uint8_t> top_down(row * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t k = height - 1 - y;  // the picture's row, from the top
    for (std::size_t x = 0; x < row; ++x) {
      top_down[k * row + x] = static_cast<std::uint8_t>((x * x_step + y * y_step + constant) % 256);
    }
  }
  return top_down;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long width = 0, height = 0, x_step = 0, y_step = 0, first = 0;
  if (argc < 7 || !parse(argv[1], width) || !parse(argv[2], height) || !parse(argv[3], x_step) ||
      !parse(argv[4], y_step) || !parse(argv[5], first) || width == 0 || height == 0 || width > 65535 ||
      height > 65535) {
    std::fputs("usage: make_bmp WIDTH HEIGHT X_STEP Y_STEP FIRST PATH...\n", stderr);
    return 2;
  }
  for (int k = 0; k + 6 < argc; ++k) {
    const std::filesystem::path path = argv[6 + k];
    const std::vector<std::uint8_t> file = ombrix::testing::bmp_file(
        static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
        picture(width, height, x_step, y_step, first + static_cast<unsigned long>(k)));
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size())).flush()) {
      std::fprintf(stderr, "make_bmp: cannot write %s\n", argv[6 + k]);
      return 1;
    }
  }
  return 0;
}
