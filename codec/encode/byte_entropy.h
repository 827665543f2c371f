// The entropy of a byte range from its byte frequencies: how the encoder
// tells data that looks already compressed. Pure; thread-safe.
#pragma once

#include <cstdint>

namespace qlpack {

// Bits per byte of the n bytes at t, from their frequencies: near 8 for data
// that is already compressed.
double ByteEntropy(const uint8_t* t, uint32_t n);

// Above this many bits per byte, data "looks compressed": it is taken not
// to compress, and its segments are bounded the cheap way first
// (codec/encode/previous_match.h).
constexpr double kSparseEntropy = 7.5;

}  // namespace qlpack
