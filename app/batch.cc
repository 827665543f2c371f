// RunBatch: classification, the three jobs and the results. See batch.h.
#include "app/batch.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/batch_state.h"
#include "app/command_line.h"
#include "app/job_outputs.h"
#include "app/overwrite_check.h"
#include "app/progress_dialog.h"
#include "app/results_dialog.h"
#include "archive/build.h"
#include "archive/extract.h"
#include "base/disk_file.h"
#include "base/status.h"
#include "platform/window_system.h"

namespace qlpack {
namespace {

constexpr size_t kArchiveNameSize = 260;  // the save dialog's buffer
constexpr char kStoppedReason[] = "stopped before it was done";
constexpr char kNoMemoryReason[] = "not enough memory to pack it";

bool ContainsAny(const char* name, const char* a, const char* b, const char* c) {
  return std::strstr(name, a) != nullptr || std::strstr(name, b) != nullptr ||
         (c != nullptr && std::strstr(name, c) != nullptr);
}

// A stop requested by the button or (pending) by the terminal.
bool Stopped() {
  NoticeInterrupt();
  return StopRequested;
}

// size - 1 as the packers report it: a file that cannot be opened (size 0)
// counts as -1, in unsigned arithmetic as the counters are.
uint32_t ReportedBytes(const PathString& path) {
  DiskFile file(path);
  return file.Size() - 1u;
}

void ShowBuildError(const char* reason) {
  CurrentWindowSystem().MessageBox(ProgressWindow, reason, "Compressor Error",
                                   MessageBoxButtons::kOk);
}

// Why a job failed: the message of the job itself, or, when it left none,
// the status it ended with ("packing failed (Refused, status -1001)").
std::string JobFailure(const char* job, const std::string& message, Status status) {
  if (!message.empty()) return message;
  return std::string(job) + " failed (" + StatusName(status) + ", status " +
         std::to_string(status) + ")";
}

std::string BuildFailure(Status status) { return JobFailure("packing", LastBuildError(), status); }

// The save dialog's first proposal: the first file with ".qlj" in place of
// its extension (or added when it has none).
void ProposeArchiveName(const PathString& first, char* archiveName) {
  const char* text = first.CStr();
  const size_t stem = static_cast<size_t>(FindExtension(text) - text);
  std::string proposal(text, stem);
  proposal += ".qlj";
  if (proposal.size() >= kArchiveNameSize) proposal.resize(kArchiveNameSize - 1);
  std::memcpy(archiveName, proposal.c_str(), proposal.size() + 1);
}

// True, after the box saying so and with the reason, when writing `archive`
// would replace one of the build's own files: one of `files`, however
// spelled, or the version list beside it.
bool RefuseOwnFile(const PathString& archive, const PathList& files, std::string* reason) {
  PathString versionList;
  if (VersionListBeside(archive, &versionList) != kOk) return false;  // the build says why
  const PathString* own = OwnFileAt(archive, files, versionList);
  if (own == nullptr) return false;
  std::string message = "The archive can not replace a file it is to hold:\n";
  message += archive.CStr();
  ShowBuildError(message.c_str());
  if (own == &versionList) {
    *reason = "it is the version list kept beside the archive";
  } else {
    *reason = std::string("it is ") + own->CStr() + ", a file the archive is to hold";
  }
  return true;
}

// Asks for the component archive's name until the user gives one that may
// be written. False, with the reason, when the dialog is cancelled or when it
// answers with the very name it has just had refused: a dialog that cannot
// get another answer (no terminal to ask; an empty line or the end of input
// on a terminal) offers the refused name again, and asking once more would
// go on forever.
bool ChooseArchiveName(const PathList& otherFiles, char* archiveName, std::string* reason) {
  static const FileFilter kAllFiles = {"All Files", "*.*"};
  FileDialogRequest request = {};
  request.owner = ProgressWindow;
  request.title = "Filename For Archive";
  request.filters = &kAllFiles;
  request.filter_count = 1;
  request.flags = 0;  // CheckOverwrite asks before replacing, not the dialog
  request.default_extension = "qlj";
  ProposeArchiveName(*otherFiles.At(0), archiveName);
  std::string refused;  // the name last refused; empty before any refusal
  std::string refusal;  // why it was refused
  for (;;) {
    request.owner = ProgressWindow;
    const bool answered =
        CurrentWindowSystem().SaveFileDialog(request, archiveName, kArchiveNameSize);
    if (!answered || (!refused.empty() && refused == archiveName)) {
      *reason = refused.empty() ? "no name was chosen for the component archive"
                                : "no other name was given for the component archive after " +
                                      refused + " was refused (" + refusal + ")";
      return false;
    }
    refused = archiveName;
    // A name too long to take whole would be cut to some other file's name
    // (".../a.qlj" to ".../a.q").
    PathString chosen;
    if (!ToPathString(archiveName, &chosen)) {
      const std::string limit = std::to_string(PathString::kSetLimit) + " characters";
      refusal = "its path is longer than " + limit;
      ShowBuildError(("The archive's path is longer than " + limit + ":\n" + archiveName).c_str());
      continue;
    }
    // Replacing one of the build's own files would delete it before it is
    // read (an input) or write the archive where the list goes: ask again.
    if (RefuseOwnFile(chosen, otherFiles, &refusal)) continue;
    if (CheckOverwrite(chosen, kPlainFile, &refusal)) return true;
  }
}

// Drops from DecompressedFiles, from index `from` on, every path that the
// `count` paths of `written` do not hold.
void KeepOnlyWritten(int32_t from, const PathString* written, int32_t count) {
  PathList kept;
  for (int32_t i = 0; i < DecompressedFiles.Count(); ++i) {
    const PathString& path = *DecompressedFiles.At(i);
    bool keep = i < from;
    for (int32_t j = 0; !keep && j < count; ++j) {
      keep = std::strcmp(written[j].CStr(), path.CStr()) == 0;
    }
    if (keep && !kept.Add(path)) return;  // no memory: the list stays as it was
  }
  DecompressedFiles.Clear();
  (void)DecompressedFiles.AddAll(kept);  // fewer than before: the room is there
}

void UnpackArchive(const PathString& input) {
  if (Stopped()) {
    AddNotProcessed(input, kStoppedReason);
    return;
  }
  PathString folder(input);
  folder.StripFileName();
  std::string reason;
  const int32_t recordedFrom = DecompressedFiles.Count();
  if (!CheckOverwrite(input, kArchiveMembers, &reason)) {
    AddNotProcessed(input, reason);
    return;
  }
  PathString* written = nullptr;
  int32_t writtenCount = 0;
  const Status status = ExtractArchive(input, folder, &written, &writtenCount);
  if (status != kOk) {
    // The check recorded every member; a damaged archive's results list
    // only those that were written.
    KeepOnlyWritten(recordedFrom, written, writtenCount);
    AddNotProcessed(input, JobFailure("unpacking", LastExtractError(), status));
  }
  delete[] written;
}

// Asks about every scene first, in order, then packs those that may go
// ahead at once (each alone into its own archive), and files each scene in
// its order: packed, refused, failed (with its message) or stopped.
void PackScenes(const PathList& sceneFiles) {
  const int32_t count = sceneFiles.Count();
  std::vector<std::string> reasons(static_cast<size_t>(count), kStoppedReason);
  std::vector<int32_t> slot(static_cast<size_t>(count), -1);  // into `accepted`
  PathList accepted;
  std::vector<PathString> archives;
  for (int32_t i = 0; i < count; ++i) {
    const PathString& scene = *sceneFiles.At(i);
    std::string& reason = reasons[static_cast<size_t>(i)];
    if (Stopped()) continue;
    // A scene packed into the archive of an earlier scene of this batch is
    // asked about as if that archive were there already, as it will be.
    PathString archive;
    const bool named = SceneArchivePath(scene, &archive) == kOk;
    const bool pending =
        named && std::any_of(archives.begin(), archives.end(),
                             [&](const PathString& earlier) { return SameFile(archive, earlier); });
    if (!(pending ? CheckOverwriteOfPending(archive, &reason)
                  : CheckOverwrite(scene, kSceneArchive, &reason))) {
      continue;
    }
    // CheckOverwrite has refused a scene whose archive cannot be named, so
    // the one failure left here is a list that cannot grow.
    if (!accepted.Add(scene)) {
      reason = kNoMemoryReason;
      continue;
    }
    slot[static_cast<size_t>(i)] = accepted.Count() - 1;
    archives.push_back(archive);
  }
  std::vector<Status> statuses(archives.size(), kOk);
  std::vector<std::string> errors(archives.size());
  if (!archives.empty()) {
    BuildSingleArchives(accepted, archives.data(), statuses.data(), errors.data(),
                        ReportProgress);
  }
  for (int32_t i = 0; i < count; ++i) {
    const PathString& scene = *sceneFiles.At(i);
    const int32_t at = slot[static_cast<size_t>(i)];
    if (at >= 0 && statuses[static_cast<size_t>(at)] == kOk) {
      // A results list that cannot grow leaves the name out of the
      // results; the archive is written all the same.
      (void)CompressedFiles.Add(scene);
      continue;
    }
    std::string reason = reasons[static_cast<size_t>(i)];
    if (at >= 0 && !StopRequested) {
      reason = JobFailure("packing", errors[static_cast<size_t>(at)],
                          statuses[static_cast<size_t>(at)]);
      ShowBuildError(reason.c_str());
    }
    AddNotProcessed(scene, reason);
    TotalBytes -= ReportedBytes(scene);
  }
}

void BuildComponentArchive(const PathList& otherFiles, const char* archiveName) {
  LastFileBytes = 0;
  PathString archive;
  archive.Set(archiveName);
  PathString versionList;
  if (VersionListBeside(archive, &versionList) != kOk) {
    AddAllNotProcessed(otherFiles, "the version list's path is too long");
    return;
  }
  const Status status = BuildArchive(otherFiles, archive, versionList, true, ReportProgress);
  if (status != kOk) {
    if (StopRequested) {
      AddAllNotProcessed(otherFiles, kStoppedReason);
    } else {
      const std::string reason = BuildFailure(status);
      ShowBuildError(reason.c_str());
      AddAllNotProcessed(otherFiles, reason);
    }
    return;
  }
  if (!StopRequested) {
    CompressedFiles.AddAll(otherFiles);
    return;
  }
  // The build finished although a stop was seen during it: the files from
  // the one being packed at the stop on count as not processed, those before
  // it are in the archive.
  bool reached = false;
  for (int32_t i = 0; i < otherFiles.Count(); ++i) {
    const PathString* file = otherFiles.At(i);
    if (file == StoppedAt) reached = true;
    if (reached) {
      AddNotProcessed(*file, kStoppedReason);
    } else {
      (void)CompressedFiles.Add(*file);
    }
  }
}

// Whether inputs[0, index) holds the very text of inputs[index].
bool NamedBefore(const PathList& inputs, int32_t index) {
  for (int32_t i = 0; i < index; ++i) {
    if (std::strcmp(inputs.At(i)->CStr(), inputs.At(index)->CStr()) == 0) return true;
  }
  return false;
}

}  // namespace

InputKind ClassifyInput(const char* name) {
  if (ContainsAny(name, ".qlc", ".qlj", ".qlz")) return InputKind::kArchive;
  if (ContainsAny(name, ".qlx", ".xml", nullptr)) return InputKind::kScene;
  return InputKind::kOther;
}

void RunBatch(const PathString* target, PathList* inputs) {
  DoneBytes = 0;
  TotalBytes = 0;
  LastFileBytes = 0;
  CompressedFiles.Clear();
  DecompressedFiles.Clear();
  NotProcessedFiles.Clear();
  NotProcessedReasons.clear();
  NotProcessedUnlisted = 0;
  PathList sceneFiles;
  PathList otherFiles;
  char archiveName[kArchiveNameSize] = {};

  bool targetNamesArchive = false;
  if (target != nullptr) {
    std::string name = target->CStr();
    const char* extension = FindExtension(name.c_str());
    const bool isScene =
        strcasecmp(extension, ".xml") == 0 || strcasecmp(extension, ".qlx") == 0;
    const bool isArchive = strcasecmp(extension, ".qlz") == 0 ||
                           strcasecmp(extension, ".qlc") == 0 ||
                           strcasecmp(extension, ".qlj") == 0;
    if (!isScene && !isArchive) {
      name.resize(static_cast<size_t>(extension - name.c_str()));
      name += "_Win.qlj";
      // A name that does not fit a PathString is left to the save dialog.
      PathString fixed;
      if (ToPathString(name.c_str(), &fixed)) {
        std::memcpy(archiveName, fixed.CStr(), fixed.Length() + 1);
        targetNamesArchive = true;
      }
    }
    if (!inputs->Add(*target)) AddNotProcessed(*target, kNoMemoryReason);
  }

  std::vector<PathString> unpacked;  // the archives unpacked so far
  for (int32_t i = 0; i < inputs->Count(); ++i) {
    const PathString input(*inputs->At(i));
    // A file named twice (or named and inside a folder named too) is one
    // input; two files of one name are refused by the build instead.
    if (NamedBefore(*inputs, i)) continue;
    const char* name = input.FileName();
    if (name == nullptr) {
      AddNotProcessed(input, "the path has no file name");
      continue;
    }
    // Reading a FIFO or device could wait for ever or never end.
    if (input.IsSpecialFile()) {
      AddNotProcessed(input, "not a regular file (a FIFO, socket or device)");
      continue;
    }
    switch (ClassifyInput(name)) {
      case InputKind::kArchive:
        // Named again under another spelling ("../d/a.qlz", a link): the
        // second unpack would only ask about the files the first just wrote.
        if (std::any_of(unpacked.begin(), unpacked.end(),
                        [&](const PathString& earlier) { return SameFile(input, earlier); })) {
          break;
        }
        unpacked.push_back(input);
        UnpackArchive(input);
        break;
      case InputKind::kScene:
        if (!sceneFiles.Add(input)) {
          AddNotProcessed(input, kNoMemoryReason);
          break;
        }
        TotalBytes += ReportedBytes(input);
        break;
      case InputKind::kOther:
        if (!otherFiles.Add(input)) {
          AddNotProcessed(input, kNoMemoryReason);
          break;
        }
        TotalBytes += ReportedBytes(input);
        break;
    }
  }

  PackScenes(sceneFiles);

  if (Stopped()) {
    AddAllNotProcessed(otherFiles, kStoppedReason);
  } else if (otherFiles.Count() > 0) {
    std::string reason;
    bool named = false;
    if (CheckArchiveFiles(otherFiles) != kOk) {
      // Refused before the name is asked for, so that no old archive is
      // replaced for a build that cannot be made.
      reason = BuildFailure(kRefused);
      ShowBuildError(reason.c_str());
    } else if (targetNamesArchive) {
      // The command line fixed the name: with nobody to ask for another, a
      // name that is one of the build's own files ends the build.
      named = !RefuseOwnFile(PathString(archiveName), otherFiles, &reason);
    } else {
      named = ChooseArchiveName(otherFiles, archiveName, &reason);
    }
    if (named) {
      BuildComponentArchive(otherFiles, archiveName);
    } else {
      AddAllNotProcessed(otherFiles, reason);
    }
  }

  SetStatusText("Compression Complete.");
  if (target == nullptr && (DecompressedFiles.Count() > 0 || CompressedFiles.Count() > 0 ||
                            NotProcessedFiles.Count() > 0)) {
    ShowResultsDialog(DecompressedFiles, CompressedFiles, NotProcessedFiles);
  }
}

}  // namespace qlpack
