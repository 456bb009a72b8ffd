// SPDX-License-Identifier: MIT
// Buffered reading and writing over files, and exact reads over any source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace ombrix {

// Anything that bytes can be read from, one call at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `size` bytes; 0 bytes without error means the end.
  virtual platform::IoResult read(std::uint8_t* destination, std::size_t size) = 0;
};

// Anything that bytes can be read from at any offset: a regular file, or
// memory in tests.
class PositionedSource {
 public:
  virtual ~PositionedSource() = default;
  // Reads at most `size` bytes at `offset`; 0 bytes without error means
  // `offset` is at or past the end.
  virtual platform::IoResult read_at(std::uint8_t* destination, std::size_t size,
                                     std::uint64_t offset) = 0;
  // A hint that [offset, offset + size) is read next.
  virtual void will_read(std::uint64_t /*offset*/, std::size_t /*size*/) {}
};

// A regular file read at offsets.
class FileAtOffsets final : public PositionedSource {
 public:
  explicit FileAtOffsets(platform::File& file) : file_(file) {}
  platform::IoResult read_at(std::uint8_t* destination, std::size_t size,
                             std::uint64_t offset) override {
    return file_.read_at(destination, size, offset);
  }
  void will_read(std::uint64_t offset, std::size_t size) override { file_.will_read(offset, size); }

 private:
  platform::File& file_;
};

inline constexpr std::size_t kIoBufferSize = 4096;

// Reads a file through a 4096-byte buffer. A request at least as large as
// the buffer goes straight to the file once the buffer is empty.
class BufferedReader final : public ByteSource {
 public:
  explicit BufferedReader(platform::File& file) : file_(file) {}
  platform::IoResult read(std::uint8_t* destination, std::size_t size) override;

 private:
  platform::File& file_;
  std::array<std::uint8_t, kIoBufferSize> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Anything that bytes can be written to, in order; the first failure
// sticks.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // The text of the first failure, empty if none.
  virtual const std::string& error() const = 0;
};

// Writes a file through a 4096-byte buffer; the first failure sticks, and
// every later call reports it without writing.
class BufferedWriter final : public ByteSink {
 public:
  explicit BufferedWriter(platform::File& file) : file_(file) {}
  void write(std::span<const std::uint8_t> bytes) override;
  void flush();
  // The operating system's text of the first failure, empty if none.
  const std::string& error() const override { return error_; }

 private:
  void put(const std::uint8_t* bytes, std::size_t size);

  platform::File& file_;
  std::array<std::uint8_t, kIoBufferSize> buffer_{};
  std::size_t used_ = 0;
  std::string error_;
};

// How an exact read ended.
enum class FillStatus { complete, eof, unexpected_eof, failed };

struct FillResult {
  std::size_t bytes = 0;
  FillStatus status = FillStatus::complete;
  std::string error;  // the operating system's text when status is failed
};

// What read_exact does with the part of its destination that no byte
// reached.
enum class Remainder {
  zero,          // sets it to zero
  already_zero,  // leaves it: fresh memory from the system, zero already
};

// Reads until `destination` is full, the source ends or a read fails. What
// did not arrive reads as zero afterwards.
FillResult read_exact(ByteSource& source, std::span<std::uint8_t> destination,
                      Remainder remainder = Remainder::zero);

// Reads at `offset` until `destination` is full, the source ends or a read
// fails. What did not arrive reads as zero afterwards.
FillResult read_exact_at(PositionedSource& source, std::span<std::uint8_t> destination,
                         std::uint64_t offset);

// Reads and discards `count` bytes, or fewer if the source ends or fails;
// how many were passed over and how it ended, as read_exact reports.
FillResult skip(ByteSource& source, std::uint64_t count);

}  // namespace ombrix
