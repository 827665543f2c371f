// The file-system services the system uses, on POSIX: every operating-system
// call for files, advisory locks, attributes, rename, delete, folders and the
// current folder goes through the functions listed here, and nothing else.
// Paths are NUL-terminated 8-bit texts; nothing here allocates except the
// folder reader. Thread-compatible; the current folder is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlpack::platform {

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

enum class FileAccess { kRead, kWrite, kReadWrite };
// Advisory whole-file locks (flock): taken without waiting at open time and
// dropped when the handle is closed. They bind between handles, so a second
// open in the same process conflicts as one in another process does.
enum class FileLock { kNone, kShared, kExclusive };

// The longest name of one folder entry the system accepts (NAME_MAX); a
// whole path may be far longer than any one name.
inline constexpr size_t kMaxFileNameLength = 255;

enum class PathKind { kMissing, kFile, kDirectory, kSymbolicLink, kOther };

// What stat()/lstat() report about a path.
struct PathInfo {
  PathKind kind;
  uint64_t size;
  bool read_only;  // no write permission bit for the owner
  uint32_t permissions;  // the permission bits (st_mode & 07777)
  // Which file this is: two paths with the same device and inode name the
  // same file. Both 0 for a missing path.
  uint64_t device;
  uint64_t inode;
};

// Every function below that answers false leaves the system's reason in
// errno, also where the failure is not a failed system call (a folder where a
// file was asked for: EISDIR; another kind of file: EINVAL; a write that
// makes no progress: EIO), so callers can tell the user what happened.

// open(2) of an existing regular file, never creating or truncating it;
// then takes `lock` without waiting. False (nothing left open) when the file
// is missing, is not a regular file, or the lock is held elsewhere
// (EWOULDBLOCK).
bool OpenExistingFile(const char* path, FileAccess access, FileLock lock, FileHandle* handle);
// open(2) with O_CREAT | O_EXCL, read and write, mode 0666 before the umask:
// fails when anything, a dangling symbolic link included, stands at the path.
bool CreateNewFile(const char* path, FileHandle* handle);
// As CreateNewFile, then takes an exclusive lock (flock) on the new file
// without waiting, on the same handle, so the file written is the one made
// here even if something else is put at the path meanwhile. When another
// handle locked or removed the new file before the lock was had, false with
// EWOULDBLOCK (nothing left open; what stands at the path is not ours); when
// the lock fails otherwise, the new file is removed again.
bool CreateLockedFile(const char* path, FileHandle* handle);
// close(2). False when the system reports an error (the handle is gone).
bool CloseFile(FileHandle handle);
// read(2) until `capacity` bytes or the end of the file; *done is the number
// read even on failure.
bool ReadFile(FileHandle handle, void* data, size_t capacity, size_t* done);
// write(2) until all `size` bytes are written; a write that makes no
// progress is a failure. *done is the number written even on failure.
bool WriteFile(FileHandle handle, const void* data, size_t size, size_t* done);
// lseek(2); origin 0 start, 1 current, 2 end.
bool SeekFile(FileHandle handle, int64_t offset, int origin, uint64_t* position);
// fstat(2) size.
bool FileSize(FileHandle handle, uint64_t* size);
// fsync(2).
bool SyncFile(FileHandle handle);
// fchmod(2): sets the permission bits of the open file.
bool SetFilePermissions(FileHandle handle, uint32_t mode);

// stat(2) (follow_links) or lstat(2). A missing path gives kMissing and true;
// false only for other failures (info then says kMissing as well).
bool QueryPath(const char* path, bool follow_links, PathInfo* info);
// unlink(2): removes a file or a symbolic link, never a folder.
bool DeleteFile(const char* path);
// rename(2): atomically replaces `to` when it exists.
bool RenameFile(const char* from, const char* to);
// Whether a rename onto `path` (or an unlink of it) would be allowed, without
// changing anything: nothing but a folder may stand there, and its folder
// must be writable and searchable (a sticky folder also wants the file or
// the folder to be ours). True when nothing stands at the path either.
bool CanReplace(const char* path);
// Takes an exclusive advisory lock (flock) on the folder at `path` without
// waiting; the lock lasts until `handle` is closed with CloseFile. False
// (nothing left open) when the folder cannot be opened or the lock is held
// elsewhere (EWOULDBLOCK).
bool LockFolder(const char* path, FileHandle* handle);
// fsync(2) of the folder at `path`, so that a rename in it reaches the disk.
bool SyncFolder(const char* path);
// chmod(2).
bool SetPermissions(const char* path, uint32_t mode);

// getpid(2), to give temporary files names no other process uses.
uint32_t CurrentProcessId();

// chdir(2).
bool SetCurrentFolder(const char* path);
// As SetCurrentFolder, but only into a folder that stands at `path` itself:
// a symbolic link there is not followed (ELOOP or ENOTDIR), so what is
// entered is the folder that is there at the moment of the call (open with
// O_DIRECTORY | O_NOFOLLOW, then fchdir).
bool EnterFolderNoLinks(const char* path);
// getcwd(3) into buffer; false when it does not fit or fails (buffer "").
bool GetCurrentFolder(char* buffer, size_t capacity);

// The full path of the running program's file (readlink of /proc/self/exe).
// False when it cannot be read or does not fit `capacity` with its NUL.
bool GetProgramPath(char* buffer, size_t capacity);
// mkdir(2) with mode 0777 before the umask; rmdir(2).
bool CreateFolder(const char* path);
bool RemoveFolder(const char* path);

// Reads the names in a folder (opendir/readdir/closedir), "." and ".."
// left out, in the order the system gives them.
class FolderReader {
 public:
  FolderReader() : dir_(nullptr) {}
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  bool Open(const char* path);
  // The next name (valid until the next call) or null at the end, or when
  // the folder could not be read further (Failed).
  const char* Next();
  // Whether the last Next ended on a read error rather than at the end.
  bool Failed() const { return failed_; }
  void Close();

 private:
  void* dir_;
  bool failed_ = false;
};

}  // namespace qlpack::platform
