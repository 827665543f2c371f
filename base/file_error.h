// Why the latest file operation failed: what was being done, to which path,
// and the system's own reason (its error number), kept beside the status
// codes so that messages can name the file and the reason without the
// statuses changing. Does not decide what a caller reports. One record per
// thread: a failure is read on the thread that had it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/path_string.h"

namespace qlpack {

// What was being done when a file operation failed; each names the verb of
// the message ("cannot create ...").
enum class FileOperation : uint8_t {
  kNone,
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kDelete,
  kReplace,  // renaming a finished file over its final name
  kLock,
};

struct FileErrorDetail {
  FileOperation operation;
  int error;  // the system's error number; 0 when no system call failed
  char path[PathString::kCapacity];
};

// Records a failure of `operation` on `path` with the system's error number
// `error` (pass errno right after the failed call) for this thread.
void NoteFileError(FileOperation operation, const char* path, int error);
// Forgets the recorded failure (LastFileError() then has kNone).
void ClearFileError();
// The latest failure recorded on this thread.
const FileErrorDetail& LastFileError();

// Writes "cannot <verb> <path>: <reason>" into `out` (at most `capacity`
// bytes, NUL included, cut short when longer), e.g. "cannot create
// /data/r.txt: Permission denied". An error number of 0 reads "it ended
// early" for a read and "failed" otherwise; a detail of kNone gives "".
void DescribeFileError(const FileErrorDetail& detail, char* out, size_t capacity);

// The text a failure message uses for this thread's latest file failure:
// DescribeFileError of LastFileError() into `out`, or `fallback` when no
// failure is recorded (an operation that failed without a system call).
// Same bounds as DescribeFileError; `out` is always NUL-terminated when
// `capacity` is above 0.
void DescribeLastFileError(char* out, size_t capacity,
                           const char* fallback = "a file operation failed");

}  // namespace qlpack
