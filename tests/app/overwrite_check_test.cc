// The checks before a job writes: the exact questions and errors, singular
// and plural, that nothing is deleted (the job replaces the old files), and
// what is recorded as decompressed.
#include "app/overwrite_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/batch_state.h"
#include "app/progress_dialog.h"
#include "app_test_support.h"

namespace qlpack {
namespace {

using testing_support::AppTest;
using testing_support::Seen;
using testing_support::ToStrings;
using Strings = std::vector<std::string>;

// Builds small archives byte by byte, puts files, folders or links where their members would go,
// and runs CheckOverwrite on them with prepared answers. The recorded message boxes give the
// questions and errors, and DecompressedFiles shows what the check took down for the later
// unpacking. Nothing is unpacked here, so old files must still hold their old contents after a Yes
// as well as after a No. The archive is read from its directory alone, which is why members
// without data are enough.
void PutLe32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An archive of zero-length members: a header and a directory, no data.
std::string DirectoryOnly(const std::vector<std::string>& names, uint32_t headerSize = 12) {
  // Each entry takes 40 bytes, 32 for the name and two 4-byte sizes, so three names with the
  // 12-byte header make 132 bytes. With headerSize 8 the third header word is left out and the
  // entries start at offset 8.
  std::string bytes;
  PutLe32(&bytes, static_cast<uint32_t>(names.size()));
  PutLe32(&bytes, headerSize);
  if (headerSize >= 12) PutLe32(&bytes, 0);
  for (const std::string& name : names) {
    std::string field = name;
    // Pads short names with zero bytes and cuts longer ones. A name of exactly 32 characters would
    // fill the field with no terminator.
    field.resize(32, '\0');
    bytes += field;
    PutLe32(&bytes, 0);  // packedSize
    PutLe32(&bytes, 0);  // fileSize
  }
  return bytes;
}

// The dialog is created first because the tests expect ProgressWindow as the owner of the boxes.
class OverwriteCheckTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(CreateProgressDialog());
  }
  bool Check(const std::string& path, int mode) {
    return CheckOverwrite(PathString(path.c_str()), mode);
  }
  // The boxes pile up over a whole test, in the order shown. A test that checks several times
  // therefore looks at the last box or at a total count.
  std::vector<Seen> Boxes() const { return user_.SeenOf(Seen::Kind::kMessageBox); }
};

TEST_F(OverwriteCheckTest, NoExistingMemberMeansNoQuestion) {
  const std::string archive = scratch_.Write("pack/show.qlz", DirectoryOnly({"a.gif", "b.wav"}));

  EXPECT_TRUE(Check(archive, kArchiveMembers));

  EXPECT_TRUE(Boxes().empty());
  // Members are recorded in directory order, as full paths beside the archive, although none of
  // them is on disk yet.
  EXPECT_EQ(ToStrings(DecompressedFiles),
            (Strings{scratch_.Path("pack/a.gif"), scratch_.Path("pack/b.wav")}));
}

TEST_F(OverwriteCheckTest, OneExistingMemberIsAskedAboutInTheSingular) {
  const std::string archive = scratch_.Write("pack/show.qlz", DirectoryOnly({"a.gif", "b.wav"}));
  const std::string b = scratch_.Write("pack/b.wav", "old");
  user_.Answer(MessageBoxAnswer::kYes);

  EXPECT_TRUE(Check(archive, kArchiveMembers));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The file:\n" + b + "\nfrom the archive:\n" + archive +
                               "\nalready exists. Overwrite it?");
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_TRUE(boxes[0].yesNo);
  EXPECT_EQ(boxes[0].owner, ProgressWindow);
  EXPECT_EQ(scratch_.Read("pack/b.wav"), "old") << "stays until unpacking replaces it";
  // Both members count, not only the one asked about: b.wav was agreed to and a.gif was free.
  EXPECT_EQ(DecompressedFiles.Count(), 2);
}

TEST_F(OverwriteCheckTest, SeveralExistingMembersAreAskedAboutTogether) {
  const std::string archive =
      scratch_.Write("pack/show.qlz", DirectoryOnly({"a.gif", "new.txt", "b.wav"}));
  const std::string a = scratch_.Write("pack/a.gif", "old a");
  const std::string b = scratch_.Write("pack/b.wav", "old b");
  user_.Answer(MessageBoxAnswer::kNo);

  EXPECT_FALSE(Check(archive, kArchiveMembers));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The list follows the directory, not the order in which the files were made, and leaves out
  // new.txt, which does not exist.
  EXPECT_EQ(boxes[0].text, "The files:\n" + a + ",\n" + b + "\nfrom the archive:\n" + archive +
                               "\nalready exist. Overwrite them?");
  EXPECT_EQ(scratch_.Read("pack/a.gif"), "old a");
  EXPECT_EQ(scratch_.Read("pack/b.wav"), "old b");
  EXPECT_EQ(DecompressedFiles.Count(), 0) << "a declined archive records nothing";
}

TEST_F(OverwriteCheckTest, AMemberNameHeldTwiceIsAskedAboutAndCheckedOnce) {
  // x.dat comes first and third. The second mention must neither turn the question into the plural
  // nor add a second record, so the three entries give two recorded paths.
  const std::string archive =
      scratch_.Write("pack/show.qlj", DirectoryOnly({"x.dat", "y.dat", "x.dat"}));
  const std::string x = scratch_.Write("pack/x.dat", "the user's x");
  user_.Answer(MessageBoxAnswer::kYes);

  EXPECT_TRUE(Check(archive, kArchiveMembers));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u) << "asked once, no error";
  EXPECT_EQ(boxes[0].text, "The file:\n" + x + "\nfrom the archive:\n" + archive +
                               "\nalready exists. Overwrite it?");
  EXPECT_EQ(scratch_.Read("pack/x.dat"), "the user's x") << "stays until unpacking replaces it";
  EXPECT_EQ(ToStrings(DecompressedFiles), (Strings{x, scratch_.Path("pack/y.dat")}));
}

TEST_F(OverwriteCheckTest, UnsafeMemberNamesAreNeitherOfferedDeletedNorRecorded) {
  // Only ok.txt may pass. The others climb out, name a subfolder, are empty, carry a drive prefix,
  // name the archive itself, or look like a writer's temporary file. Files exist at several of
  // these paths, so a name wrongly let through would bring up a question.
  const std::string archive = scratch_.Write(
      "pack/show.qlz", DirectoryOnly({"../up.txt", "ok.txt", "sub/x.txt", "", "C:x", "show.qlz",
                                      ".~ok_txt~7-1.part"}));
  scratch_.Write("pack/.~ok_txt~7-1.part", "a writer's unfinished file");
  scratch_.Write("up.txt", "outside the folder");
  scratch_.Write("pack/sub/x.txt", "in a subfolder");

  EXPECT_TRUE(Check(archive, kArchiveMembers));

  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(scratch_.Read("up.txt"), "outside the folder");
  EXPECT_EQ(scratch_.Read("pack/sub/x.txt"), "in a subfolder");
  EXPECT_EQ(ToStrings(DecompressedFiles), Strings{scratch_.Path("pack/ok.txt")});
}

// A link at a member's path is what unpacking replaces, so it is asked
// about even when what it points to is gone; the file a link points to is
// left alone, and so the question names the link.
TEST_F(OverwriteCheckTest, ALinkAtAMembersPathIsAskedAboutEvenWhenDangling) {
  const std::string archive =
      scratch_.Write("pack/show.qlz", DirectoryOnly({"gone.txt", "there.txt", "new.txt"}));
  const std::string target = scratch_.Write("elsewhere.txt", "the link's target");
  const std::string gone = scratch_.Path("pack/gone.txt");
  const std::string there = scratch_.Path("pack/there.txt");
  // The target is missing, so a test that follows links would report the member as absent and
  // raise no question.
  std::filesystem::create_symlink(scratch_.Path("missing.txt"), gone);
  std::filesystem::create_symlink(target, there);
  user_.Answer(MessageBoxAnswer::kNo);

  EXPECT_FALSE(Check(archive, kArchiveMembers));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The files:\n" + gone + ",\n" + there + "\nfrom the archive:\n" +
                               archive + "\nalready exist. Overwrite them?");

  // The single-file check sees a dangling link where an archive goes too.
  const std::string scene = scratch_.Write("show/intro.xml", "<scene/>");
  std::filesystem::create_symlink(scratch_.Path("missing.qlz"), scratch_.Path("show/intro.qlz"));
  user_.Answer(MessageBoxAnswer::kNo);
  EXPECT_FALSE(Check(scene, kSceneArchive));
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].text,
            "The file:\n" + scratch_.Path("show/intro.qlz") + "\nalready exists. Overwrite it?");
}

TEST_F(OverwriteCheckTest, AShortHeaderMeansFortyByteEntriesRightAfterIt) {
  // The entries begin at offset 8. Read from offset 12 instead, the first name would lose four
  // characters and "h8.txt" would become "xt", so both the question and the records would show the
  // mistake.
  const std::string archive = scratch_.Write("old.qlj", DirectoryOnly({"h8.txt", "two.txt"}, 8));
  const std::string member = scratch_.Write("h8.txt", "here");
  user_.Answer(MessageBoxAnswer::kYes);

  EXPECT_TRUE(Check(archive, kArchiveMembers));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(member), std::string::npos) << boxes[0].text;
  EXPECT_EQ(ToStrings(DecompressedFiles), (Strings{member, scratch_.Path("two.txt")}));
}

TEST_F(OverwriteCheckTest, AnUnreadableArchiveNamesOnlyItsFileName) {
  std::string truncated = DirectoryOnly({"a", "b", "c"});
  // Keeps the header, the first entry and 10 bytes of the second: 62 of 132 bytes, while the
  // header still promises three members.
  truncated.resize(12 + 40 + 10);
  std::string tooMany;
  // One more than the 255 members allowed. No entries follow, yet the expected reason is the count
  // and not an early end, so the count has to be judged first.
  PutLe32(&tooMany, 256);
  PutLe32(&tooMany, 12);
  PutLe32(&tooMany, 0);
  std::string badKind;
  PutLe32(&badKind, 1);
  PutLe32(&badKind, 12);
  // The header is complete and only its third word differs from the 0 that DirectoryOnly writes.
  PutLe32(&badKind, 7);
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"cut.qlz", truncated}, {"many.qlz", tooMany}, {"kind.qlc", badKind}, {"tiny.qlj", "ab"}};
  std::vector<std::string> names;
  for (const auto& [name, bytes] : archives) {
    scratch_.Write(name, bytes);
    names.push_back(name);
  }
  // Listed but not written, so opening it fails. The names must stay in the same order as the
  // reasons in why, which are matched by index.
  names.push_back("missing.qlz");

  // The box names the file and, on a line of its own, why it cannot be read.
  const std::vector<std::string> why = {
      "cannot read " + scratch_.Path("cut.qlz") + ": it ended early",
      scratch_.Path("many.qlz") +
          " is not an archive this program can read (more than 255 members)",
      scratch_.Path("kind.qlc") +
          " is not an archive this program can read (a directory of an unknown kind)",
      "cannot read " + scratch_.Path("tiny.qlj") + ": it ended early",
      "cannot open " + scratch_.Path("missing.qlz") + ": No such file or directory"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::string reason;
    EXPECT_FALSE(CheckOverwrite(PathString(scratch_.Path(name).c_str()), kArchiveMembers, &reason))
        << name;
    EXPECT_EQ(reason, why[i]);
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    // The first part carries the bare file name; the full path appears only in the reason, which
    // is the same text the caller receives.
    EXPECT_EQ(boxes.back().text, "An error ocurred while decompressing QLZ/QLJ archive file:\n" +
                                     name + "\n File can not be decompressed.\n" + why[i]);
    EXPECT_EQ(boxes.back().title, "Compressor Error");
    EXPECT_FALSE(boxes.back().yesNo);
  }
  EXPECT_EQ(DecompressedFiles.Count(), 0);
}

TEST_F(OverwriteCheckTest, AMemberThatCannotBeReplacedStopsTheUnpack) {
  const std::string archive =
      scratch_.Write("pack/show.qlz", DirectoryOnly({"first.txt", "stuck", "last.txt"}));
  scratch_.Write("pack/first.txt", "old");
  // Writing a file below it turns "stuck" into a folder that is not empty, which a member file
  // cannot replace.
  scratch_.Write("pack/stuck/inside.txt", "a folder stands where a member goes");
  scratch_.Write("pack/last.txt", "old");
  user_.Answer(MessageBoxAnswer::kYes);

  std::string reason;
  EXPECT_FALSE(CheckOverwrite(PathString(archive.c_str()), kArchiveMembers, &reason));

  const auto boxes = Boxes();
  // The first box is the question, the second the error. The Yes does not help, because the folder
  // is in the way whatever the user agrees to.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "Could not delete file:\n" + scratch_.Path("pack/stuck") +
                               "\nFile:\n" + archive + " can not be decompressed.\nIs a directory");
  EXPECT_EQ(boxes[1].title, "Error");
  EXPECT_FALSE(boxes[1].yesNo);
  // The caller's reason is a single line that names the member, unlike the box, which also names
  // the archive.
  EXPECT_EQ(reason, "cannot replace " + scratch_.Path("pack/stuck") + ": Is a directory");
  EXPECT_EQ(scratch_.Read("pack/first.txt"), "old") << "nothing is deleted";
  EXPECT_TRUE(scratch_.Exists("pack/last.txt"));
  EXPECT_EQ(DecompressedFiles.Count(), 0);
}

TEST_F(OverwriteCheckTest, ASceneIsCheckedAgainstItsArchive) {
  struct Case {
    std::string scene;
    std::string archive;
  };
  // Only a dot in the last component counts: in show/v1.0/a.b.xml the ".xml" goes while "v1.0" and
  // "a.b" stay. A name without a dot gets ".qlz" added.
  const std::vector<Case> cases = {
      {"show/intro.qlx", "show/intro.qlz"},
      {"show/title.xml", "show/title.qlz"},
      {"show/noext", "show/noext.qlz"},
      {"show/v1.0/a.b.xml", "show/v1.0/a.b.qlz"},
  };
  for (const Case& c : cases) {
    const std::string scene = scratch_.Write(c.scene, "<scene/>");
    // Nothing in the way: no question.
    EXPECT_TRUE(Check(scene, kSceneArchive));
    scratch_.Write(c.archive, "old archive");
    user_.Answer(MessageBoxAnswer::kYes);
    EXPECT_TRUE(Check(scene, kSceneArchive)) << c.scene;
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text,
              "The file:\n" + scratch_.Path(c.archive) + "\nalready exists. Overwrite it?");
    EXPECT_EQ(boxes.back().title, "Compressor");
    EXPECT_EQ(scratch_.Read(c.archive), "old archive") << "stays until the new one replaces it";
  }
  // Each scene is checked twice but asked about once, since the first check finds no archive in
  // the way.
  EXPECT_EQ(Boxes().size(), cases.size());
}

TEST_F(OverwriteCheckTest, AnArchiveThatCannotBeReplacedIsReported) {
  scratch_.Write("out.qlj/inside", "a folder where the archive goes");
  user_.Answer(MessageBoxAnswer::kYes);

  std::string reason;
  // For a plain file the given path is itself the output, so the folder is met at that very path.
  EXPECT_FALSE(CheckOverwrite(PathString(scratch_.Path("out.qlj").c_str()), kPlainFile, &reason));

  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text,
            "Could not delete file: \n" + scratch_.Path("out.qlj") + ".\nIs a directory");
  EXPECT_EQ(reason, "cannot replace " + scratch_.Path("out.qlj") + ": Is a directory");
  EXPECT_EQ(boxes[1].title, "Compressor Error");
  EXPECT_EQ(boxes[1].owner, ProgressWindow);
}

TEST_F(OverwriteCheckTest, UnknownModesActAsPlainFiles) {
  const std::string file = scratch_.Write("x.qlj", "old");
  // No answer is prepared for these two calls, so an existing file leads to a refusal.
  EXPECT_FALSE(Check(file, 0));  // the question is answered No
  EXPECT_FALSE(Check(file, 99));
  EXPECT_EQ(Boxes().size(), 2u);
  // The path is free, so the check passes without needing an answer, whatever the mode.
  EXPECT_TRUE(Check(scratch_.Path("absent.qlj"), 7));
}

}  // namespace
}  // namespace qlpack
