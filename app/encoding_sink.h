// SPDX-License-Identifier: MIT
// The encoder between a picture's rows and the output file: the chunk
// stream goes out in pieces as it is made, through one small buffer.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>

#include "bitmap/picture_stream.h"
#include "io/buffered_io.h"
#include "qoi/qoi.h"

namespace ombrix {

class EncodingSink final : public bitmap::PictureSink {
 public:
  // The loops may store a few bytes past the chunks they keep; this much
  // of `out` is held back for that.
  static constexpr std::size_t kSlack = 256;

  // The fewest pixels whose worst case `out` must hold besides kSlack; the
  // larger it is, the fewer the writes.
  static constexpr std::size_t kMinPixels = 4;

  EncodingSink(std::span<std::uint8_t> out, ByteSink& writer,
               qoi::Encoder::Loop loop = qoi::Encoder::Loop::fastest)
      : encoder_(3, out, loop), room_(out.size() - kSlack), writer_(writer) {
    assert(out.size() >= qoi::worst_case_size(kMinPixels, 3) + kSlack);
  }

  void pixels(std::span<const std::uint8_t> pixels) override;
  void black(std::uint64_t count) override;
  bool failed() const override { return !writer_.error().empty(); }
  // Ends the stream with the end marker and hands the rest to the writer.
  void finish();

 private:
  void make_room(std::size_t bytes);

  qoi::Encoder encoder_;
  std::size_t room_;
  ByteSink& writer_;
};

// The size of `out` that serves pieces of up to `pixels` pixels.
constexpr std::size_t encoding_buffer_size(std::size_t pixels) {
  return qoi::worst_case_size(pixels, 3) + EncodingSink::kSlack;
}

}  // namespace ombrix
