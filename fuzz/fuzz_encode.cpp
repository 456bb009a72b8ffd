// SPDX-License-Identifier: MIT
// Arbitrary pixel buffers, three or four channels: the stream must fit the
// worst case exactly sized and decode back to the same pixels, whichever
// build of the encoder's loop runs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include "qoi/qoi.h"
#include "tests/qoi_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  // The first byte picks the channel count, the build of the loop (a
  // build this processor cannot run gives way to the portable one) and
  // the size of the pieces the pixels are handed over in: all at once, or
  // 1 to 15 pixels at a time (every build of the loop meets pieces that
  // end anywhere in its groups).
  const unsigned channels = data[0] % 2 ? 4 : 3;
  const auto& loops = ombrix::qoi::Encoder::kLoops;
  const auto loop = loops[(data[0] >> 1) % std::size(loops)];
  const std::size_t piece_pixels = data[0] >> 4;
  const std::size_t pixel_count = (size - 1) / channels;
  const std::vector<std::uint8_t> pixels(data + 1, data + 1 + pixel_count * channels);

  std::vector<std::uint8_t> out(ombrix::qoi::worst_case_size(pixel_count, channels));
  ombrix::qoi::Encoder encoder(channels, out, loop);
  const std::size_t piece = piece_pixels == 0 ? pixels.size() : piece_pixels * channels;
  for (std::size_t at = 0; at < pixels.size(); at += piece) {
    encoder.add(std::span(pixels).subspan(at, std::min(piece, pixels.size() - at)));
  }
  const std::size_t length = encoder.finish();
  if (length > out.size()) std::abort();
  const auto decoded = ombrix::testing::decode_chunks({out.data(), length}, pixel_count, channels);
  if (!decoded || *decoded != pixels) std::abort();
  return 0;
}
