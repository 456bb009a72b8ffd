// A heap byte buffer of fixed size whose contents start out undefined:
// large buffers are about to be overwritten, and filling them first would
// touch every page for nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace ombrix {

class ByteBuffer {
 public:
  ByteBuffer() = default;

  // An empty buffer (valid() false) when the memory cannot be had.
  static ByteBuffer allocate(std::size_t size) {
    ByteBuffer buffer;
    buffer.data_.reset(new (std::nothrow) std::uint8_t[size]);
    if (buffer.data_) buffer.size_ = size;
    return buffer;
  }

  bool valid() const { return data_ != nullptr; }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace ombrix
