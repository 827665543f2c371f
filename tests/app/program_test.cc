// The real program as a user runs it from a terminal or a script: packing a
// folder with a base component and unpacking the result elsewhere, the exit
// statuses, the messages on standard error, interactive mode reading file
// names from standard input, and Ctrl-C acting as "Stop".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "program_runner.h"

namespace qlpack {
namespace {

using testing_support::Has;
using testing_support::Interrupt;
using testing_support::Outcome;
using testing_support::RunProgram;
using testing_support::SampleText;
using testing_support::Scratch;
using testing_support::Strings;

// Starts the built binary in a process of its own and judges it by what a script would see: exit
// status, both outputs and the files left behind. Each test lays out a scratch tree, calls
// RunProgram with names relative to a folder in it, and compares the messages with full paths. The
// expected statuses are 0 when all went through, 1 when some file was not processed and 2 when the
// run was refused before any work. Standard input is a pipe, so a question goes unanswered and
// counts as No unless --yes is given.
class ProgramTest : public ::testing::Test {
 protected:
  // The sample content in content/ and the stand-in library in lib/.
  void CopySamples() {
    // Takes the top level only and expects the target folders to be there already, so SetUp has to
    // run first. copy_file throws if a target exists, so a test can call this only once.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(QLPACK_SAMPLES_DIR) + "/content")) {
      std::filesystem::copy_file(entry.path(),
                                 scratch_.Path("content/" + entry.path().filename().string()));
    }
    std::filesystem::copy_file(QLPACK_SAMPLE_WIDGET, scratch_.Path("lib/Widget.dll"));
  }
  void SetUp() override {
    std::filesystem::create_directories(scratch_.Path("content"));
    std::filesystem::create_directories(scratch_.Path("lib"));
    std::filesystem::create_directories(scratch_.Path("out"));
  }
  Scratch scratch_;
};

TEST_F(ProgramTest, PacksAFolderAndUnpacksItElsewhereUnchanged) {
  CopySamples();
  // The names are relative to the working directory handed to RunProgram, while the lists the
  // program prints hold full paths.
  const Outcome pack =
      RunProgram({"--basecomponent", "lib/Widget.dll", "content"}, scratch_.root());
  ASSERT_EQ(pack.exitStatus, 0) << pack.err;
  EXPECT_TRUE(Has(pack.err, "Compression Complete.")) << pack.err;
  EXPECT_EQ(pack.out, "") << "no results are listed with a base component";
  ASSERT_TRUE(scratch_.Exists("content/intro.qlz"));
  ASSERT_TRUE(scratch_.Exists("lib/Widget_Win.qlj"));
  const std::string versions = scratch_.Read("lib/UpdateVersionList_v2.txt");
  // The list is written with CR LF line ends, so the comparison spells them out.
  EXPECT_TRUE(Has(versions, "[CreditsRoll]\r\nFragmentFileName=Widget.dll\r\n")) << versions;
  EXPECT_TRUE(Has(versions, "DownloadFileName_Win=Widget_Win.qlj"));

  // Members are unpacked beside their archive. Moving the archives to the empty out folder keeps
  // them from meeting the originals, which would bring up questions and leave nothing independent
  // to compare with.
  std::filesystem::copy_file(scratch_.Path("content/intro.qlz"), scratch_.Path("out/intro.qlz"));
  std::filesystem::copy_file(scratch_.Path("lib/Widget_Win.qlj"),
                             scratch_.Path("out/Widget_Win.qlj"));
  const Outcome unpack = RunProgram({"out/intro.qlz", "out/Widget_Win.qlj"}, scratch_.root());
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
  // The scene was packed together with the files it uses, so one archive must give back all four,
  // byte for byte.
  for (const std::string name : {"intro.xml", "backdrop.bmp", "chime.wav", "credits.txt"}) {
    EXPECT_EQ(scratch_.Read("out/" + name), scratch_.Read("content/" + name)) << name;
    EXPECT_TRUE(Has(unpack.out, "  " + scratch_.Path("out/" + name) + "\n")) << unpack.out;
  }
  EXPECT_EQ(scratch_.Read("out/Widget.dll"), scratch_.Read("lib/Widget.dll"));
  EXPECT_TRUE(Has(unpack.out, "Files Compressed:\n  No Files Compressed.\n"));
  EXPECT_TRUE(Has(unpack.out, "Files Not Processed:\n  All Files Processed.\n"));

  // Unpacking again: the members exist, nobody can answer, so No.
  const Outcome again = RunProgram({"out/intro.qlz"}, scratch_.root());
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_TRUE(Has(again.err, "already exists. Overwrite it?")) << again.err;
  EXPECT_TRUE(Has(again.err, "not processed: " + scratch_.Path("out/intro.qlz"))) << again.err;
  // The same files are in the way as in the run before; only --yes turns the refusal into success.
  const Outcome forced = RunProgram({"--yes", "out/intro.qlz"}, scratch_.root());
  EXPECT_EQ(forced.exitStatus, 0) << forced.err;
}

TEST_F(ProgramTest, ExitStatusesAndMessages) {
  scratch_.Write("content/a.xml", "<scene/>");
  struct Case {
    Strings args;
    int exitStatus;
    std::string inErr;     // expected on standard error
    std::string notInErr;  // must not be there
  };
  // One missing or badly named argument refuses the whole run, even with a good scene beside it.
  // With a value, as in --version=1.txt, the option belongs to a packing run; alone, as tested
  // below, it prints the version.
  const std::vector<Case> cases = {
      {{"content/a.xml"}, 0, "Compression Complete.", "not processed"},
      {{"content/a.xml", "content/nothere.avi"},
       2,
       "The component file: content/nothere.avi was not found.\n  Compression terminated.",
       "Compression Complete."},
      {{"--basecomponent", "lib/Gone.dll"}, 2, "", "Compression Error"},
      {{"--extracomponent=gone.gif", "content/a.xml"}, 2, "", "Compression Error"},
      {{"say\"what\".xml"}, 2, "double quote", "Compression"},
      {{"content/a.xml", "--version=1.txt"}, 0, "Compression Complete.", ""},
      // An unknown option is refused before anything runs, and never takes
      // the file after it for its value.
      {{"--hush", "content/a.xml"},
       2,
       "qlpack: unknown option '--hush' (see qlpack --help)\n",
       "Compression"},
      {{"content/a.xml", "--yes=no"}, 2, "takes no value", "Compression"},
  };
  for (const Case& c : cases) {
    // Clears the archive of an earlier case. Left there, it would raise the overwrite question and
    // make the "nothing ran" check below fail.
    std::filesystem::remove(scratch_.Path("content/a.qlz"));
    const Outcome run = RunProgram(c.args, scratch_.root());
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.args[0] << "\n" << run.err;
    if (!c.inErr.empty()) {
      EXPECT_TRUE(Has(run.err, c.inErr)) << run.err;
    }
    // An empty text means no expectation. It has to be skipped here, because an empty string is
    // found in any text and the check would fail.
    if (!c.notInErr.empty()) {
      EXPECT_FALSE(Has(run.err, c.notInErr)) << run.err;
    }
    if (c.exitStatus == 2) {
      EXPECT_FALSE(scratch_.Exists("content/a.qlz")) << "nothing ran";
    }
  }
  const Outcome help = RunProgram({"--help"}, scratch_.root());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(Has(help.out, "Usage: qlpack")) << help.out;
  // The last case of the table removed a.qlz and was then refused, so the archive is absent here
  // and its absence afterwards means something.
  const Outcome version = RunProgram({"--version", "content/a.xml"}, scratch_.root());
  EXPECT_EQ(version.exitStatus, 0);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with "qlpack ".
  EXPECT_EQ(version.out.rfind("qlpack ", 0), 0u) << version.out;
  EXPECT_FALSE(scratch_.Exists("content/a.qlz")) << "--version does nothing else";
}

TEST_F(ProgramTest, AFailedComponentArchiveExitsWithOneAndSaysWhy) {
  // 44 characters with the extension, more than the 32 bytes an archive's directory entry holds
  // for a name. The file itself is valid, so the run starts and fails only while building the
  // archive: status 1, not 2.
  const std::string longName = std::string(40, 'w') + ".gif";
  scratch_.Write("content/" + longName, "gif");
  const Outcome run = RunProgram({"--basecomponent", "content/" + longName}, scratch_.root());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(Has(run.err, "Compressor Error:")) << run.err;
  EXPECT_TRUE(Has(run.err, "not processed: " + scratch_.Path("content/" + longName) + ": "))
      << run.err;
}

TEST_F(ProgramTest, FifosAndDevicesAreNotProcessedAndNeverWaitedOn) {
  // Named on the command line, each kind of name is refused with a reason,
  // at once, while the regular file beside it is packed.
  scratch_.Write("content/a.dat", "data");
  for (const std::string name : {"pipe.dat", "pipe.qlz", "pipe.xml"}) {
    // Opening a FIFO for reading blocks until someone opens it for writing, and here nobody does.
    // A program that simply opened its inputs would hang until RunProgram kills it, giving exit
    // status -1.
    ASSERT_EQ(mkfifo(scratch_.Path("content/" + name).c_str(), 0644), 0) << name;
  }
  for (const std::string special : {"pipe.dat", "pipe.qlz", "pipe.xml", "/dev/null"}) {
    // Each round must produce the archive anew. One left from the round before would be asked
    // about and declined, and a.dat would not be packed.
    std::filesystem::remove(scratch_.Path("content/a.qlj"));
    const Outcome run = RunProgram({"a.dat", special}, scratch_.Path("content"));
    EXPECT_EQ(run.exitStatus, 1) << special << "\n" << run.err;
    // Well below the 30 seconds after which RunProgram kills a hanging run, so a killed run cannot
    // pass for a quick one.
    EXPECT_LT(run.seconds, 10.0) << special;
    // An absolute name is reported as given; a relative one is completed with the working folder.
    const std::string path = special[0] == '/' ? special : scratch_.Path("content/" + special);
    EXPECT_TRUE(Has(run.err, "not processed: " + path + ": not a regular file")) << run.err;
    EXPECT_TRUE(Has(run.out, "Files Compressed:\n  " + scratch_.Path("content/a.dat") + "\n"))
        << special << "\n" << run.out;
    EXPECT_TRUE(scratch_.Exists("content/a.qlj")) << special;
  }

  // In a packed folder such files are not listed at all.
  std::filesystem::create_directories(scratch_.Path("content/sub"));
  scratch_.Write("content/sub/b.dat", "more");
  ASSERT_EQ(mkfifo(scratch_.Path("content/sub/pipe.dat").c_str(), 0644), 0);
  // Links are judged by what they lead to: this one reaches a device and the next one nothing, so
  // neither counts as a regular file.
  std::filesystem::create_symlink("/dev/null", scratch_.Path("content/sub/device.dat"));
  std::filesystem::create_symlink("gone.dat", scratch_.Path("content/sub/dangling.dat"));
  const Outcome folder =
      RunProgram({"--basecomponent", "content/a.dat", "content/sub"}, scratch_.root());
  EXPECT_EQ(folder.exitStatus, 0) << folder.err;
  EXPECT_LT(folder.seconds, 10.0);
  EXPECT_TRUE(scratch_.Exists("content/a_Win.qlj"));
  // Files named by the user are reported when refused, but those merely met in a folder are passed
  // over in silence and leave the status at 0.
  EXPECT_FALSE(Has(folder.err, "not processed")) << folder.err;
}

TEST_F(ProgramTest, AFolderHoldingAFileWhosePathIsTooLongEndsTheRunUnchanged) {
  // Packing the rest would leave that file out of the archive unsaid.
  scratch_.Write("content/a.dat", "data");
  // Each round adds 61 characters until the folder's path has at least 200. The file adds a slash,
  // 80 letters and ".dat", 85 in all, so its path has at least 285 characters, over the limit of
  // 259. It is split into folders because a single name may not be that long.
  std::string deep = "content";
  while (scratch_.Path(deep).size() < 200) deep += "/" + std::string(60, 'd');
  std::filesystem::create_directories(scratch_.Path(deep));
  const std::string longFile = deep + "/" + std::string(80, 'f') + ".dat";
  scratch_.Write(longFile, "lost?");
  scratch_.Write("lib/Widget.dll", "a library");
  // The folder is given as a plain input, as the base component and as an input beside one,
  // because the refusal must come in all three roles.
  for (const Strings& args : {Strings{"content"}, Strings{"--basecomponent", "content"},
                              Strings{"--basecomponent", "lib/Widget.dll", "content"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome run = RunProgram(args, scratch_.root());
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_TRUE(Has(run.err, "The folder: " + scratch_.Path("content") +
                                 " holds 1 file whose full path is longer than 259 characters"))
        << run.err;
    EXPECT_TRUE(Has(run.err, scratch_.Path(longFile))) << run.err;
    EXPECT_FALSE(Has(run.err, "Compression Complete.")) << "nothing ran";
    // These are the outputs the three runs would have left, so none of them may have begun
    // writing.
    EXPECT_FALSE(scratch_.Exists("content/a.qlj"));
    EXPECT_FALSE(scratch_.Exists("content/UpdateVersionList_v2.txt"));
    EXPECT_FALSE(scratch_.Exists("lib/Widget_Win.qlj"));
  }
}

TEST_F(ProgramTest, AnArchiveNameTooLongForAPathIsRefusedNotCut) {
  // The proposal for NAME.dat is NAME.qlj; where that path is 257 to 259
  // characters long it was cut to 256 and the archive written as "NAME."
  // (the version list beside it still fits).
  const std::string name(27, 'm');
  // Stops while there is still room for one last component, which brings the folder to its exact
  // length. From a short scratch path the result stays below 200 characters.
  std::string deep = "content";
  while (scratch_.Path(deep).size() + 61 < 200) deep += "/" + std::string(60, 'd');
  // 258 less the slash, the 27 letters of the name and the 4 of the extension gives 226. The last
  // component fills what is missing, less its own slash: a folder of 180 characters gets 45
  // letters.
  const size_t folderLength = 258 - 1 - name.size() - 4;  // "/" and ".qlj"
  deep += "/" + std::string(folderLength - scratch_.Path(deep).size() - 1, 'e');
  std::filesystem::create_directories(scratch_.Path(deep));
  scratch_.Write(deep + "/" + name + ".dat", "data");
  // 258 lies between two limits: it is within the 259 characters allowed for a file found in a
  // folder, but over the 256 allowed for an archive's path or a file named directly.
  ASSERT_EQ((scratch_.Path(deep) + "/" + name + ".qlj").size(), 258u);
  // Named through its folder: named itself, its path is too long to pass.
  const Outcome run = RunProgram({deep}, scratch_.root());
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "The archive's path is longer than 256 characters:")) << run.err;
  EXPECT_TRUE(Has(run.err, "not processed: " + scratch_.Path(deep + "/" + name + ".dat")))
      << run.err;
  // Listing the whole folder also catches an archive under a shortened name, which a check for the
  // expected name would miss.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path(deep))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{name + ".dat"}) << "nothing written under a cut name";

  // Named itself, the file is there but its path cannot be carried.
  const Outcome named = RunProgram({deep + "/" + name + ".dat"}, scratch_.root());
  // Status 2 here against 1 above: a directly named file is refused before the run starts, while
  // the archive's name becomes too long only once the job is under way.
  EXPECT_EQ(named.exitStatus, 2) << named.err;
  EXPECT_TRUE(Has(named.err, name + ".dat has a path longer than 256 characters.")) << named.err;
  EXPECT_FALSE(Has(named.err, "was not found")) << named.err;
}

TEST_F(ProgramTest, InteractiveModeReadsFileNamesFromStandardInput) {
  scratch_.Write("content/a.jpg", "jpeg");
  scratch_.Write("content/b.xml", "<scene/>");
  // One name per line; the end of the input closes the choosing, so no further answer is needed.
  const Outcome run = RunProgram({}, scratch_.Path("content"), "a.jpg\nb.xml\n");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(scratch_.Exists("content/a.qlj")) << "the proposed name is taken";
  EXPECT_TRUE(scratch_.Exists("content/b.qlz"));
  // The scene is listed first although it was typed second: scenes are handled before the files
  // that go into a component archive.
  EXPECT_TRUE(Has(run.out, "Files Compressed:\n  " + scratch_.Path("content/b.xml") + "\n  " +
                               scratch_.Path("content/a.jpg") + "\n"))
      << run.out;

  // A typed path too long to keep is refused, not cut to another file's
  // path (here an existing one) that would then be packed.
  const std::string kept = scratch_.Path("content/") +
                           std::string(256 - scratch_.Path("content/").size(), 'q');
  ASSERT_EQ(kept.size(), 256u);
  // Write takes a path relative to the scratch root, so the root and the slash after it are taken
  // off.
  scratch_.Write(kept.substr(scratch_.root().size() + 1), "not this one");
  std::filesystem::remove(scratch_.Path("content/a.qlj"));
  const Outcome tooLong =
      RunProgram({"--yes"}, scratch_.Path("content"), kept + "xyz\na.jpg\n");
  EXPECT_EQ(tooLong.exitStatus, 0) << tooLong.err;
  EXPECT_TRUE(Has(tooLong.err, "The path is longer than 256 characters and is not taken:"))
      << tooLong.err;
  // Including the next heading shows that a.jpg is the only entry, so neither the refused path nor
  // its shortened form was packed.
  EXPECT_TRUE(Has(tooLong.out, "Files Compressed:\n  " + scratch_.Path("content/a.jpg") +
                                   "\nFiles Decompressed:"))
      << tooLong.out;

  // No file named: nothing is shown, nothing is done.
  const Outcome none = RunProgram({}, scratch_.Path("content"), "\n");
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_FALSE(Has(none.err, "Compression"));
}

TEST_F(ProgramTest, WithoutATerminalARefusedArchiveNameEndsTheRun) {
  // Nobody can give another name: the files are not processed, nothing is
  // replaced, and the run ends at once.
  struct Case {
    Strings args;
    std::string input;  // the file names of an interactive run
    bool folder;        // the proposed a.qlj is a folder rather than a file
    std::string why;
  };
  // The same refusal is reached from the command line and from typed names. With --yes the
  // question is agreed to, but the folder still cannot be replaced, so the reason differs.
  const std::vector<Case> cases = {
      {{"a.txt"}, "", false, "replacing " + scratch_.Path("content/a.qlj") + " was declined"},
      {{}, "a.txt\n", false, "replacing " + scratch_.Path("content/a.qlj") + " was declined"},
      {{"--yes", "a.txt"}, "", true,
       "cannot replace " + scratch_.Path("content/a.qlj") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    // Removes a folder with its contents as well as a file, whichever stands there.
    std::filesystem::remove_all(scratch_.Path("content/a.qlj"));
    scratch_.Write("content/a.txt", "text");
    if (c.folder) {
      // The folder is given a content, so it cannot be cleared away as an empty one.
      std::filesystem::create_directories(scratch_.Path("content/a.qlj/inside"));
    } else {
      scratch_.Write("content/a.qlj", "x\n");
    }
    const Outcome run = RunProgram(c.args, scratch_.Path("content"), c.input);
    // Only the start of standard error is printed, since a run that keeps repeating its question
    // would fill the log.
    EXPECT_EQ(run.exitStatus, 1) << run.err.substr(0, 2000);
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_TRUE(Has(run.err, "not processed: " + scratch_.Path("content/a.txt") +
                                 ": no other name was given"))
        << run.err.substr(0, 2000);
    EXPECT_TRUE(Has(run.err, c.why)) << run.err.substr(0, 2000);
    if (c.folder) {
      EXPECT_TRUE(scratch_.Exists("content/a.qlj/inside"));
    } else {
      EXPECT_EQ(scratch_.Read("content/a.qlj"), "x\n");
    }
    EXPECT_EQ(scratch_.Read("content/a.txt"), "text");
  }
}

TEST_F(ProgramTest, ASceneNamedLikeAnotherFileIsWrittenWhereItsQuestionSaid) {
  scratch_.Write("content/notes.xml.txt", "<notes/>");
  // This name and the version list below are what a component build would write. Both are marked
  // so that the test notices if the scene were handled as a component because of its .txt ending.
  scratch_.Write("content/notes.xml_Win.qlj", "keep");
  scratch_.Write("content/UpdateVersionList_v2.txt", "[Keep]\r\n");
  const Outcome first = RunProgram({"notes.xml.txt"}, scratch_.Path("content"));
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_TRUE(scratch_.Exists("content/notes.xml.qlz"));
  // Kept to show that the declined second run leaves the archive byte for byte as it was.
  const std::string packed = scratch_.Read("content/notes.xml.qlz");

  const Outcome again = RunProgram({"notes.xml.txt"}, scratch_.Path("content"));
  EXPECT_EQ(again.exitStatus, 1) << again.err;
  EXPECT_LT(again.seconds, 10.0);
  EXPECT_TRUE(Has(again.err, scratch_.Path("content/notes.xml.qlz") +
                                 "\n  already exists. Overwrite it?"))
      << again.err;
  EXPECT_EQ(scratch_.Read("content/notes.xml.qlz"), packed);
  EXPECT_EQ(scratch_.Read("content/notes.xml_Win.qlj"), "keep");
  EXPECT_EQ(scratch_.Read("content/UpdateVersionList_v2.txt"), "[Keep]\r\n");
  EXPECT_EQ(scratch_.Read("content/notes.xml.txt"), "<notes/>");
}

// Scenes of one batch are asked about before any is packed; one whose
// archive an earlier scene writes is asked about all the same.
TEST_F(ProgramTest, ScenesPackedIntoOneArchiveAreAskedAboutInTurn) {
  // Replacing the last extension gives a.qlz for all three. Their contents differ, so the archive
  // tells which scene was written last.
  const Strings scenes = {"a.xml", "a.qlx", "a.xmlx"};
  for (const std::string& scene : scenes) scratch_.Write("content/" + scene, "<" + scene + "/>");
  // The terminal indents the lines that follow the first, hence the two spaces before "already".
  const std::string question =
      scratch_.Path("content/a.qlz") + "\n  already exists. Overwrite it?";

  // Declined without a terminal: the first scene's archive stands.
  const Outcome declined = RunProgram(scenes, scratch_.Path("content"));
  EXPECT_EQ(declined.exitStatus, 1) << declined.err;
  size_t asked = 0;
  for (size_t at = declined.err.find(question); at != std::string::npos;
       at = declined.err.find(question, at + 1)) {
    ++asked;
  }
  // Three scenes but two questions: the path is free for the first, and the second and third each
  // meet the archive it has written.
  EXPECT_EQ(asked, 2u) << declined.err;
  // Shows that the archive left after two refusals is whole, not merely present.
  const Outcome first = RunProgram({"--test", "a.qlz"}, scratch_.Path("content"));
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  const std::string firstArchive = scratch_.Read("content/a.qlz");
  std::filesystem::remove(scratch_.Path("content/a.qlz"));
  // Packing a.xml alone gives the bytes to compare with. This relies on equal input giving an
  // equal archive.
  ASSERT_EQ(RunProgram({"a.xml"}, scratch_.Path("content")).exitStatus, 0);
  EXPECT_EQ(scratch_.Read("content/a.qlz"), firstArchive) << "a.xml's own archive";

  // Agreed to: the last scene's archive stands, as packed one after another.
  std::filesystem::remove(scratch_.Path("content/a.qlz"));
  // Every question is agreed to, so each scene replaces the one before and a.xmlx, the last,
  // remains.
  const Outcome agreed = RunProgram({"--yes", "a.xml", "a.qlx", "a.xmlx"}, scratch_.Path("content"));
  EXPECT_EQ(agreed.exitStatus, 0) << agreed.err;
  const std::string lastArchive = scratch_.Read("content/a.qlz");
  std::filesystem::remove(scratch_.Path("content/a.qlz"));
  ASSERT_EQ(RunProgram({"a.xmlx"}, scratch_.Path("content")).exitStatus, 0);
  EXPECT_EQ(scratch_.Read("content/a.qlz"), lastArchive) << "a.xmlx's own archive";
  for (const std::string& scene : scenes) {
    EXPECT_EQ(scratch_.Read("content/" + scene), "<" + scene + "/>");
  }
}

TEST_F(ProgramTest, AnArchiveNameThatIsAnInputEndsTheRunUnchanged) {
  // The proposed a.qlj is a link to the input a.dat.
  scratch_.Write("content/a.dat", "data");
  std::filesystem::create_symlink(scratch_.Path("content/a.dat"), scratch_.Path("content/a.qlj"));
  // --yes agrees to replacing an old archive, but must not extend to an input: both runs end the
  // same way.
  for (const Strings& args : {Strings{"a.dat"}, Strings{"--yes", "a.dat"}}) {
    const Outcome run = RunProgram(args, scratch_.Path("content"));
    EXPECT_EQ(run.exitStatus, 1) << run.err.substr(0, 2000);
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_TRUE(Has(run.err, "The archive can not replace a file it is to hold")) << run.err;
    EXPECT_TRUE(Has(run.err, "not processed: " + scratch_.Path("content/a.dat") + ": "));
    EXPECT_EQ(scratch_.Read("content/a.dat"), "data");
    // Looks at the link itself. Reading through it would not show whether a regular file had taken
    // its place.
    EXPECT_TRUE(std::filesystem::is_symlink(scratch_.Path("content/a.qlj")));
    EXPECT_FALSE(scratch_.Exists("content/UpdateVersionList_v2.txt"));
  }
}

TEST_F(ProgramTest, InteractiveModeTakesEachFileOnceAndEndsAtARepeatedAnswer) {
  scratch_.Write("content/b.jpg", "jpeg");
  scratch_.Write("content/c.gif", "gif");
  const std::string b = scratch_.Path("content/b.jpg");
  const std::string c = scratch_.Path("content/c.gif");
  struct Case {
    std::string input;
    std::string compressed;  // the list as printed
  };
  // In the first case b.jpg returns after c.gif, so it is skipped as already taken. In the second
  // it directly follows itself, which ends the choosing before c.gif is read.
  const std::vector<Case> cases = {
      {"b.jpg\nc.gif\nb.jpg\n", "  " + b + "\n  " + c + "\n"},
      // The same answer twice in a row ends the choosing, as from `yes`.
      {"b.jpg\nb.jpg\nc.gif\n", "  " + b + "\n"},
  };
  for (const Case& k : cases) {
    // The archive of the case before would raise the overwrite question, which counts as No here
    // and would end the run with status 1.
    std::filesystem::remove(scratch_.Path("content/b.qlj"));
    const Outcome run = RunProgram({}, scratch_.Path("content"), k.input);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "Files Compressed:\n" + k.compressed + "Files Decompressed:"))
        << run.out;
  }
}

TEST_F(ProgramTest, CtrlCStopsTheBatchAndASecondOneEndsTheProgram) {
  // The input has to be large enough for the interrupt to arrive while the first file is still
  // being compressed. Were it done sooner, the archive would exist and the checks below would
  // fail.
  const std::string text = SampleText(3000000, 11);
  scratch_.Write("content/first.txt", text);
  scratch_.Write("content/second.txt", text);
  // RunProgram waits for "Compressing file:" on standard error before it sends SIGINT, so the
  // signal cannot arrive before the work has begun.
  const Outcome stopped =
      RunProgram({"--basecomponent", "content/first.txt", "content/second.txt"}, scratch_.root(),
                 "", Interrupt{"Compressing file:", 1});
  // An exit status shows that the program handled the signal and ended by itself; a process killed
  // by it would give -1.
  EXPECT_EQ(stopped.exitStatus, 1) << stopped.err;
  EXPECT_FALSE(scratch_.Exists("content/first_Win.qlj")) << "no partial archive";
  EXPECT_TRUE(Has(stopped.err, "not processed: " + scratch_.Path("content/first.txt") + ": stopped"))
      << stopped.err;
  // The stop covers the whole batch: the second file is reported as well, although its turn had
  // not come.
  EXPECT_TRUE(Has(stopped.err, "not processed: " + scratch_.Path("content/second.txt") + ": stopped"));
  EXPECT_FALSE(Has(stopped.err, "Compressor Error")) << "a stop is no failure";

  // The second SIGINT follows at least 200 ms after the first, if the program is still running by
  // then.
  const Outcome ended =
      RunProgram({"--basecomponent", "content/first.txt"}, scratch_.root(), "",
                 Interrupt{"Compressing file:", 2});
  // The first interrupt may already have ended the build; otherwise the
  // second ends the program.
  if (ended.signal != 0) {
    // Ended by the signal itself rather than by an exit code, so a calling shell can see that the
    // user interrupted it.
    EXPECT_EQ(ended.signal, SIGINT);
  } else {
    EXPECT_EQ(ended.exitStatus, 1) << ended.err;
  }
}

}  // namespace
}  // namespace qlpack
