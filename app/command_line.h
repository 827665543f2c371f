// Command-line mode: reads the command-line text argument by argument, turns
// file arguments into input paths (a folder into every file under it) and
// the "basecomponent" argument into the batch's target, then builds the
// progress dialog and runs the batch. Also the path helpers it relies on.
// User-interface thread; reads and changes the process's current folder
// (a folder listing leaves it at the listed folder).
#pragma once

#include "base/path_string.h"
#include "platform/window_system.h"

namespace qlpack {

// The folder of the program file, with its trailing '/'; empty when the
// platform cannot tell.
PathString ProgramFolder();

// Sets *out to `text` when the whole of it fits (at most
// PathString::kSetLimit characters). False, *out empty, for a longer text:
// Set would cut it to the name of some other file.
[[nodiscard]] bool ToPathString(const char* text, PathString* out);

// `value` as an absolute path: a relative one is taken from the current
// folder of this moment. Empty and "." components and trailing separators
// are dropped; ".." is kept as written. False (out empty) when the result
// does not fit a PathString or the current folder is unknown. An empty
// value stays empty (true).
bool MakeAbsolutePath(const char* value, PathString* out);

enum class CommandLineOutcome {
  kRan,          // the batch ran (possibly with nothing to do)
  kMissingFile,  // a file argument named nothing, or a folder held files whose
                 // paths are too long: nothing was processed
};

// Runs command-line mode on `commandLine` (the text BuildCommandText makes).
// `typedText` is the command line as the user typed it, joined with the
// program's folder when a value names nothing from the current folder.
// A plain value naming nothing shows "The component file: %s was not
// found.\nCompression terminated." (title "Compression Error", no owner),
// or, for a file that is there but whose full path is longer than
// PathString::kSetLimit, "The component file: %s has a path longer than 256
// characters.\nCompression terminated.";
// "basecomponent" and "extracomponent" values that name nothing end the run
// silently. A folder holding a file whose full path is longer than
// PathString::kMaxLength shows "The folder: %s holds N file(s) whose full
// path is longer than 259 characters, such as:\n<path>\nCompression
// terminated." and ends the run, whatever the kind of argument: packing the
// others would leave that file out unsaid. Other option words are passed
// over with their values.
CommandLineOutcome RunCommandLine(InstanceHandle instance, const char* commandLine,
                                  const char* typedText);

}  // namespace qlpack
