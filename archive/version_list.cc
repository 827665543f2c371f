// The version list across builds: a lock on the list's folder makes builds
// take turns, and the list itself is held open too while it exists; the new
// list is written beside the old one and renamed over it while both are
// held, so a waiting builder never sees a missing or half-written list, and
// no empty placeholder is ever made that a crash could leave behind.
#include "archive/version_list.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "archive/registration.h"
#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/ini_document.h"
#include "base/printable_text.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

constexpr char kNewListSuffix[] = ".new";

// Which file a path names right now, to tell whether the file a builder
// holds is still the list or was replaced while it waited.
struct FileIdentity {
  bool exists;
  uint64_t device;
  uint64_t inode;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const PathString& path) {
  platform::PathInfo info{};
  if (!platform::QueryPath(path.CStr(), true, &info) || info.kind == platform::PathKind::kMissing) {
    return FileIdentity{false, 0, 0};
  }
  return FileIdentity{true, info.device, info.inode};
}

using Clock = std::chrono::steady_clock;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The list's text escapes nothing (docs/ini_text.md): a section name holding
// a bracket, '=' or a control character (a line break among them) would not
// read back as itself or would add lines of its own choosing, and so would
// a value holding a control character.
bool FitsSectionName(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (IsControl(*p) || *p == '[' || *p == ']' || *p == '=') return false;
  }
  return true;
}

bool FitsValue(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (IsControl(*p)) return false;
  }
  return true;
}

}  // namespace

VersionList::VersionList()
    : file_(nullptr), document_(nullptr), folder_lock_(platform::kInvalidFileHandle) {}

VersionList::~VersionList() { Release(); }

Status VersionList::Take(const PathString& path, uint32_t waitMs) {
  Release();
  path_.Assign(path);
  const PathString folder = FolderOf(path_);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // A folder that cannot be opened to lock it (no read permission, a file
  // system without locks) is worked in without the folder lock: the list's
  // own lock below still serialises builds while there is a list.
  bool folderUnlockable = false;
  while (true) {
    if (folder_lock_ == platform::kInvalidFileHandle && !folderUnlockable) {
      platform::FileHandle lock;
      if (platform::LockFolder(folder.IsEmpty() ? "." : folder.CStr(), &lock)) {
        folder_lock_ = lock;
        RemoveLeftoverNewList();
      } else if (errno == EWOULDBLOCK) {
        NoteFileError(FileOperation::kLock, path_.CStr(), EWOULDBLOCK);
        if (Clock::now() >= deadline) return kFileOpenFailed;
        std::this_thread::sleep_for(std::chrono::milliseconds(kVersionListRetryMs));
        continue;
      } else {
        folderUnlockable = true;
      }
    }
    const FileIdentity before = IdentityOf(path_);
    if (!before.exists) break;  // no list yet: nothing to hold or load
    DiskFile* file = new (std::nothrow) DiskFile(path_);
    if (file == nullptr) {
      Release();
      return kOutOfMemory;
    }
    const Status opened = file->Open(DiskFile::kReadWrite, DiskFile::kDefaultBufferSize);
    if (opened == kOk) {
      if (IdentityOf(path_) == before) {
        file_ = file;
        break;
      }
      // Replaced while we opened it (by a writer that does not take the
      // folder lock): the list now at the path is the one to take.
      (void)file->Close();
      delete file;
      if (Clock::now() >= deadline) {
        Release();
        return kFileOpenFailed;
      }
      continue;
    }
    delete file;
    if (Clock::now() >= deadline) {
      Release();
      return opened;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kVersionListRetryMs));
  }
  document_ = new (std::nothrow) IniDocument();
  if (document_ == nullptr) {
    Release();
    return kOutOfMemory;
  }
  // Whatever cannot be read or parsed counts as absent.
  if (file_ != nullptr) (void)document_->Load(path_, file_);
  return kOk;
}

Status VersionList::Record(const PathString& library, const char* memberName, uint32_t version,
                           const char* archiveName) {
  if (document_ == nullptr) return kRefused;
  if (!FitsValue(memberName) || !FitsValue(archiveName)) {
    std::fprintf(stderr,
                 "qlpack: %s is not recorded in the version list: the name '%s' or '%s' "
                 "holds a control character\n",
                 PrintableName(library.CStr()).c_str(), PrintableName(memberName).c_str(),
                 PrintableName(archiveName).c_str());
    return kOk;
  }
  FragmentList fragments;
  Status status = RegisterComponent(library, &fragments);
  for (int32_t i = 0; status == kOk && i < fragments.count; ++i) {
    const FragmentRecord& fragment = fragments.items[i];
    // The names come from the library itself (or its file name): outside
    // input, skipped rather than allowed to change the list's structure.
    if (!FitsSectionName(fragment.name)) {
      std::fprintf(stderr,
                   "qlpack: the fragment '%s' of %s is not written to the version list: "
                   "its name holds '[', ']', '=' or a control character\n",
                   PrintableName(fragment.name).c_str(), PrintableName(library.CStr()).c_str());
      continue;
    }
    IniSection* section = nullptr;
    if (document_->FindSection(fragment.name, &section, false) != kOk) {
      status = document_->AddSection(fragment.name, &section);
      if (status != kOk) break;
    }
    const char* const keys[] = {"FragmentFileName", "FragmentVersion_Win",
                                "DownloadFileName_Win", "FragmentClassID"};
    for (int k = 0; status == kOk && k < 4; ++k) {
      IniKey* key = nullptr;
      if (section->FindKey(keys[k], &key, false) != kOk) {
        status = section->AddKey(keys[k], &key);
        if (status != kOk) break;
      }
      switch (k) {
        case 0: status = key->SetValueText(memberName, -1); break;
        case 1: status = key->SetValueNumber(static_cast<int32_t>(version)); break;
        case 2: status = key->SetValueText(archiveName, -1); break;
        default: status = key->SetValueText(fragment.classId, -1); break;
      }
    }
  }
  FreeFragments(&fragments);
  return status;
}

void VersionList::RemoveLeftoverNewList() const {
  // Only a writer holding the folder lock writes the new list beside the
  // old one, so one found now was left by a writer killed between its two
  // renames.
  char text[PathString::kCapacity];
  const int n = std::snprintf(text, sizeof text, "%s%s", path_.CStr(), kNewListSuffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
  platform::PathInfo info{};
  if (platform::QueryPath(text, false, &info) && info.kind == platform::PathKind::kFile) {
    (void)platform::DeleteFile(text);
  }
}

Status VersionList::WriteBack() {
  if (document_ == nullptr) return kRefused;
  char text[PathString::kCapacity];
  int n = std::snprintf(text, sizeof text, "%s%s", path_.CStr(), kNewListSuffix);
  if (n < 0 || static_cast<size_t>(n) > PathString::kSetLimit) {
    Release();
    return kPathTooLong;
  }
  PathString fresh(text);
  // The new list keeps the permission bits of the one it replaces.
  Status status = document_->Save(fresh, &path_);
  if (status == kOk && !platform::RenameFile(fresh.CStr(), path_.CStr())) {
    NoteFileError(FileOperation::kReplace, path_.CStr(), errno);
    status = kFileIoFailed;
  }
  if (status != kOk) {
    (void)platform::DeleteFile(fresh.CStr());  // LastFileError() keeps the reason
    Release();
    return status;
  }
  // The list at the path is now the new file; the old one, still held,
  // goes when its handle closes, and with it the lock. The rename reaches
  // the disk with the folder.
  const PathString folder = FolderOf(path_);
  (void)platform::SyncFolder(folder.IsEmpty() ? "." : folder.CStr());
  Release();
  return kOk;
}

void VersionList::Release() {
  if (file_ != nullptr) {
    (void)file_->Close();
    delete file_;
    file_ = nullptr;
  }
  if (folder_lock_ != platform::kInvalidFileHandle) {
    (void)platform::CloseFile(folder_lock_);
    folder_lock_ = platform::kInvalidFileHandle;
  }
  delete document_;
  document_ = nullptr;
}

}  // namespace qlpack
