// Tests of the encoder's match bounds against a brute-force count: at every
// position the bound is the longest match with any earlier position of its
// buffer, exactly, except where that match runs into the end of a buffer
// that the source goes on beyond (then "no bound"); and it is "no bound"
// whenever the caller's earlier positions reach back past the buffer.
#include "codec/previous_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_corpus.h"

namespace qlpack {
namespace {

uint32_t LongestEarlierMatch(const std::vector<uint8_t>& s, uint32_t p, uint32_t from) {
  uint32_t best = 0;
  for (uint32_t q = from; q < p; ++q) {
    uint32_t l = 0;
    while (p + l < s.size() && s[q + l] == s[p + l]) ++l;
    if (l > best) best = l;
  }
  return best;
}

TEST(PreviousMatchBound, IsTheLongestEarlierMatchWithinItsBuffer) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t history;
    uint32_t segment;
    uint32_t firstSegment = 0;  // 0: all segments equal
  };
  const std::vector<Case> cases = {
      {"text, one segment", testing::Text(2500, 1), 100, 4000},
      {"text, segments", testing::Text(2500, 2), 300, 700},
      {"text, no history", testing::Text(1500, 3), 0, 256},
      {"random, segments", testing::RandomBytes(2000, 4), 500, 333},
      {"zeros, segments", std::vector<uint8_t>(1500, 0), 200, 500},
      {"period 3, segments", testing::Periodic(1500, 3, 5), 64, 400},
      {"sparse, segments", testing::Sparse(2500, 40, 6), 700, 600},
      {"text, short first segments", testing::Text(3000, 8), 300, 700, 50},
      // Mostly unique with some long repeats: the common lengths of the few
      // neighbours that share many bytes are counted on their own.
      {"random with repeats, segments", testing::RandomWithRepeats(6000, 9), 900, 1500},
  };
  // Helpers compute segments ahead; the answers must not change.
  for (unsigned helpers : {0u, 2u})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", helpers " + std::to_string(helpers));
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    PreviousMatchBound bound;
    ASSERT_TRUE(bound.Init(c.data.data(), n, c.history, c.segment, helpers, c.firstSegment));
    // The segments tile the source: the short ones double up to `segment`.
    {
      uint32_t start = 0, end = 0, bufferStart = 0;
      uint32_t expectedLength = c.firstSegment != 0 ? c.firstSegment : c.segment;
      for (uint32_t p = 0; p < n; p = end) {
        bound.SegmentAround(p, &start, &end, &bufferStart);
        ASSERT_EQ(start, p);
        ASSERT_EQ(end, std::min(n, p + expectedLength));
        ASSERT_EQ(bufferStart, p > c.history ? p - c.history : 0);
        if (expectedLength < c.segment) expectedLength = std::min(2 * expectedLength, c.segment);
      }
    }
    // Positions in an order that goes back into earlier segments too.
    std::vector<uint32_t> order;
    for (uint32_t p = 0; p < n; ++p) order.push_back(p);
    for (uint32_t p = 0; p < n; p += 97) order.push_back(n - 1 - p);
    for (uint32_t p : order) {
      uint32_t segmentStart = 0, segmentEnd = 0, from = 0;
      bound.SegmentAround(p, &segmentStart, &segmentEnd, &from);
      const uint32_t expected = LongestEarlierMatch(c.data, p, from);
      const uint32_t got = bound.At(p, from);
      if (segmentEnd < n && p + expected >= segmentEnd) {
        ASSERT_EQ(got, PreviousMatchBound::kUnbounded) << "at " << p;
      } else {
        ASSERT_EQ(got, expected) << "at " << p;
      }
      // The suffix order of the same buffer, with p in its place.
      PreviousMatchBound::Order order;
      ASSERT_TRUE(bound.OrderAt(p, &order));
      ASSERT_EQ(order.start, from);
      ASSERT_EQ(order.start + static_cast<uint32_t>(order.suffixes[order.rank]), p);
      if (order.rank > 0) {
        const uint32_t before = order.start + static_cast<uint32_t>(order.suffixes[order.rank - 1]);
        uint32_t l = 0;
        while (p + l < segmentEnd && before + l < segmentEnd && c.data[p + l] == c.data[before + l]) ++l;
        ASSERT_EQ(order.common[order.rank], l) << "at " << p;
      }
      if (from > 0) {
        ASSERT_EQ(bound.At(p, from - 1), PreviousMatchBound::kUnbounded) << "at " << p;
      }
    }
  }
}

TEST(PreviousMatchBound, UnusableParametersGiveNoBounds) {
  const std::vector<uint8_t> text = testing::Text(100, 7);
  PreviousMatchBound zeroSegment;
  EXPECT_FALSE(zeroSegment.Init(text.data(), 100, 10, 0));
  EXPECT_EQ(zeroSegment.At(50, 0), PreviousMatchBound::kUnbounded);
  PreviousMatchBound tooLarge;
  EXPECT_FALSE(tooLarge.Init(text.data(), 100, 0x40000000u, 0x40000000u));
  EXPECT_EQ(tooLarge.At(50, 0), PreviousMatchBound::kUnbounded);
  PreviousMatchBound empty;
  EXPECT_TRUE(empty.Init(text.data(), 0, 10, 10));
  EXPECT_EQ(empty.At(0, 0), PreviousMatchBound::kUnbounded);
}

}  // namespace
}  // namespace qlpack
