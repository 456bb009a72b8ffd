// SPDX-License-Identifier: MIT
// A byte source over memory that can hand out bytes in small pieces and
// fail after a given number of bytes, as a disk or pipe might.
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

}  // namespace ombrix::testing
