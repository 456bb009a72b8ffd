// SPDX-License-Identifier: MIT
// The QOI file format: 14-byte header, chunk stream, 8-byte end marker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrix::qoi {

namespace detail {
struct OpaqueState;
}

inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::array<std::uint8_t, 8> kEndMarker = {0, 0, 0, 0, 0, 0, 0, 1};

// The longest run one chunk holds.
inline constexpr std::size_t kMaxRun = 62;

// Bytes `encode` may need for `pixel_count` pixels of `channels` bytes: one
// full-colour chunk per pixel plus the end marker.
constexpr std::size_t worst_case_size(std::size_t pixel_count, unsigned channels) {
  return pixel_count * (channels + 1) + kEndMarker.size();
}

// Bytes Encoder::add_zeros() may need for `pixel_count` pixels: one chunk
// for the first, a run chunk for every 62 after it, and the end marker.
constexpr std::size_t worst_case_zeros_size(std::size_t pixel_count, unsigned channels) {
  return worst_case_size(1, channels) + pixel_count / kMaxRun + 1;
}

// The file header: magic "qoif", big-endian width and height, channels, and
// colour space 0.
std::array<std::uint8_t, kHeaderSize> make_header(std::uint32_t width, std::uint32_t height,
                                                  std::uint8_t channels);

// Encodes pixels that arrive in pieces -- rows, say -- into the same stream
// that `encode` writes for all of them at once. State lives here, so one
// Encoder serves one picture.
class Encoder {
 public:
  // Which build of the three-channel loop runs: the fastest that this
  // processor supports, the one for any processor, or one for x86
  // processors with AVX2 or with AVX-512 (two of each: one as measured
  // fastest on AMD's processors, one on Intel's; either runs on both; and
  // a third AVX2 one as measured fastest on AMD's Zen 3, which runs on any
  // of them too). All write the same bytes; tests run every build the
  // processor runs.
  enum class Loop { fastest, portable, avx2, avx2_intel, avx2_zen3, avx512, avx512_intel };
  static constexpr Loop kLoops[] = {Loop::fastest,   Loop::portable,  Loop::avx2,
                                    Loop::avx2_intel, Loop::avx2_zen3, Loop::avx512,
                                    Loop::avx512_intel};

  // Whether this processor runs `loop`; fastest and portable run anywhere.
  static bool runs_here(Loop loop);

  // `out` must hold at least worst_case_size() bytes for the pixels added
  // before the stream is finished or drain()ed.
  // A `loop` that does not run here gives way to the portable one.
  Encoder(unsigned channels, std::span<std::uint8_t> out, Loop loop = Loop::fastest);
  // Whole pixels, continuing the picture.
  void add(std::span<const std::uint8_t> pixels);
  // `count` pixels whose bytes are all zero (black; with four channels,
  // transparent black), continuing the picture: the same bytes as add()
  // would write for them, without walking them. Rows a file never held are
  // such pixels, and a short file may promise billions of them.
  void add_zeros(std::size_t count);
  // Ends an open run, writes the end marker and returns the stream's
  // length: of all of it, or of what followed the last drain().
  std::size_t finish();
  // Bytes in `out` so far. Adding `n` pixels writes at most
  // worst_case_size(n, channels) bytes more, the end marker's room included.
  std::size_t written() const { return static_cast<std::size_t>(cursor_ - start_); }
  // Hands over the bytes in `out`, for the caller to pass on before adding
  // more, and starts again at the front of `out`: a buffer that holds the
  // worst case of a band of pixels serves a picture of any size. An open
  // run stays open; its chunk is written later.
  std::span<const std::uint8_t> drain() {
    const std::span<const std::uint8_t> ready(start_, written());
    cursor_ = start_;
    return ready;
  }

 private:
  void add_opaque(const std::uint8_t* pixels, std::size_t count);
  void add_with_alpha(const std::uint8_t* pixels, std::size_t count);

  // Pixels are held packed as blue | green << 8 | red << 16 | alpha << 24.
  std::uint32_t index_[64] = {};
  std::uint32_t previous_ = 0xff00'0000u;
  unsigned run_ = 0;
  bool previous_indexed_ = false;  // whether `previous_` is in the index
  unsigned channels_;
  void (*encode_opaque_)(detail::OpaqueState&, const std::uint8_t*, std::size_t);
  std::uint8_t* start_;
  std::uint8_t* cursor_;
};

// Encodes whole pixels (blue, green, red and, with 4 channels, alpha) into
// the chunk stream followed by the end marker. `out` must hold at least
// worst_case_size() bytes. Returns the number of bytes written.
std::size_t encode(std::span<const std::uint8_t> pixels, unsigned channels,
                   std::span<std::uint8_t> out);

}  // namespace ombrix::qoi
