// POSIX implementation of the file-system services in file_system.h.
#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qlpack::platform {
namespace {

// flock(2) of `fd` with `op` (LOCK_NB included), retried when interrupted.
// On failure closes `fd`, keeping the lock's errno.
bool LockOrClose(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  const int error = errno;
  ::close(fd);
  errno = error;
  return false;
}

// open(2) of the folder at `path` for reading, retried when interrupted;
// -1 on failure.
int OpenFolder(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool OpenExistingFile(const char* path, FileAccess access, FileLock lock, FileHandle* handle) {
  *handle = kInvalidFileHandle;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case FileAccess::kRead: flags |= O_RDONLY; break;
    case FileAccess::kWrite: flags |= O_WRONLY; break;
    case FileAccess::kReadWrite: flags |= O_RDWR; break;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open; such files are refused
  // below and the flag has no effect on regular files.
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st{};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (lock != FileLock::kNone &&
      !LockOrClose(fd, (lock == FileLock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB)) {
    return false;
  }
  *handle = fd;
  return true;
}

bool CreateNewFile(const char* path, FileHandle* handle) {
  *handle = kInvalidFileHandle;
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  *handle = fd;
  return true;
}

bool CreateLockedFile(const char* path, FileHandle* handle) {
  if (!CreateNewFile(path, handle)) return false;
  const int fd = *handle;
  *handle = kInvalidFileHandle;
  if (!LockOrClose(fd, LOCK_EX | LOCK_NB)) {
    // Held elsewhere: the clean-up that holds it removes it. Any other
    // reason (a file system without locks) leaves nobody to remove it.
    const int error = errno;
    if (error != EWOULDBLOCK) (void)::unlink(path);
    errno = error;
    return false;
  }
  // Between the create and the lock, a clean-up elsewhere may have taken
  // the unlocked file for a dead writer's and removed it; it unlinks before
  // it lets go of its lock, so a file we lock that is still the one at the
  // path is one nobody else removes.
  struct stat held{};
  struct stat named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path, &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    ::close(fd);
    errno = EWOULDBLOCK;
    return false;
  }
  *handle = fd;
  return true;
}

bool CloseFile(FileHandle handle) {
  if (handle < 0) return false;
  // After an interrupted close the descriptor is gone on Linux: no retry.
  return ::close(handle) == 0;
}

bool ReadFile(FileHandle handle, void* data, size_t capacity, size_t* done) {
  *done = 0;
  char* out = static_cast<char*>(data);
  while (*done < capacity) {
    ssize_t n = ::read(handle, out + *done, capacity - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFile(FileHandle handle, const void* data, size_t size, size_t* done) {
  *done = 0;
  const char* in = static_cast<const char*>(data);
  while (*done < size) {
    ssize_t n = ::write(handle, in + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool SeekFile(FileHandle handle, int64_t offset, int origin, uint64_t* position) {
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (at < 0) return false;
  if (position) *position = static_cast<uint64_t>(at);
  return true;
}

bool FileSize(FileHandle handle, uint64_t* size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) {
    *size = 0;
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SyncFile(FileHandle handle) {
  int rc;
  do {
    rc = ::fsync(handle);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SetFilePermissions(FileHandle handle, uint32_t mode) {
  return ::fchmod(handle, static_cast<mode_t>(mode)) == 0;
}

bool QueryPath(const char* path, bool follow_links, PathInfo* info) {
  info->kind = PathKind::kMissing;
  info->size = 0;
  info->read_only = false;
  info->permissions = 0;
  info->device = 0;
  info->inode = 0;
  struct stat st;
  int rc = follow_links ? ::stat(path, &st) : ::lstat(path, &st);
  if (rc != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISREG(st.st_mode)) {
    info->kind = PathKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info->kind = PathKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info->kind = PathKind::kSymbolicLink;
  } else {
    info->kind = PathKind::kOther;
  }
  info->size = static_cast<uint64_t>(st.st_size);
  info->read_only = (st.st_mode & S_IWUSR) == 0;
  info->permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool DeleteFile(const char* path) { return ::unlink(path) == 0; }

bool RenameFile(const char* from, const char* to) { return ::rename(from, to) == 0; }

namespace {

// The folder part of `path` ("." for a bare name, "/" for a name in the
// root) into `folder`; false when it does not fit.
bool FolderOf(const char* path, char* folder, size_t capacity) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(folder, capacity, ".");
    return true;
  }
  size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (length + 1 > capacity) return false;
  std::memcpy(folder, path, length);
  folder[length] = '\0';
  return true;
}

}  // namespace

bool CanReplace(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) {
    if (errno != ENOENT) return false;
    st.st_uid = ::geteuid();
  } else if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  char folder[4096];
  if (!FolderOf(path, folder, sizeof folder)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat dir;
  if (::stat(folder, &dir) != 0) return false;
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool LockFolder(const char* path, FileHandle* handle) {
  *handle = kInvalidFileHandle;
  const int fd = OpenFolder(path);
  if (fd < 0 || !LockOrClose(fd, LOCK_EX | LOCK_NB)) return false;
  *handle = fd;
  return true;
}

bool SyncFolder(const char* path) {
  const int fd = OpenFolder(path);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  errno = error;
  return rc == 0;
}

bool SetPermissions(const char* path, uint32_t mode) {
  return ::chmod(path, static_cast<mode_t>(mode)) == 0;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool SetCurrentFolder(const char* path) { return ::chdir(path) == 0; }

bool EnterFolderNoLinks(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool entered = ::fchdir(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return entered;
}

bool GetCurrentFolder(char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  if (::getcwd(buffer, capacity) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

bool GetProgramPath(char* buffer, size_t capacity) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  const ssize_t length = ::readlink("/proc/self/exe", buffer, capacity - 1);
  if (length <= 0 || static_cast<size_t>(length) >= capacity - 1) {
    buffer[0] = '\0';
    return false;
  }
  buffer[length] = '\0';
  return true;
}

bool CreateFolder(const char* path) { return ::mkdir(path, 0777) == 0; }

bool RemoveFolder(const char* path) { return ::rmdir(path) == 0; }

FolderReader::~FolderReader() { Close(); }

bool FolderReader::Open(const char* path) {
  Close();
  failed_ = false;
  dir_ = ::opendir(path);
  return dir_ != nullptr;
}

const char* FolderReader::Next() {
  if (dir_ == nullptr) return nullptr;
  for (;;) {
    // readdir gives null both at the end and on an error; only errno tells.
    errno = 0;
    struct dirent* entry = ::readdir(static_cast<DIR*>(dir_));
    if (entry == nullptr) {
      failed_ = errno != 0;
      return nullptr;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    return name;
  }
}

void FolderReader::Close() {
  if (dir_ != nullptr) {
    ::closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
  }
}

}  // namespace qlpack::platform
