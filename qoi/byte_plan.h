// SPDX-License-Identifier: MIT
// The AVX2 and AVX-512 loops plan chunks on the bytes of each pixel word
// (blue, green, red, alpha from the lowest byte up) with byte shuffles and
// byte products, where the portable loop takes the channels apart. These
// are the constants both builds use, each a 32-bit lane's worth, byte 0
// lowest.
//
// Steps between pixels are taken with signed saturation after moving both
// pixels to -128..127 (kToSigned): a step that does not fit a byte
// saturates to -128 or 127, outside every range the chunks accept, so a
// step from 255 to 0 fails them all, as it must. Alpha's step is 0.
#pragma once

#include <cstdint>

namespace ombrix::qoi::detail::byte_plan {

inline constexpr std::uint32_t kToSigned = 0x8080'8080;

// Difference chunk: each channel's step + 2 within 0..3, packed as
// blue | green << 2 | red << 4 by byte products (weights 1, 4, 16).
inline constexpr std::uint32_t kDiffBias = 0x0002'0202;
inline constexpr std::uint32_t kDiffOutside = 0x00fc'fcfc;
inline constexpr std::uint32_t kDiffWeights = 0x0010'0401;

// Luma chunk: green's step + 32 within 0..63; blue's and red's steps less
// green's, + 8, within 0..15. kGreenTwice is a byte shuffle that puts
// green's step under blue's and red's (0x80: a zero byte); since green's
// step is then within 32 of zero, those byte differences cannot wrap into
// range. The chunk's bytes are green + 32, then (blue + 8) | (red + 8) << 4:
// kLumaOrder arranges green, zero, blue, red, and byte products with
// kLumaWeights and word products with kLumaWordWeights put them together.
inline constexpr std::uint32_t kGreenTwice = 0x8001'8001;
inline constexpr std::uint32_t kLumaBias = 0x0008'2008;
inline constexpr std::uint32_t kLumaOutside = 0x00f0'c0f0;
inline constexpr std::uint32_t kLumaOrder = 0x0200'8001;
inline constexpr std::uint32_t kLumaWeights = 0x1001'0001;
inline constexpr std::uint32_t kLumaWordWeights = 0x0100'0001;

// The same two chunks with their tags made by the byte products too, one
// operation fewer each: a bias of 1 in the difference's alpha byte (whose
// step is 0), weighted 64, gives the difference tag 0x40; a bias of 2 in
// the luma's alpha byte, moved into the zero byte's place and weighted 64,
// gives the luma tag 0x80 above green's 0..63.
inline constexpr std::uint32_t kDiffBiasTagged = 0x0102'0202;
inline constexpr std::uint32_t kDiffWeightsTagged = 0x4010'0401;
inline constexpr std::uint32_t kLumaBiasTagged = 0x0208'2008;
inline constexpr std::uint32_t kLumaOrderTagged = 0x0200'0301;
inline constexpr std::uint32_t kLumaWeightsTagged = 0x1001'4001;

// Full-colour chunk: a zero byte for the tag, then red, green and blue.
inline constexpr std::uint32_t kRgbOrder = 0x0001'0280;

// Index position: blue * 7 + green * 5 + red * 3 + alpha * 11, by byte
// products summed in pairs (kPairSum) and masked to 0..63.
inline constexpr std::uint32_t kPositionWeights = 0x0b03'0507;
inline constexpr std::uint32_t kPairSum = 0x0001'0001;

}  // namespace ombrix::qoi::detail::byte_plan
