// SPDX-License-Identifier: MIT
#include "io/buffered_io.h"

#include <algorithm>
#include <cstring>

namespace ombrix {

// Makes at most one file read per call and returns what is at hand, so a short count is normal:
// with 10 bytes buffered, a request for 100 gets 10. Buffered bytes go out before the file is read
// again, which keeps them in order.
platform::IoResult BufferedReader::read(std::uint8_t* destination, std::size_t size) {
  if (start_ == end_) {
    if (size >= buffer_.size()) return file_.read(destination, size);
    platform::IoResult refill = file_.read(buffer_.data(), buffer_.size());
    // start_ and end_ are still equal here, so the buffer stays empty and the next call asks the
    // file again.
    if (refill.failed() || refill.bytes == 0) return refill;
    start_ = 0;
    end_ = refill.bytes;
  }
  std::size_t taken = std::min(size, end_ - start_);
  std::memcpy(destination, buffer_.data() + start_, taken);
  start_ += taken;
  return {taken, {}};
}

void BufferedWriter::put(const std::uint8_t* bytes, std::size_t size) {
  if (!error_.empty()) return;
  platform::IoResult result = file_.write(bytes, size);
  if (result.failed()) error_ = result.error;
}

void BufferedWriter::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // An exact fit stays in the buffer until a later write does not fit or flush() is called, so the
  // caller must flush at the end.
  if (used_ + bytes.size() <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return;
  }
  // Older bytes must reach the file before these, whether these go straight out or start the
  // buffer anew.
  flush();
  if (bytes.size() >= buffer_.size()) {
    put(bytes.data(), bytes.size());
    return;
  }
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

void BufferedWriter::flush() {
  if (used_ > 0) put(buffer_.data(), used_);
  // Emptied even after a failure: put() drops everything from then on, and used_ must never pass
  // the buffer's size.
  used_ = 0;
}

FillResult read_exact(ByteSource& source, std::span<std::uint8_t> destination,
                      Remainder remainder) {
  FillResult result;
  while (result.bytes < destination.size()) {
    platform::IoResult got =
        source.read(destination.data() + result.bytes, destination.size() - result.bytes);
    if (got.failed()) {
      result.status = FillStatus::failed;
      result.error = std::move(got.error);
      break;
    }
    if (got.bytes == 0) {
      // Plain eof means that not one byte came. An empty destination never enters the loop and
      // counts as complete.
      result.status = result.bytes == 0 ? FillStatus::eof : FillStatus::unexpected_eof;
      break;
    }
    result.bytes += got.bytes;
  }
  // Filling gigabytes that a short file never reached would touch every
  // page of them for nothing.
  if (remainder == Remainder::zero) {
    std::fill(destination.begin() + static_cast<std::ptrdiff_t>(result.bytes), destination.end(),
              std::uint8_t{0});
  }
  return result;
}

FillResult read_exact_at(PositionedSource& source, std::span<std::uint8_t> destination,
                         std::uint64_t offset) {
  // The positioned source read from `offset` on, as a stream.
  class FromOffset final : public ByteSource {
   public:
    FromOffset(PositionedSource& source, std::uint64_t offset) : source_(source), offset_(offset) {}
    platform::IoResult read(std::uint8_t* destination, std::size_t size) override {
      platform::IoResult got = source_.read_at(destination, size, offset_);
      // After a short read, read_exact asks for the rest, which starts this much further on.
      offset_ += got.bytes;
      return got;
    }

   private:
    PositionedSource& source_;
    std::uint64_t offset_;
  };
  FromOffset stream(source, offset);
  return read_exact(stream, destination, Remainder::zero);
}

FillResult skip(ByteSource& source, std::uint64_t count) {
  std::array<std::uint8_t, kIoBufferSize> scratch;
  FillResult result;
  std::uint64_t passed = 0;
  while (passed < count) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - passed, scratch.size()));
    // The scratch bytes are never looked at, so zeroing an unfilled rest would be wasted work. A
    // count of 10,000 goes in pieces of 4096, 4096 and 1808.
    FillResult piece = read_exact(source, std::span(scratch).first(want), Remainder::already_zero);
    passed += piece.bytes;
    if (piece.status != FillStatus::complete) {
      result.status = passed == 0 ? FillStatus::eof : piece.status == FillStatus::failed
                                                        ? FillStatus::failed
                                                        : FillStatus::unexpected_eof;
      result.error = std::move(piece.error);
      break;
    }
  }
  // Where size_t has 32 bits, a larger count shows as SIZE_MAX.
  result.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(passed, SIZE_MAX));
  return result;
}

}  // namespace ombrix
