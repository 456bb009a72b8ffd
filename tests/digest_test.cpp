// SPDX-License-Identifier: MIT
// The same pictures give the same bytes on every processor and every build:
// the built program converts a few pictures, and each output's digest is
// compared with the one stored here (taken once on x86-64). A target that
// writes other bytes -- another byte order, another loop build, another
// compiler's reading of the code -- fails here even with no decoder at hand.
#include <gtest/gtest.h>

#include <random>

#include "tests/bmp_builder.h"
#include "tests/run_program.h"

namespace ombrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ScratchDir;

// Pixels made from bytes only, so that they do not depend on byte order.
Bytes gradient(std::size_t width, std::size_t height) {
  Bytes pixels;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      pixels.push_back(static_cast<std::uint8_t>(x * 3 + y));
      pixels.push_back(static_cast<std::uint8_t>(x + y * 2));
      pixels.push_back(static_cast<std::uint8_t>((x ^ y) * 5));
    }
  }
  return pixels;
}

Bytes noise(std::size_t width, std::size_t height) {
  std::mt19937 random(7);  // its sequence is fixed by the standard
  Bytes pixels(width * height * 3);
  for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random() >> 24);
  return pixels;
}

// Stripes of a few colours that come back: runs, index hits, full colours.
Bytes stripes(std::size_t width, std::size_t height) {
  const std::uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {10, 200, 30}, {11, 201, 31}};
  Bytes pixels;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto& colour = colours[(x / 7 + y / 3) % 4];
      pixels.insert(pixels.end(), colour, colour + 3);
    }
  }
  return pixels;
}

TEST(Targets, EveryTargetWritesTheSameBytes) {
  struct Case {
    const char* name;
    Bytes file;
    std::size_t length;
    std::uint64_t digest;
  };
  Bytes cut = testing::bmp_file(150, 100, noise(150, 100));
  cut.resize(cut.size() / 3);
  const Case cases[] = {
      {"gradient", testing::bmp_file(197, 61, gradient(197, 61)), 32495, 0x834d33779b7649f6u},
      {"noise", testing::bmp_file(64, 64, noise(64, 64)), 16400, 0x04b4ef59238b27bfu},
      {"stripes", testing::bmp_file(300, 40, stripes(300, 40)), 3470, 0xa9e8378cb21ed5c4u},
      {"top-down", testing::bmp_file(33, 17, gradient(33, 17), testing::RowOrder::top_down), 1519,
       0x96aff623823c7c08u},
      {"rows end early", cut, 20136, 0xb61cc0013d70771fu},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    testing::write_file(dir / "in.bmp", c.file);
    const testing::ProgramRun ran = testing::run_in(dir, OMBRIX_EXE, {"in.bmp"});
    ASSERT_EQ(ran.status, 0) << c.name;
    const Bytes output = testing::read_file(dir / "in.qoi");
    EXPECT_EQ(output.size(), c.length) << c.name;
    EXPECT_EQ(testing::fnv1a(output), c.digest) << c.name;
  }
}

}  // namespace
}  // namespace ombrix
