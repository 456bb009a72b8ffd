// SPDX-License-Identifier: MIT
// Byte sources over memory that can hand out bytes in small pieces and
// fail after a given number of bytes, as a disk or pipe might, and a sink
// that keeps what is written.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/buffered_io.h"

namespace ombrix::testing {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes, std::size_t piece = SIZE_MAX)
      : bytes_(std::move(bytes)), piece_(piece) {}

  // After `offset` bytes every read fails with `error`.
  void fail_at(std::size_t offset, std::string error) {
    fail_at_ = offset;
    error_ = std::move(error);
  }

  platform::IoResult read(std::uint8_t* destination, std::size_t size) override {
    if (position_ >= fail_at_) return {0, error_};
    const std::size_t limit = std::min(bytes_.size(), fail_at_);
    const std::size_t taken = std::min({size, piece_, limit - std::min(position_, limit)});
    if (taken > 0) std::memcpy(destination, bytes_.data() + position_, taken);
    position_ += taken;
    return {taken, {}};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t piece_;
  std::size_t position_ = 0;
  std::size_t fail_at_ = SIZE_MAX;
  std::string error_;
};

// Bytes read at offsets from memory, as from a regular file. It can shrink
// after a number of reads, as a file truncated by another program while it
// is converted, and fail every read from some offset on.
class MemoryAt final : public PositionedSource {
 public:
  explicit MemoryAt(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void shrink_after(std::size_t reads, std::size_t size) {
    reads_before_shrink_ = reads;
    shrunk_size_ = size;
  }
  void fail_from(std::uint64_t offset, std::string error) {
    fail_from_ = offset;
    error_ = std::move(error);
  }

  platform::IoResult read_at(std::uint8_t* destination, std::size_t size,
                             std::uint64_t offset) override {
    if (reads_++ == reads_before_shrink_) bytes_.resize(std::min(bytes_.size(), shrunk_size_));
    if (offset + size > fail_from_) return {0, error_};
    if (offset >= bytes_.size()) return {};
    const std::size_t taken = std::min<std::size_t>(size, bytes_.size() - offset);
    std::memcpy(destination, bytes_.data() + offset, taken);
    return {taken, {}};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t reads_ = 0;
  std::size_t reads_before_shrink_ = SIZE_MAX;
  std::size_t shrunk_size_ = 0;
  std::uint64_t fail_from_ = UINT64_MAX;
  std::string error_;
};

// Bytes written to memory, as to a file that never fails.
class MemorySink final : public ByteSink {
 public:
  void write(std::span<const std::uint8_t> more) override {
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  const std::string& error() const override { return error_; }
  std::vector<std::uint8_t> bytes;

 private:
  std::string error_;
};

}  // namespace ombrix::testing
