// Status codes shared by the foundation, the codec and the archive layer.
// A status is a signed 32-bit value: 0 is success, negative is an error, and a
// positive value only where a function documents it as a count or size.
// The values are fixed (stored nowhere, but callers and tests compare them);
// never renumber them. Thread-compatible: plain constants and a pure function.
#pragma once

#include <cstdint>

namespace qlpack {

using Status = int32_t;

// One list of every status value. Several names share a value because the
// codec's results are small negatives that only mean something in context.
enum StatusCode : int32_t {
  kOk = 0,

  // UnpackBlock results.
  kBadMagic = -1,
  kStreamChecksumMismatch = -2,
  kDataMismatch = -3,
  kSizeMismatch = -4,
  kDecodeFault = -5,

  // PackBlock results.
  kPackFailed = -1,
  kPackStopped = -2,

  // Files, paths and INI texts.
  kFileOpenFailed = -41,
  kIniMalformed = -42,
  kFileIoFailed = -44,
  kPathTooLong = -44,

  kOutOfMemory = -108,

  // Not found, refused, a library or export missing, or a failed or stopped
  // encoding.
  kRefused = -1001,

  // An archive member is not a packed block (0x800A000C read as signed).
  kNotPackedBlock = static_cast<int32_t>(0x800A000Cu),
};

// Returns a short, static, human-readable name for `status`. Values shared by
// several names answer with all of them ("BadMagic/PackFailed"). Never null.
const char* StatusName(Status status);

}  // namespace qlpack
