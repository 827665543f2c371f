// Names of the shared status codes, for messages and test failures.
#include "base/status.h"

namespace qlpack {

const char* StatusName(Status status) {
  switch (status) {
    case kOk: return "Ok";
    case kFileOpenFailed: return "FileOpenFailed";
    case kIniMalformed: return "IniMalformed";
    case kFileIoFailed: return "FileIoFailed/PathTooLong";
    case kOutOfMemory: return "OutOfMemory";
    case kRefused: return "Refused";
    case kNotPackedBlock: return "NotPackedBlock";
    default: return status > 0 ? "Count" : "Unknown";
  }
}

}  // namespace qlpack
