// Command-line mode in process: file and folder arguments, the base
// component, options passed over, missing files, and where relative names
// are looked up.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/batch_state.h"
#include "app/command_text.h"
#include "app/progress_dialog.h"
#include "app_test_support.h"

namespace qlpack {
namespace {

using testing_support::AppTest;
using testing_support::Scratch;
using testing_support::Seen;
using testing_support::ToStrings;
using Strings = std::vector<std::string>;

// Fixture for whole command-line runs. RunArgs builds the command text, runs it and keeps the
// progress window in progress_, which StatusText reads, so StatusText tells about the latest run
// and needs one first.
class CommandLineTest : public AppTest {
 protected:
  // Runs command-line mode on these arguments as main would pass them.
  CommandLineOutcome RunArgs(const Strings& args) {
    std::vector<const char*> argv = {"qlpack"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    CommandText command;
    std::string error;
    // ASSERT_TRUE cannot stand in a function that returns a value, so after a refusal the test
    // fails but the run still goes ahead.
    EXPECT_TRUE(BuildCommandText(static_cast<int>(argv.size()), argv.data(), &command, &error))
        << error;
    const CommandLineOutcome outcome =
        RunCommandLine(system_.ProgramInstance(), command.text.c_str(), command.typed.c_str());
    progress_ = ProgressWindow;
    return outcome;
  }
  std::string StatusText() {
    char text[256] = {};
    system_.WindowText(system_.FindControl(progress_, kStatusLabelId), text, sizeof text);
    return text;
  }
};

TEST_F(CommandLineTest, AFolderBringsEveryFileUnderIt) {
  const std::string a = scratch_.Write("media/a.jpg", "a");
  const std::string b = scratch_.Write("media/b.jpg", "b");
  const std::string c = scratch_.Write("media/sub/c.jpg", "c");
  const std::string widget = scratch_.Write("lib/Widget.dll", "not a real library");

  EXPECT_EQ(RunArgs({"--basecomponent", widget, scratch_.Path("media")}), CommandLineOutcome::kRan);

  // The listing's order (last found first), then the target.
  EXPECT_EQ(ToStrings(CompressedFiles), (Strings{c, b, a, widget}));
  // The archive is named after the base component and put beside it, lib/Widget.dll giving
  // lib/Widget_Win.qlj, so there is no save question.
  EXPECT_TRUE(scratch_.Exists("lib/Widget_Win.qlj"));
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
  EXPECT_FALSE(user_.resultsShown());
  EXPECT_EQ(StatusText(), "Compression Complete.");
}

TEST_F(CommandLineTest, RelativeNamesAfterAFolderAreFoundThere) {
  scratch_.Write("top/sub/inner.jpg", "inner");
  const std::string top = scratch_.Write("top/top.jpg", "top");
  const std::string elsewhere = scratch_.Write("elsewhere/start.jpg", "start");
  ASSERT_EQ(chdir(scratch_.Path("elsewhere").c_str()), 0);
  user_.Choose(scratch_.Path("out.qlj"));

  // start.jpg comes before the folder and is found in the working folder, elsewhere. Once top/sub
  // has been given, ../top.jpg is looked up from there. From elsewhere it would mean a top.jpg in
  // the scratch root, which this test does not create.
  EXPECT_EQ(RunArgs({"start.jpg", scratch_.Path("top/sub"), "../top.jpg"}), CommandLineOutcome::kRan);

  EXPECT_EQ(ToStrings(CompressedFiles),
            (Strings{elsewhere, scratch_.Path("top/sub/inner.jpg"), scratch_.Path("top/sub/../top.jpg")}));
}

TEST_F(CommandLineTest, TheLastBaseComponentIsTheTarget) {
  const std::string first = scratch_.Write("First.dll", "1");
  const std::string second = scratch_.Write("Second.dll", "2");

  // Covers a value after = and one as the next argument, and a name in other letter case. The
  // second component replaces the first, which is then not packed at all.
  RunArgs({"--basecomponent=" + first, "--BaseComponent", second});

  EXPECT_FALSE(scratch_.Exists("First_Win.qlj"));
  EXPECT_TRUE(scratch_.Exists("Second_Win.qlj"));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{second});
}

TEST_F(CommandLineTest, ExtraComponentsAloneAskForTheArchiveName) {
  const std::string x = scratch_.Write("x.dll", "x");
  const std::string y = scratch_.Write("y.gif", "y");
  user_.Choose(scratch_.Path("extras.qlj"));

  RunArgs({"--extracomponent", x, "--extracomponent=" + y});

  const auto saves = user_.SeenOf(Seen::Kind::kSaveFile);
  ASSERT_EQ(saves.size(), 1u);
  // The name offered is the first extra component's with its ending changed, x.dll to x.qlj; the
  // archive goes to the chosen extras.qlj instead.
  EXPECT_EQ(saves[0].text, scratch_.Path("x.qlj"));
  EXPECT_TRUE(scratch_.Exists("extras.qlj"));
  EXPECT_TRUE(user_.resultsShown());
}

TEST_F(CommandLineTest, OtherOptionsArePassedOver) {
  // With a value, --version is an ordinary option and not the switch. Its value is not taken for a
  // file, so 1.txt, which the test never creates, does not count as missing.
  EXPECT_EQ(RunArgs({"--version=1.txt"}), CommandLineOutcome::kRan);
  EXPECT_NE(progress_, kNoWindow);
  EXPECT_EQ(StatusText(), "Compression Complete.");
  EXPECT_FALSE(user_.resultsShown());
  EXPECT_EQ(NotProcessedFiles.Count(), 0);
}

TEST_F(CommandLineTest, AMissingFileEndsTheRunBeforeAnything) {
  const std::string present = scratch_.Write("present.xml", "<scene/>");
  struct Case {
    Strings args;
    // True where the missing name is a plain argument; a missing value of --basecomponent or
    // --extracomponent ends the run without a message. Where it is true the missing name must come
    // last, because args.back() is compared with the message.
    bool message;
  };
  // Patterns are not expanded: *.xml counts as missing although present.xml would match it. An
  // empty argument is a missing file too.
  const std::vector<Case> cases = {
      {{present, scratch_.Path("nothere.avi")}, true},
      {{present, scratch_.Path("*.xml")}, true},
      {{present, ""}, true},
      {{"--basecomponent", scratch_.Path("Gone.dll"), present}, false},
      {{present, "--extracomponent=" + scratch_.Path("gone.gif")}, false},
  };
  for (const Case& c : cases) {
    const size_t before = user_.seen().size();
    EXPECT_EQ(RunArgs(c.args), CommandLineOutcome::kMissingFile);
    EXPECT_EQ(progress_, kNoWindow) << "no progress dialog, no batch";
    // An .xml packed alone gives an archive of its own name ending in .qlz, so the file that
    // exists was not packed either.
    EXPECT_FALSE(scratch_.Exists("present.qlz"));
    const std::vector<Seen> seen(user_.seen().begin() + static_cast<long>(before),
                                 user_.seen().end());
    if (!c.message) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    const std::string value = c.args.back();
    EXPECT_EQ(seen[0].text,
              "The component file: " + value + " was not found.\nCompression terminated.");
    EXPECT_EQ(seen[0].title, "Compression Error");
    EXPECT_EQ(seen[0].owner, kNoWindow);
    EXPECT_FALSE(seen[0].yesNo);
  }
}

TEST_F(CommandLineTest, ABareNameIsTakenFromTheCurrentFolderThenTheProgramsFolder) {
  const std::string clip = scratch_.Write("clip.avi", "clip");
  ASSERT_EQ(chdir(scratch_.root().c_str()), 0);
  user_.Choose(scratch_.Path("clip.qlj"));
  RunArgs({"clip.avi"});
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{clip});

  // Not in the current folder, but beside the program.
  const PathString programFolder = ProgramFolder();
  ASSERT_FALSE(programFolder.IsEmpty());
  // The process id keeps two test processes from using the same file in this shared folder.
  const std::string name = "qlp_cl_" + std::to_string(getpid()) + ".xml";
  const std::string beside = std::string(programFolder.CStr()) + name;
  { std::ofstream(beside) << "<scene/>"; }
  EXPECT_EQ(RunArgs({name}), CommandLineOutcome::kRan);
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{beside}) << ToStrings(NotProcessedFiles).size();
  std::string archive = beside;
  archive.replace(archive.size() - 4, 4, ".qlz");
  // Both files lie outside the scratch folder and must be removed here. The zero results also
  // prove that the archive was written beside its source.
  EXPECT_EQ(std::remove(beside.c_str()), 0);
  EXPECT_EQ(std::remove(archive.c_str()), 0);
}

TEST(MakeAbsolutePathTest, TidiesAndAnchorsPaths) {
  char current[4096];
  ASSERT_NE(getcwd(current, sizeof current), nullptr);
  const std::string here = current;
  struct Case {
    std::string value;
    std::string expected;
  };
  // Double slashes, single dots and a trailing slash go, but .. stays, as in ./x/../y. An empty
  // value succeeds and stays empty instead of becoming the current folder.
  const std::vector<Case> cases = {
      {"/a/b.txt", "/a/b.txt"},
      {"/a//b/./c/", "/a/b/c"},
      {"b.txt", here + "/b.txt"},
      {"./x/../y", here + "/x/../y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    PathString out;
    EXPECT_TRUE(MakeAbsolutePath(c.value.c_str(), &out)) << c.value;
    EXPECT_STREQ(out.CStr(), c.expected.c_str());
  }
  PathString out;
  EXPECT_FALSE(MakeAbsolutePath(("/" + std::string(300, 'x')).c_str(), &out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(ToPathStringTest, TakesATextWholeOrNotAtAll) {
  const std::string longest = "/" + std::string(PathString::kSetLimit - 1, 'x');
  PathString out("/before");
  EXPECT_TRUE(ToPathString(longest.c_str(), &out));
  EXPECT_EQ(out.CStr(), longest);
  // One more character would be cut off by Set, naming another file.
  out.Set("/before");
  EXPECT_FALSE(ToPathString((longest + "y").c_str(), &out));
  // A refusal clears the earlier /before, so the caller is not left holding an old path.
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
}  // namespace qlpack
