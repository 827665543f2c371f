// DiskFile on the platform file layer, with its write-behind buffer.
#include "base/disk_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_error.h"
#include "platform/file_system.h"

namespace qlpack {

// Wraps one platform file handle and gathers small writes in a heap buffer. Opening or
// creating-and-opening sets the handle, mode and buffer size that later calls share; the buffer
// itself is allocated by the first write that fits in it and freed once written out. Reading,
// seeking, syncing and closing first push buffered bytes to the file, so its position matches what
// the caller has written. Failures of platform calls are noted with errno and the object's path,
// while the caller gets a status. Closing is what makes buffered data reach the file; dropping
// discards it.
DiskFile::DiskFile()
    : is_open_(false),
      mode_(0),
      buffer_size_(0),
      buffer_fill_(0),
      buffer_(nullptr),
      handle_(platform::kInvalidFileHandle) {}

DiskFile::DiskFile(const PathString& path) : DiskFile() {
  path_ = path;
  mode_ = kReadWrite;
}

// The status of this close is lost, so a caller that must know whether its last bytes were written
// has to call Close() itself first.
DiskFile::~DiskFile() { (void)Close(); }

// The handle is closed again at once and the object stays closed, so an open must follow before
// any data is written. Both codes are ignored.
Status DiskFile::Create(uint32_t /*typeCode*/, uint32_t /*creatorCode*/) {
  platform::FileHandle handle;
  if (!platform::CreateNewFile(path_.CStr(), &handle)) return Failed(FileOperation::kCreate);
  if (!platform::CloseFile(handle)) return Failed(FileOperation::kCreate);
  return kOk;
}

Status DiskFile::Open(uint32_t mode, uint32_t bufferSize) {
  return OpenPath(path_.CStr(), mode, bufferSize);
}

Status DiskFile::OpenPath(const char* path, uint32_t mode, uint32_t bufferSize) {
  if (is_open_) return kFileOpenFailed;
  platform::FileAccess access;
  platform::FileLock lock;
  switch (mode) {
    case kRead:
      access = platform::FileAccess::kRead;
      lock = platform::FileLock::kNone;
      // Nothing is written in this mode, so no buffer is wanted whatever size the caller asked
      // for.
      bufferSize = 0;
      break;
    case kWrite:
      access = platform::FileAccess::kWrite;
      lock = platform::FileLock::kShared;
      break;
    case kReadWrite:
      access = platform::FileAccess::kReadWrite;
      lock = platform::FileLock::kExclusive;
      break;
    default:
      // No system call has failed here, so EINVAL is given explicitly instead of going through
      // Failed(), which would record a stale errno.
      NoteFileError(FileOperation::kOpen, path_.CStr(), EINVAL);
      return kFileOpenFailed;
  }
  platform::FileHandle handle;
  if (!platform::OpenExistingFile(path, access, lock, &handle)) {
    // errno must be examined before another call can change it. EWOULDBLOCK on a locking open
    // means another holder has the lock, and is noted as a lock failure, not an open failure.
    const bool held = lock != platform::FileLock::kNone && errno == EWOULDBLOCK;
    (void)Failed(held ? FileOperation::kLock : FileOperation::kOpen);
    return kFileOpenFailed;
  }
  handle_ = handle;
  is_open_ = true;
  mode_ = mode;
  buffer_size_ = bufferSize;
  buffer_fill_ = 0;
  return kOk;
}

Status DiskFile::CreateOpenPath(const char* path, uint32_t bufferSize) {
  if (is_open_) return kFileOpenFailed;
  platform::FileHandle handle;
  if (!platform::CreateLockedFile(path, &handle)) return Failed(FileOperation::kCreate);
  handle_ = handle;
  is_open_ = true;
  mode_ = kReadWrite;
  buffer_size_ = bufferSize;
  buffer_fill_ = 0;
  return kOk;
}

// Returns 0 on failure too, so 0 does not prove an empty file. Bytes still in the buffer are not
// counted, and sizes beyond 32 bits are reported as 0xFFFFFFFF.
uint32_t DiskFile::Size() {
  uint64_t size = 0;
  if (is_open_) {
    if (!platform::FileSize(handle_, &size)) return 0;
  } else {
    platform::FileHandle handle;
    if (!platform::OpenExistingFile(path_.CStr(), platform::FileAccess::kRead,
                                    platform::FileLock::kNone, &handle)) {
      return 0;
    }
    bool ok = platform::FileSize(handle, &size);
    (void)platform::CloseFile(handle);
    if (!ok) return 0;
  }
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

Status DiskFile::WriteOutBuffer() {
  if (buffer_ == nullptr || buffer_fill_ == 0) return kOk;
  size_t done = 0;
  if (!platform::WriteFile(handle_, buffer_, buffer_fill_, &done)) {
    (void)Failed(FileOperation::kWrite);
    // Keep exactly the bytes that did not reach the file.
    std::memmove(buffer_, buffer_ + done, buffer_fill_ - done);
    // With 10 bytes buffered and 4 written, the other 6 move to the front and the fill becomes 6,
    // so a retry neither repeats nor loses bytes.
    buffer_fill_ -= static_cast<uint32_t>(done);
    return kFileIoFailed;
  }
  std::free(buffer_);
  buffer_ = nullptr;
  buffer_fill_ = 0;
  return kOk;
}

Status DiskFile::Read(uint32_t* count, void* data) {
  uint32_t wanted = *count;
  *count = 0;
  if (!is_open_) return kFileIoFailed;
  // Earlier writes must land first, or the read would start at a position that ignores them.
  if (WriteOutBuffer() != kOk) return kFileIoFailed;
  size_t done = 0;
  bool ok = platform::ReadFile(handle_, data, wanted, &done);
  *count = static_cast<uint32_t>(done);
  return ok ? kOk : Failed(FileOperation::kRead);
}

Status DiskFile::Write(const void* data, uint32_t* count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t n = *count;
  if (!is_open_) {
    *count = 0;
    return kFileIoFailed;
  }
  if (n == 0) return kOk;
  uint32_t taken = 0;
  if (buffer_size_ > 0) {
    // Tops up a buffer too small for the new bytes and empties it. With size 8, fill 6 and 5 new
    // bytes, 2 complete the buffer, it is written out, and the remaining 3 start a new one. With
    // 12 new bytes, the remaining 10 do not fit in a buffer and go straight to the file.
    if (buffer_ != nullptr && buffer_size_ - buffer_fill_ < n) {
      taken = buffer_size_ - buffer_fill_;
      std::memcpy(buffer_ + buffer_fill_, bytes, taken);
      buffer_fill_ += taken;
      if (WriteOutBuffer() != kOk) {
        *count = taken;
        return kFileIoFailed;
      }
    }
    uint32_t remaining = n - taken;
    if (remaining < buffer_size_) {
      if (buffer_ == nullptr) {
        buffer_ = static_cast<uint8_t*>(std::malloc(buffer_size_));
        buffer_fill_ = 0;
      }
      // Without memory for a buffer the bytes go straight to the file below.
      if (buffer_ != nullptr) {
        std::memcpy(buffer_ + buffer_fill_, bytes + taken, remaining);
        buffer_fill_ += remaining;
        return kOk;
      }
    }
  }
  size_t done = 0;
  // Nothing is pending in the buffer at this point, so the direct write keeps the bytes in order.
  bool ok = platform::WriteFile(handle_, bytes + taken, n - taken, &done);
  *count = taken + static_cast<uint32_t>(done);
  return ok ? kOk : Failed(FileOperation::kWrite);
}

Status DiskFile::Seek(int32_t offset, uint32_t origin) {
  if (!is_open_) return kFileIoFailed;
  if (WriteOutBuffer() != kOk) return kFileIoFailed;
  // An origin other than current or end counts from the start of the file.
  int whence = origin == kFromCurrent ? 1 : origin == kFromEnd ? 2 : 0;
  if (platform::SeekFile(handle_, offset, whence, nullptr)) return kOk;
  return Failed(mode_ == kRead ? FileOperation::kRead : FileOperation::kWrite);
}

Status DiskFile::Sync() {
  if (!is_open_) return kFileIoFailed;
  Status status = WriteOutBuffer();
  // The sync is attempted even when the flush failed, and a flush error survives a successful
  // sync.
  if (mode_ != kRead && !platform::SyncFile(handle_)) status = Failed(FileOperation::kWrite);
  return status;
}

// The handle and buffer are released even when flushing fails; the bytes not written are then
// gone, and only the returned status tells. Closing a closed file succeeds.
Status DiskFile::Close() {
  if (!is_open_) return kOk;
  Status status = Sync();
  if (!platform::CloseFile(handle_)) status = Failed(FileOperation::kWrite);
  handle_ = platform::kInvalidFileHandle;
  is_open_ = false;
  std::free(buffer_);
  buffer_ = nullptr;
  buffer_fill_ = 0;
  return status;
}

// Unlike Close(), this neither flushes nor syncs, so buffered bytes never reach the file, though
// those already written stay there.
void DiskFile::Drop() {
  if (!is_open_) return;
  (void)platform::CloseFile(handle_);
  handle_ = platform::kInvalidFileHandle;
  is_open_ = false;
  std::free(buffer_);
  buffer_ = nullptr;
  buffer_fill_ = 0;
}

Status DiskFile::SetPermissions(uint32_t mode) {
  if (!is_open_) return kFileIoFailed;
  return platform::SetFilePermissions(handle_, mode) ? kOk : Failed(FileOperation::kWrite);
}

Status DiskFile::Delete() {
  // POSIX needs no attribute change to remove a read-only file, and leaving
  // permissions alone keeps a symbolic link's target untouched.
  return platform::DeleteFile(path_.CStr()) ? kOk : Failed(FileOperation::kDelete);
}

Status DiskFile::Failed(FileOperation operation) const {
  // Relies on errno still being that of the failed call, so nothing that may change it can come in
  // between.
  NoteFileError(operation, path_.CStr(), errno);
  return kFileIoFailed;
}

// Scans back from the end and stops at a separator, so "a.b/c" has no extension and "a/b.tar.gz"
// gives ".gz". Without one, the result points at the terminating null, never a null pointer.
const char* FindExtension(const char* path) {
  const char* end = path + std::strlen(path);
  for (const char* p = end; p != path;) {
    --p;
    if (*p == '.') return p;
    if (*p == '/' || *p == '\\' || *p == ':') break;
  }
  return end;
}

}  // namespace qlpack
