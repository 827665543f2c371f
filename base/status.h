// Status codes of the foundation and of the layers above that share them.
// A status is a signed 32-bit value: 0 is success, negative is an error, and a
// positive value only where a function documents it as a count or size.
// The values are fixed (stored nowhere, but callers and tests compare them);
// never renumber them. The codec's results are its own (codec/common/
// codec_status.h). Thread-compatible: plain constants and a pure function.
#pragma once

#include <cstdint>

namespace qlpack {

using Status = int32_t;

// One list of the fixed values of this layer and of the layers above that
// share them.
enum StatusCode : int32_t {
  kOk = 0,

  // Files and INI texts.
  kFileOpenFailed = -41,
  kIniMalformed = -42,
  kFileIoFailed = -44,

  kOutOfMemory = -108,

  // Not found, refused, a library or export missing, or a failed or stopped
  // encoding.
  kRefused = -1001,

  // An archive member is not a packed block (0x800A000C read as signed).
  kNotPackedBlock = static_cast<int32_t>(0x800A000Cu),
};

// A path does not fit (base/path_string.h): the number of a failed file
// operation, as the callers that pass on either rely on, so a name of its
// own but no value of its own.
inline constexpr Status kPathTooLong = kFileIoFailed;

// Returns a short, static, human-readable name for a status of this file
// ("FileIoFailed/PathTooLong" for -44, which means both; "Count" for a
// positive value, "Unknown" for any other, the codec's results among them:
// codec/common/codec_status.h names those). Never null.
const char* StatusName(Status status);

}  // namespace qlpack
