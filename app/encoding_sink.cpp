// SPDX-License-Identifier: MIT
#include "app/encoding_sink.h"

#include <algorithm>

namespace ombrix {

void EncodingSink::make_room(std::size_t bytes) {
  if (encoder_.written() + bytes > room_) writer_.write(encoder_.drain());
}

void EncodingSink::pixels(std::span<const std::uint8_t> pixels) {
  // A row wider than the buffer's worst case goes in pieces.
  const std::size_t most = (room_ - qoi::worst_case_size(0, 3)) / 4 * 3;
  while (!pixels.empty()) {
    const std::span<const std::uint8_t> piece = pixels.first(std::min(most, pixels.size()));
    make_room(qoi::worst_case_size(piece.size() / 3, 3));
    encoder_.add(piece);
    pixels = pixels.subspan(piece.size());
  }
}

void EncodingSink::black(std::uint64_t count) {
  // A run chunk for each 62 black pixels: steps whose worst case fits the
  // buffer, so that a file promising billions of pixels it never holds
  // costs what its output costs and no more memory.
  const std::uint64_t step =
      std::uint64_t{room_ - qoi::worst_case_zeros_size(0, 3)} * qoi::kMaxRun;
  while (count > 0 && !failed()) {
    const auto pixels = static_cast<std::size_t>(std::min(count, step));
    make_room(qoi::worst_case_zeros_size(pixels, 3));
    encoder_.add_zeros(pixels);
    count -= pixels;
  }
}

void EncodingSink::finish() {
  make_room(qoi::worst_case_size(0, 3) + 1);
  encoder_.finish();
  writer_.write(encoder_.drain());
}

}  // namespace ombrix
