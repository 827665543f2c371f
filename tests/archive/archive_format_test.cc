// The container records, the member-name rule and the shared reader.
#include "archive/archive_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::AppendEntry;
using testing::Append32;
using testing::Bytes;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(ArchiveRecords, EncodeAsLaidOut) {
  uint8_t header[kArchiveHeaderSize];
  EncodeArchiveHeader(ArchiveHeader{2, 12, 0}, header);
  EXPECT_EQ(Bytes(header, header + 12), (Bytes{2, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}));

  ArchiveEntry entry{};
  std::memcpy(entry.name, "a.jpg", 6);
  entry.packedSize = 0x01020304;
  entry.fileSize = 1000;
  uint8_t bytes[kEntrySizeKind0];
  EncodeArchiveEntry(entry, bytes);
  Bytes expected;
  AppendEntry(expected, "a.jpg", 0x01020304, 1000);
  EXPECT_EQ(Bytes(bytes, bytes + sizeof bytes), expected);

  Bytes kind1;
  AppendEntry(kind1, "b", 7, 8, true, 5);
  ArchiveEntry decoded;
  DecodeArchiveEntry(kind1.data(), 1, &decoded);
  EXPECT_STREQ(decoded.name, "b");
  EXPECT_EQ(decoded.packedSize, 7u);
  EXPECT_EQ(decoded.fileSize, 8u);
  EXPECT_EQ(decoded.trailingSize, 5u);
  DecodeArchiveEntry(kind1.data(), 0, &decoded);
  EXPECT_EQ(decoded.trailingSize, 0u);
}

TEST(MemberNames, UnsafeNamesAreRefused) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"clip.avi", true},     {"..x", true},        {"a..b", true},      {".hidden", true},
      {"", false},            {".", false},         {"..", false},       {"../up", false},
      {"..\\up", false},      {"/etc/passwd", false}, {"dir/file", false}, {"C:file", false},
      {"c:\\x", false},       {"back\\slash", false},
      // The shapes of a writer's temporary files, which a clean-up removes;
      // names merely like them are ordinary.
      {".~a_txt~12-3.part", false}, {".~1f-2a.part", false}, {".~draft.part", true},
      {".~a.txt~12-3.part", true},  {"a_txt~12-3.part", true},
  };
  for (const Case& c : cases) {
    char field[kEntryNameSize] = {};
    std::strncpy(field, c.name, sizeof field - 1);
    EXPECT_EQ(MemberNameIsSafe(field), c.safe) << '"' << c.name << '"';
  }
  char full[kEntryNameSize];
  std::memset(full, 'a', sizeof full);  // no NUL in all 32 bytes
  EXPECT_FALSE(MemberNameIsSafe(full));
}

TEST(MemberNames, OutputPathStaysInTheFolder) {
  PathString folder("/tmp/out");
  PathString archive("/tmp/out/pack.qlz");
  ArchiveEntry entry{};
  PathString out("stale");
  std::strcpy(entry.name, "a.gif");
  ASSERT_EQ(MemberOutputPath(folder, entry, archive, &out), kOk);
  EXPECT_STREQ(out.CStr(), "/tmp/out/a.gif");
  std::strcpy(entry.name, "pack.qlz");  // would overwrite the archive itself
  EXPECT_EQ(MemberOutputPath(folder, entry, archive, &out), kRefused);
  EXPECT_STREQ(out.CStr(), "");
  std::strcpy(entry.name, "../a.gif");
  EXPECT_EQ(MemberOutputPath(folder, entry, archive, &out), kRefused);
  std::strcpy(entry.name, "a.gif");  // no folder: the current one
  ASSERT_EQ(MemberOutputPath(PathString(), entry, PathString("pack.qlz"), &out), kOk);
  EXPECT_STREQ(out.CStr(), "a.gif");
  std::strcpy(entry.name, "pack.qlz");
  EXPECT_EQ(MemberOutputPath(PathString(), entry, PathString("pack.qlz"), &out), kRefused);
  std::string deep(240, 'd');
  std::strcpy(entry.name, "twenty-characters.xx");
  EXPECT_EQ(MemberOutputPath(PathString(("/" + deep).c_str()), entry, archive, &out),
            kPathTooLong);
}

// The archive itself may be reached under another name in its folder: a
// member that would replace that file is refused as its own name is. A
// link standing at a member's path is replaced, not written through, so it
// is no reason to refuse, wherever it points.
TEST(MemberNames, OutputPathIsNeverTheArchiveFileUnderAnotherName) {
  ScratchFolder scratch;
  WriteBytes(scratch / "real.qlz", Bytes{0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(::symlink("real.qlz", (scratch / "link.qlz").c_str()), 0);
  ASSERT_EQ(::link((scratch / "real.qlz").c_str(), (scratch / "hard.qlz").c_str()), 0);
  const PathString folder(scratch.path().c_str());
  struct Case {
    const char* archive;  // as the archive is named
    const char* member;
    Status status;
  } cases[] = {
      {"link.qlz", "real.qlz", kRefused},  // its data would be gone
      {"real.qlz", "hard.qlz", kRefused},  // the same file
      {"real.qlz", "link.qlz", kOk},       // a link to it is replaced
      {"link.qlz", "link.qlz", kRefused},  // the same text
      {"real.qlz", "other.qlz", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " holding " + c.member);
    ArchiveEntry entry{};
    std::strcpy(entry.name, c.member);
    PathString out;
    EXPECT_EQ(MemberOutputPath(folder, entry, PathString((scratch / c.archive).c_str()), &out),
              c.status);
  }
}

class ArchiveReaderTest : public ::testing::Test {
 protected:
  Status OpenBytes(const Bytes& bytes) {
    WriteBytes(path_, bytes);
    return reader_.Open(PathString(path_.c_str()));
  }
  ScratchFolder scratch_;
  std::string path_ = scratch_ / "x.qlj";
  ArchiveReader reader_;
};

TEST_F(ArchiveReaderTest, HeaderVariants) {
  struct Case {
    Bytes header;
    Status status;
    uint32_t kind;
    uint32_t entrySize;
    uint64_t dataStart;
  };
  Bytes count255, count256, kind1, kind2, short8, hs8, hs16;
  Append32(count255, 255); Append32(count255, 12); Append32(count255, 0);
  Append32(count256, 256); Append32(count256, 12); Append32(count256, 0);
  Append32(kind1, 2); Append32(kind1, 12); Append32(kind1, 1);
  Append32(kind2, 2); Append32(kind2, 12); Append32(kind2, 2);
  Append32(short8, 1); Append32(short8, 12);  // the kind word is missing
  Append32(hs8, 2); Append32(hs8, 8);
  Append32(hs16, 1); Append32(hs16, 16); Append32(hs16, 1); Append32(hs16, 0xDEADBEEF);
  Case cases[] = {
      {count255, kOk, 0, 40, 12 + 255 * 40},
      {count256, kRefused, 0, 0, 0},
      {kind1, kOk, 1, 56, 12 + 2 * 56},
      {kind2, kFileIoFailed, 0, 0, 0},
      {short8, kFileIoFailed, 0, 0, 0},
      {hs8, kOk, 0, 40, 88},
      {hs16, kOk, 1, 56, 16 + 56},
      {Bytes{1, 0, 0}, kFileIoFailed, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    Status status = OpenBytes(c.header);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(reader_.IsOpen(), status == kOk);
    if (status == kOk) {
      EXPECT_EQ(reader_.header().entryKind, c.kind);
      EXPECT_EQ(reader_.EntrySize(), c.entrySize);
      EXPECT_EQ(reader_.DataStart(), c.dataStart);
    }
    reader_.Close();
  }
  EXPECT_EQ(reader_.Open(PathString((scratch_ / "absent.qlz").c_str())), kFileOpenFailed);
}

TEST_F(ArchiveReaderTest, EntriesAtTheirOffsetsAndShortReadsFail) {
  Bytes bytes;
  Append32(bytes, 2);
  Append32(bytes, 8);  // no kind word: first entry at 8
  AppendEntry(bytes, "first", 26, 8);
  AppendEntry(bytes, "second", 0, 0);
  ASSERT_EQ(OpenBytes(bytes), kOk);
  ArchiveEntry entry;
  ASSERT_EQ(reader_.ReadEntry(0, &entry), kOk);
  EXPECT_STREQ(entry.name, "first");
  EXPECT_EQ(entry.packedSize, 26u);
  ASSERT_EQ(reader_.ReadEntry(1, &entry), kOk);
  EXPECT_STREQ(entry.name, "second");
  EXPECT_EQ(reader_.ReadEntry(2, &entry), kFileIoFailed);  // beyond the count
  reader_.Close();

  bytes.resize(bytes.size() - 1);  // the last entry is one byte short
  ASSERT_EQ(OpenBytes(bytes), kOk);
  ASSERT_EQ(reader_.ReadEntry(0, &entry), kOk);
  EXPECT_EQ(reader_.ReadEntry(1, &entry), kFileIoFailed);
  EXPECT_STREQ(entry.name, "");
  uint8_t block[4];
  EXPECT_EQ(reader_.ReadAt(bytes.size() - 2, block, 4), kFileIoFailed);
  EXPECT_EQ(reader_.ReadAt(0, block, 4), kOk);
}

}  // namespace
}  // namespace qlpack
