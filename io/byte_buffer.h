// SPDX-License-Identifier: MIT
// A large byte buffer of fixed size, straight from the system in the
// largest pages it offers. Its contents start out zero, as fresh pages from
// the system are, and are never filled by hand: that would touch every
// page, where a short file leaves most of them untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/process.h"

namespace ombrix {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { platform::free_pages(data_, size_); }

  // An empty buffer (valid() false) when the memory cannot be had.
  static ByteBuffer allocate(std::size_t size) {
    ByteBuffer buffer;
    buffer.data_ = platform::allocate_pages(size);
    if (buffer.data_ != nullptr) buffer.size_ = size;
    return buffer;
  }

  bool valid() const { return data_ != nullptr; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_, size_}; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ombrix
