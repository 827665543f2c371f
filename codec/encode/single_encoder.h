// The single-encoder path: one encoder over the whole source, on the
// calling thread (its bounds' helpers aside), with the output limit and a
// progress call after every 96th code. Not thread-safe per call.
#pragma once

#include <cstdint>

#include "codec/encode/pack.h"

namespace qlpack::encode {

// Codes `sourceSize` bytes at `source` into `destination` from the header
// on; returns the bit at which the end marker goes (the header's bits for
// an empty source), or kPackFailed / kPackStopped.
int64_t PackSingle(const uint8_t* source, uint8_t* destination, uint64_t outputLimit,
                   uint32_t sourceSize, uint32_t window, uint16_t rawRunLength,
                   const ProgressCallback& progress, const PackTuning& tuning);

}  // namespace qlpack::encode
