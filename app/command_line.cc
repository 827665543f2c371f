// RunCommandLine and its path helpers. See command_line.h.
#include "app/command_line.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/command_text.h"
#include "app/progress_dialog.h"
#include "base/directory_listing.h"
#include "base/heap_string.h"
#include "base/lists.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

// Joins the non-empty, non-"." components of `path` behind a leading '/'.
std::string Tidy(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

enum class ArgumentKind { kPlain, kBaseComponent, kExtraComponent };

// The state RunCommandLine keeps while it reads the arguments.
struct Gathering {
  PathList inputs;
  std::unique_ptr<PathString> target;  // the last base component found
  PathString programFolder;
  const char* typedText;
};

void ReportMissing(const char* value, bool tooLong) {
  HeapString message;
  if (message.Format(tooLong ? "The component file: %s has a path longer than %u characters.\n"
                               "Compression terminated."
                             : "The component file: %s was not found.\nCompression terminated.",
                     value, static_cast<unsigned>(PathString::kSetLimit))) {
    CurrentWindowSystem().MessageBox(kNoWindow, message.CStr(), "Compression Error",
                                     MessageBoxButtons::kOk);
  }
}

// Ends the run on a folder named whose listing is not all it holds:
// packing the rest would leave the missing files out of the archive
// without a word. `count` entries, "1 <one>" or "N <many>", `what` of
// them, `first` the first one's path.
void ReportFolderNotWhole(const PathString& folder, uint32_t count, const char* one,
                          const char* many, const std::string& what, const char* first) {
  std::string message = "The folder: ";
  message += folder.CStr();
  message += " holds " + std::to_string(count) + " " + (count == 1 ? one : many) + " " + what +
             ", such as:\n";
  message += first;
  message += "\nCompression terminated.";
  CurrentWindowSystem().MessageBox(kNoWindow, message.c_str(), "Compression Error",
                                   MessageBoxButtons::kOk);
}

// Files that no input path can name.
void ReportTooLong(const PathString& folder, const DirectoryListing& listing) {
  ReportFolderNotWhole(folder, listing.TooLongCount(), "file", "files",
                       "whose full path is longer than " +
                           std::to_string(PathString::kMaxLength) + " characters",
                       listing.FirstTooLong());
}

// Folders whose files could not all be read.
void ReportUnread(const PathString& folder, const DirectoryListing& listing) {
  ReportFolderNotWhole(folder, listing.UnreadCount(), "folder", "folders",
                       "that cannot be read whole", listing.FirstUnread());
}

// Ends the run when the list of inputs cannot grow: a file left out of it
// would be neither processed nor named as not processed.
bool NoRoomForInputs(Gathering* state) {
  state->target.reset();
  CurrentWindowSystem().MessageBox(kNoWindow,
                                   "There is not enough memory to take every file named.\n"
                                   "Compression terminated.",
                                   "Compression Error", MessageBoxButtons::kOk);
  return false;
}

// Handles one file argument. False when it names nothing, or a folder
// holding files that cannot be named: the run ends.
bool HandleFileArgument(Gathering* state, ArgumentKind kind, const char* value) {
  PathString path;
  const bool fits = value[0] != '\0' && MakeAbsolutePath(value, &path);
  if (!fits || !path.Exists()) {
    // Looked for in the program's folder, under the whole typed text.
    std::string joined = state->programFolder.CStr();
    joined += state->typedText;
    if (state->programFolder.IsEmpty() || state->typedText[0] == '\0' ||
        !ToPathString(Tidy(joined).c_str(), &path) || !path.Exists()) {
      state->target.reset();
      // An existing file whose full path does not fit is not "not found".
      platform::PathInfo there;
      const bool tooLong = !fits && value[0] != '\0' && platform::QueryPath(value, true, &there) &&
                           there.kind != platform::PathKind::kMissing;
      if (kind == ArgumentKind::kPlain) ReportMissing(value, tooLong);
      return false;
    }
  }
  // The entry exists (it may have gone again since): a folder brings every
  // file under it, whatever the kind of argument.
  platform::PathInfo info;
  if (!platform::QueryPath(path.CStr(), true, &info) || info.kind == platform::PathKind::kMissing) {
    return true;
  }
  if (info.kind == platform::PathKind::kDirectory) {
    DirectoryListing listing;
    if (listing.ListFiles(path, nullptr, true) != kOk) return NoRoomForInputs(state);
    if (listing.TooLongCount() > 0) {
      state->target.reset();
      ReportTooLong(path, listing);
      return false;
    }
    // Packing what could be read, and saying nothing of the rest, would
    // look like the whole folder packed.
    if (listing.UnreadCount() > 0) {
      state->target.reset();
      ReportUnread(path, listing);
      return false;
    }
    for (const PathNode* node = listing.First(); node != nullptr; node = node->Next()) {
      if (!state->inputs.Add(node->Path())) return NoRoomForInputs(state);
    }
    return true;
  }
  if (kind == ArgumentKind::kBaseComponent) {
    state->target = std::make_unique<PathString>(path);
  } else if (!state->inputs.Add(path)) {
    return NoRoomForInputs(state);
  }
  return true;
}

}  // namespace

bool ToPathString(const char* text, PathString* out) {
  out->Set("");
  if (std::strlen(text) > PathString::kSetLimit) return false;
  out->Set(text);
  return true;
}

PathString ProgramFolder() {
  PathString folder;
  std::vector<char> buffer(4096);
  if (!platform::GetProgramPath(buffer.data(), buffer.size())) return folder;
  if (!ToPathString(buffer.data(), &folder)) return folder;
  folder.StripFileName();
  return folder;
}

bool MakeAbsolutePath(const char* value, PathString* out) {
  out->Set("");
  if (value == nullptr || value[0] == '\0') return true;
  std::string text;
  if (value[0] != '/') {
    std::vector<char> current(4096);
    if (!platform::GetCurrentFolder(current.data(), current.size())) return false;
    text = current.data();
    text += '/';
  }
  text += value;
  return ToPathString(Tidy(text).c_str(), out);
}

CommandLineOutcome RunCommandLine(InstanceHandle /*instance*/, const char* commandLine,
                                  const char* typedText) {
  Gathering state;
  state.programFolder = ProgramFolder();
  state.typedText = typedText != nullptr ? typedText : "";
  const char* cursor = commandLine;
  char option[kOptionSize];
  char value[kValueSize];
  while (NextArgument(&cursor, option, value)) {
    ArgumentKind kind = ArgumentKind::kPlain;
    if (strcasecmp(option, "basecomponent") == 0) {
      kind = ArgumentKind::kBaseComponent;
    } else if (strcasecmp(option, "extracomponent") == 0) {
      kind = ArgumentKind::kExtraComponent;
    } else if (option[0] != '\0') {
      continue;  // any other option is passed over with its value
    }
    if (!HandleFileArgument(&state, kind, value)) return CommandLineOutcome::kMissingFile;
  }
  CreateProgressDialog();
  RunBatch(state.target.get(), &state.inputs);
  return CommandLineOutcome::kRan;
}

}  // namespace qlpack
