// Reads an uncompressed 24-bit BMP file into a top-down pixel buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "io/buffered_io.h"
#include "io/byte_buffer.h"
#include "io/console.h"

namespace ombrix::bitmap {

inline constexpr std::string_view kNotABitmap = "This file does not look like a bitmap image...";
inline constexpr std::string_view kBadResolution = "Zero or negative resolution...";
inline constexpr std::string_view kNot24Bit = "Images should be 24bit colour.";
inline constexpr std::string_view kAborted = "Aborted conversion!";
inline constexpr std::string_view kResolution = "Resolution:";
inline constexpr std::string_view kPadding = "Padding:";
inline constexpr std::string_view kLoadError = "Error loading image";

inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kInfoHeaderSize = 40;

struct Image {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bits_per_pixel = 0;
  std::uint8_t channels = 0;
  // width * height * channels bytes: top row first, each pixel blue, green, red.
  ByteBuffer pixels;
};

enum class Outcome {
  loaded,         // `image` holds the picture
  declined,       // the reasons have been printed
  out_of_memory,  // the headers passed but the buffers could not be had
};

struct ReadResult {
  Outcome outcome = Outcome::declined;
  Image image;
};

// Reads the file from its first byte, never seeking. Prints what it finds
// to `console`; `path` names the input in the text of a read error. A pixel
// array that ends early or fails to read is reported and the missing bytes
// are black; the picture is still returned.
ReadResult read_bitmap(ByteSource& input, std::string_view path, Console& console);

}  // namespace ombrix::bitmap
