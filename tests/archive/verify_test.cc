// Listing and testing crafted archives: block positions of kind 1
// directories with trailing bytes and empty members, the reasons a member
// fails, and a listing kept to the directory (no block is looked at).
#include "archive/verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/listing.h"
#include "codec/encode/pack.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::Append32;
using testing::AppendEntry;
using testing::Bytes;
using testing::EightAsBlock;
using testing::ScratchFolder;
using testing::WriteBytes;

struct Member {
  std::string name;
  Bytes block;
  uint32_t fileSize;
  uint32_t trailing;
};

// A kind 1 archive (56-byte entries, trailing bytes after each block).
Bytes KindOneArchive(const std::vector<Member>& members) {
  Bytes out;
  Append32(out, static_cast<uint32_t>(members.size()));
  Append32(out, 12);
  Append32(out, 1);
  for (const Member& m : members) {
    AppendEntry(out, m.name, static_cast<uint32_t>(m.block.size()), m.fileSize, true, m.trailing);
  }
  for (const Member& m : members) {
    out.insert(out.end(), m.block.begin(), m.block.end());
    out.insert(out.end(), m.trailing, 0x5A);
  }
  return out;
}

Bytes PackedWithChecksums(const Bytes& data) {
  Bytes block(PackBound(static_cast<uint32_t>(data.size()), 256));
  const int32_t size = PackBlock(data.data(), block.data(), static_cast<uint32_t>(data.size()),
                                 409600, 256, true, nullptr);
  block.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return block;
}

class VerifyTest : public ::testing::Test {
 protected:
  PathString Write(const Bytes& bytes) {
    WriteBytes(scratch_ / "a.qlj", bytes);
    return PathString((scratch_ / "a.qlj").c_str());
  }
  ScratchFolder scratch_;
  std::unique_ptr<ArchiveTest> test_ = std::make_unique<ArchiveTest>();
};

TEST_F(VerifyTest, TrailingBytesAndEmptyMembersPlaceEveryBlock) {
  const Bytes text = testing::SampleBytes(5000, 4);
  const PathString archive = Write(KindOneArchive({
      {"one", EightAsBlock(), 8, 7},
      {"empty", {}, 0, 5},  // no block, but trailing bytes
      {"two", PackedWithChecksums(text), 5000, 0},
  }));
  ASSERT_EQ(TestArchive(archive, test_.get()), kOk);
  EXPECT_EQ(test_->tested, 3u);
  EXPECT_FALSE(test_->verdicts[0].checksummed);
  EXPECT_TRUE(test_->verdicts[2].checksummed);
  EXPECT_EQ(test_->listing.sizeTotal, 5008u);
}

TEST_F(VerifyTest, EachDamageHasItsReason) {
  Bytes swapped = EightAsBlock();
  std::swap(swapped[0], swapped[1]);
  Bytes stream = EightAsBlock();
  stream[20] ^= 0x40;  // the first literal 0x61 becomes 0xE1: decodes, to other bytes
  Bytes headerOnly = EightAsBlock();
  headerOnly.resize(12);
  Bytes checked = PackedWithChecksums(Bytes(8, 'a'));
  Bytes data = checked;
  data[16] ^= 1;
  struct Case {
    const char* name;
    Member member;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"swapped magic", {"m", swapped, 8, 0}, "magic bytes are swapped"},
      {"header only", {"m", headerOnly, 8, 0},
       "shorter than a block header"},
      {"size", {"m", EightAsBlock(), 9, 0}, "the entry says 9 bytes, its block 8"},
      {"data checksum", {"m", data, 8, 0}, "data checksum mismatch"},
      {"no checksums to catch it", {"m", stream, 8, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathString archive = Write(KindOneArchive({c.member, {"after", EightAsBlock(), 8, 0}}));
    const Status status = TestArchive(archive, test_.get());
    EXPECT_EQ(test_->tested, 2u) << "the walk goes on after a damaged member";
    EXPECT_EQ(test_->verdicts[1].status, kOk);
    if (c.reason[0] == '\0') {
      // A changed literal in a block without checksums decodes: nothing
      // can tell, which is what --checksums is for.
      EXPECT_EQ(status, kOk);
      continue;
    }
    EXPECT_EQ(status, kDataMismatch);
    EXPECT_NE(std::strstr(test_->verdicts[0].reason, c.reason), nullptr)
        << test_->verdicts[0].reason;
  }
}

TEST_F(VerifyTest, AListingReadsTheDirectoryOnly) {
  // Blocks of noise are no concern of a listing; sizes and names are.
  const PathString archive = Write(KindOneArchive({{"noise", Bytes(40, 0x77), 100, 3}}));
  auto listing = std::make_unique<ArchiveListing>();
  ASSERT_EQ(ReadArchiveListing(archive, listing.get()), kOk);
  EXPECT_EQ(listing->count, 1u);
  EXPECT_EQ(listing->packedTotal, 40u);
  EXPECT_EQ(listing->entries[0].trailingSize, 3u);
  EXPECT_EQ(TestArchive(archive, test_.get()), kDataMismatch);
  EXPECT_EQ(test_->verdicts[0].status, kNotPackedBlock);

  // One trailing byte too many runs past the end: cut.
  Bytes cut = KindOneArchive({{"a", EightAsBlock(), 8, 0}, {"b", EightAsBlock(), 8, 0}});
  cut.resize(cut.size() - 1);
  ASSERT_EQ(ReadArchiveListing(Write(cut), listing.get()), kFileIoFailed);
  EXPECT_EQ(listing->fault, ArchiveFault::kCutBlock);
  EXPECT_EQ(listing->faultMember, 1u);
  char reason[160];
  DescribeArchiveFault(*listing, reason, sizeof reason);
  EXPECT_STREQ(reason, "member 2 lies beyond the end of the file: the archive is cut short");
}

// A file of 4 GiB or more (sparse here: nothing is read from its middle)
// still bounds its blocks: one said to run past its end is cut, and no
// block is read to find it out.
TEST_F(VerifyTest, BlocksOfAFileOfFourGigabytesStopAtItsEnd) {
  constexpr uint64_t kFourGiB = uint64_t{1} << 32;
  Bytes bytes = KindOneArchive({{"a", EightAsBlock(), 8, 0}, {"b", EightAsBlock(), 8, 0}});
  const uint64_t dataStart = 12 + 2 * 56;
  // The first block ends 100 bytes before the file does, the second runs on.
  const uint64_t fileSize = kFourGiB + 200;
  const uint32_t firstPacked = static_cast<uint32_t>(fileSize - 100 - dataStart);
  for (int i = 0; i < 4; ++i) bytes[12 + 32 + i] = static_cast<uint8_t>(firstPacked >> (8 * i));
  for (int i = 0; i < 4; ++i) bytes[12 + 56 + 32 + i] = static_cast<uint8_t>(101 >> (8 * i));
  bytes.resize(dataStart);
  const PathString archive = Write(bytes);
  std::error_code error;
  std::filesystem::resize_file(archive.CStr(), fileSize, error);
  if (error) GTEST_SKIP() << "no room for a sparse file of 4 GiB: " << error.message();
  auto listing = std::make_unique<ArchiveListing>();
  EXPECT_EQ(ReadArchiveListing(archive, listing.get()), kFileIoFailed);
  EXPECT_EQ(listing->fault, ArchiveFault::kCutBlock);
  EXPECT_EQ(listing->faultMember, 1u);
}

}  // namespace
}  // namespace qlpack
