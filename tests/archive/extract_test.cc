// Extraction of crafted archives: layouts, statuses, unsafe member names,
// damaged members and what is left on disk in each case.
#include "archive/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::AppendEntry;
using testing::Append32;
using testing::Bytes;
using testing::EightAsBlock;
using testing::FileExists;
using testing::ReadText;
using testing::ScratchFolder;
using testing::WriteBytes;
using testing::WriteText;

constexpr char kEight[] = "aaaaaaaa";

// One member of a crafted archive.
struct Member {
  std::string name;
  Bytes block;            // the packed bytes in the data area
  uint32_t fileSize = 8;  // as the entry claims
  uint32_t trailing = 0;  // kind 1 only
};

// Writes the header, then all entries, then for each member its block and its trailing bytes.
// Nothing is checked, so bad counts, kinds and sizes can be produced. A header of 8 leaves out the
// kind word; one of 16 is filled up with 0xEE.
Bytes MakeArchive(const std::vector<Member>& members, uint32_t headerSize = 12, uint32_t kind = 0) {
  Bytes out;
  Append32(out, static_cast<uint32_t>(members.size()));
  Append32(out, headerSize);
  if (headerSize >= 12) Append32(out, kind);
  while (out.size() < headerSize) out.push_back(0xEE);
  for (const Member& m : members) {
    AppendEntry(out, m.name, static_cast<uint32_t>(m.block.size()), m.fileSize, kind == 1,
                m.trailing);
  }
  for (const Member& m : members) {
    out.insert(out.end(), m.block.begin(), m.block.end());
    // The filler is no block: a reader that does not step over it would look for the next member's
    // block in it and fail.
    out.insert(out.end(), m.trailing, 0x5A);
  }
  return out;
}

Member Eight(const std::string& name) { return Member{name, EightAsBlock(), 8, 0}; }

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(folder_); }
  ~ExtractTest() override { delete[] written_; }

  Status Extract(const Bytes& archive) {
    WriteBytes(archivePath_, archive);
    delete[] written_;
    // Reset at once, so the destructor cannot free the old array again should the extraction leave
    // the pointer alone.
    written_ = nullptr;
    return ExtractArchive(PathString(archivePath_.c_str()), PathString(folder_.c_str()), &written_,
                          &count_);
  }
  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < count_; ++i) names.push_back(written_[i].CStr());
    return names;
  }
  // Every entry of the scratch folder, recursively, relative to it.
  std::set<std::string> Tree() const {
    // Takes in what is outside the output folder and any temporary file left behind, which Written
    // cannot show.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch_.path())) {
      names.insert(std::filesystem::relative(e.path(), scratch_.path()).string());
    }
    return names;
  }
  std::string In(const std::string& name) const { return folder_ + "/" + name; }

  ScratchFolder scratch_;
  std::string folder_ = scratch_ / "out";
  // Inside the output folder, where a member named pack.qlj would land on the archive itself.
  std::string archivePath_ = scratch_ / "out/pack.qlj";
  PathString* written_ = nullptr;
  // Starts at a value no extraction gives, so a zero shows that the count was really set.
  int32_t count_ = -1;
};

TEST_F(ExtractTest, LayoutsUnpackAlike) {
  struct Case {
    const char* what;
    Bytes archive;
  };
  std::vector<Member> two = {Eight("a.txt"), Eight("b.txt")};
  std::vector<Member> trailing = two;
  // The first member gets them, so b.txt is found only if the 5 bytes are stepped over.
  trailing[0].trailing = 5;
  Case cases[] = {
      {"kind 0", MakeArchive(two)},
      {"header of 8 bytes", MakeArchive(two, 8)},
      {"header of 16 bytes", MakeArchive(two, 16)},
      {"kind 1 with trailing bytes", MakeArchive(trailing, 12, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Extract(c.archive), kOk);
    EXPECT_EQ(Written(), (std::vector<std::string>{In("a.txt"), In("b.txt")}));
    EXPECT_EQ(ReadText(In("a.txt")), kEight);
    EXPECT_EQ(ReadText(In("b.txt")), kEight);
    // Removed so that the next layout cannot pass on the files of this one.
    std::filesystem::remove(In("a.txt"));
    std::filesystem::remove(In("b.txt"));
  }
  // The header of 8 puts the data area at 88.
  EXPECT_EQ(MakeArchive(two, 8).size(), 88u + 2 * 26u);
}

TEST_F(ExtractTest, EmptyArchiveAndEmptyMembers) {
  ASSERT_EQ(Extract(MakeArchive({})), kOk);
  EXPECT_EQ(written_, nullptr);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(Tree(), (std::set<std::string>{"out", "out/pack.qlj"}));

  // An empty member has no block: the next block follows directly, also in
  // kind 1, where its trailing bytes still count.
  Member empty{"empty.txt", {}, 0, 0};
  // Data starts at 12 + 3 * 40 = 132, so a has 132 to 157 and b begins at 158.
  ASSERT_EQ(Extract(MakeArchive({Eight("a"), empty, Eight("b")})), kOk);
  EXPECT_EQ(Written(), (std::vector<std::string>{In("a"), In("empty.txt"), In("b")}));
  EXPECT_EQ(ReadText(In("empty.txt")), "");
  EXPECT_EQ(ReadText(In("b")), kEight);
  // With entries of 56 bytes the data starts at 180; the block of a ends before 206, and c begins
  // 3 bytes later, at 209.
  empty.trailing = 3;
  ASSERT_EQ(Extract(MakeArchive({Eight("a"), empty, Eight("c")}, 12, 1)), kOk);
  EXPECT_EQ(ReadText(In("c")), kEight);
}

TEST_F(ExtractTest, AMemberNameHeldTwiceEndsAsTheLaterMember) {
  // Archives made elsewhere may hold one name twice; members are written in
  // order, so the later one stands whichever it is.
  const Member empty{"x.txt", {}, 0, 0};
  // The empty member has no block to unpack, yet it must still replace the 8 bytes written before.
  ASSERT_EQ(Extract(MakeArchive({Eight("x.txt"), empty})), kOk);
  EXPECT_EQ(ReadText(In("x.txt")), "");
  ASSERT_EQ(Extract(MakeArchive({empty, Eight("x.txt")})), kOk);
  EXPECT_EQ(ReadText(In("x.txt")), kEight);
  EXPECT_EQ(Tree(), (std::set<std::string>{"out", "out/pack.qlj", "out/x.txt"}));
}

TEST_F(ExtractTest, RefusedHeadersWriteNothing) {
  std::vector<Member> many(256, Eight("m"));
  EXPECT_EQ(Extract(MakeArchive(many)), kRefused);
  EXPECT_EQ(written_, nullptr);
  EXPECT_FALSE(FileExists(In("m")));
  EXPECT_EQ(Extract(MakeArchive({Eight("k")}, 12, 2)), kFileIoFailed);  // unknown kind
  EXPECT_FALSE(FileExists(In("k")));
  EXPECT_EQ(Extract(Bytes{1, 0, 0, 0, 12}), kFileIoFailed);
  std::filesystem::remove(archivePath_);
  EXPECT_EQ(ExtractArchive(PathString(archivePath_.c_str()), PathString(folder_.c_str()), &written_,
                           &count_),
            kFileOpenFailed);
  EXPECT_EQ(count_, 0);

  // 255 is the highest count accepted. All members share one name, so a single file remains, yet
  // the count is of members written and comes to 255.
  std::vector<Member> most(255, Eight("m"));
  EXPECT_EQ(Extract(MakeArchive(most)), kOk);
  EXPECT_EQ(count_, 255);
}

TEST_F(ExtractTest, UnsafeNamesProduceNoFileAndTheRestIsUnpacked) {
  // Bait above and beside the folder that an unsafe name might reach.
  WriteText(scratch_ / "up", "keep");
  std::string noNul(32, 'n');
  std::vector<Member> members;
  for (const std::string& name :
       {std::string("../up"), std::string("..\\up"), std::string("/abs"), std::string("sub/x"),
        std::string("C:x"), std::string("."), std::string(".."), std::string(""), noNul,
        std::string("pack.qlj"), std::string(".~good_txt~1-1.part")}) {
    members.push_back(Eight(name));
  }
  // Placed last, so it is unpacked only if none of the refusals ends the walk; the status still
  // tells of them.
  members.push_back(Eight("good.txt"));
  Bytes archive = MakeArchive(members);
  EXPECT_EQ(Extract(archive), kRefused);
  EXPECT_EQ(Written(), (std::vector<std::string>{In("good.txt")}));
  EXPECT_EQ(ReadText(scratch_ / "up"), "keep");
  EXPECT_EQ(testing::ReadBytes(archivePath_), archive);  // the archive is not overwritten
  EXPECT_EQ(Tree(), (std::set<std::string>{"up", "out", "out/pack.qlj", "out/good.txt"}));
}

// Unpacked through a link, the archive's own file is still refused as a
// member's output, so the archive is whole afterwards.
TEST_F(ExtractTest, AnArchiveNamedThroughALinkIsNotReplaced) {
  const Bytes archive = MakeArchive({Eight("pack.qlj"), Eight("good.txt")});
  WriteBytes(archivePath_, archive);
  const std::string link = In("link.qlj");
  ASSERT_EQ(::symlink("pack.qlj", link.c_str()), 0);
  // Called directly, since Extract always passes the real path of the archive. The refusal has to
  // go by the file itself, as the texts link.qlj and pack.qlj differ.
  EXPECT_EQ(ExtractArchive(PathString(link.c_str()), PathString(folder_.c_str()), &written_,
                           &count_),
            kRefused);
  EXPECT_EQ(std::string(LastExtractError()),
            "member 'pack.qlj' of " + link + ": it would replace the archive itself (skipped)");
  EXPECT_EQ(Written(), (std::vector<std::string>{In("good.txt")}));
  EXPECT_EQ(testing::ReadBytes(archivePath_), archive);
}

TEST_F(ExtractTest, FailuresShowANamesSteeringBytesEscaped) {
  Member garbled = Eight("bell\a.txt");
  garbled.block[21] ^= 0x55;  // no longer decodes to 8 bytes
  struct Case {
    Member member;
    std::string text;
  };
  // A backslash becomes \x5C, ESC \x1B and BEL \x07, so a name from an archive can neither steer
  // the terminal that shows it nor imitate an escape. Dots and slashes stay as they are.
  const Case cases[] = {
      {Eight("../\x1b[2J"), "member '../\\x1B[2J' of " + archivePath_ +
                                ": its name is not safe to unpack (skipped)"},
      {Eight("..\\up"), "member '..\\x5Cup' of " + archivePath_ +
                             ": its name is not safe to unpack (skipped)"},
      {garbled, "member 'bell\\x07.txt' of " + archivePath_ +
                    " does not unpack: the archive is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(Extract(MakeArchive({c.member, Eight("after")})), kOk);
    EXPECT_EQ(std::string(LastExtractError()), c.text);
    EXPECT_EQ(Written(), (std::vector<std::string>{In("after")}));
  }
}

TEST_F(ExtractTest, NotPackedBlockEndsTheWalk) {
  Member bad = Eight("second");
  // Spoils the first byte, where a block begins with '2'. This ends the walk, unlike damage that
  // is merely skipped: third is intact and still not unpacked, while first stays.
  bad.block[0] = 'X';
  EXPECT_EQ(Extract(MakeArchive({Eight("first"), bad, Eight("third")})), kNotPackedBlock);
  EXPECT_EQ(ReadText(In("first")), kEight);
  EXPECT_FALSE(FileExists(In("second")));
  EXPECT_FALSE(FileExists(In("third")));
  EXPECT_EQ(Written(), (std::vector<std::string>{In("first")}));
}

TEST_F(ExtractTest, UndecodableMembersAreSkippedAndKeepOldFiles) {
  struct Case {
    const char* what;
    Member member;
  };
  Member garbled = Eight("x");
  garbled.block[21] ^= 0x55;  // the stream no longer decodes to 8 bytes
  Member swapped = Eight("x");
  std::swap(swapped.block[0], swapped.block[1]);  // "J2": passes the first check only
  Member sized = Eight("x");
  sized.fileSize = 9;  // the entry disagrees with the block
  Member tiny{"x", Bytes{'2', 'J', 0}, 8, 0};  // shorter than a block header
  Case cases[] = {{"garbled", garbled}, {"J2", swapped}, {"size", sized}, {"tiny", tiny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case. That it survives shows that a file is replaced only after its
    // member has been decoded in full.
    WriteText(In("x"), "old");
    // The place of the next block comes from the entry's packed size, so damage in one block does
    // not lose the next.
    EXPECT_EQ(Extract(MakeArchive({c.member, Eight("after")})), kDataMismatch);
    EXPECT_EQ(ReadText(In("x")), "old");
    EXPECT_EQ(Written(), (std::vector<std::string>{In("after")}));
  }
}

TEST_F(ExtractTest, TruncatedArchivesKeepWhatWasUnpacked) {
  Bytes whole = MakeArchive({Eight("a"), Eight("b")});
  // The block of b has 25 of its 26 bytes; a, before it, is unpacked and stays.
  Bytes cutBlock(whole.begin(), whole.end() - 1);
  EXPECT_EQ(Extract(cutBlock), kFileIoFailed);
  EXPECT_EQ(Written(), (std::vector<std::string>{In("a")}));
  EXPECT_FALSE(FileExists(In("b")));
  std::filesystem::remove(In("a"));

  // 72 bytes hold the header, the first entry and half of the second. Not even the first member is
  // unpacked, so the directory is read in full before anything is written.
  Bytes cutDirectory(whole.begin(), whole.begin() + 12 + 40 + 20);
  EXPECT_EQ(Extract(cutDirectory), kFileIoFailed);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(written_, nullptr);
}

TEST_F(ExtractTest, ReadOnlyFileIsReplacedAndTooLongPathSkipped) {
  WriteText(In("ro.txt"), "old");
  ::chmod(In("ro.txt").c_str(), 0444);
  // Mode 0444 forbids writing into the file, but putting a new one in its place needs rights on
  // the folder only.
  EXPECT_EQ(Extract(MakeArchive({Eight("ro.txt")})), kOk);
  EXPECT_EQ(ReadText(In("ro.txt")), kEight);

  // A folder whose path plus the name reaches 260 characters.
  std::string deep = folder_;
  while (deep.size() < 235) deep += "/dddd";
  std::filesystem::create_directories(deep);
  std::string name(259 - deep.size(), 'n');  // deep + "/" + name is 260
  ASSERT_LT(name.size(), 32u);
  std::string archive = deep + "/p.qlz";
  // The name ok makes the path only 3 characters longer than deep, so it fits and is unpacked
  // after the skipped one.
  WriteBytes(archive, MakeArchive({Eight(name), Eight("ok")}));
  PathString* written = nullptr;
  int32_t count = 0;
  EXPECT_EQ(ExtractArchive(PathString(archive.c_str()), PathString(deep.c_str()), &written, &count),
            kRefused);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(written[0].CStr()), deep + "/ok");
  delete[] written;
}

}  // namespace
}  // namespace qlpack
