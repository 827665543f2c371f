// Whole batches in scratch folders through the in-memory window back end,
// with a scripted user: classification, job order, the save dialog, the
// overwrite question for the chosen archive, the command-line target, and
// "Stop" during a scene and during the component archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/batch_state.h"
#include "app_test_support.h"
#include "archive/archive_format.h"
#include "archive/extract.h"
#include "codec/common/packed_block.h"

namespace qlpack {
namespace {

using testing_support::AppTest;
using testing_support::MakeArchive;
using testing_support::SampleText;
using testing_support::Scratch;
using testing_support::Seen;
using testing_support::ToStrings;
using Strings = std::vector<std::string>;

// Unpacks `archive` into a fresh folder and returns the named member's bytes.
std::string MemberOf(const std::string& archive, const std::string& member) {
  // The members are unpacked here rather than beside the archive, so a source file of the same
  // name in the test's own folder can't be mistaken for the unpacked one.
  Scratch out;
  // The array of written paths is handed over to the caller, which must release it with delete[].
  // Starting from null keeps that delete harmless if the call fails before it sets the pointer.
  PathString* written = nullptr;
  int32_t count = 0;
  const Status status =
      ExtractArchive(PathString(archive.c_str()), PathString(out.root().c_str()), &written, &count);
  delete[] written;
  // An EXPECT and not an ASSERT, since gtest's fatal assertions can't be used in a function that
  // returns a value. After a failure the read below still runs, so a bad archive may show up as
  // two failures.
  EXPECT_EQ(status, 0) << archive;
  return out.Read(member);
}

TEST(ClassifyInputTest, SortsNamesCaseSensitively) {
  struct Case {
    const char* name;
    InputKind kind;
  };
  // The table fixes three rules. An extension counts anywhere in the name, so "notes.qlz.txt" is
  // an archive. An archive extension wins over a scene one, so "scene.qlz.xml" is an archive. The
  // dot is part of the match, so a bare "qlz" is an other file.
  const Case cases[] = {
      {"a.qlz", InputKind::kArchive},       {"a.qlj", InputKind::kArchive},
      {"a.qlc", InputKind::kArchive},       {"notes.qlz.txt", InputKind::kArchive},
      {"scene.qlz.xml", InputKind::kArchive}, {"b.xml", InputKind::kScene},
      {"b.qlx", InputKind::kScene},         {"b.xml.bak", InputKind::kScene},
      {"A.QLZ", InputKind::kOther},         {"B.XML", InputKind::kOther},
      {"c.jpg", InputKind::kOther},         {"qlz", InputKind::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyInput(c.name), c.kind) << c.name;
}

TEST_F(AppTest, RunsArchivesThenScenesThenTheComponentArchive) {
  // The sources lie in src/ while a.qlz lies in the scratch root. Members are unpacked beside
  // their archive, so a later m1.txt in the root can have come only from the unpacking.
  const std::string m1 = scratch_.Write("src/m1.txt", "first member\n");
  const std::string m2 = scratch_.Write("src/m2.txt", "second member\n");
  const std::string a = scratch_.Path("a.qlz");
  MakeArchive({m1, m2}, a);
  const std::string b = scratch_.Write("b.xml", SampleText(3000));
  const std::string c = scratch_.Write("c.jpg", SampleText(2000, 7));
  const std::string d = scratch_.Write("d.wav", SampleText(1500, 9));
  user_.Choose(scratch_.Path("c.qlj"));

  Run({a, b, c, d});

  // a.qlz was unpacked before b.xml was packed, which came before the save
  // dialog, which proposed .../c.qlj; then c.jpg and d.wav were packed.
  std::vector<std::string> order;
  // Three kinds of event are flattened into one list of strings, because their order relative to
  // each other is what is compared. SeenOf filters by one kind and would lose that order.
  for (const Seen& s : user_.seen()) {
    if (s.kind == Seen::Kind::kPacking) order.push_back("pack " + s.text);
    if (s.kind == Seen::Kind::kSaveFile) order.push_back("save " + s.text);
    if (s.kind == Seen::Kind::kResults) order.push_back("results");
  }
  EXPECT_EQ(order, (Strings{"pack " + b, "save " + scratch_.Path("c.qlj"), "pack " + c,
                            "pack " + d, "results"}));
  const auto saves = user_.SeenOf(Seen::Kind::kSaveFile);
  // This has to be fatal: the checks below index saves[0], which doesn't exist if no dialog was
  // shown.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].title, "Filename For Archive");
  EXPECT_EQ(saves[0].owner, progress_);

  EXPECT_EQ(scratch_.Read("m1.txt"), "first member\n");
  EXPECT_EQ(MemberOf(scratch_.Path("b.qlz"), "b.xml"), SampleText(3000));
  EXPECT_EQ(MemberOf(scratch_.Path("c.qlj"), "d.wav"), SampleText(1500, 9));
  EXPECT_TRUE(scratch_.Exists("UpdateVersionList_v2.txt"));

  // The two lists hold different things: the decompressed list names the files that came out of an
  // archive, the compressed list names the inputs that went into one. So a.qlz itself appears in
  // neither.
  EXPECT_EQ(ToStrings(DecompressedFiles), (Strings{scratch_.Path("m1.txt"), scratch_.Path("m2.txt")}));
  EXPECT_EQ(ToStrings(CompressedFiles), (Strings{b, c, d}));
  EXPECT_EQ(NotProcessedFiles.Count(), 0);
  // The results come as three lists in a fixed order: compressed, decompressed, not processed. An
  // empty list is shown as one line of text, so index 2 holds "All Files Processed." here and not
  // an empty vector.
  ASSERT_EQ(user_.results().size(), 3u);
  EXPECT_EQ(user_.results()[0], (Strings{b, c, d}));
  EXPECT_EQ(user_.results()[2], Strings{"All Files Processed."});
  // The whole batch was counted: the overall gauge ended at 100.
  EXPECT_EQ(LastPercent, 100);
  // A packed file adds its size less one, giving 2999 + 1999 + 1499 = 6497. The unpacked a.qlz
  // adds nothing to the total.
  EXPECT_EQ(TotalBytes, (3000u - 1) + (2000u - 1) + (1500u - 1));
}

TEST_F(AppTest, ScenesAndArchivesAloneNeedNoSaveDialog) {
  const std::string m = scratch_.Write("src/m.txt", "member");
  const std::string a = scratch_.Path("a.qlj");
  MakeArchive({m}, a);
  const std::string s = scratch_.Write("s.qlx", SampleText(500));

  // The scene and the archive go to separate places: s.qlx gets its own s.qlz without asking, and
  // a.qlj is unpacked beside itself. The dialog is for the archive that gathers the other files,
  // and there are none.
  Run({s, a});

  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
  EXPECT_TRUE(scratch_.Exists("s.qlz"));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{s});
  EXPECT_EQ(ToStrings(DecompressedFiles), Strings{scratch_.Path("m.txt")});
  ASSERT_TRUE(user_.resultsShown());
  EXPECT_EQ(user_.results()[1], Strings{scratch_.Path("m.txt")});
}

TEST_F(AppTest, UpperCaseExtensionsAreOtherFiles) {
  // The content matters: if the name were taken for an archive's, reading it would fail and the
  // file would end up among those not processed instead of being packed.
  const std::string upperArchive = scratch_.Write("A.QLZ", "not really an archive");
  const std::string upperScene = scratch_.Write("B.XML", "<scene/>");
  user_.Choose(scratch_.Path("both.qlj"));

  Run({upperArchive, upperScene});

  const auto saves = user_.SeenOf(Seen::Kind::kSaveFile);
  ASSERT_EQ(saves.size(), 1u);
  // The proposed name comes from the first of the other files, with its extension replaced: A.QLZ
  // gives A.qlj.
  EXPECT_EQ(saves[0].text, scratch_.Path("A.qlj"));
  // A scene would have been packed into an archive of its own. That B.qlz is missing while B.XML
  // sits in both.qlj shows that it went the way of the other files.
  EXPECT_FALSE(scratch_.Exists("B.qlz"));
  EXPECT_EQ(MemberOf(scratch_.Path("both.qlj"), "B.XML"), "<scene/>");
  EXPECT_EQ(ToStrings(CompressedFiles), (Strings{upperArchive, upperScene}));
}

TEST_F(AppTest, ANameHoldingAnArchiveExtensionIsUnpacked) {
  const std::string notes = scratch_.Write("notes.qlz.txt", "plain text, no archive");

  Run({notes});

  // It is read as an archive, fails to read, and is not packed.
  const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  // The box names the file without its folder in the heading and then appends the reason, which
  // carries the full path. The stored reason checked further down is that last part alone, so a
  // change to its wording affects both.
  EXPECT_EQ(boxes[0].text,
            "An error ocurred while decompressing QLZ/QLJ archive file:\nnotes.qlz.txt\n"
            " File can not be decompressed.\n" +
                notes + " is not an archive this program can read (more than 255 members)");
  EXPECT_EQ(boxes[0].title, "Compressor Error");
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
  EXPECT_EQ(ToStrings(NotProcessedFiles), Strings{notes});
  ASSERT_EQ(NotProcessedReasons.size(), 1u);
  EXPECT_EQ(NotProcessedReasons[0],
            notes + " is not an archive this program can read (more than 255 members)");
}

// An archive whose directory reads but whose member does not unpack is not
// processed, with the reason that names the member; the batch shows no box
// of its own for it, and the sound archive of the same batch is unpacked.
TEST_F(AppTest, AnArchiveThatFailsToUnpackIsNotProcessedWithItsReason) {
  struct Case {
    const char* folder;
    std::function<void(std::string*)> damage;  // of the archive's bytes
    std::string why;                           // the reason, after the archive's path
  };
  // The layout is the header, then one directory entry for each member, then the packed blocks.
  // With a single member the first block therefore starts right after one entry.
  constexpr size_t kBlock = kArchiveHeaderSize + kEntrySizeKind0;  // the one member's block
  // The first two cases leave the directory and the file's length intact and spoil the block: its
  // first two bytes, then its four checksum bytes. The third drops the last three bytes. The
  // replacement text is taken as a C string, so a zero byte in it would shorten the archive
  // instead of overwriting four bytes.
  const std::vector<Case> cases = {
      {"magic", [](std::string* a) { a->replace(kBlock, 2, "XX"); },
       "member 'm.txt' of %s is not a packed block: the archive is damaged"},
      {"checksum",
       [](std::string* a) { a->replace(kBlock + kBlockStreamChecksumOffset, 4, "\x01\x02\x03\x04"); },
       "member 'm.txt' of %s does not unpack: the archive is damaged"},
      {"cut", [](std::string* a) { a->resize(a->size() - 3); }, "cannot read %s: it ended early"},
  };
  const std::string sound = scratch_.Path("sound/s.qlz");
  std::filesystem::create_directories(scratch_.Path("sound"));
  MakeArchive({scratch_.Write("src/s.txt", "sound member\n")}, sound);
  const std::string member = scratch_.Write("src/m.txt", SampleText(5000));
  // The sound archive must stay first: the checks below pair cases[i] with inputs[i + 1] and
  // expect the failures to be inputs from index 1 on.
  std::vector<std::string> inputs = {sound};
  for (const Case& c : cases) {
    // The damaged archives all hold m.txt, and members are unpacked beside their archive. A folder
    // for each keeps one case's output from being another's existing file, which would bring up
    // the overwrite question.
    const std::string archive = scratch_.Path(std::string(c.folder) + "/bad.qlz");
    std::filesystem::create_directories(scratch_.Path(c.folder));
    MakeArchive({member}, archive);
    std::string bytes = scratch_.Read(std::string(c.folder) + "/bad.qlz");
    c.damage(&bytes);
    scratch_.Write(std::string(c.folder) + "/bad.qlz", bytes);
    inputs.push_back(archive);
  }

  Run(inputs);

  EXPECT_EQ(ToStrings(DecompressedFiles), Strings{scratch_.Path("sound/s.txt")})
      << "what was not unpacked is not listed as decompressed";
  EXPECT_EQ(scratch_.Read("sound/s.txt"), "sound member\n");
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kMessageBox).empty());
  ASSERT_EQ(NotProcessedReasons.size(), cases.size());
  EXPECT_EQ(ToStrings(NotProcessedFiles), Strings(inputs.begin() + 1, inputs.end()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.folder);
    const std::string archive = inputs[i + 1];
    std::string why = c.why;
    // Each expected reason must contain "%s" exactly where the path goes. Without it, find returns
    // npos and replace throws std::out_of_range.
    why.replace(why.find("%s"), 2, archive);
    EXPECT_EQ(NotProcessedReasons[i], why);
    // A failed member must leave no file behind, not even a partial one.
    EXPECT_FALSE(scratch_.Exists(std::string(c.folder) + "/m.txt"));
  }
}

// The overwrite check records every member before unpacking; of an
// archive that fails part way, only the members written stay listed.
TEST_F(AppTest, OnlyTheMembersWrittenAreListedAsDecompressed) {
  const std::string archive = scratch_.Path("part/three.qlj");
  std::filesystem::create_directories(scratch_.Path("part"));
  MakeArchive({scratch_.Write("src/a.txt", "first\n"), scratch_.Write("src/b.txt", SampleText(900)),
               scratch_.Write("src/c.txt", "third\n")},
              archive);
  std::string bytes = scratch_.Read("part/three.qlj");
  uint32_t firstBlock = 0;
  // The packed size is stored with its lowest byte first, so the loop starts at the highest: bytes
  // 34 12 00 00 build up as 0, 0, 0x12, 0x1234. The cast to uint8_t matters where char is signed,
  // since a byte of 0x80 or more would otherwise set the upper bits too.
  for (int i = 3; i >= 0; --i) {
    firstBlock = firstBlock << 8 |
                 static_cast<uint8_t>(bytes[kArchiveHeaderSize + kEntryPackedSizeOffset + i]);
  }
  // The second block follows three directory entries and the whole first block. Only b.txt's
  // checksum is changed, so the members on either side of it still unpack.
  const size_t second = kArchiveHeaderSize + 3 * kEntrySizeKind0 + firstBlock;
  bytes.replace(second + kBlockStreamChecksumOffset, 4, "\x01\x02\x03\x04");
  scratch_.Write("part/three.qlj", bytes);
  const std::string sound = scratch_.Path("sound/s.qlz");
  std::filesystem::create_directories(scratch_.Path("sound"));
  MakeArchive({scratch_.Write("src/s.txt", "sound member\n")}, sound);

  Run({sound, archive});

  // c.txt comes after the damaged b.txt and is still written, so a bad member doesn't end the
  // unpacking of its archive. The archive counts as not processed even though two of its three
  // members are on disk.
  EXPECT_EQ(ToStrings(DecompressedFiles),
            (Strings{scratch_.Path("sound/s.txt"), scratch_.Path("part/a.txt"),
                     scratch_.Path("part/c.txt")}));
  EXPECT_FALSE(scratch_.Exists("part/b.txt"));
  EXPECT_EQ(ToStrings(NotProcessedFiles), Strings{archive});
}

TEST_F(AppTest, CancellingTheSaveDialogPacksNothing) {
  const std::string s = scratch_.Write("s.xml", "<scene/>");
  const std::string c = scratch_.Write("c.jpg", "jpeg bytes");
  const std::string d = scratch_.Write("d.wav", "wave bytes");
  user_.Cancel();

  // Cancelling affects just the files that were to share the archive. The scene, given between
  // them, is packed before the dialog opens and stays packed, while c.jpg and d.wav are listed in
  // the order given.
  Run({c, s, d});

  EXPECT_FALSE(scratch_.Exists("c.qlj"));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{s});
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{c, d}));
  ASSERT_TRUE(user_.resultsShown());
  EXPECT_EQ(user_.results()[2], (Strings{c, d}));
  EXPECT_EQ(user_.results()[1], Strings{"No Files Decompressed."});
}

TEST_F(AppTest, DecliningToReplaceTheArchiveAsksForAnotherName) {
  const std::string c = scratch_.Write("c.jpg", SampleText(800));
  const std::string taken = scratch_.Write("taken.qlj", "keep me");
  const std::string fresh = scratch_.Path("fresh.qlj");
  // The script is queued before the batch runs: the first choice meets an existing file, the No
  // turns it down, and the second choice serves the dialog that is shown again.
  user_.Choose(taken);
  user_.Answer(MessageBoxAnswer::kNo);
  user_.Choose(fresh);

  Run({c});

  const auto saves = user_.SeenOf(Seen::Kind::kSaveFile);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].text, scratch_.Path("c.qlj"));
  EXPECT_EQ(saves[1].text, taken);  // the name last chosen
  const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The file:\n" + taken + "\nalready exists. Overwrite it?");
  EXPECT_EQ(boxes[0].title, "Compressor");
  EXPECT_TRUE(boxes[0].yesNo);
  EXPECT_EQ(scratch_.Read("taken.qlj"), "keep me");
  EXPECT_EQ(MemberOf(fresh, "c.jpg"), SampleText(800));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{c});
}

TEST_F(AppTest, AnArchiveNameThatIsOneOfItsFilesIsRefused) {
  const std::string c = scratch_.Write("c.jpg", "the picture");
  // The first choice is the very file to be packed. Accepting it would overwrite the picture
  // before or while it is read, so the name is refused and the dialog comes back for the second
  // choice.
  user_.Choose(c);
  user_.Choose(scratch_.Path("ok.qlj"));

  Run({c});

  EXPECT_EQ(scratch_.Read("c.jpg"), "the picture");
  EXPECT_EQ(user_.SeenOf(Seen::Kind::kSaveFile).size(), 2u);
  EXPECT_EQ(MemberOf(scratch_.Path("ok.qlj"), "c.jpg"), "the picture");
}

TEST_F(AppTest, ARefusedNameGivenAgainCancelsTheSaveDialog) {
  // A dialog that cannot get another answer offers the refused name again;
  // that ends the asking, whatever refused the name.
  struct Case {
    std::string chosen;  // relative to the scratch folder
    MessageBoxAnswer answer;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"taken.qlj", MessageBoxAnswer::kNo, "replacing " + scratch_.Path("taken.qlj") +
                                               " was declined"},
      {"folder.qlj", MessageBoxAnswer::kYes,
       "cannot replace " + scratch_.Path("folder.qlj") + ": Is a directory"},
      {"c.jpg", MessageBoxAnswer::kYes, "a file the archive is to hold"},
  };
  for (const Case& c : cases) {
    // The result lists are globals that outlive a run, and user_ keeps what it has seen. Both are
    // renewed for each case, or the counts below would add up over the loop.
    ResetBatchState();
    user_ = testing_support::ScriptedUser(&system_);
    const std::string picture = scratch_.Write("c.jpg", "the picture");
    scratch_.Write("taken.qlj", "keep me");
    std::filesystem::create_directories(scratch_.Path("folder.qlj"));
    const std::string name = scratch_.Path(c.chosen);
    // Three answers are queued although two dialogs are expected. The spare one shows that the
    // batch itself stopped asking on the repeated name, and didn't merely run out of script.
    for (int i = 0; i < 3; ++i) {
      user_.Choose(name);
      user_.Answer(c.answer);
    }

    Run({picture});

    EXPECT_EQ(user_.SeenOf(Seen::Kind::kSaveFile).size(), 2u) << c.chosen;
    EXPECT_EQ(scratch_.Read("c.jpg"), "the picture");
    EXPECT_EQ(scratch_.Read("taken.qlj"), "keep me");
    EXPECT_TRUE(std::filesystem::is_directory(scratch_.Path("folder.qlj")));
    EXPECT_FALSE(scratch_.Exists("c.qlj"));
    EXPECT_EQ(CompressedFiles.Count(), 0);
    ASSERT_EQ(ToStrings(NotProcessedFiles), Strings{picture});
    // The reason has two parts: that no other name was given, and why the name was refused in the
    // first place. Both are searched for, since the second differs from case to case.
    EXPECT_NE(NotProcessedReasons[0].find("no other name was given"), std::string::npos)
        << NotProcessedReasons[0];
    EXPECT_NE(NotProcessedReasons[0].find(c.why), std::string::npos) << NotProcessedReasons[0];
    ASSERT_TRUE(user_.resultsShown());
    EXPECT_EQ(user_.results()[2], Strings{picture});
  }
}

TEST_F(AppTest, ANameSpelledOtherwiseOrTheVersionListIsRefusedToo) {
  const std::string root = scratch_.root();
  struct Case {
    std::string chosen;
    bool makeVersionList;  // whether the version list exists beforehand
  };
  // The first four names all lead to c.jpg, through "..", ".", a doubled slash and a link, so
  // comparing the paths as text would miss them. The version list is refused whether or not it
  // exists yet, because the build writes it beside the archive.
  const std::vector<Case> cases = {
      {root + "/sub/../c.jpg", false},
      {root + "/./c.jpg", false},
      {root + "//c.jpg", false},
      {root + "/link.jpg", false},
      {root + "/UpdateVersionList_v2.txt", false},
      {root + "/UpdateVersionList_v2.txt", true},
      {root + "/sub/../UpdateVersionList_v2.txt", true},
  };
  for (const Case& c : cases) {
    ResetBatchState();
    user_ = testing_support::ScriptedUser(&system_);
    // The folder is emptied for each case: an ok.qlj left from the one before would bring up an
    // overwrite question and upset the count of one box, and create_symlink throws if link.jpg
    // already exists.
    std::filesystem::remove_all(root);
    const std::string picture = scratch_.Write("c.jpg", "the picture");
    // The folder must exist for "sub/.." to resolve to the scratch root.
    std::filesystem::create_directories(scratch_.Path("sub"));
    std::filesystem::create_symlink(picture, scratch_.Path("link.jpg"));
    if (c.makeVersionList) scratch_.Write("UpdateVersionList_v2.txt", "[Keep]\r\n");
    user_.Choose(c.chosen);
    user_.Answer(MessageBoxAnswer::kYes);  // were it asked, it would replace
    user_.Choose(scratch_.Path("ok.qlj"));

    Run({picture});

    const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
    ASSERT_EQ(boxes.size(), 1u) << c.chosen;
    // The message quotes the name as the user gave it, not the path it resolves to.
    EXPECT_EQ(boxes[0].text, "The archive can not replace a file it is to hold:\n" + c.chosen);
    EXPECT_EQ(boxes[0].title, "Compressor Error");
    EXPECT_EQ(scratch_.Read("c.jpg"), "the picture");
    EXPECT_EQ(MemberOf(scratch_.Path("ok.qlj"), "c.jpg"), "the picture") << c.chosen;
    EXPECT_EQ(ToStrings(CompressedFiles), Strings{picture});
  }
}

TEST_F(AppTest, ATargetWhoseArchiveIsOneOfItsFilesIsNotBuilt) {
  // Widget_Win.qlj is a link to the other input: there is nobody to ask for
  // another name.
  const std::string widget = scratch_.Write("Widget.dll", Scratch::ReadFile(QLPACK_SAMPLE_WIDGET));
  const std::string data = scratch_.Write("data.bin", "keep these bytes");
  std::filesystem::create_symlink(data, scratch_.Path("Widget_Win.qlj"));

  // The target is passed apart from the inputs, and its archive's name is derived from it:
  // Widget.dll gives Widget_Win.qlj. Building would write through the link and destroy data.bin,
  // which is also one of the files to pack.
  Run({data}, widget.c_str());

  EXPECT_EQ(scratch_.Read("data.bin"), "keep these bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(scratch_.Path("Widget_Win.qlj")));
  EXPECT_FALSE(scratch_.Exists("UpdateVersionList_v2.txt"));
  EXPECT_EQ(CompressedFiles.Count(), 0);
  // The target is listed after the inputs, and a refusal takes the whole component archive with
  // it, so both files are not processed.
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{data, widget}));
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
}

TEST_F(AppTest, ASceneIsPackedIntoTheArchiveItsQuestionNamed) {
  // notes.xml.txt is a scene by its name: the question and the packing both
  // mean notes.xml.qlz; no component archive or version list is touched.
  struct Case {
    MessageBoxAnswer answer;
    bool packed;
  };
  for (const Case c : {Case{MessageBoxAnswer::kYes, true}, Case{MessageBoxAnswer::kNo, false}}) {
    ResetBatchState();
    user_ = testing_support::ScriptedUser(&system_);
    const std::string notes = scratch_.Write("notes.xml.txt", "<notes/>");
    // Written anew in each round, since the Yes case replaces it and the No case must find the old
    // bytes. The archive's name swaps the last extension only, so notes.xml.txt gives
    // notes.xml.qlz.
    const std::string archive = scratch_.Write("notes.xml.qlz", "old archive");
    // This file and the version list below are what a component build of the same input would
    // write. Finding them unchanged shows that the scene didn't take that path.
    scratch_.Write("notes.xml_Win.qlj", "not to be touched");
    scratch_.Write("UpdateVersionList_v2.txt", "[Keep]\r\n");
    user_.Answer(c.answer);

    Run({notes});

    const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The file:\n" + archive + "\nalready exists. Overwrite it?");
    if (c.packed) {
      EXPECT_EQ(MemberOf(archive, "notes.xml.txt"), "<notes/>");
      EXPECT_EQ(ToStrings(CompressedFiles), Strings{notes});
    } else {
      EXPECT_EQ(scratch_.Read("notes.xml.qlz"), "old archive");
      EXPECT_EQ(ToStrings(NotProcessedFiles), Strings{notes});
    }
    EXPECT_EQ(scratch_.Read("notes.xml_Win.qlj"), "not to be touched");
    EXPECT_EQ(scratch_.Read("UpdateVersionList_v2.txt"), "[Keep]\r\n");
  }
}

TEST_F(AppTest, ATargetAloneBuildsItsArchiveWithoutDialogs) {
  const std::string widget = scratch_.Write("Widget.dll", Scratch::ReadFile(QLPACK_SAMPLE_WIDGET));

  Run({}, widget.c_str());

  // If the two counts agree, then whatever the user saw was a packing notice.
  EXPECT_TRUE(user_.seen().size() == user_.SeenOf(Seen::Kind::kPacking).size())
      << "no dialog, no message box, no results";
  EXPECT_EQ(MemberOf(scratch_.Path("Widget_Win.qlj"), "Widget.dll"),
            Scratch::ReadFile(QLPACK_SAMPLE_WIDGET));
  const std::string versions = scratch_.Read("UpdateVersionList_v2.txt");
  // The section is headed [CreditsRoll] although the file is called Widget.dll, so the heading
  // doesn't come from the file's name.
  EXPECT_NE(versions.find("[CreditsRoll]"), std::string::npos) << versions;
  EXPECT_NE(versions.find("DownloadFileName_Win=Widget_Win.qlj"), std::string::npos);
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{widget});
  EXPECT_FALSE(user_.resultsShown());
}

TEST_F(AppTest, ATargetNamedLikeAnArchiveIsPackedThroughTheSaveDialog) {
  // The target test ignores case, the input test does not: Widget.QLZ is
  // no component name, and is packed as an other file.
  const std::string target = scratch_.Write("Widget.QLZ", "odd bytes");
  user_.Choose(scratch_.Path("named.qlj"));

  Run({}, target.c_str());

  const auto saves = user_.SeenOf(Seen::Kind::kSaveFile);
  ASSERT_EQ(saves.size(), 1u);
  // The proposal is Widget.qlj and not Widget_Win.qlj, because the target went the way of an other
  // file. The results stay hidden even so, as for a target that is a component.
  EXPECT_EQ(saves[0].text, scratch_.Path("Widget.qlj"));
  EXPECT_EQ(MemberOf(scratch_.Path("named.qlj"), "Widget.QLZ"), "odd bytes");
  EXPECT_FALSE(user_.resultsShown());
}

TEST_F(AppTest, StopDuringTheFirstOfThreeScenesStopsEverything) {
  const std::string s1 = scratch_.Write("s1.xml", SampleText(60000, 1));
  const std::string s2 = scratch_.Write("s2.xml", SampleText(60000, 2));
  const std::string s3 = scratch_.Write("s3.xml", SampleText(60000, 3));
  const std::string other = scratch_.Write("o.bin", SampleText(5000, 4));
  user_.StopWhilePacking(s1);

  // The other file is given second, yet scenes are handled first, so the stop in s1 comes before
  // any save dialog. That is also why the list of unprocessed files has the three scenes ahead of
  // o.bin.
  Run({s1, other, s2, s3});

  EXPECT_EQ(user_.stopPresses(), 1);
  EXPECT_TRUE(StopRequested);
  EXPECT_FALSE(scratch_.Exists("s1.qlz")) << "a stopped build leaves no archive";
  EXPECT_FALSE(scratch_.Exists("s2.qlz"));
  EXPECT_FALSE(scratch_.Exists("s3.qlz"));
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
  EXPECT_EQ(CompressedFiles.Count(), 0);
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{s1, s2, s3, other}));
  // The stopped scenes took their bytes back out of the total.
  EXPECT_EQ(TotalBytes, 5000u - 1);
  ASSERT_TRUE(user_.resultsShown());
  EXPECT_EQ(user_.results()[0], Strings{"No Files Compressed."});
}

TEST_F(AppTest, StopDuringTheComponentArchiveListsEachFileOnce) {
  const std::string s = scratch_.Write("s.xml", SampleText(2000));
  const std::string o1 = scratch_.Write("o1.bin", SampleText(40000, 5));
  const std::string o2 = scratch_.Write("o2.bin", SampleText(40000, 6));
  const std::string o3 = scratch_.Write("o3.bin", SampleText(40000, 7));
  user_.Choose(scratch_.Path("all.qlj"));
  user_.StopWhilePacking(o2);

  Run({o1, o2, s, o3});

  EXPECT_FALSE(scratch_.Exists("all.qlj"));
  EXPECT_TRUE(scratch_.Exists("s.qlz"));
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{s});
  // At the stop o1 had been packed, o2 was under way and o3 had not begun. All three share the one
  // archive that is given up, so they are listed alike, while s.xml had already been finished in
  // its own archive.
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{o1, o2, o3}));
  // The stop was seen while o2 was packed (StoppedAt pointed into the
  // driver's own list, which is gone now).
  EXPECT_NE(StoppedAt, nullptr);
  EXPECT_EQ(user_.stopPresses(), 1);
  // A stop is no failure: no error box.
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kMessageBox).empty());
}

TEST_F(AppTest, AFailedBuildSaysWhyAndListsItsFiles) {
  // The name has 44 characters, too long for a member name. c.jpg would fit, but one file that
  // can't be stored fails the whole archive, so both are listed.
  const std::string longName = std::string(40, 'n') + ".bin";
  const std::string big = scratch_.Write(longName, "data");
  const std::string c = scratch_.Write("c.jpg", "jpeg");
  user_.Choose(scratch_.Path("out.qlj"));

  Run({c, big});

  const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Compressor Error");
  EXPECT_NE(boxes[0].text.find(longName), std::string::npos) << boxes[0].text;
  EXPECT_EQ(boxes[0].owner, progress_);
  EXPECT_FALSE(scratch_.Exists("out.qlj"));
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{c, big}));
  ASSERT_EQ(NotProcessedReasons.size(), 2u);
  // Unlike the archive that can't be read, a failed build keeps the complete text of its box as
  // the reason.
  EXPECT_EQ(NotProcessedReasons[0], boxes[0].text);
}

TEST_F(AppTest, TwoFilesOfOneNameAreRefusedBeforeAnythingIsWritten) {
  const std::string x1 = scratch_.Write("d1/x.dat", "first");
  // Members are stored without their folders and their names are compared without regard to case,
  // so d1/x.dat and d2/X.DAT clash.
  const std::string x2 = scratch_.Write("d2/X.DAT", "second");
  const std::string other = scratch_.Write("d1/other.dat", "other");
  scratch_.Write("UpdateVersionList_v2.txt", "[k]\r\n");
  scratch_.Write("d1/x.qlj", "old archive");
  // The choice and the Yes would let the build replace the old archive if it got that far. They go
  // unused when the clash is found first.
  user_.Choose(scratch_.Path("d1/x.qlj"));
  user_.Answer(MessageBoxAnswer::kYes);

  Run({x1, other, x2});

  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty()) << "refused before the name is asked";
  EXPECT_EQ(scratch_.Read("d1/x.qlj"), "old archive");
  EXPECT_EQ(scratch_.Read("UpdateVersionList_v2.txt"), "[k]\r\n");
  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{x1, other, x2}));
  ASSERT_FALSE(NotProcessedReasons.empty());
  EXPECT_NE(NotProcessedReasons[0].find("'" + x1 + "' and '" + x2 + "'"), std::string::npos)
      << NotProcessedReasons[0];
}

TEST_F(AppTest, AFileNamedTwiceIsOneInput) {
  const std::string m = scratch_.Write("src/m.txt", "member");
  const std::string a = scratch_.Path("a.qlj");
  MakeArchive({m}, a);
  const std::string c = scratch_.Write("c.jpg", "jpeg");
  user_.Choose(scratch_.Path("out.qlj"));

  // Spelled otherwise, or through a link, it is still the one archive: a
  // second unpack would ask about the files the first has just written.
  std::filesystem::create_symlink(a, scratch_.Path("link.qlj"));
  // Six inputs come down to two files: c.jpg twice, and a.qlj under its own name twice, through
  // "..", and through the link.
  Run({c, a, c, a, scratch_.Path("src/../a.qlj"), scratch_.Path("link.qlj")});

  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kMessageBox).empty()) << "no question, no refusal";
  EXPECT_EQ(ToStrings(CompressedFiles), Strings{c});
  EXPECT_EQ(ToStrings(DecompressedFiles), Strings{scratch_.Path("m.txt")});
  EXPECT_EQ(NotProcessedFiles.Count(), 0);
  EXPECT_EQ(MemberOf(scratch_.Path("out.qlj"), "c.jpg"), "jpeg");
}

TEST_F(AppTest, AFailedSceneIsNotProcessed) {
  // A member name holds at most 31 characters: this scene cannot be packed.
  const std::string s = scratch_.Write(std::string(40, 's') + ".xml", "<scene/>");
  const std::string fine = scratch_.Write("fine.xml", "<scene/>");

  // Scenes have an archive each, so the failure of one doesn't hold back the next. This differs
  // from the component archive, where one bad name fails all its files.
  Run({s, fine});

  EXPECT_EQ(ToStrings(CompressedFiles), Strings{fine});
  EXPECT_EQ(ToStrings(NotProcessedFiles), Strings{s});
  const auto boxes = user_.SeenOf(Seen::Kind::kMessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Compressor Error");
  EXPECT_FALSE(scratch_.Exists(std::string(40, 's') + ".qlz"));
}

TEST_F(AppTest, ASceneWhoseArchiveCannotBeNamedIsNotProcessed) {
  // 259 characters, the most a path holds: with ".qlz" in place of its
  // last "." the archive's path would not fit.
  PathString longScene(scratch_.root().c_str());
  // The 1 is for the separator. With a root of 20 characters, room is 259 - 20 - 1 = 238, made of
  // 233 times "s" and the five of ".xml.". Swapping the last "." for ".qlz" would give 258 + 4 =
  // 262 characters.
  const size_t room = PathString::kMaxLength - longScene.Length() - 1;
  ASSERT_EQ(longScene.AppendComponent((std::string(room - 5, 's') + ".xml.").c_str()), 0);
  ASSERT_EQ(longScene.Length(), PathString::kMaxLength);
  const std::string fine = scratch_.Write("fine.xml", "<scene/>");
  ASSERT_TRUE(CreateProgressDialog());
  PathList inputs;
  ASSERT_TRUE(inputs.Add(longScene));
  ASSERT_TRUE(inputs.Add(PathString(fine.c_str())));

  // The scene is not created on disk, yet the reason expected below is the path's length and not a
  // failed open, so the archive's name is worked out before the input is opened.
  RunBatch(nullptr, &inputs);

  EXPECT_EQ(ToStrings(CompressedFiles), Strings{fine});
  ASSERT_EQ(ToStrings(NotProcessedFiles), Strings{longScene.CStr()});
  EXPECT_EQ(NotProcessedReasons[0], "the archive's path is too long");
  EXPECT_TRUE(scratch_.Exists("fine.qlz"));
}

TEST_F(AppTest, AnInputWithoutAFileNameIsNotProcessed) {
  // The first has no slash and the second has nothing after its last one, so neither yields a file
  // name. Both are listed as given, and no dialog is opened on their account.
  Run({"nameless", scratch_.root() + "/"});

  EXPECT_EQ(ToStrings(NotProcessedFiles), (Strings{"nameless", scratch_.root() + "/"}));
  EXPECT_EQ(CompressedFiles.Count(), 0);
  EXPECT_TRUE(user_.SeenOf(Seen::Kind::kSaveFile).empty());
}

TEST_F(AppTest, AFileInTheRootFolderHasAName) {
  // Nothing is written to the root folder: the scene does not exist, so
  // the batch gets as far as opening it, which a nameless path never does.
  const std::string scene = "/qlpack_no_such_scene_" + std::to_string(getpid()) + ".xml";

  Run({scene});

  ASSERT_EQ(ToStrings(NotProcessedFiles), Strings{scene});
  EXPECT_EQ(NotProcessedReasons[0], "cannot open " + scene + ": No such file or directory");
}

TEST_F(AppTest, NothingToDoShowsNoResults) {
  Run({});
  EXPECT_FALSE(user_.resultsShown());
  char status[64] = {};
  // An empty batch still runs to its end and sets the closing text in the progress window; only
  // the results are left out.
  system_.WindowText(system_.FindControl(ProgressWindow, kStatusLabelId), status, sizeof status);
  EXPECT_STREQ(status, "Compression Complete.");
}

}  // namespace
}  // namespace qlpack
