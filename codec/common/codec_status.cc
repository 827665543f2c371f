// Names of the codec's results (codec/common/codec_status.h).
#include "codec/common/codec_status.h"

namespace qlpack {

// Turns codec results into static text for two separate error lists. The sign is tested first, so
// sizes never reach a switch, and a negative value without a case falls through to "Unknown".
const char* UnpackStatusName(int32_t status) {
  if (status >= 0) return "Size";
  switch (static_cast<UnpackStatus>(status)) {
    case kBadMagic: return "BadMagic";
    case kStreamChecksumMismatch: return "StreamChecksumMismatch";
    case kDataMismatch: return "DataMismatch";
    case kSizeMismatch: return "SizeMismatch";
    case kDecodeFault: return "DecodeFault";
  }
  return "Unknown";
}

const char* PackStatusName(int32_t status) {
  if (status >= 0) return "Size";
  // The cast picks the list: -2 is "PackStopped" here but "StreamChecksumMismatch" in
  // UnpackStatusName.
  switch (static_cast<PackStatus>(status)) {
    case kPackFailed: return "PackFailed";
    case kPackStopped: return "PackStopped";
  }
  return "Unknown";
}

}  // namespace qlpack
