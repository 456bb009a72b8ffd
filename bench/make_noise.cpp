// SPDX-License-Identifier: MIT
// Writes a 24-bit bitmap of random pixels: make_noise WIDTH HEIGHT OUT.bmp
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/bmp_builder.h"
#include "tests/files.h"

// Fills a pixel buffer with pseudo-random bytes and has the test helpers wrap it as a bitmap and
// write it out. The whole picture is held in memory.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_noise WIDTH HEIGHT OUT.bmp\n");
    return 2;
  }
  const auto width = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto height = static_cast<std::uint16_t>(std::atoi(argv[2]));
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  // The fixed seed gives the same pixels for the same size on every run, so measurements can be
  // compared.
  std::mt19937_64 random(42);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
  ombrix::testing::write_file(argv[3], ombrix::testing::bmp_file(width, height, pixels));
  return 0;
}
