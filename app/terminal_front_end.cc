// The terminal front end. See terminal_front_end.h.
#include "app/terminal_front_end.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/command_line.h"
#include "app/results_dialog.h"
#include "base/path_string.h"
#include "base/printable_text.h"

namespace qlpack {
namespace {

constexpr char kCompressingPrefix[] = "Compressing file: ";

// Writes `text` with every line indented by two spaces.
void PrintIndented(FILE* stream, const char* raw) {
  const std::string shown = PrintableText(raw, kPrintKeepLineBreaks);
  // Built whole and written at once: standard error is unbuffered, and a
  // list of a few hundred paths written byte by byte took thousands of writes.
  std::string indented = "  ";
  indented.reserve(shown.size() + 16);
  for (size_t i = 0; i < shown.size(); ++i) {
    indented += shown[i];
    if (shown[i] == '\n' && i + 1 < shown.size()) indented += "  ";
  }
  indented += '\n';
  fwrite(indented.data(), 1, indented.size(), stream);
}

void PrintList(FILE* stream, const char* label, WindowHandle list) {
  fprintf(stream, "%s\n", label);
  WindowSystem& system = CurrentWindowSystem();
  const int32_t count = system.ListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    char item[1024];
    if (system.ListItemText(list, i, item, sizeof item) < 0) continue;
    fprintf(stream, "  %s\n", PrintableText(item).c_str());
  }
}

}  // namespace

std::string AbsoluteTypedPath(const std::string& typed) {
  PathString absolute;
  if (typed.empty() || !MakeAbsolutePath(typed.c_str(), &absolute)) return typed;
  return absolute.CStr();
}

TerminalFrontEnd::TerminalFrontEnd(const Streams& streams, bool yes, bool quiet)
    : streams_(streams), yes_(yes), quiet_(quiet) {}

TerminalFrontEnd::LineResult TerminalFrontEnd::ReadLine(std::string* line) {
  line->clear();
  fflush(streams_.err);
  for (;;) {
    errno = 0;
    const int c = fgetc(streams_.in);
    if (c == EOF) {
      const bool interrupted = ferror(streams_.in) && errno == EINTR;
      clearerr(streams_.in);
      if (interrupted) {
        fputc('\n', streams_.err);
        return LineResult::kInterrupted;
      }
      if (line->empty()) return LineResult::kEnd;
      break;  // a last line without its line end
    }
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return LineResult::kLine;
}

int TerminalFrontEnd::TerminalWidth() const {
  winsize size = {};
  if (ioctl(fileno(streams_.err), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
    return size.ws_col;
  }
  return 80;
}

void TerminalFrontEnd::ClearLine() {
  if (lineOpen_) {
    fputs("\r\033[K", streams_.err);
    lineOpen_ = false;
  }
}

void TerminalFrontEnd::DrawLine() {
  std::string line;
  if (percent_ >= 0) {
    char head[16];
    snprintf(head, sizeof head, "[%3d%%] ", percent_);
    line = head;
  }
  std::string status = PrintableText(status_.c_str());
  const size_t room = static_cast<size_t>(TerminalWidth() - 1) - line.size();
  if (status.size() > room) status = "..." + status.substr(status.size() - (room - 3));
  line += status;
  fputs("\r\033[K", streams_.err);
  fputs(line.c_str(), streams_.err);
  fflush(streams_.err);
  lineOpen_ = true;
}

void TerminalFrontEnd::Finish() {
  if (lineOpen_) {
    fputc('\n', streams_.err);
    lineOpen_ = false;
  }
  fflush(streams_.err);
  fflush(streams_.out);
}

void TerminalFrontEnd::StatusChanged(const char* text) {
  status_ = text != nullptr ? text : "";
  if (quiet_) return;
  const bool reporting = status_.compare(0, sizeof kCompressingPrefix - 1, kCompressingPrefix) == 0;
  if (streams_.errIsTerminal) {
    // A report redraws with its percentage right after this.
    if (!reporting) DrawLine();
    if (status_ == "Compression Complete.") Finish();
    return;
  }
  // A log gets the start and the end; the files come from the reports.
  if (!reporting) fprintf(streams_.err, "qlpack: %s\n", PrintableText(status_.c_str()).c_str());
}

void TerminalFrontEnd::GaugesChanged(double overall, double /*file*/) {
  percent_ = static_cast<int>(std::floor(overall));
  if (quiet_ || !streams_.errIsTerminal) return;
  DrawLine();
}

void TerminalFrontEnd::ProgressReported(uint32_t /*done*/, int32_t /*total*/,
                                        const PathString* current) {
  if (quiet_ || streams_.errIsTerminal || current == nullptr) return;
  // Once per file, however its reports come (files packed side by side
  // report in turns).
  if (!logged_.insert(current->CStr()).second) return;
  fprintf(streams_.err, "qlpack: %s%s\n", kCompressingPrefix,
          PrintableText(current->CStr()).c_str());
  fflush(streams_.err);
}

MessageBoxAnswer TerminalFrontEnd::AnswerMessageBox(WindowHandle /*owner*/, const char* text,
                                                    const char* title,
                                                    MessageBoxButtons buttons) {
  if (buttons == MessageBoxButtons::kYesNo && quiet_ && (yes_ || !streams_.inIsTerminal)) {
    // Nobody is asked, and the outcome shows among the results.
    return yes_ ? MessageBoxAnswer::kYes : MessageBoxAnswer::kNo;
  }
  ClearLine();
  FILE* err = streams_.err;
  fprintf(err, "%s:\n", PrintableText(title != nullptr ? title : "").c_str());
  PrintIndented(err, text != nullptr ? text : "");
  MessageBoxAnswer answer = MessageBoxAnswer::kOk;
  if (buttons == MessageBoxButtons::kYesNo) {
    if (yes_) {
      fputs("[y/N] y (--yes)\n", err);
      answer = MessageBoxAnswer::kYes;
    } else if (!streams_.inIsTerminal) {
      fputs("[y/N] n (no terminal to ask; --yes answers Yes)\n", err);
      answer = MessageBoxAnswer::kNo;
    } else {
      fputs("[y/N] ", err);
      std::string line;
      const bool read = ReadLine(&line) == LineResult::kLine;
      answer = read && !line.empty() && (line[0] == 'y' || line[0] == 'Y')
                   ? MessageBoxAnswer::kYes
                   : MessageBoxAnswer::kNo;
    }
  }
  fflush(err);
  if (!quiet_ && !status_.empty() && streams_.errIsTerminal &&
      status_ != "Compression Complete.") {
    DrawLine();
  }
  return answer;
}

bool TerminalFrontEnd::AnswerOpenFile(const FileDialogRequest& request, const char* /*initial*/,
                                      std::string* path) {
  ClearLine();
  if (streams_.inIsTerminal) {
    if (!askedForFiles_) {
      fprintf(streams_.err, "%s\n  (one file per line; an empty line ends)\n",
              request.title != nullptr ? request.title : "");
      askedForFiles_ = true;
    }
    fputs("file: ", streams_.err);
  }
  std::string line;
  if (ReadLine(&line) != LineResult::kLine || line.empty()) return false;
  *path = AbsoluteTypedPath(line);
  return true;
}

bool TerminalFrontEnd::AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                                      std::string* path) {
  ClearLine();
  const char* title = request.title != nullptr ? request.title : "";
  const std::string proposed = initial != nullptr ? initial : "";
  // Offered the name given last time, the dialog is asked again because
  // that name was refused: taking it once more would only be refused again.
  const bool askedAgain = answeredSave_ && proposed == lastSaveAnswer_;
  if (!streams_.inIsTerminal) {
    // Nobody is asked: quiet runs show neither the name taken nor the end
    // of the asking (the files' reason tells it).
    if (askedAgain) {
      if (!quiet_) {
        fprintf(streams_.err, "%s: no other name can be given without a terminal\n", title);
      }
      return false;
    }
    if (!quiet_) {
      fprintf(streams_.err, "%s: %s\n", title, PrintableText(proposed.c_str()).c_str());
    }
    *path = proposed;
  } else {
    if (askedAgain) {
      fprintf(streams_.err, "%s (an empty line cancels): ", title);
    } else {
      fprintf(streams_.err, "%s [%s]: ", title, PrintableText(proposed.c_str()).c_str());
    }
    std::string line;
    // The end of input (or Ctrl-C) cancels; an empty line takes the
    // proposal, or cancels when the proposal is the refused name.
    if (ReadLine(&line) != LineResult::kLine) {
      fputc('\n', streams_.err);
      return false;
    }
    if (line.empty() && askedAgain) return false;
    *path = line.empty() ? proposed : AbsoluteTypedPath(line);
  }
  answeredSave_ = true;
  lastSaveAnswer_ = *path;
  return !path->empty();
}

void TerminalFrontEnd::ResultsShowing(const ResultsWindows& windows) {
  Finish();
  FILE* out = streams_.out;
  PrintList(out, "Files Compressed:", windows.compressedList);
  PrintList(out, "Files Decompressed:", windows.decompressedList);
  PrintList(out, "Files Not Processed:", windows.notProcessedList);
  fflush(out);
  // Nobody can click: the dialog is closed as if OK were pressed.
  CurrentWindowSystem().Post(windows.dialog, kMsgCommand,
                             PackCommand(kResultsOkId, kButtonClicked), windows.okButton);
}

}  // namespace qlpack
