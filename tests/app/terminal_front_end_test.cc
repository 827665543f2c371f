// The terminal front end: y/N answers, typed file names, the save dialog's
// proposal, and progress lines when standard error is not a terminal.
#include "app/terminal_front_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qlpack {
namespace {

// A front end reading `input` and writing into temporary files.
class Terminal {
 public:
  // The input goes into a temporary file and the terminal flags are passed in rather than probed,
  // so a plain file can play a terminal and each combination of flags can be set up.
  Terminal(const std::string& input, bool inIsTerminal, bool errIsTerminal, bool yes,
           bool quiet = false) {
    in_ = tmpfile();
    out_ = tmpfile();
    err_ = tmpfile();
    fputs(input.c_str(), in_);
    // Writing left the position at the end; without the rewind the front end would find no input
    // at all.
    rewind(in_);
    front_ = new TerminalFrontEnd({in_, out_, err_, inIsTerminal, errIsTerminal}, yes, quiet);
  }
  ~Terminal() {
    // The front end holds the three streams, so it goes first, before they are closed under it.
    delete front_;
    fclose(in_);
    fclose(out_);
    fclose(err_);
  }
  TerminalFrontEnd& operator*() { return *front_; }
  TerminalFrontEnd* operator->() { return front_; }
  std::string Err() { return Contents(err_); }

 private:
  // Returns all the text written so far. The position after the last write is taken as its length,
  // and reading exactly that many bytes leaves the position at the end again, so a later call
  // still returns the earlier text as well.
  static std::string Contents(FILE* f) {
    fflush(f);
    const long end = ftell(f);
    std::string text(static_cast<size_t>(end), '\0');
    rewind(f);
    if (fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
    return text;
  }
  FILE* in_;
  FILE* out_;
  FILE* err_;
  TerminalFrontEnd* front_;
};

TEST(TerminalFrontEndTest, AnswersYesNoQuestions) {
  struct Case {
    std::string input;
    bool inIsTerminal;
    bool yes;
    MessageBoxAnswer answer;
  };
  const std::vector<Case> cases = {
      {"y\n", true, false, MessageBoxAnswer::kYes},
      {"Yes\n", true, false, MessageBoxAnswer::kYes},
      {"n\n", true, false, MessageBoxAnswer::kNo},
      {"\n", true, false, MessageBoxAnswer::kNo},
      {"", true, false, MessageBoxAnswer::kNo},                  // end of input
      {"y\n", false, false, MessageBoxAnswer::kNo},              // no terminal: not even read
      {"", false, true, MessageBoxAnswer::kYes},                 // --yes
      {"n\n", true, true, MessageBoxAnswer::kYes},
  };
  for (const Case& c : cases) {
    Terminal terminal(c.input, c.inIsTerminal, false, c.yes);
    EXPECT_EQ(terminal->AnswerMessageBox(kNoWindow, "The file:\n/x/a.qlz\nalready exists.",
                                         "Compressor", MessageBoxButtons::kYesNo),
              c.answer)
        << c.input << c.inIsTerminal << c.yes;
    const std::string err = terminal.Err();
    // The question is printed in every row, also where --yes or the lack of a terminal settles the
    // answer without reading. The caption stands alone with a colon, and each line of the message
    // is indented by two spaces.
    EXPECT_NE(err.find("Compressor:\n  The file:\n  /x/a.qlz\n  already exists.\n[y/N] "),
              std::string::npos)
        << err;
  }
  // A box with only an OK button needs no input: it is answered at once and prints no [y/N]
  // prompt.
  Terminal terminal("", false, false, false);
  EXPECT_EQ(terminal->AnswerMessageBox(kNoWindow, "Broken.", "Compressor Error",
                                       MessageBoxButtons::kOk),
            MessageBoxAnswer::kOk);
  EXPECT_EQ(terminal.Err(), "Compressor Error:\n  Broken.\n");
}

TEST(TerminalFrontEndTest, ReadsFileNamesOnePerLine) {
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  // Names are read although the input is no terminal, unlike the y/N answers. The second line ends
  // in CR LF, and both must go; never.txt would come back from the third call if the empty line
  // were merely skipped.
  Terminal terminal("/abs/a.jpg\nrel/b.xml\r\n\nnever.txt\n", false, false, false);
  FileDialogRequest request = {};
  request.title = "Select Files To Compress; hit Cancel when finished";
  std::string path;
  ASSERT_TRUE(terminal->AnswerOpenFile(request, "", &path));
  EXPECT_EQ(path, "/abs/a.jpg");
  ASSERT_TRUE(terminal->AnswerOpenFile(request, "", &path));
  EXPECT_EQ(path, std::string(current) + "/rel/b.xml");
  EXPECT_FALSE(terminal->AnswerOpenFile(request, "", &path)) << "an empty line ends";
}

TEST(TerminalFrontEndTest, TheSaveDialogOffersItsProposal) {
  struct Case {
    std::string input;
    bool inIsTerminal;
    bool chosen;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"\n", true, true, "/m/intro.qlj"},
      {"/m/other.qlj\n", true, true, "/m/other.qlj"},
      {"", true, false, ""},                       // end of input cancels
      {"/ignored.qlj\n", false, true, "/m/intro.qlj"},  // no terminal: the proposal
  };
  for (const Case& c : cases) {
    Terminal terminal(c.input, c.inIsTerminal, false, false);
    FileDialogRequest request = {};
    request.title = "Filename For Archive";
    std::string path;
    EXPECT_EQ(terminal->AnswerSaveFile(request, "/m/intro.qlj", &path), c.chosen) << c.input;
    if (c.chosen) {
      EXPECT_EQ(path, c.path);
    }
    EXPECT_NE(terminal.Err().find("Filename For Archive"), std::string::npos);
  }
}

TEST(TerminalFrontEndTest, AskedAgainWithTheRefusedNameAnEmptyLineCancels) {
  struct Case {
    std::string input;  // the answers to both askings
    bool inIsTerminal;
    bool chosenAgain;
    std::string path;  // the second answer, when there is one
  };
  const std::vector<Case> cases = {
      {"\n\n", true, false, ""},                        // an empty line cancels
      {"\n", true, false, ""},                           // so does the end of input
      {"\n/m/other.qlj\n", true, true, "/m/other.qlj"},  // another name is taken
      {"", false, false, ""},                            // nobody to ask
  };
  for (const Case& c : cases) {
    // One front end serves both askings, since only what it remembers of the first can make the
    // second differ. In the third row the first newline accepts /m/intro.qlj, and the second
    // asking then reads /m/other.qlj.
    Terminal terminal(c.input, c.inIsTerminal, false, false);
    FileDialogRequest request = {};
    request.title = "Filename For Archive";
    std::string path;
    ASSERT_TRUE(terminal->AnswerSaveFile(request, "/m/intro.qlj", &path)) << c.input;
    ASSERT_EQ(path, "/m/intro.qlj");
    // Cleared so that the rows that cancel also show that the path is left empty.
    path.clear();
    EXPECT_EQ(terminal->AnswerSaveFile(request, "/m/intro.qlj", &path), c.chosenAgain)
        << c.input;
    EXPECT_EQ(path, c.path);
  }
  // A different proposal is offered as usual.
  Terminal terminal("", false, false, false);
  FileDialogRequest request = {};
  std::string path;
  ASSERT_TRUE(terminal->AnswerSaveFile(request, "/m/a.qlj", &path));
  // Without a terminal a repeated proposal is turned down, so success here shows that /m/b.qlj is
  // compared with the name given before, /m/a.qlj.
  EXPECT_TRUE(terminal->AnswerSaveFile(request, "/m/b.qlj", &path));
  EXPECT_EQ(path, "/m/b.qlj");
}

// Feeds the calls a batch of two files makes, their reports in turns as
// when they are packed side by side, with the gauges moving throughout.
void PlayTwoFileBatch(TerminalFrontEnd& front) {
  const PathString a("/m/a.jpg");
  const PathString b("/m/b.wav");
  front.StatusChanged("Starting Compression");
  // Even steps report the first file and odd steps the second, so each status text is sent 25
  // times and the text changes at every step. Comparing with just the previous text would not be
  // enough to print a file once.
  for (int step = 0; step < 50; ++step) {
    const PathString& current = step % 2 == 0 ? a : b;
    front.ProgressReported(static_cast<uint32_t>(step), 99, &current);
    front.StatusChanged((std::string("Compressing file: ") + current.CStr()).c_str());
    front.GaugesChanged(step * 2.0, step * 2.0);
  }
  front.StatusChanged("Compression Complete.");
}

TEST(TerminalFrontEndTest, ALogGetsTheStartOneLinePerFileAndTheEnd) {
  Terminal terminal("", false, false, false);
  PlayTwoFileBatch(*terminal);
  // Of the 152 calls only four leave a line: progress reports and gauge moves print nothing, and a
  // file's status prints the first time only.
  EXPECT_EQ(terminal.Err(),
            "qlpack: Starting Compression\n"
            "qlpack: Compressing file: /m/a.jpg\n"
            "qlpack: Compressing file: /m/b.wav\n"
            "qlpack: Compression Complete.\n");
}

TEST(TerminalFrontEndTest, QuietPrintsOnlyErrorsAndQuestionsItAsks) {
  for (const bool errIsTerminal : {false, true}) {
    Terminal terminal("y\n", false, errIsTerminal, false, true);
    PlayTwoFileBatch(*terminal);
    // Nobody can answer: No, without a word; the results will name the file.
    EXPECT_EQ(terminal->AnswerMessageBox(kNoWindow, "The file:\nx\nalready exists. Overwrite it?",
                                         "Compressor", MessageBoxButtons::kYesNo),
              MessageBoxAnswer::kNo);
    // Empty also on a terminal, so not even the control sequences of the progress line may slip
    // out.
    EXPECT_EQ(terminal.Err(), "") << errIsTerminal;
    terminal->AnswerMessageBox(kNoWindow, "Could not delete file: \nx.", "Compressor Error",
                               MessageBoxButtons::kOk);
    EXPECT_EQ(terminal.Err(), "Compressor Error:\n  Could not delete file: \n  x.\n");
  }
  // A question on a terminal is still asked.
  Terminal asked("y\n", true, true, false, true);
  EXPECT_EQ(asked->AnswerMessageBox(kNoWindow, "Overwrite it?", "Compressor",
                                    MessageBoxButtons::kYesNo),
            MessageBoxAnswer::kYes);
  EXPECT_NE(asked.Err().find("Overwrite it?"), std::string::npos);
}

TEST(TerminalFrontEndTest, OnATerminalProgressIsOneUpdatingLine) {
  Terminal terminal("", false, true, false);
  terminal->StatusChanged("Compressing file: /m/a.jpg");
  terminal->GaugesChanged(42.0, 10.0);
  terminal->StatusChanged("Compression Complete.");
  const std::string err = terminal.Err();
  // The first newline is also the last character, which rules out a second one.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line, ended once";
  // A carriage return and the erase sequence clear the line before each redraw. The first gauge,
  // 42.0, fills three columns as ' 42', the second is not shown, and the number is kept for the
  // closing status.
  EXPECT_NE(err.find("\r\033[K[ 42%] Compressing file: /m/a.jpg"), std::string::npos) << err;
  EXPECT_NE(err.find("\r\033[K[ 42%] Compression Complete.\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace qlpack
