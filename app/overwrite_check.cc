// CheckOverwrite: the questions asked before a file would be replaced, and
// the check that what the user agreed to replace can be replaced. Nothing is
// deleted here: the job renames each new file over the old one once the new
// one is complete. See overwrite_check.h.
#include "app/overwrite_check.h"

#include <cerrno>
#include <cstring>

#include "app/batch_state.h"
#include "app/job_outputs.h"
#include "archive/archive_format.h"
#include "base/disk_file.h"
#include "base/heap_string.h"
#include "base/lists.h"
#include "platform/file_system.h"
#include "platform/window_system.h"

namespace qlpack {
namespace {

MessageBoxAnswer Ask(const char* text, const char* title, MessageBoxButtons buttons) {
  return CurrentWindowSystem().MessageBox(ProgressWindow, text, title, buttons);
}

void SetReason(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
}

// Whether the job may later rename a new file over `path`. On false, *why
// holds the system's reason ("Permission denied").
bool Replaceable(const PathString& path, std::string* why) {
  if (platform::CanReplace(path.CStr())) return true;
  *why = std::strerror(errno);
  return false;
}

// Whether anything stands at `path` that writing there would replace: the
// entry itself, so a link is seen even when what it points to is gone
// (writing a new file over a link replaces the link).
bool Present(const PathString& path) {
  platform::PathInfo info;
  return platform::QueryPath(path.CStr(), false, &info) &&
         info.kind != platform::PathKind::kMissing;
}

// The question about replacing `file`, and whether it can be replaced.
bool AskToReplace(const PathString& file, std::string* reason) {
  HeapString message;
  if (!message.Format("The file:\n%s\nalready exists. Overwrite it?", file.CStr())) {
    SetReason(reason, "the overwrite question could not be built");
    return false;
  }
  if (Ask(message.CStr(), "Compressor", MessageBoxButtons::kYesNo) != MessageBoxAnswer::kYes) {
    SetReason(reason, std::string("replacing ") + file.CStr() + " was declined");
    return false;
  }
  // The old file stays until the new one takes its name; what would stop
  // that is found now, before the job runs.
  std::string why;
  if (!Replaceable(file, &why)) {
    if (message.Format("Could not delete file: \n%s.\n%s", file.CStr(), why.c_str())) {
      Ask(message.CStr(), "Compressor Error", MessageBoxButtons::kOk);
    }
    SetReason(reason, std::string("cannot replace ") + file.CStr() + ": " + why);
    return false;
  }
  return true;
}

// The single-file check shared by kSceneArchive and kPlainFile.
bool CheckSingleFile(const PathString& file, std::string* reason) {
  return !Present(file) || AskToReplace(file, reason);
}

// Whether `list` holds `path` already (the same text).
bool Holds(const PathList& list, const PathString& path) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (std::strcmp(list.At(i)->CStr(), path.CStr()) == 0) return true;
  }
  return false;
}

bool ReadError(const PathString& archive, Status status, std::string* reason) {
  char why[512];
  DescribeReaderFailure(status, archive, why, sizeof why);
  const char* name = archive.FileName();
  HeapString message;
  if (message.Format("An error ocurred while decompressing QLZ/QLJ archive file:\n%s\n"
                     " File can not be decompressed.\n%s",
                     name != nullptr ? name : archive.CStr(), why)) {
    Ask(message.CStr(), "Compressor Error", MessageBoxButtons::kOk);
  }
  SetReason(reason, why);
  return false;
}

bool CheckArchiveMembers(const PathString& archive, std::string* reason) {
  PathString folder(archive);
  folder.StripFileName();

  PathList members;
  {
    ArchiveReader reader;
    const Status opened = reader.Open(archive);
    if (opened != kOk) return ReadError(archive, opened, reason);
    const uint32_t count = reader.header().entryCount;
    for (uint32_t i = 0; i < count; ++i) {
      ArchiveEntry entry;
      const Status read = reader.ReadEntry(i, &entry);
      if (read != kOk) return ReadError(archive, read, reason);
      PathString member;
      // Names the extractor would not use give no path and are passed over.
      if (MemberOutputPath(folder, entry, archive, &member) != kOk) continue;
      // An archive made elsewhere may hold one name twice: unpacking writes
      // both in order, the later one standing, so the path is asked about,
      // checked and recorded once.
      // A member left out for lack of memory would be replaced unasked.
      if (!Holds(members, member) && !members.Add(member)) {
        return ReadError(archive, kOutOfMemory, reason);
      }
    }
  }

  PathList existing;
  for (int32_t i = 0; i < members.Count(); ++i) {
    if (Present(*members.At(i)) && !existing.Add(*members.At(i))) {
      return ReadError(archive, kOutOfMemory, reason);
    }
  }
  if (existing.Count() == 0) {
    DecompressedFiles.AddAll(members);
    return true;
  }

  const bool plural = existing.Count() > 1;
  HeapString question;
  bool built = question.Append(plural ? "The files:\n" : "The file:\n", -1);
  for (int32_t i = 0; built && i < existing.Count(); ++i) {
    if (i > 0) built = question.Append(",\n", -1);
    if (built) built = question.Append(existing.At(i)->CStr(), -1);
  }
  if (built) {
    built = question.AppendFormat(
        plural ? "\nfrom the archive:\n%s\nalready exist. Overwrite them?"
               : "\nfrom the archive:\n%s\nalready exists. Overwrite it?",
        archive.CStr());
  }
  if (!built) {
    SetReason(reason, "the overwrite question could not be built");
    return false;
  }
  if (Ask(question.CStr(), "Error", MessageBoxButtons::kYesNo) != MessageBoxAnswer::kYes) {
    SetReason(reason, "replacing existing files was declined");
    return false;
  }

  // The old files stay until the unpacked ones take their names; what would
  // stop that is found now, before anything is unpacked.
  for (int32_t i = 0; i < existing.Count(); ++i) {
    std::string why;
    if (!Replaceable(*existing.At(i), &why)) {
      HeapString message;
      if (message.Format("Could not delete file:\n%s\nFile:\n%s can not be decompressed.\n%s",
                         existing.At(i)->CStr(), archive.CStr(), why.c_str())) {
        Ask(message.CStr(), "Error", MessageBoxButtons::kOk);
      }
      SetReason(reason, std::string("cannot replace ") + existing.At(i)->CStr() + ": " + why);
      return false;
    }
  }
  DecompressedFiles.AddAll(members);
  return true;
}

}  // namespace

bool CheckOverwrite(const PathString& path, int mode, std::string* reason) {
  if (mode == kArchiveMembers) return CheckArchiveMembers(path, reason);
  if (mode != kSceneArchive) return CheckSingleFile(path, reason);

  if (path.FileName() == nullptr) {
    SetReason(reason, "the path has no file name");
    return false;
  }
  // The very path the scene is packed into.
  PathString archive;
  if (SceneArchivePath(path, &archive) != kOk) {
    SetReason(reason, "the archive's path is too long");
    return false;
  }
  return CheckSingleFile(archive, reason);
}

bool CheckOverwriteOfPending(const PathString& file, std::string* reason) {
  return AskToReplace(file, reason);
}

}  // namespace qlpack
