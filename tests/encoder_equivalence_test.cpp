// SPDX-License-Identifier: MIT
// The encoder against the plain baseline that follows the chunk rules one
// branch at a time: the same bytes for every picture, whole or row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bench/plain_encoder.h"
#include "qoi/qoi.h"

namespace ombrix::qoi {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { noise, photo_like, flat_with_edges, extremes, black_start, stretches, run_lengths };

// Pictures of a few characters: pure noise; smooth gradients with a little
// noise (diff and luma chunks); flat areas with runs past 62 and recurring
// colours (index chunks); channels jumping between 0 and 255; and a long
// run of the encoder's starting colour, black, before noise; and stretches
// of 1 to 12 repeats of colours drawn from a few, so that blocks are made
// mostly of short runs that end on every kind of chunk; and runs of every
// length from 1 to 140 in turn, so that runs end at every count past a
// full run chunk and at every place in a block.
Bytes make_picture(Kind kind, std::size_t width, std::size_t height, unsigned channels,
                   std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uint8_t stretch_colour[4] = {};
  unsigned stretch_left = 0;
  unsigned next_run_length = 0;
  Bytes out;
  out.reserve(width * height * channels);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t bgr[4] = {};
      switch (kind) {
        case Kind::noise:
          for (auto& v : bgr) v = static_cast<std::uint8_t>(random());
          break;
        case Kind::photo_like:
          for (int c = 0; c < 3; ++c) {
            const int smooth = static_cast<int>((x * static_cast<std::size_t>(c + 1) + y * 2) / 3 % 256);
            bgr[c] = static_cast<std::uint8_t>(smooth + static_cast<int>(random() % 7) - 3);
          }
          bgr[3] = 255;
          break;
        case Kind::flat_with_edges: {
          const std::size_t region = (x / 70 + y / 5) % 4;
          const std::uint8_t colours[4][4] = {
              {10, 20, 30, 255}, {200, 100, 0, 255}, {10, 20, 30, 128}, {0, 0, 0, 0}};
          std::copy(colours[region], colours[region] + 4, bgr);
          break;
        }
        case Kind::extremes:
          for (auto& v : bgr) v = random() % 3 == 0 ? 0 : random() % 2 ? 255 : 1;
          break;
        case Kind::black_start:
          if (y * width + x >= 130) {
            for (auto& v : bgr) v = static_cast<std::uint8_t>(random() % 4);
          }
          bgr[3] = 255;
          break;
        case Kind::stretches:
          if (stretch_left-- == 0) {
            stretch_left = static_cast<unsigned>(random() % 12);
            for (auto& v : stretch_colour) v = static_cast<std::uint8_t>(random() % 3 * 7);
            stretch_colour[3] = 255;
          }
          std::copy(stretch_colour, stretch_colour + 4, bgr);
          break;
        case Kind::run_lengths:
          if (stretch_left-- == 0) {
            stretch_left = next_run_length++ % 140;
            for (auto& v : stretch_colour) v = static_cast<std::uint8_t>(random() % 3 * 7);
            stretch_colour[3] = 255;
          }
          std::copy(stretch_colour, stretch_colour + 4, bgr);
          break;
      }
      if (channels == 4 && kind != Kind::flat_with_edges && random() % 17 == 0) {
        bgr[3] = static_cast<std::uint8_t>(random());
      }
      out.insert(out.end(), bgr, bgr + channels);
    }
  }
  return out;
}

std::vector<Encoder::Loop> loops_here() {
  std::vector<Encoder::Loop> loops;
  for (auto loop : Encoder::kLoops) {
    if (Encoder::runs_here(loop)) loops.push_back(loop);
  }
  return loops;
}

Bytes encode_with(auto encoder, const Bytes& pixels, unsigned channels) {
  Bytes out(worst_case_size(pixels.size() / channels, channels));
  out.resize(encoder(pixels, channels, out));
  return out;
}

TEST(EncoderEquivalence, SameBytesAsThePlainEncoder) {
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {1, 1}, {2, 1}, {1, 3}, {3, 3}, {5, 2}, {7, 7}, {62, 1}, {63, 2}, {64, 64}, {333, 17}, {1000, 12}};
  std::uint32_t seed = 1;
  for (unsigned channels : {3u, 4u}) {
    for (Kind kind : {Kind::noise, Kind::photo_like, Kind::flat_with_edges, Kind::extremes,
                      Kind::black_start, Kind::stretches, Kind::run_lengths}) {
      for (auto [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << channels << " channels, kind " << static_cast<int>(kind)
                                        << ", " << width << "x" << height);
        const Bytes pixels = make_picture(kind, width, height, channels, seed++);
        const Bytes fast = encode_with(encode, pixels, channels);
        ASSERT_EQ(fast, encode_with(bench::encode_plain, pixels, channels));

        // Through one Encoder in pieces -- the whole picture, row by row,
        // one pixel at a time and runs of odd sizes that end anywhere in
        // a group or a stretch of repeats -- with every build of its
        // loop that this processor runs: the same stream.
        const std::size_t pixel_count = width * height;
        for (auto loop : loops_here()) {
          for (std::size_t piece : {pixel_count, width, std::size_t{1}, std::size_t{7},
                                    std::size_t{37}}) {
            SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop) << ", pieces of "
                                            << piece << " pixels");
            Bytes out(worst_case_size(pixel_count, channels));
            Encoder pieces(channels, out, loop);
            for (std::size_t at = 0; at < pixel_count; at += piece) {
              const std::size_t length = std::min(piece, pixel_count - at);
              pieces.add(std::span(pixels).subspan(at * channels, length * channels));
            }
            out.resize(pieces.finish());
            ASSERT_EQ(out, fast);
          }
        }
      }
    }
  }
}

// A few changed pixels, a run, then colours that come back from the index
// with no two alike in a row: the run starting at every place in a turn
// of two groups, its length one group, two, either side of a full run
// chunk, and the picture ending anywhere after it. Handed over whole and
// in pieces of every length around one, two and three groups, each piece
// in an allocation of its own, so that a read past a piece's last pixel
// is a read past the allocation (the sanitizer builds report it): the
// plain encoder's stream from every loop.
TEST(EncoderEquivalence, RunsAndIndexHitsAtEveryPlaceInATurn) {
  const std::size_t run_lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 32, 61, 62, 63, 64, 70, 124, 125};
  const std::size_t tail_lengths[] = {0, 1, 5, 8, 13, 40};
  // 0: the whole picture at once.
  const std::size_t pieces[] = {0, 1, 2, 3, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 48};
  const std::uint8_t run_colour[3] = {40, 50, 60};
  const std::uint8_t palette[4][3] = {{1, 2, 3}, {90, 80, 70}, {1, 2, 4}, {200, 0, 100}};
  std::mt19937 random(42);
  for (std::size_t changed = 0; changed <= 2 * 8 + 1; ++changed) {
    for (std::size_t run : run_lengths) {
      for (std::size_t tail : tail_lengths) {
        SCOPED_TRACE(testing::Message() << changed << " changed pixels, a run of " << run << ", "
                                        << tail << " from the index");
        Bytes pixels;
        for (std::size_t i = 0; i < changed; ++i) {
          // Near the pixel before or far from it, never the run's colour.
          const std::uint8_t shift = random() % 2 ? 1 : 97;
          const std::uint8_t before = pixels.empty() ? 0 : pixels[pixels.size() - 3];
          for (unsigned c = 0; c < 3; ++c) {
            pixels.push_back(static_cast<std::uint8_t>(before + shift + c));
          }
        }
        for (std::size_t i = 0; i < run; ++i) pixels.insert(pixels.end(), run_colour, run_colour + 3);
        for (std::size_t i = 0; i < tail; ++i) {
          pixels.insert(pixels.end(), palette[i % 4], palette[i % 4] + 3);
        }
        const std::size_t pixel_count = pixels.size() / 3;
        const Bytes expected = encode_with(bench::encode_plain, pixels, 3);
        for (auto loop : loops_here()) {
          for (std::size_t piece : pieces) {
            SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop) << ", pieces of "
                                            << piece << " pixels");
            Bytes out(worst_case_size(pixel_count, 3));
            Encoder encoder(3, out, loop);
            const std::size_t step = piece == 0 ? pixel_count : piece;
            for (std::size_t at = 0; at < pixel_count; at += step) {
              const std::size_t length = std::min(step, pixel_count - at);
              const Bytes own(pixels.begin() + static_cast<std::ptrdiff_t>(at * 3),
                              pixels.begin() + static_cast<std::ptrdiff_t>((at + length) * 3));
              encoder.add(own);
            }
            out.resize(encoder.finish());
            ASSERT_EQ(out, expected);
          }
        }
      }
    }
  }
}

// Stretches of zero pixels, as rows a short file never held, handed over
// with add_zeros() between pieces of picture: the same stream as the plain
// encoder writes for the whole buffer, zeros spelled out. Lengths cross
// the 62-pixel run limit and start both on and off a black pixel.
TEST(EncoderEquivalence, ZeroStretchesWithoutWalkingThem) {
  const std::size_t zero_lengths[] = {0, 1, 2, 61, 62, 63, 124, 125, 1000};
  std::uint32_t seed = 100;
  for (unsigned channels : {3u, 4u}) {
    for (Kind before : {Kind::noise, Kind::black_start, Kind::flat_with_edges}) {
      for (std::size_t zeros : zero_lengths) {
        for (std::size_t before_pixels : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
          SCOPED_TRACE(testing::Message() << channels << " channels, kind " << static_cast<int>(before)
                                          << ", " << before_pixels << " pixels then " << zeros
                                          << " zeros then 5 pixels, then zeros again");
          const Bytes head = make_picture(before, before_pixels, 1, channels, seed++);
          const Bytes tail = make_picture(Kind::photo_like, 5, 1, channels, seed++);
          Bytes whole = head;
          whole.resize(whole.size() + zeros * channels, 0);
          whole.insert(whole.end(), tail.begin(), tail.end());
          whole.resize(whole.size() + zeros * channels, 0);

          for (auto loop : loops_here()) {
            Bytes out(worst_case_size(whole.size() / channels, channels));
            Encoder pieces(channels, out, loop);
            pieces.add(head);
            pieces.add_zeros(zeros);
            pieces.add(tail);
            pieces.add_zeros(zeros);
            out.resize(pieces.finish());
            ASSERT_EQ(out, encode_with(bench::encode_plain, whole, channels));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ombrix::qoi
