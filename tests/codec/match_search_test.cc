// Tests of the match search's floor: at every position of a few sources
// (text, periodic runs, random data with repeats, structured records; with
// and without match bounds), for several floors and repeated offsets, the
// search with a floor finds a match wherever the search without one finds
// a match gaining more than the floor, and a match it reports as the plain
// walk's is the one the search without a floor finds. Also: the quad
// chains and bounds prepared or read midway find what the plain walk finds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/packed_block.h"
#include "codec/encode/match_index.h"
#include "codec/encode/match_search.h"
#include "codec/encode/search_plan.h"
#include "codec/encode/suffix_settle.h"
#include "test_corpus.h"

namespace qlpack::encode {
namespace {

struct Source {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Random bytes over 'a' and 'b' (the top bit of a linear congruential
// generator started at `seed`).
std::vector<uint8_t> TwoLetters(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  uint64_t x = seed;
  for (uint8_t& b : bytes) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>('a' + (x >> 63));
  }
  return bytes;
}

// Lines of text indented by runs of 2 to 12 spaces, as in markup.
std::vector<uint8_t> IndentedText(size_t size, uint64_t seed) {
  const std::vector<uint8_t> words = testing::Text(size, seed);
  std::vector<uint8_t> bytes;
  uint64_t x = seed;
  for (size_t at = 0; bytes.size() < size;) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    bytes.insert(bytes.end(), 2 + (x >> 60) % 11, ' ');
    const size_t line = 20 + (x >> 40) % 40;
    for (size_t i = 0; i < line; ++i) bytes.push_back(words[(at + i) % words.size()]);
    bytes.push_back('\n');
    at = (at + line) % words.size();
  }
  bytes.resize(size);
  return bytes;
}

// Whether two searches found the same match: distance, length and gain.
::testing::AssertionResult SameMatch(const Match& found, const Match& expected) {
  if (found.distance == expected.distance && found.length == expected.length &&
      found.gain == expected.gain) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "found (distance " << found.distance << ", length " << found.length << ", gain "
         << found.gain << "), expected (distance " << expected.distance << ", length "
         << expected.length << ", gain " << expected.gain << ")";
}

// The longest match a search at p may report in a source of `size` bytes.
uint32_t LimitAt(uint32_t p, uint32_t size) {
  return size - 1 - p < kMaxMatchLength ? size - 1 - p : kMaxMatchLength;
}

// Whether `other` finds at p what `expected` finds, for each repeated offset.
::testing::AssertionResult SameFinds(MatchIndex& expected, MatchIndex& other, uint32_t p,
                                     uint32_t size, std::initializer_list<uint32_t> lastOffsets) {
  for (const uint32_t lastOffset : lastOffsets) {
    bool reached = false;
    const Match want = expected.Find(p, LimitAt(p, size), lastOffset, &reached);
    const Match found = other.Find(p, LimitAt(p, size), lastOffset, &reached);
    ::testing::AssertionResult same = SameMatch(found, want);
    if (!same) return same << " at " << p << ", repeated offset " << lastOffset;
  }
  return ::testing::AssertionSuccess();
}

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
      const uint32_t limit = LimitAt(p, size);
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

// Small sources searched without bounds walk the quad chains once they
// need four bytes, and the long chains once they need sixteen (also from
// the run chains, in indented text); with bounds they do not. At every position of text and of structured records both
// find the same, also after withdrawals take back the newest positions (as
// a raw run does) and they are inserted again, which takes them out of
// their chains and back in, and where positions go in a stretch at a time
// (as after a match).
TEST(MatchSearch, QuadChainsFindWhatTheSearchWithoutThemFinds) {
  const Source sources[] = {
      {"text", testing::Text(12000, 6)},
      {"structured", testing::Structured(12000, 7)},
      {"text with long chains", testing::Text(20000, 8)},
      {"structured with long chains", testing::Structured(20000, 9)},
      {"indented text with long chains", IndentedText(20000, 10)},
      {"text with 32-bit links", testing::Text(70000, 11)},
  };
  PackTuning bounded;
  bounded.boundFrom = 0;
  bounded.textBoundFrom = 0;
  bounded.sparseBoundFrom = 0;
  constexpr uint32_t kWithdrawEvery = 997;
  constexpr uint32_t kWithdrawn = 40;
  constexpr uint32_t kCovered = 8;
  // (The longest text, of 32-bit links, would get bounds by default.)
  PackTuning unbounded;
  unbounded.textBoundFrom = 0xFFFFFFFFu;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const auto size = static_cast<uint32_t>(source.bytes.size());
    MatchIndex quads;
    MatchIndex plain;
    ASSERT_TRUE(quads.Allocate(source.bytes.data(), size, 0, kArchiveWindow, unbounded, 0));
    ASSERT_TRUE(plain.Allocate(source.bytes.data(), size, 0, kArchiveWindow, bounded, 0));
    ASSERT_FALSE(quads.Bounded());
    ASSERT_TRUE(plain.Bounded());
    quads.Insert(0);
    plain.Insert(0);
    uint32_t withdrawals = 0;
    uint32_t lastWithdrawal = 0;
    for (uint32_t p = 0; p + 3 < size; ++p) {
      ASSERT_TRUE(SameFinds(plain, quads, p, size, {kNone, 1u, 7u}));
      // Positions 0 to p are in the index: the newest kWithdrawn go, and
      // the search goes on from the first of them.
      if (p >= lastWithdrawal + kWithdrawEvery) {
        lastWithdrawal = p;
        quads.Withdraw(kWithdrawn);
        plain.Withdraw(kWithdrawn);
        p -= kWithdrawn;
        ++withdrawals;
      } else if (p % 32 == 5 && p + 12 < size) {
        // As after a match: the next positions go in at once, unsearched.
        quads.InsertRange(p + 1, kCovered);
        plain.InsertRange(p + 1, kCovered);
        p += kCovered;
        continue;
      }
      quads.Insert(p + 1);
      plain.Insert(p + 1);
    }
    EXPECT_GT(withdrawals, 10u);
  }
}

// On random data of two letters the walks without bounds go to the ends of
// their chains: the index asks for bounds (BoundsDue) within the first
// half, and once they are prepared from there on (by the index's helpers,
// where it has any), every search finds what the search of an index
// without them finds.
TEST(MatchSearch, BoundsPreparedMidwayFindWhatTheWalkWithoutThemFinds) {
  const uint32_t size = 12000;
  const std::vector<uint8_t> bytes = TwoLetters(size, 77);
  PackTuning never;
  never.boundFrom = 0xFFFFFFFFu;
  never.boundAfterWalks = 0;
  PackTuning later = never;
  later.boundAfterWalks = PackTuning{}.boundAfterWalks;
  for (const unsigned helpers : {0u, 2u}) {
    SCOPED_TRACE(helpers);
    MatchIndex plain;
    MatchIndex adaptive;
    ASSERT_TRUE(plain.Allocate(bytes.data(), size, 0, kArchiveWindow, never, 0));
    ASSERT_TRUE(adaptive.Allocate(bytes.data(), size, 0, kArchiveWindow, later, helpers));
    plain.Insert(0);
    adaptive.Insert(0);
    uint32_t switchedAt = 0;
    for (uint32_t p = 0; p + 3 < size; ++p) {
      EXPECT_FALSE(plain.BoundsDue(p, p));
      if (switchedAt == 0 && adaptive.BoundsDue(p, p)) {
        EXPECT_FALSE(adaptive.Bounded());
        adaptive.BoundFrom(p, p);
        ASSERT_TRUE(adaptive.Bounded());
        EXPECT_FALSE(adaptive.BoundsDue(p, p));
        switchedAt = p;
      }
      ASSERT_TRUE(SameFinds(plain, adaptive, p, size, {kNone, 1u, 5u}));
      plain.Insert(p + 1);
      adaptive.Insert(p + 1);
    }
    EXPECT_GT(switchedAt, 0u);
    EXPECT_LT(switchedAt, size / 2);
  }
}

// Where the walks turn out long only in the last quarter of a source (here:
// the pass that would prepare the bounds comes that late), BoundFrom leaves
// the rest without bounds and asks no more; with or without helpers, every
// search still finds what the search of an index without bounds finds.
TEST(MatchSearch, NoBoundsArePreparedInTheLastQuarter) {
  const uint32_t size = 12000;
  const std::vector<uint8_t> bytes = TwoLetters(size, 78);
  PackTuning never;
  never.boundFrom = 0xFFFFFFFFu;
  never.boundAfterWalks = 0;
  PackTuning later = never;
  later.boundAfterWalks = PackTuning{}.boundAfterWalks;
  const uint32_t lateFrom = size - size / 4 + 1;
  for (const unsigned helpers : {0u, 2u}) {
    SCOPED_TRACE(helpers);
    MatchIndex plain;
    MatchIndex adaptive;
    ASSERT_TRUE(plain.Allocate(bytes.data(), size, 0, kArchiveWindow, never, 0));
    ASSERT_TRUE(adaptive.Allocate(bytes.data(), size, 0, kArchiveWindow, later, helpers));
    plain.Insert(0);
    adaptive.Insert(0);
    bool asked = false;
    for (uint32_t p = 0; p + 3 < size; ++p) {
      if (p == lateFrom) {
        ASSERT_TRUE(adaptive.BoundsDue(p, p));
        adaptive.BoundFrom(p, p);
        EXPECT_FALSE(adaptive.Bounded());
        asked = true;
      }
      if (asked) {
        EXPECT_FALSE(adaptive.BoundsDue(p, p)) << "at " << p;
      }
      ASSERT_TRUE(SameFinds(plain, adaptive, p, size, {kNone, 1u, 5u}));
      plain.Insert(p + 1);
      adaptive.Insert(p + 1);
    }
    EXPECT_TRUE(asked);
  }
}

// With helpers, text of a few first segments is searched without bounds
// in its first segment and, later, wherever the helpers' segments are not
// ready yet; the bounds are read from the first pass whose searches lie in
// computed segments. On two letters the walks turn out long within the
// first segment, and the bounds are read everywhere from there on (the
// encoder computing the first segment itself). Either way every search
// finds what the search of an index without bounds finds.
TEST(MatchSearch, BoundsReadWhereReadyFindWhatTheWalkWithoutThemFinds) {
  const Source sources[] = {{"text", testing::Text(48000, 81)},
                            {"two letters", TwoLetters(40000, 79)}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const bool text = std::string(source.name) == "text";
    // (Searching at every position, the walks on text visit several times
    // as many nodes per position as the encoder's, which skips the
    // positions its matches cover.)
    // (Text this short goes without bounds unless told otherwise.)
    PackTuning tuning;
    tuning.textBoundFrom = 0;
    if (text) tuning.boundAfterWalks = 1000;
    const auto size = static_cast<uint32_t>(source.bytes.size());
    const uint8_t* const bytes = source.bytes.data();
    const SearchPlan plan = PlanSearch(bytes, size, 0, kArchiveWindow, tuning, 2);
    ASSERT_TRUE(plan.whereReady);
    const uint32_t lead = plan.firstSegment;
    PackTuning never;
    never.boundFrom = 0xFFFFFFFFu;
    never.boundAfterWalks = 0;
    MatchIndex plain;
    MatchIndex ready;
    ASSERT_TRUE(plain.Allocate(bytes, size, 0, kArchiveWindow, never, 0));
    ASSERT_TRUE(ready.Allocate(bytes, size, 0, kArchiveWindow, tuning, 2));
    plain.Insert(0);
    ready.Insert(0);
    uint32_t firstBounded = 0;
    for (uint32_t p = 0; p + 3 < size; ++p) {
      if (ready.BoundsDue(p, p)) ready.BoundFrom(p, p);
      // Past the first segment, once, the helpers are given time to be
      // ready.
      for (int waited = 0; p == lead + 64 && firstBounded == 0 && !ready.Bounded() && waited < 10000;
           ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ready.BoundsDue(p, p)) ready.BoundFrom(p, p);
      }
      if (ready.Bounded() && firstBounded == 0) firstBounded = p;
      // (One search a position, as the encoder's, whose walks count.)
      ASSERT_TRUE(SameFinds(plain, ready, p, size, {p % 3 == 0 ? kNone : p % 3 == 1 ? 1u : 5u}));
      plain.Insert(p + 1);
      ready.Insert(p + 1);
    }
    ASSERT_NE(firstBounded, 0u);
    if (text) {
      EXPECT_GE(firstBounded, lead);
    } else {
      EXPECT_LT(firstBounded, lead);
    }
  }
}

// The encoder reads bounds only where ready with helpers, on sources
// where searching without them costs little meanwhile: data of short first
// segments that compresses and data that looks already compressed,
// searched from the start. Text up to 64 KiB searched from the start gets
// no bounds at all; binaries (with zero bytes) and data of a few letters
// of that size do.
TEST(SearchPlan, BoundsAreReadWhereReadyOnlyWhereSearchingWithoutThemIsCheap) {
  const std::vector<uint8_t> text = testing::Text(300000, 83);
  const std::vector<uint8_t> random = testing::RandomBytes(300000, 84);
  // Text with a zero byte every 64 bytes, as in tables of binaries.
  std::vector<uint8_t> zeros = text;
  for (size_t i = 0; i < zeros.size(); i += 64) zeros[i] = 0;
  std::vector<uint8_t> letters(70000);
  for (size_t i = 0; i < letters.size(); ++i) letters[i] = "abcd"[(i * i / 7 + i / 3) % 4];
  const PackTuning tuning;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    uint32_t size;
    uint32_t begin;
    unsigned helpers;
    bool bounds;
    bool whereReady;
  };
  const Case cases[] = {
      {"text 64 KiB", &text, 65536, 0, 3, false, false},
      {"text 64 KiB, no helpers", &text, 65536, 0, 0, false, false},
      {"text 64 KiB + 4", &text, 65540, 0, 3, true, false},
      {"text 64 KiB from a later start", &text, 65536, 1000, 3, true, false},
      {"text 300 KB", &text, 300000, 0, 3, true, false},
      {"text below the bounds' least size", &text, 20000, 0, 3, false, false},
      {"zeros 64 KiB", &zeros, 65536, 0, 3, true, true},
      {"zeros 40 KiB, one helper", &zeros, 40000, 0, 1, true, false},
      {"zeros 32 KiB, one helper", &zeros, 32768, 0, 1, true, true},
      {"zeros 64 KiB, no helpers", &zeros, 65536, 0, 0, true, false},
      {"four letters 64 KiB", &letters, 65536, 0, 3, true, true},
      {"random 300 KB", &random, 300000, 0, 3, true, true},
      {"random 120 KB (only the cheap bounds)", &random, 120000, 0, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchPlan plan = PlanSearch(c.data->data(), c.size, c.begin, kArchiveWindow, tuning,
                                       c.helpers);
    EXPECT_EQ(plan.bounds, c.bounds);
    EXPECT_EQ(plan.whereReady, c.whereReady);
    if (plan.whereReady) {
      EXPECT_TRUE(plan.bounds && plan.callerFirst && !plan.onlySparse);
    }
  }
}

}  // namespace
}  // namespace qlpack::encode
