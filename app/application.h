// The program's entry, behind main: front-end switches, the choice of the
// front end, toolkit start-up, the command line or the repeated open-file
// dialog, the batch, and the exit status. User-interface thread.
#pragma once

namespace qlpack {

// Exit statuses.
inline constexpr int kExitDone = 0;          // every input was processed
inline constexpr int kExitNotProcessed = 1;  // some input was not processed
inline constexpr int kExitUsage = 2;         // a missing file or an unusable argument

// Runs the program on its arguments (argv[0] is the program) and returns
// the exit status. Inputs not processed are named on standard error with the
// reason.
int RunApplication(int argc, const char* const* argv);

// Runs interactive mode: asks for files with the open-file dialog until it
// is cancelled (or gives the same answer twice in a row), then runs the
// batch on them (nothing when none was chosen). A file chosen again is an
// input once.
void RunInteractive();

}  // namespace qlpack
