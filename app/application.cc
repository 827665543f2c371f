// The program's entry behind main. See application.h.
#include "app/application.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/archive_tools.h"
#include "app/batch.h"
#include "app/batch_state.h"
#include "app/command_line.h"
#include "app/command_text.h"
#include "app/front_end.h"
#include "app/progress_dialog.h"
#include "app/terminal_front_end.h"
#include "archive/build.h"
#include "base/printable_text.h"
#include "base/lists.h"
#include "platform/window_system.h"
#include "ui/toolkit.h"

namespace qlpack {
namespace {

// Turns the arguments into a printed text, a read-only pass over archives, or a batch that packs
// and unpacks. RunApplication builds the command text first, and the help, version, --list and
// --test runs return before any front end is installed. A batch takes its inputs from the command
// text or, when that is empty, from the files picked in RunInteractive. RunBatch records what it
// could not do in the shared NotProcessed lists, and RunApplication prints these after the batch
// and derives the exit status from them.
constexpr char kProgramVersion[] = "qlpack 1.0\n";

// The exit statuses described here are the kExit constants of application.h, so the two must
// change together.
constexpr char kUsage[] =
    "Usage: qlpack [--yes] [--console] [--quiet] [--checksums]\n"
    "              [FILE | FOLDER | --basecomponent=LIBRARY | --extracomponent=FILE]...\n"
    "       qlpack --list ARCHIVE...\n"
    "       qlpack --test [--quiet] ARCHIVE...\n"
    "       qlpack --help | --version\n"
    "\n"
    "Packs and unpacks content archives.\n"
    "  - a scene file (.xml, .qlx) is packed alone into a .qlz archive beside it;\n"
    "  - an archive (.qlz, .qlj, .qlc) is unpacked into its own folder;\n"
    "  - all other files go together into one component archive (.qlj), and the\n"
    "    version list UpdateVersionList_v2.txt beside it is brought up to date.\n"
    "A folder stands for every file under it.\n"
    "\n"
    "  --basecomponent=LIBRARY  pack LIBRARY too, and name the component archive\n"
    "                           after it (Widget.dll gives Widget_Win.qlj); no\n"
    "                           results are listed at the end\n"
    "  --extracomponent=FILE    a further file or folder to process; when it is\n"
    "                           missing the run ends without a message\n"
    "  --yes                    answer Yes to every overwrite question\n"
    "  --console                stay on the terminal even when a display is there\n"
    "  --checksums              every member packed carries a checksum of its\n"
    "                           packed and of its unpacked bytes, checked when it\n"
    "                           is unpacked or tested\n"
    "  --quiet                  print errors only (and the results); with --test,\n"
    "                           only the members that failed\n"
    "  --list ARCHIVE...        print each archive's members: packed size, size,\n"
    "                           name, and a total line; writes nothing\n"
    "  --test ARCHIVE...        decode every member in memory and check its size\n"
    "                           and checksums; prints OK or FAILED and why for\n"
    "                           each; writes nothing\n"
    "  --help                   print this text\n"
    "  --version                print the program's name and version\n"
    "  --version=VALUE          passed over, as older command lines carry it\n"
    "Any other option is refused before anything runs.\n"
    "\n"
    "Without arguments the files are asked for one per line (an empty line ends).\n"
    "On a terminal, progress is one line redrawn in place; otherwise the start,\n"
    "one line per file packed and the end are printed.\n"
    "Exit status: 0 when every input was processed, 1 when some input was not\n"
    "(each is named on standard error with the reason), 2 when an argument names\n"
    "a missing file or cannot be used (an unknown option among them). With\n"
    "--list and --test: 0 when every archive is sound, 1 when one is damaged or\n"
    "refused, 2 for unusable arguments.\n"
    "\n"
    "Environment: QLPACK_THREADS=N sets how many threads may work at once on\n"
    "packing, members of an archive and the encoder's own threads together\n"
    "(default: the number of processors).\n";

// The archives named for --list or --test: the plain values of the command
// text. False (with a message) when an option with a value is among them.
bool ArchiveArguments(const CommandText& command, std::vector<std::string>* archives,
                      std::string* error) {
  // NextArgument moves the cursor along the text, so the loop needs no index. A plain value
  // arrives with an empty option name.
  const char* cursor = command.text.c_str();
  char option[kOptionSize];
  char value[kValueSize];
  while (NextArgument(&cursor, option, value)) {
    // This has to come before the test below, which refuses every named option. Letter case does
    // not matter.
    if (strcasecmp(option, "version") == 0) continue;  // passed over, as everywhere
    if (option[0] != '\0') {
      *error = std::string("--list and --test take archives only, not --") + option;
      // The list may already hold the archives named before the option; the caller drops it on
      // false.
      return false;
    }
    archives->push_back(value);
  }
  // Also reached when the text held nothing but version values, since those are skipped without
  // adding an archive.
  if (archives->empty()) {
    *error = "--list and --test need at least one archive";
    return false;
  }
  return true;
}

// The tools return 0 or 1, which are also the values of kExitDone and kExitNotProcessed, so their
// results pass through unchanged. Status 2 comes only from the argument checks made here.
int RunArchiveTool(const CommandText& command) {
  if (command.switches.list && command.switches.test) {
    std::fputs("qlpack: --list and --test cannot be given together\n", stderr);
    return kExitUsage;
  }
  std::vector<std::string> archives;
  std::string error;
  if (!ArchiveArguments(command, &archives, &error)) {
    std::fprintf(stderr, "qlpack: %s\n", error.c_str());
    return kExitUsage;
  }
  // The quiet switch goes to the test alone; a listing is printed in full with or without it.
  if (command.switches.list) return ListArchives(archives, stdout, stderr);
  return TestArchives(archives, command.switches.quiet, stdout, stderr);
}

}  // namespace

void RunInteractive() {
  static const FileFilter kAllFiles = {"All Files", "*.*"};
  FileDialogRequest request = {};
  request.owner = kNoWindow;
  request.title = "Select Files To Compress; hit Cancel when finished";
  request.filters = &kAllFiles;
  request.filter_count = 1;
  request.flags = kFileDialogExplorer;
  request.default_extension = nullptr;
  PathList chosen;
  std::string previous;  // the dialog's answer before this one
  for (;;) {
    // Cleared on each round, so the dialog does not start from the last answer; that is kept in
    // `previous` alone.
    char name[260] = {};
    // Cancel leaves the loop and not the function: files chosen before it still go to the batch.
    if (!CurrentWindowSystem().OpenFileDialog(request, name, sizeof name)) break;
    // The same answer twice in a row comes from a feed that repeats itself
    // rather than from someone choosing: it ends the choosing as Cancel does,
    // where asking again would go on forever.
    if (previous == name) break;
    // Stored before the length check, so an overlong name given twice in a row also ends the loop
    // instead of raising the same box for ever.
    previous = name;
    // A name too long to take whole would be cut to the name of some other
    // file, which would then be packed.
    PathString path;
    if (!ToPathString(name, &path)) {
      const std::string message = std::string("The path is longer than ") +
                                  std::to_string(PathString::kSetLimit) +
                                  " characters and is not taken:\n" + name;
      CurrentWindowSystem().MessageBox(kNoWindow, message.c_str(), "Compression Error",
                                       MessageBoxButtons::kOk);
      continue;
    }
    // A file chosen again is not made an input twice.
    bool known = false;
    // Catches repeats that are not adjacent: for the answers a, b, a the third differs from
    // `previous` but is found here. The comparison is of exact text, so another spelling of the
    // same file is added as a further input.
    for (int32_t i = 0; i < chosen.Count() && !known; ++i) {
      known = std::strcmp(chosen.At(i)->CStr(), path.CStr()) == 0;
    }
    if (!known && !chosen.Add(path)) {
      // Packing fewer files than were chosen, and saying nothing, would
      // look like success.
      CurrentWindowSystem().MessageBox(kNoWindow,
                                       "There is not enough memory to take every file chosen.",
                                       "Compression Error", MessageBoxButtons::kOk);
      // Everything chosen so far is dropped, and no batch runs.
      return;
    }
  }
  if (chosen.Count() == 0) return;
  CreateProgressDialog();
  // With no target, RunBatch asks for the component archive's name when there are files for one,
  // and shows the results at the end.
  RunBatch(nullptr, &chosen);
}

int RunApplication(int argc, const char* const* argv) {
  CommandText command;
  std::string error;
  if (!BuildCommandText(argc, argv, &command, &error)) {
    std::fprintf(stderr, "qlpack: %s\n", error.c_str());
    return kExitUsage;
  }
  // Help is tested first, so it wins when given along with --version, --list or --test.
  if (command.switches.help) {
    std::fputs(kUsage, stdout);
    return kExitDone;
  }
  if (command.switches.version) {
    std::fputs(kProgramVersion, stdout);
    return kExitDone;
  }
  if (command.switches.list || command.switches.test) return RunArchiveTool(command);
  // Must be set before the batch below starts packing.
  SetMemberChecksums(command.switches.checksums);
  InstallFrontEnd(command.switches);
  StartToolkit(CurrentWindowSystem().ProgramInstance(), -1);

  // Switches are held apart from the text, so a command line of switches alone, such as --quiet,
  // still asks for files.
  if (!command.text.empty()) {
    const CommandLineOutcome outcome = RunCommandLine(
        CurrentWindowSystem().ProgramInstance(), command.text.c_str(), command.typed.c_str());
    // Only a missing file ends the run here; any other outcome goes on to the reports and the exit
    // status below.
    if (outcome == CommandLineOutcome::kMissingFile) {
      FinishFrontEnd();
      return kExitUsage;
    }
  } else {
    RunInteractive();
  }
  FinishFrontEnd();

  for (int32_t i = 0; i < NotProcessedFiles.Count(); ++i) {
    // Reasons are matched to files by index and may be fewer: with three files and two reasons,
    // the file at index 2 gets the general text.
    const char* reason = static_cast<size_t>(i) < NotProcessedReasons.size()
                             ? NotProcessedReasons[static_cast<size_t>(i)].c_str()
                             : "not processed";
    std::fprintf(stderr, "qlpack: not processed: %s: %s\n",
                 PrintableText(NotProcessedFiles.At(i)->CStr()).c_str(),
                 PrintableText(reason).c_str());
  }
  // These inputs are known only by number, as the list could not take their names.
  if (NotProcessedUnlisted > 0) {
    std::fprintf(stderr, "qlpack: not processed: %d more inputs, not listed for lack of memory\n",
                 static_cast<int>(NotProcessedUnlisted));
  }
  // Also reached when RunInteractive returned before creating the dialog.
  CloseProgressDialog();
  // Either count is enough: no listed file but two unlisted ones still gives kExitNotProcessed.
  return NotProcessedFiles.Count() > 0 || NotProcessedUnlisted > 0 ? kExitNotProcessed
                                                                  : kExitDone;
}

}  // namespace qlpack
