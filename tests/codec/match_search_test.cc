// Tests of the match search's floor: at every position of a few sources
// (text, periodic runs, random data with repeats, structured records; with
// and without match bounds), for several floors and repeated offsets, the
// search with a floor finds a match wherever the search without one finds
// a match gaining more than the floor, and a match it reports as the plain
// walk's is the one the search without a floor finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/common/packed_block.h"
#include "codec/encode/match_index.h"
#include "codec/encode/match_search.h"
#include "codec/encode/suffix_settle.h"
#include "test_corpus.h"

namespace qlpack::encode {
namespace {

struct Source {
  const char* name;
  std::vector<uint8_t> bytes;
};

TEST(MatchSearch, AFloorSearchFindsWhatBeatsTheFloorAndTellsWhenItIsThePlainMatch) {
  const Source sources[] = {
      {"text", testing::Text(20000, 1)},
      {"periodic", testing::Periodic(18000, 37, 2)},
      {"repeats", testing::RandomWithRepeats(24000, 3)},
      {"structured", testing::Structured(20000, 4)},
      {"small text", testing::Text(6000, 5)},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const auto size = static_cast<uint32_t>(source.bytes.size());
    MatchIndex index;
    ASSERT_TRUE(index.Allocate(source.bytes.data(), size, 0, kArchiveWindow, PackTuning{}, 0));
    index.Insert(0);
    uint32_t recent = kNone;  // the distance of a match found near by
    uint64_t plainFound = 0;
    uint64_t notPlain = 0;
    for (uint32_t p = 0; p + 3 < size; ++p) {
      const uint32_t limit = size - 1 - p < kMaxMatchLength ? size - 1 - p : kMaxMatchLength;
      for (uint32_t lastOffset : {kNone, 1u, 9u, recent}) {
        bool reached = false;
        const Match full = index.Find(p, limit, lastOffset, &reached);
        const int64_t gain = full.length == 0 ? -1 : full.gain;
        for (int64_t floor : {int64_t{0}, int64_t{9}, int64_t{40}, gain - 1, gain, gain + 3}) {
          if (floor < 0) continue;
          bool plain = false;
          const Match found = index.Find(p, limit, lastOffset, &reached, floor, &plain);
          // A match above the floor is always found. Where the floor search
          // took the repeated-offset node first, or went on past the node
          // one back where the plain walk ends, it may find one that the
          // plain walk does not take.
          auto where = [&] {
            return ::testing::Message() << "at " << p << " floor " << floor << " repeated offset "
                                        << lastOffset;
          };
          if (gain > floor) {
            ASSERT_NE(found.length, 0u) << where();
          }
          if (found.length == 0) continue;
          if (!plain) {
            ++notPlain;
            continue;
          }
          ++plainFound;
          ASSERT_EQ(found.distance, full.distance) << where();
          ASSERT_EQ(found.length, full.length) << where();
          ASSERT_EQ(found.gain, full.gain) << where();
        }
        if (lastOffset == kNone && full.length != 0 && p % 16 == 0) recent = full.distance;
      }
      index.Insert(p + 1);
    }
    EXPECT_GT(plainFound, 100u);
    EXPECT_GT(notPlain, 0u);
  }
}

// On random data of two letters the walks without bounds go to the ends of
// their chains: the index asks for bounds (BoundsDue) within the first
// half, and once they are prepared from there on, every search finds what
// the search of an index without them finds.
TEST(MatchSearch, BoundsPreparedMidwayFindWhatTheWalkWithoutThemFinds) {
  const uint32_t size = 12000;
  std::vector<uint8_t> bytes(size);
  uint64_t x = 77;
  for (uint8_t& b : bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>('a' + (x >> 63));
  }
  PackTuning never;
  never.boundFrom = 0xFFFFFFFFu;
  never.boundAfterWalks = 0;
  PackTuning later = never;
  later.boundAfterWalks = PackTuning{}.boundAfterWalks;
  MatchIndex plain;
  MatchIndex adaptive;
  ASSERT_TRUE(plain.Allocate(bytes.data(), size, 0, kArchiveWindow, never, 0));
  ASSERT_TRUE(adaptive.Allocate(bytes.data(), size, 0, kArchiveWindow, later, 0));
  plain.Insert(0);
  adaptive.Insert(0);
  uint32_t switchedAt = 0;
  for (uint32_t p = 0; p + 3 < size; ++p) {
    EXPECT_FALSE(plain.BoundsDue(p));
    if (switchedAt == 0 && adaptive.BoundsDue(p)) {
      EXPECT_FALSE(adaptive.Bounded());
      adaptive.BoundFrom(p);
      ASSERT_TRUE(adaptive.Bounded());
      EXPECT_FALSE(adaptive.BoundsDue(p));
      switchedAt = p;
    }
    const uint32_t limit = size - 1 - p < kMaxMatchLength ? size - 1 - p : kMaxMatchLength;
    for (uint32_t lastOffset : {kNone, 1u, 5u}) {
      bool reached = false;
      const Match expected = plain.Find(p, limit, lastOffset, &reached);
      const Match found = adaptive.Find(p, limit, lastOffset, &reached);
      ASSERT_EQ(found.distance, expected.distance) << "at " << p;
      ASSERT_EQ(found.length, expected.length) << "at " << p;
      ASSERT_EQ(found.gain, expected.gain) << "at " << p;
    }
    plain.Insert(p + 1);
    adaptive.Insert(p + 1);
  }
  EXPECT_GT(switchedAt, 0u);
  EXPECT_LT(switchedAt, size / 2);
}

}  // namespace
}  // namespace qlpack::encode
