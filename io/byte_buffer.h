// SPDX-License-Identifier: MIT
// A large byte buffer of fixed size, straight from the system in the
// largest pages it offers. Its contents start out zero, as fresh pages from
// the system are, and are never filled by hand: that would touch every
// page, where a short file leaves most of them untouched.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/platform.h"

namespace ombrix {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        committed_(std::exchange(other.committed_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(committed_, other.committed_);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { platform::free_pages(data_, size_); }

  // An empty buffer (valid() false) when the memory cannot be had.
  static ByteBuffer allocate(std::size_t size) {
    ByteBuffer buffer;
    buffer.data_ = platform::allocate_pages(size);
    if (buffer.data_ != nullptr) buffer.size_ = buffer.committed_ = size;
    return buffer;
  }

  // A buffer that fills from its start: only address space at first, with
  // memory behind it as commit_through() asks. For a worst-case-sized
  // output, of which a fraction is ever used.
  static ByteBuffer reserve(std::size_t size) {
    ByteBuffer buffer;
    buffer.data_ = platform::reserve_pages(size);
    if (buffer.data_ != nullptr) buffer.size_ = size;
    return buffer;
  }

  // Makes the first `end` bytes usable, committing a step ahead so that a
  // buffer filled a little at a time costs few system calls. False when
  // the memory cannot be had.
  bool commit_through(std::size_t end) {
    constexpr std::size_t kStep = std::size_t{4} << 20;
    if (end <= committed_) return true;
    const std::size_t target = std::min(size_, std::max(end, committed_ + kStep));
    if (!platform::commit_pages(data_ + committed_, target - committed_)) return false;
    committed_ = target;
    return true;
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
  std::size_t committed_ = 0;  // the first bytes that are backed by memory
};

}  // namespace ombrix
