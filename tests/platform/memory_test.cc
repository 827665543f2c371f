// Tests of the large-block cache: a given-back block serves the next
// request of about its size, cleared where it must be, and the cache never
// keeps more than its limits.
#include "platform/memory.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace qlpack {
namespace {

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseKeptBlocks(); }
  void TearDown() override { ReleaseKeptBlocks(); }
};

bool AllZero(const void* block, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  for (size_t i = 0; i < bytes; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST_F(BlockCacheTest, AGivenBackBlockServesTheNextRequestOfItsSizeCleared) {
  constexpr size_t kBytes = 300000;
  void* first = AllocatePresent(kBytes);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(AllZero(first, kBytes));
  std::memset(first, 0xA5, kBytes);
  ReleaseBlock(first);
  EXPECT_GE(KeptBytes(), kBytes);

  // A little smaller still fits the kept block; it comes back zeroed.
  void* again = AllocatePresent(kBytes - 1000);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(AllZero(again, kBytes - 1000));
  EXPECT_EQ(KeptBytes(), 0u);
  ReleaseBlock(again);
}

TEST_F(BlockCacheTest, ABlockGivenBackPartlyClearedIsClearedOnlyWhereItMustBe) {
  constexpr size_t kBytes = 200000;
  uint8_t* block = static_cast<uint8_t*>(AllocatePresent(kBytes));
  ASSERT_NE(block, nullptr);
  std::memset(block + kBytes / 2, 0x5A, kBytes / 2);
  // Only the first half was left zero: the rest is cleared on the way out.
  ReleaseZeroedBlock(block, kBytes / 2);
  EXPECT_EQ(AllocatePresent(kBytes), block);
  EXPECT_TRUE(AllZero(block, kBytes));

  // Of two kept blocks of one size, a cleared request takes the cleared
  // one, any other request the dirty one.
  uint8_t* dirty = static_cast<uint8_t*>(AllocateBlock(kBytes));
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0x77, kBytes);
  ReleaseBlock(dirty);
  ReleaseZeroedBlock(block, kBytes);
  EXPECT_EQ(AllocatePresent(kBytes), block);
  ReleaseZeroedBlock(block, kBytes);
  EXPECT_EQ(AllocateBlock(kBytes), dirty);
  EXPECT_EQ(dirty[0], 0x77);  // not cleared: nobody asked
  EXPECT_EQ(AllocatePresent(kBytes), block);
  EXPECT_TRUE(AllZero(block, kBytes));
  ReleaseBlock(dirty);
  ReleaseBlock(block);
}

TEST_F(BlockCacheTest, BlocksFarFromTheRequestedSizeAreNotHandedOut) {
  void* small = AllocateBlock(100000);
  void* large = AllocateBlock(4000000);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  std::memset(small, 1, 100000);
  std::memset(large, 2, 4000000);
  ReleaseBlock(small);
  ReleaseBlock(large);
  // Twice the small size: neither block is near enough, so a new one.
  void* middle = AllocateBlock(200000);
  ASSERT_NE(middle, nullptr);
  EXPECT_NE(middle, small);
  EXPECT_NE(middle, large);
  std::memset(middle, 3, 200000);
  // The large one serves a request just below it, contents as they were.
  void* nearLarge = AllocateBlock(3500000);
  EXPECT_EQ(nearLarge, large);
  ReleaseBlock(middle);
  ReleaseBlock(nearLarge);
}

TEST_F(BlockCacheTest, KeepsNoMoreThanItsLimits) {
  // More blocks than may be kept, then more bytes than may be kept.
  std::vector<void*> blocks;
  for (size_t i = 0; i < kKeptBlocks + 5; ++i) {
    blocks.push_back(AllocateBlock(8192));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (void* block : blocks) ReleaseBlock(block);
  EXPECT_LE(KeptBytes(), kKeptBlocks * (8192 + 4096));
  ReleaseKeptBlocks();
  EXPECT_EQ(KeptBytes(), 0u);

  const size_t big = kKeptBytes / 3;
  blocks.clear();
  for (int i = 0; i < 4; ++i) {
    blocks.push_back(AllocateBlock(big));
    ASSERT_NE(blocks.back(), nullptr);
  }
  for (void* block : blocks) ReleaseBlock(block);
  EXPECT_LE(KeptBytes(), kKeptBytes);
  EXPECT_GE(KeptBytes(), 2 * big);

  // With the cache full of blocks of one size, a block of another size is
  // still kept (in place of the oldest) and handed out again.
  void* other = AllocateBlock(big / 2);
  ASSERT_NE(other, nullptr);
  ReleaseBlock(other);
  EXPECT_LE(KeptBytes(), kKeptBytes);
  EXPECT_EQ(AllocateBlock(big / 2), other);
  ReleaseBlock(other);
  blocks.clear();
  for (size_t i = 0; i < kKeptBlocks; ++i) blocks.push_back(AllocateBlock(8192));
  for (void* block : blocks) ReleaseBlock(block);
  void* last = AllocateBlock(20000);
  const size_t before = KeptBytes();
  ReleaseBlock(last);
  EXPECT_GT(KeptBytes(), before);  // kept, in place of a smaller, older one
  EXPECT_EQ(AllocateBlock(20000), last);
  ReleaseBlock(last);
}

}  // namespace
}  // namespace qlpack
