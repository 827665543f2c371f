// Shared helpers of the application tests: scratch folders, a scripted user
// that answers the dialogs and can press "Stop" at a chosen moment, and a
// fixture that runs batches through the in-memory window back end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/batch_observer.h"
#include "app/batch_state.h"
#include "app/progress_dialog.h"
#include "archive/build.h"
#include "base/lists.h"
#include "base/path_string.h"
#include "platform/memory_window_system.h"
#include "ui/toolkit.h"
#include "ui/window_manager.h"

namespace qlpack::testing_support {

// A fresh folder under the temporary folder, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qlpack_app_XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    root_ = made;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string root_;
};

// Text that packs in many progress reports: lines with varying numbers.
inline std::string SampleText(size_t size, uint32_t seed = 1) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "line " + std::to_string(x % 100000) + " of the sample text\n";
  }
  out.resize(size);
  return out;
}

inline void FillList(const std::vector<std::string>& paths, PathList* list) {
  for (const std::string& p : paths) EXPECT_TRUE(list->Add(PathString(p.c_str())));
}

inline std::vector<std::string> ToStrings(const PathList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.emplace_back(list.At(i)->CStr());
  return out;
}

// Builds an archive of `files` (no version list) for tests that unpack one.
inline void MakeArchive(const std::vector<std::string>& files, const std::string& archive) {
  PathList list;
  FillList(files, &list);
  const PathString target(archive.c_str());
  const PathString versions("/nonexistent/UpdateVersionList_v2.txt");
  ASSERT_EQ(BuildArchive(list, target, versions, false, nullptr), 0) << LastBuildError();
}

// One thing the user saw, in order: questions, file dialogs, progress
// reports (one line per packed file at its first report) and the results.
struct Seen {
  enum class Kind { kMessageBox, kOpenFile, kSaveFile, kPacking, kResults };
  Kind kind;
  std::string text;   // box text; dialog's initial text; file packed
  std::string title;  // box or dialog title
  WindowHandle owner = kNoWindow;
  bool yesNo = false;
};

// The scripted user: answers from queues (an empty queue answers No, OK or
// Cancel), presses "Stop" when a chosen file is being packed, records what
// it saw, and closes the results dialog with OK after reading its lists.
class ScriptedUser final : public DialogResponder, public BatchObserver {
 public:
  explicit ScriptedUser(MemoryWindowSystem* system) : system_(system) {}

  void Answer(MessageBoxAnswer answer) { boxes_.push_back(answer); }
  void Choose(const std::string& path) { files_.push_back({true, path}); }
  void Cancel() { files_.push_back({false, ""}); }
  // Presses "Stop" at the `report`-th progress report for `file`.
  void StopWhilePacking(const std::string& file, int report = 1) {
    stopFile_ = file;
    stopReport_ = report;
  }

  const std::vector<Seen>& seen() const { return seen_; }
  std::vector<Seen> SeenOf(Seen::Kind kind) const {
    std::vector<Seen> out;
    for (const Seen& s : seen_) {
      if (s.kind == kind) out.push_back(s);
    }
    return out;
  }
  bool resultsShown() const { return !results_.empty(); }
  // The lines of the results dialog's lists: compressed, decompressed, not
  // processed.
  const std::vector<std::vector<std::string>>& results() const { return results_; }
  int stopPresses() const { return stopPresses_; }

  MessageBoxAnswer AnswerMessageBox(WindowHandle owner, const char* text, const char* title,
                                    MessageBoxButtons buttons) override {
    Seen s{Seen::Kind::kMessageBox, text, title, owner, buttons == MessageBoxButtons::kYesNo};
    seen_.push_back(s);
    if (buttons == MessageBoxButtons::kOk) return MessageBoxAnswer::kOk;
    if (boxes_.empty()) return MessageBoxAnswer::kNo;
    const MessageBoxAnswer answer = boxes_.front();
    boxes_.erase(boxes_.begin());
    return answer;
  }
  bool AnswerOpenFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override {
    return AnswerFile(Seen::Kind::kOpenFile, request, initial, path);
  }
  bool AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override {
    return AnswerFile(Seen::Kind::kSaveFile, request, initial, path);
  }

  void ProgressReported(uint32_t, int32_t, const PathString* current) override {
    const std::string name = current != nullptr ? current->CStr() : "";
    if (name != lastPacked_) {
      seen_.push_back({Seen::Kind::kPacking, name, "", kNoWindow, false});
      lastPacked_ = name;
      reportsOfFile_ = 0;
    }
    ++reportsOfFile_;
    if (!stopFile_.empty() && name == stopFile_ && reportsOfFile_ == stopReport_) {
      system_->Click(system_->FindControl(ProgressWindow, kStopButtonId));
      ++stopPresses_;
    }
  }

  void ResultsShowing(const ResultsWindows& windows) override {
    seen_.push_back({Seen::Kind::kResults, "", "", kNoWindow, false});
    results_.clear();
    for (WindowHandle list :
         {windows.compressedList, windows.decompressedList, windows.notProcessedList}) {
      std::vector<std::string> lines;
      for (int32_t i = 0; i < system_->ListCount(list); ++i) {
        char item[1024];
        system_->ListItemText(list, i, item, sizeof item);
        lines.emplace_back(item);
      }
      results_.push_back(lines);
    }
    system_->Click(windows.okButton);
  }

 private:
  bool AnswerFile(Seen::Kind kind, const FileDialogRequest& request, const char* initial,
                  std::string* path) {
    Seen s{kind, initial, request.title != nullptr ? request.title : "", request.owner, false};
    seen_.push_back(s);
    if (files_.empty()) return false;
    const auto answer = files_.front();
    files_.erase(files_.begin());
    if (!answer.first) return false;
    *path = answer.second;
    return true;
  }

  MemoryWindowSystem* system_;
  std::vector<MessageBoxAnswer> boxes_;
  std::vector<std::pair<bool, std::string>> files_;
  std::vector<Seen> seen_;
  std::vector<std::vector<std::string>> results_;
  std::string stopFile_;
  int stopReport_ = 0;
  std::string lastPacked_;
  int reportsOfFile_ = 0;
  int stopPresses_ = 0;
};

// Runs batches on the process's in-memory back end with a scripted user.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : system_(DefaultMemoryWindowSystem()), user_(&system_) {}

  void SetUp() override {
    static const bool started = StartToolkit(system_.ProgramInstance(), -1);
    (void)started;
    char current[4096];
    if (getcwd(current, sizeof current) != nullptr) folder_ = current;
    SetWindowSystem(&system_);
    system_.UseRealClock(false);
    system_.SetResponder(&user_);
    SetBatchObserver(&user_);
    ResetBatchState();
  }

  void TearDown() override {
    if (WindowManager* manager = WindowManager::Existing()) {
      while (manager->WindowCount() > 0) {
        manager->Unregister(manager->WindowAt(manager->WindowCount() - 1));
      }
    }
    for (WindowHandle w : system_.Windows()) {
      if (system_.IsWindow(w)) system_.DestroyWindow(w);
    }
    WindowMessage m;
    while (system_.Peek(kNoWindow, true, &m)) {
    }
    ResetBatchState();
    SetBatchObserver(nullptr);
    system_.SetResponder(nullptr);
    if (!folder_.empty() && chdir(folder_.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // The progress dialog, then the batch, as start-up runs them.
  void Run(const std::vector<std::string>& inputs, const char* target = nullptr) {
    ASSERT_TRUE(CreateProgressDialog());
    progress_ = ProgressWindow;
    PathList list;
    FillList(inputs, &list);
    if (target != nullptr) {
      const PathString targetPath(target);
      RunBatch(&targetPath, &list);
    } else {
      RunBatch(nullptr, &list);
    }
  }

  MemoryWindowSystem& system_;
  ScriptedUser user_;
  Scratch scratch_;
  std::string folder_;
  WindowHandle progress_ = kNoWindow;  // the progress dialog of the last Run
};

}  // namespace qlpack::testing_support
