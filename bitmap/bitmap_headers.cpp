// SPDX-License-Identifier: MIT
#include "bitmap/bitmap_headers.h"

#include <algorithm>

namespace ombrix::bitmap {
namespace {

std::uint16_t le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The info header's kinds, told apart by its length alone.
enum class Family {
  os2_core,  // 12 bytes: 16-bit width and height, planes, bits
  os2,       // 16 to 64 bytes: Windows' first fields; those it is too short for are zero
  windows,   // 40, 52, 56, 108, 124 bytes, and any other length
};

Family family_of(std::uint32_t info_size) {
  if (info_size == 12) return Family::os2_core;
  const bool windows_size = info_size == 40 || info_size == 52 || info_size == 56;
  if (info_size >= 16 && info_size <= 64 && !windows_size) return Family::os2;
  return Family::windows;
}

const std::uint8_t* info_of(const HeaderBytes& headers) { return headers.data() + kFileHeaderSize; }

// Windows' compression numbers; OS/2 numbers its methods otherwise (3 is
// Huffman coding there, 4 run lengths of 24-bit pixels).
constexpr std::uint32_t kPlainRows = 0;
constexpr std::uint32_t kBitFields = 3;       // red, green and blue masks
constexpr std::uint32_t kAlphaBitFields = 6;  // the same and an alpha mask

std::uint32_t compression(const HeaderBytes& headers) { return le32(info_of(headers) + 16); }

// The colour masks of a Windows header sit 40 bytes into it: after a 40-byte
// header, inside the longer ones.
constexpr std::size_t kMasksAt = 40;

std::size_t mask_bytes(const HeaderBytes& headers) {
  if (family_of(le32(info_of(headers))) != Family::windows) return 0;
  switch (compression(headers)) {
    case kBitFields: return 12;
    case kAlphaBitFields: return 16;
    default: return 0;
  }
}

// Masks that pick blue, green and red out of the three bytes in that order
// describe plain rows. A 24-bit pixel has no bits beside its colours, so an
// alpha mask has nothing to pick and is not looked at.
bool standard_masks(const HeaderBytes& headers) {
  const std::uint8_t* masks = info_of(headers) + kMasksAt;
  return le32(masks) == 0x00FF'0000u && le32(masks + 4) == 0x0000'FF00u &&
         le32(masks + 8) == 0x0000'00FFu;
}

bool rows_compressed(const HeaderBytes& headers, Family family) {
  if (family == Family::os2_core) return false;  // no compression field
  const std::uint32_t method = compression(headers);
  if (method == kPlainRows) return false;
  if (family == Family::windows && (method == kBitFields || method == kAlphaBitFields)) {
    return !standard_masks(headers);
  }
  return true;
}

}  // namespace

std::size_t info_bytes(std::uint32_t info_size) {
  switch (family_of(info_size)) {
    case Family::os2_core: return 12;
    case Family::os2: return info_size;
    default:
      // Shorter lengths are broken; their fields are read where a 40-byte
      // header has them, as they always were.
      return std::clamp<std::size_t>(info_size, 40, kMaxHeaderBytes - kFileHeaderSize);
  }
}

std::size_t described_bytes(const HeaderBytes& headers) {
  const std::size_t info = info_bytes(le32(info_of(headers)));
  const std::size_t masks = mask_bytes(headers);
  return kFileHeaderSize + std::max(info, masks > 0 ? kMasksAt + masks : 0);
}

bool Layout::size_accepted() const {
  constexpr std::int64_t kMostPixels = (std::int64_t{1} << 31) - 1;
  // Both factors are below 2^32, so the product cannot wrap.
  return width > 0 && height > 0 && width * height <= kMostPixels;
}

Layout describe(const HeaderBytes& headers) {
  const std::uint8_t* info = info_of(headers);
  const std::uint32_t info_size = le32(info);
  const Family family = family_of(info_size);
  Layout layout;
  if (family == Family::os2_core) {
    layout.width = le16(info + 4);
    layout.height = le16(info + 6);
    layout.bits_per_pixel = le16(info + 10);
  } else {
    layout.width = static_cast<std::int32_t>(le32(info + 4));
    const auto height = static_cast<std::int32_t>(le32(info + 8));
    // A negative height marks rows stored top row first.
    layout.top_down = height < 0;
    layout.height = height < 0 ? -std::int64_t{height} : height;
    layout.bits_per_pixel = le16(info + 14);
  }
  layout.compressed = rows_compressed(headers, family);
  layout.header_bytes = described_bytes(headers);
  layout.headers_end = std::max<std::uint64_t>(kFileHeaderSize + std::uint64_t{info_size},
                                                layout.header_bytes);
  layout.declared_offset = le32(headers.data() + 10);
  return layout;
}

}  // namespace ombrix::bitmap
