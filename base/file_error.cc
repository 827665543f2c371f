// The per-thread record of the latest failed file operation and its text.
#include "base/file_error.h"

#include <cstdio>
#include <cstring>

namespace qlpack {
namespace {

// Keeps one record per thread and turns it into message text. NoteFileError overwrites the whole
// record, and clearing is the same write with kNone, so a failure stays readable until the next
// note on that thread. DescribeLastFileError formats it through DescribeFileError and takes an
// empty result as the sign to use the fallback.
thread_local FileErrorDetail Latest = {FileOperation::kNone, 0, {}};

const char* VerbOf(FileOperation operation) {
  switch (operation) {
    case FileOperation::kNone: return "";
    case FileOperation::kOpen: return "open";
    case FileOperation::kCreate: return "create";
    case FileOperation::kRead: return "read";
    case FileOperation::kWrite: return "write";
    case FileOperation::kDelete: return "delete";
    case FileOperation::kReplace: return "replace";
    case FileOperation::kLock: return "lock";
  }
  return "use";
}

}  // namespace

void NoteFileError(FileOperation operation, const char* path, int error) {
  Latest.operation = operation;
  Latest.error = error;
  // A path too long for the field is cut. The argument must not be Latest.path itself, since
  // snprintf's source and target may not overlap.
  std::snprintf(Latest.path, sizeof Latest.path, "%s", path != nullptr ? path : "");
}

void ClearFileError() { NoteFileError(FileOperation::kNone, "", 0); }

// The reference follows the live record, so copy it to keep a failure across further file
// operations.
const FileErrorDetail& LastFileError() { return Latest; }

void DescribeFileError(const FileErrorDetail& detail, char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  if (detail.operation == FileOperation::kNone) return;
  const char* reason = detail.error != 0 ? std::strerror(detail.error)
                       : detail.operation == FileOperation::kRead ? "it ended early"
                                                                  : "failed";
  std::snprintf(out, capacity, "cannot %s %s: %s", VerbOf(detail.operation), detail.path, reason);
}

void DescribeLastFileError(char* out, size_t capacity, const char* fallback) {
  DescribeFileError(Latest, out, capacity);
  if (capacity > 0 && out[0] == '\0') std::snprintf(out, capacity, "%s", fallback);
}

}  // namespace qlpack
