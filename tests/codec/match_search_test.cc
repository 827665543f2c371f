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

}  // namespace
}  // namespace qlpack::encode
