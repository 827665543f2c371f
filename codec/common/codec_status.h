// The codec's results: the decoder's (UnpackBlock, UnpackBlockSized,
// UnpackedSizeOf, ReadUnpackedSize) and the encoder's (PackBlock), each an
// enum of its own with fixed values that callers and tests compare (never
// renumber them), and a function naming each. Negative is an error; for
// UnpackBlock, UnpackedSizeOf and PackBlock a result of 0 or more is a
// size, while UnpackBlockSized and ReadUnpackedSize return 0 on success and
// give the size through their pointer. The two lists share numbers: a value
// means something only with the function that returned it. Thread-safe:
// constants and pure functions.
#pragma once

#include <cstdint>

namespace qlpack {

// The decoder's and the block header's errors (codec/decode/unpack.h,
// codec/common/packed_block.h).
enum UnpackStatus : int32_t {
  kBadMagic = -1,
  kStreamChecksumMismatch = -2,
  kDataMismatch = -3,
  kSizeMismatch = -4,
  kDecodeFault = -5,
};

// PackBlock's errors (codec/encode/pack.h).
enum PackStatus : int32_t {
  kPackFailed = -1,
  kPackStopped = -2,
};

// "BadMagic", "DataMismatch", ...; "Size" for 0 or more, "Unknown" for
// another negative value. Static text, never null.
const char* UnpackStatusName(int32_t status);

// "PackFailed", "PackStopped"; "Size" for 0 or more, "Unknown" else.
const char* PackStatusName(int32_t status);

}  // namespace qlpack
