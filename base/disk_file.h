// DiskFile: one file of the local file system, named by a PathString, with
// three open modes (read; write; read and write) and an optional
// write-behind buffer. FindExtension: the one rule for a name's extension.
// Every failure is also recorded, with the path and the system's reason, as
// the thread's LastFileError() (base/file_error.h).
// A DiskFile is used by one thread at a time; between processes its open
// modes take advisory locks (see Open).
#pragma once

#include <cstdint>

#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

enum class FileOperation : uint8_t;

// States: closed -> Open succeeds -> open -> Close (or destruction) ->
// closed. Create, Delete and a Size on a closed file work on the path and
// leave the object closed.
//
// Invariants:
//  1. is_open_ is true exactly when handle_ is a valid handle.
//  2. buffer_fill_ <= buffer_size_; buffer_ is null when buffer_fill_ is 0
//     and no buffered write is pending.
//  3. Bytes reach the file in the order of the Write calls: buffered bytes
//     are written out before any direct write, read, seek, sync or close.
//  4. A buffer whose write-out failed keeps the bytes not yet written, so a
//     later write-out neither loses nor repeats any.
class DiskFile {
 public:
  // Open modes.
  static constexpr uint32_t kRead = 1;       // read; no lock; never buffered
  static constexpr uint32_t kWrite = 2;      // write; shared lock
  static constexpr uint32_t kReadWrite = 3;  // read and write; exclusive lock
  static constexpr uint32_t kDefaultBufferSize = 0x10000;

  // Seek origins; any other value counts from the beginning.
  static constexpr uint32_t kFromStart = 0;
  static constexpr uint32_t kFromCurrent = 1;
  static constexpr uint32_t kFromEnd = 2;

  // Empty path, closed, no buffer.
  DiskFile();
  // Copies the path; closed, mode 3, no buffer.
  explicit DiskFile(const PathString& path);
  // Closes the file when open (ignoring the status; call Close to see it).
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // The file's path; callers may change it before Create, Open or Delete.
  PathString& Path() { return path_; }
  const PathString& Path() const { return path_; }
  bool IsOpen() const { return is_open_; }
  uint32_t Mode() const { return mode_; }
  uint32_t BufferSize() const { return buffer_size_; }
  uint32_t BufferFill() const { return buffer_fill_; }

  // Creates a new, empty file at Path() and closes it again; the object
  // stays closed. Exclusive: fails when anything (a symbolic link included)
  // stands at the path. Type and creator codes are accepted and ignored.
  // kFileIoFailed (-44) when the file exists or cannot be created.
  [[nodiscard]] Status Create(uint32_t typeCode, uint32_t creatorCode);

  // Opens the existing regular file at Path(); never creates or truncates.
  // Mode 1 reads (no lock, no buffer), mode 2 writes (shared lock), mode 3
  // reads and writes (exclusive lock); writes start at offset 0. A lock
  // that cannot be had at once, a missing file, a folder or another kind of
  // non-regular file, an unknown mode, or an object already open:
  // kFileOpenFailed (-41), object stays closed.
  [[nodiscard]] Status Open(uint32_t mode, uint32_t bufferSize);
  // Creates a new file at `path` (exclusive, as Create) and keeps it open
  // in mode 3 with its exclusive lock, taken on the very handle the file was
  // made with, so nothing put at `path` afterwards is written to instead.
  // Path() stays as it is and names the file in recorded failures.
  // kFileIoFailed (-44) when the file cannot be created or locked (the
  // system's reason is EWOULDBLOCK when another handle locked or removed it
  // first; nothing is then removed here), kFileOpenFailed when already open.
  [[nodiscard]] Status CreateOpenPath(const char* path, uint32_t bufferSize);
  // As Open, but opens the file at `path` instead of Path(), which stays as
  // it is and names the file in recorded failures: for a file whose path
  // does not fit a PathString.
  [[nodiscard]] Status OpenPath(const char* path, uint32_t mode, uint32_t bufferSize);

  // The size the file system reports (buffered bytes not counted). A closed
  // object opens the file in mode 1 for the question; 0 when that fails.
  // Sizes beyond 4 GiB - 1 answer 0xFFFFFFFF.
  uint32_t Size();

  // Writes out the buffer, then reads up to *count bytes at the current
  // position into data; *count becomes the number read (0 at the end).
  // kFileIoFailed when closed, when the write-out or the read fails (*count
  // is then the number read before the failure).
  [[nodiscard]] Status Read(uint32_t* count, void* data);

  // Writes *count bytes of data. Buffered (BufferSize() > 0) pieces smaller
  // than the buffer collect in it and leave *count unchanged; larger ones go
  // straight to the file after the buffer, and *count becomes the number of
  // the caller's bytes taken. kFileIoFailed when closed or when any system
  // write fails or is short; *count then tells how many bytes were taken
  // (into the file or the buffer).
  [[nodiscard]] Status Write(const void* data, uint32_t* count);

  // Writes out the buffer, then moves the position by offset from the
  // origin. kFileIoFailed when closed, when the write-out fails or when the
  // system rejects the move.
  [[nodiscard]] Status Seek(int32_t offset, uint32_t origin);

  // Writes out the buffer and, unless the mode is 1, flushes the system's
  // buffers to the disk (fsync). kFileIoFailed when either fails.
  [[nodiscard]] Status Sync();

  // Writes out the buffer, syncs, closes the handle and marks the object
  // closed whatever happened; the buffer is released. kFileIoFailed when the
  // write-out, the sync or the close failed (the file may then lack data).
  // 0 for an object that is not open.
  [[nodiscard]] Status Close();

  // Closes the handle without writing out the buffer or syncing, dropping
  // the buffered bytes: for a file that is being thrown away.
  void Drop();

  // Sets the open file's permission bits (fchmod). kFileIoFailed when
  // closed or when the system refuses.
  [[nodiscard]] Status SetPermissions(uint32_t mode);

  // Deletes the file at Path() (a read-only file too; a symbolic link is
  // removed, not its target). kFileIoFailed when that fails, e.g. when
  // nothing is there or it is a folder.
  [[nodiscard]] Status Delete();

 private:
  // Writes buffer_fill_ bytes out; on failure drops what did reach the file
  // and keeps the rest. 0 when there is nothing to write.
  Status WriteOutBuffer();
  // Records errno for `operation` on path_ as LastFileError(); kFileIoFailed.
  Status Failed(FileOperation operation) const;

  PathString path_;
  bool is_open_;
  uint32_t mode_;
  uint32_t buffer_size_;
  uint32_t buffer_fill_;
  uint8_t* buffer_;
  int handle_;
};

// A four-character type or creator code, first character in the top byte
// (FourCharCode("TEXT")). Create accepts such codes and ignores them.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// Points at the last '.' of the final component of `path` (the dot itself
// starts the result); a '/', '\\' or ':' met while scanning back from the
// end ends the search. Without such a dot, points at the terminating NUL.
// Precondition: path is not null.
const char* FindExtension(const char* path);

}  // namespace qlpack
