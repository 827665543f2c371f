// The terminal front end: what the dialogs would show, on a terminal. The
// status line and the overall percentage become one line on standard error,
// redrawn in place; when standard error is not a terminal (a log), the
// batch's start, one line per file packed and its end are printed instead;
// with `quiet` neither, only errors. Questions are y/N prompts (answered No
// without a terminal unless --yes); the open-file dialog reads file names one per line
// (an empty line or the end of input ends, as Cancel does); the save dialog
// offers its proposed name, and when it is asked again with the name it gave
// last (which was refused) an empty line, the end of input or the lack of a
// terminal cancels it; the results dialog prints its three lists on
// standard output and is closed with OK. Used with the in-memory window
// back end. User-interface thread only.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "app/batch_observer.h"
#include "platform/memory_window_system.h"

namespace qlpack {

class TerminalFrontEnd final : public DialogResponder, public BatchObserver {
 public:
  struct Streams {
    FILE* in;    // answers and file names
    FILE* out;   // the results
    FILE* err;   // progress, questions, messages
    bool inIsTerminal;
    bool errIsTerminal;
  };

  // `yes`: every Yes/No question is answered Yes. `quiet`: no progress,
  // and no questions that are answered without asking; errors, questions
  // asked on a terminal and the results still show.
  TerminalFrontEnd(const Streams& streams, bool yes, bool quiet = false);
  ~TerminalFrontEnd() override = default;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  // Ends an open progress line, so that later output starts on its own.
  void Finish();

  // DialogResponder.
  MessageBoxAnswer AnswerMessageBox(WindowHandle owner, const char* text, const char* title,
                                    MessageBoxButtons buttons) override;
  bool AnswerOpenFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override;
  bool AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override;

  // BatchObserver.
  void StatusChanged(const char* text) override;
  void GaugesChanged(double overall, double file) override;
  void ProgressReported(uint32_t done, int32_t total, const PathString* current) override;
  void ResultsShowing(const ResultsWindows& windows) override;

 private:
  enum class LineResult { kLine, kEnd, kInterrupted };
  // Reads one line from `in` without its line end.
  LineResult ReadLine(std::string* line);
  // Takes the progress line off the terminal before other output.
  void ClearLine();
  void DrawLine();
  int TerminalWidth() const;

  Streams streams_;
  bool yes_;
  bool quiet_;
  std::string status_;
  int percent_ = -1;
  std::set<std::string> logged_;  // files whose line the log holds
  bool lineOpen_ = false;    // a progress line stands on the terminal
  bool askedForFiles_ = false;
  bool answeredSave_ = false;   // the save dialog was answered before
  std::string lastSaveAnswer_;  // what it was answered with last
};

// A path typed by the user, made absolute against the current folder; the
// text itself when that fails.
std::string AbsoluteTypedPath(const std::string& typed);

}  // namespace qlpack
