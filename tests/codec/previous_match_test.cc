// Tests of the encoder's match bounds against a brute-force count: at every
// position the bound is at least the longest match with any earlier
// position of its buffer (nearly always that itself) and at most the
// longest with any position of it, except where a match runs into the end
// of a buffer that the source goes on beyond (then "no bound"); and it is
// "no bound" whenever the caller's earlier positions reach back past the
// buffer. In
// segments of data that does not compress (no suffix order), the bound is
// instead one on the matches the encoder can code.
#include "codec/encode/previous_match.h"

#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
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

// The longest earlier match within the buffer that the encoder's cost rules
// can code: two bytes up to 640 back, three up to 14336, four up to 65536,
// five anywhere.
uint32_t LongestCodableMatch(const std::vector<uint8_t>& s, uint32_t p, uint32_t from) {
  uint32_t best = 0;
  for (uint32_t q = from; q < p; ++q) {
    uint32_t l = 0;
    while (p + l < s.size() && s[q + l] == s[p + l]) ++l;
    const uint32_t d = p - q;
    const uint32_t least = d <= 640 ? 2 : d <= 14336 ? 3 : d <= 65536 ? 4 : 5;
    if (l >= least && l > best) best = l;
  }
  return best;
}

// The longest match of p with any other position of its buffer [from, end),
// earlier or later, counted within the buffer.
uint32_t LongestMatchInBuffer(const std::vector<uint8_t>& s, uint32_t p, uint32_t from,
                              uint32_t end) {
  uint32_t best = 0;
  for (uint32_t q = from; q < end; ++q) {
    if (q == p) continue;
    uint32_t l = 0;
    while (p + l < end && q + l < end && s[q + l] == s[p + l]) ++l;
    if (l > best) best = l;
  }
  return best;
}

// What a bound of a segment with a suffix order promises: at least the
// longest earlier match, at most the longest match with any position of
// the buffer, and "no bound" exactly where the longest earlier match, or
// possibly where a longer one, runs into the end of a buffer that the
// source goes on beyond. True where the bound is the longest earlier
// match itself. In a segment that looks already compressed, a lower bound
// of 1 or 2 may come from the bounds of codable matches instead (false).
bool ExpectOrderedBound(const std::vector<uint8_t>& s, uint32_t p, uint32_t from,
                        uint32_t segmentEnd, uint32_t got) {
  const uint32_t n = static_cast<uint32_t>(s.size());
  const uint32_t expected = LongestEarlierMatch(s, p, from);
  const bool cut = segmentEnd < n;
  const bool runsOut = cut && p + expected >= segmentEnd;
  if (got <= 2 && (got < expected || runsOut)) {
    EXPECT_LE(LongestCodableMatch(s, p, from), got) << "at " << p;
    return false;
  }
  if (runsOut) {
    EXPECT_EQ(got, PreviousMatchBound::kUnbounded) << "at " << p;
    return got == PreviousMatchBound::kUnbounded;
  }
  const uint32_t anywhere = LongestMatchInBuffer(s, p, from, segmentEnd);
  if (got == PreviousMatchBound::kUnbounded) {
    EXPECT_TRUE(cut && p + anywhere >= segmentEnd) << "at " << p;
    return false;
  }
  EXPECT_GE(got, expected) << "at " << p;
  EXPECT_LE(got, anywhere) << "at " << p;
  return got == expected;
}

// What a bound of a sparse segment promises: 1, no codable match; 2, none
// longer than two bytes; anything else is no bound.
void ExpectSparseBound(const std::vector<uint8_t>& s, uint32_t p, uint32_t from, uint32_t got) {
  ASSERT_TRUE(got == 1 || got == 2 || got == PreviousMatchBound::kUnbounded) << "at " << p;
  if (got != PreviousMatchBound::kUnbounded) {
    ASSERT_LE(LongestCodableMatch(s, p, from), got) << "at " << p;
  }
}

TEST(PreviousMatchBound, BoundsTheLongestEarlierMatchWithinItsBuffer) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t history;
    uint32_t segment;
    uint32_t firstSegment = 0;  // 0: all segments equal
    uint32_t evenSegments = 1;  // of firstSegment bytes, before they double
    uint32_t begin = 0;  // the first segment's start; the bytes before are history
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
      {"random, even first segments", testing::RandomBytes(3000, 10), 300, 700, 100, 3},
      // Mostly unique with some long repeats: the common lengths of the few
      // neighbours that share many bytes are counted on their own.
      {"random with repeats, segments", testing::RandomWithRepeats(6000, 9), 900, 1500},
      // Segments from a later start, with a first buffer reaching back to
      // the source's start and one that does not.
      {"text, segments from a later start", testing::Text(3000, 11), 1000, 700, 100, 1, 600},
      {"random, even first segments from a later start", testing::RandomBytes(4000, 12), 300, 700,
       100, 3, 1500},
  };
  // Helpers compute segments ahead; the answers must not change.
  // (helpers, whether the caller computes the first segment itself)
  for (const auto& [helpers, callerFirst] : {std::pair{0u, false}, std::pair{2u, false},
                                             std::pair{2u, true}})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", helpers " + std::to_string(helpers) +
                 (callerFirst ? ", the caller first" : ""));
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    PreviousMatchBound bound;
    ASSERT_TRUE(bound.Init(c.data.data(), n, c.history, c.segment, helpers, c.firstSegment,
                           c.evenSegments, callerFirst, false, c.begin));
    // The segments tile the source from `begin`: the short ones, after the
    // even ones, double up to `segment`.
    {
      uint32_t start = 0, end = 0, bufferStart = 0;
      uint32_t expectedLength = c.firstSegment != 0 ? c.firstSegment : c.segment;
      uint32_t count = 0;
      for (uint32_t p = c.begin; p < n; p = end) {
        bound.SegmentAround(p, &start, &end, &bufferStart);
        ASSERT_EQ(start, p);
        ASSERT_EQ(end, std::min(n, p + expectedLength));
        ASSERT_EQ(bufferStart, p > c.history ? p - c.history : 0);
        if (++count >= c.evenSegments && expectedLength < c.segment) {
          expectedLength = std::min(2 * expectedLength, c.segment);
        }
      }
    }
    // Positions in an order that goes back into earlier segments too.
    uint32_t ordered = 0, exact = 0;
    std::vector<uint32_t> visitOrder;
    for (uint32_t p = c.begin; p < n; ++p) visitOrder.push_back(p);
    for (uint32_t p = 0; p < n - c.begin; p += 97) visitOrder.push_back(n - 1 - p);
    for (uint32_t p : visitOrder) {
      uint32_t segmentStart = 0, segmentEnd = 0, from = 0;
      bound.SegmentAround(p, &segmentStart, &segmentEnd, &from);
      const uint32_t got = bound.At(p, from);
      PreviousMatchBound::Order order;
      if (!bound.OrderAt(p, &order)) {
        // A sparse segment: only random data has them.
        ASSERT_EQ(c.name.rfind("random", 0), 0u) << "at " << p;
        ExpectSparseBound(c.data, p, from, got);
        continue;
      }
      ++ordered;
      exact += ExpectOrderedBound(c.data, p, from, segmentEnd, got);
      if (HasFailure()) return;
      // The suffix order of the same buffer, with p in its place.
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
    // Nearly every bound is the longest earlier match itself.
    EXPECT_GE(10 * exact, 9 * ordered);
  }
}

// Longer text, whose bounds mostly come from the nearest places in order:
// bounds hold and are nearly all exact there too.
TEST(PreviousMatchBound, BoundsTextFromItsNeighboursInOrder) {
  const std::vector<uint8_t> text = testing::Text(40000, 21);
  const uint32_t n = static_cast<uint32_t>(text.size());
  PreviousMatchBound bound;
  ASSERT_TRUE(bound.Init(text.data(), n, 12000, 12000, 1));
  uint32_t checked = 0, exact = 0;
  for (uint32_t p = 0; p < n; p += 7) {
    uint32_t start = 0, end = 0, from = 0;
    bound.SegmentAround(p, &start, &end, &from);
    const uint32_t got = bound.At(p, from);
    PreviousMatchBound::Order order;
    ASSERT_TRUE(bound.OrderAt(p, &order));
    ++checked;
    exact += ExpectOrderedBound(text, p, from, end, got);
    if (HasFailure()) return;
  }
  EXPECT_GE(10 * exact, 9 * checked);
}

// Markup with indented lines: runs of spaces and repeated tags give long
// common lengths, and places whose nearest lower position in suffix order
// lies more than 16 places away.
std::vector<uint8_t> Markup(size_t n, uint64_t seed) {
  const std::vector<uint8_t> words = testing::Text(n, seed);
  std::string s;
  for (size_t i = 0, depth = 2; s.size() < n; i += 13, depth = 2 + (depth + i) % 9) {
    s += std::string(2 * depth, ' ') + "<message name=\"";
    s.append(words.begin() + static_cast<std::ptrdiff_t>(i % (n - 13)),
             words.begin() + static_cast<std::ptrdiff_t>(i % (n - 13) + 13));
    s += "\">\n" + std::string(2 * depth + 2, ' ') + "text\n" + std::string(2 * depth, ' ') +
         "</message>\n";
  }
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The bounds of a segment with a suffix order are exactly what its rule
// gives, checked against a suffix array and common lengths of its buffer
// counted here. In text (where the nearest lower positions in order nearly
// always lie within 16 places, judged from every 64th place), each side is
// the least common length up to the nearest lower position within 16
// places, or up to the 16th place where none is (0 where the order ends
// first); elsewhere it is exact. The larger side is the bound, "no bound"
// where it reaches the end of a buffer the source goes on beyond.
TEST(PreviousMatchBound, OrderedBoundsFollowTheirRuleExactly) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t history;
    uint32_t segment;
    unsigned helpers = 0;
  };
  const std::vector<Case> cases = {
      {"text, one segment", testing::Text(6000, 31), 0, 8000},
      {"text, segments", testing::Text(7000, 32), 1500, 2000},
      {"markup, one segment", Markup(9000, 33), 0, 10000},
      {"markup, segments", Markup(9000, 34), 2500, 3000},
      {"text, buffers of 33 and 34 bytes", testing::Text(67, 35), 0, 33},
      {"text, a buffer of 32 bytes", testing::Text(32, 36), 0, 40},
      {"text, a buffer of 49 bytes", testing::Text(49, 37), 0, 49},
      {"period 7", testing::Periodic(3000, 7, 39), 500, 1000},
      // Buffers of text from 32 KiB on count in parts, which threads with
      // nothing else to do take meanwhile.
      {"markup, one long buffer", Markup(40000, 40), 0, 40000},
      {"markup, long buffers, three helpers", Markup(110000, 41), 40000, 34000, 3},
  };
  constexpr int32_t kReach = 16;
  uint32_t windowed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t size = static_cast<uint32_t>(c.data.size());
    PreviousMatchBound bound;
    ASSERT_TRUE(bound.Init(c.data.data(), size, c.history, c.segment, c.helpers));
    uint32_t start = 0, end = 0, from = 0;
    for (uint32_t p = 0; p < size; p = end) {
      bound.SegmentAround(p, &start, &end, &from);
      const uint8_t* const t = c.data.data() + from;
      const int32_t n = static_cast<int32_t>(end - from);
      std::vector<int32_t> sa(static_cast<size_t>(n));
      ASSERT_EQ(divsufsort(t, sa.data(), n), 0);
      std::vector<int32_t> common(static_cast<size_t>(n), 0);
      for (int32_t r = 1; r < n; ++r) {
        int32_t l = 0;
        while (sa[r - 1] + l < n && sa[r] + l < n && t[sa[r - 1] + l] == t[sa[r] + l]) ++l;
        common[r] = std::min(l, 0xFFFF);
      }
      int32_t sampled = 0, missed = 0;
      for (int32_t r = 0; r < n; r += 64) {
        int32_t j = r;
        while (j > 0 && r - j < kReach && sa[j - 1] > sa[r]) --j;
        const bool before = j == 0 || sa[j - 1] < sa[r];
        j = r + 1;
        while (j < n && j - (r + 1) < kReach && sa[j] > sa[r]) ++j;
        const bool after = j == n || sa[j] < sa[r];
        ++sampled;
        missed += !(before && after);
      }
      const int32_t reach = 4 * missed < sampled ? kReach : n;
      windowed += reach == kReach;
      for (int32_t r = 0; r < n; ++r) {
        const int32_t q = sa[r];
        if (uint32_t(q) + from < start) continue;
        int32_t before = 0, after = 0, least = 0xFFFF;
        for (int32_t j = r, k = 0; j > 0; --j, ++k) {
          least = std::min(least, common[j]);
          if (sa[j - 1] < q || k + 1 == reach) {
            before = least;
            break;
          }
        }
        least = 0xFFFF;
        for (int32_t j = r + 1, k = 0; j < n; ++j, ++k) {
          least = std::min(least, common[j]);
          if (sa[j] < q || k + 1 == reach) {
            after = least;
            break;
          }
        }
        uint32_t expected = static_cast<uint32_t>(std::max(before, after));
        if ((end < size && int32_t(expected) >= n - q) || expected > PreviousMatchBound::kUnbounded) {
          expected = PreviousMatchBound::kUnbounded;
        }
        ASSERT_EQ(bound.At(from + uint32_t(q), from), expected) << "at " << from + uint32_t(q);
        PreviousMatchBound::Order order;
        ASSERT_TRUE(bound.OrderAt(from + uint32_t(q), &order));
        ASSERT_EQ(order.rank, r);
        ASSERT_EQ(order.common[r], common[r]);
      }
      // The least common length of each block of 64 places.
      PreviousMatchBound::Order order;
      ASSERT_TRUE(bound.OrderAt(start, &order));
      for (int32_t b = 0; b << PreviousMatchBound::kBlockShift < n; ++b) {
        const int32_t first = b << PreviousMatchBound::kBlockShift;
        const int32_t past = std::min(n, first + (1 << PreviousMatchBound::kBlockShift));
        ASSERT_EQ(order.blockLeast[b], *std::min_element(common.begin() + first, common.begin() + past))
            << "block " << b;
      }
    }
  }
  // The text and markup take the rule within 16 places.
  EXPECT_GE(windowed, 6u);
}

// Random data with matches planted on either side of each reach of the
// cost rules, and one run of repeats that leaves a segment unbounded
// enough to be computed from its suffix array after all.
TEST(PreviousMatchBound, SparseSegmentsBoundTheMatchesTheEncoderCanCode) {
  std::vector<uint8_t> data = testing::RandomBytes(240000, 77);
  // (where, how many bytes, from how far back)
  // The second segment's first position, and one near its end, repeat
  // five bytes of the first segment.
  const std::vector<std::array<uint32_t, 3>> planted = {
      {100000, 5, 99000}, {100050, 2, 640},   {100100, 2, 641},   {100200, 3, 14336},
      {100300, 3, 14337}, {100400, 4, 65536}, {100500, 4, 65537}, {100600, 5, 80000},
      {100700, 6, 90000}, {100800, 3, 600},   {100900, 4, 20000}, {199990, 5, 150000},
  };
  for (const auto& [at, count, back] : planted) {
    std::copy_n(data.begin() + (at - back), count, data.begin() + at);
  }
  // The second segment repeats its first 4 KiB every 4 KiB.
  for (uint32_t i = 200000 + 4096; i < 240000; ++i) data[i] = data[i - 4096];
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (unsigned helpers : {0u, 1u}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    PreviousMatchBound bound;
    ASSERT_TRUE(bound.Init(data.data(), n, 100000, 100000, helpers));
    std::vector<uint32_t> positions;
    for (const auto& [at, count, back] : planted) {
      for (uint32_t p = at - 3; p < at + count + 3; ++p) positions.push_back(p);
    }
    for (uint32_t p = 100000; p < 200000; p += 211) positions.push_back(p);
    uint32_t ones = 0;
    for (uint32_t p : positions) {
      uint32_t start = 0, end = 0, from = 0;
      bound.SegmentAround(p, &start, &end, &from);
      PreviousMatchBound::Order order;
      const uint32_t got = bound.At(p, from);
      ASSERT_FALSE(bound.OrderAt(p, &order)) << "at " << p;
      ExpectSparseBound(data, p, from, got);
      ones += got == 1;
    }
    // Most positions of random data have nothing codable, and are told so.
    EXPECT_GT(ones, positions.size() * 9 / 10);
    // Each planted match longer than the pair it must be is seen.
    for (const auto& [at, count, back] : planted) {
      const bool codable = count >= (back <= 640 ? 2 : back <= 14336 ? 3 : back <= 65536 ? 4 : 5);
      if (codable && count > 2) {
        EXPECT_EQ(bound.At(at, 100000), PreviousMatchBound::kUnbounded) << "at " << at;
      }
    }
    // The repeating segment has its suffix order, and its bounds.
    for (uint32_t p = 200000; p < n; p += 997) {
      PreviousMatchBound::Order order;
      const uint32_t got = bound.At(p, 100000);
      ASSERT_TRUE(bound.OrderAt(p, &order)) << "at " << p;
      (void)ExpectOrderedBound(data, p, 100000, n, got);
    }
  }
}

// A buffer no longer than the three-byte reach: every match the cost rules
// can code there starts with a pair near enough or three bytes, however
// far back its longer matches lie.
TEST(PreviousMatchBound, ShortSparseBuffersBoundTheMatchesTheEncoderCanCode) {
  std::vector<uint8_t> data = testing::RandomBytes(14337, 78);
  const std::vector<std::array<uint32_t, 3>> planted = {
      {14000, 4, 14000}, {13000, 5, 12999}, {12000, 3, 11000}, {11000, 2, 641},
      {10000, 2, 640},   {9000, 3, 600},    {8000, 6, 7000},
  };
  for (const auto& [at, count, back] : planted) {
    std::copy_n(data.begin() + (at - back), count, data.begin() + at);
  }
  const uint32_t n = static_cast<uint32_t>(data.size());
  PreviousMatchBound bound;
  ASSERT_TRUE(bound.Init(data.data(), n, 100000, 100000));
  for (uint32_t p = 0; p < n; ++p) ExpectSparseBound(data, p, 0, bound.At(p, 0));
  for (const auto& [at, count, back] : planted) {
    if (count > 2) {
      EXPECT_EQ(bound.At(at, 0), PreviousMatchBound::kUnbounded) << "at " << at;
    }
  }
}

TEST(ByteEntropy, CountsBitsPerByteFromTheFrequencies) {
  auto repeated = [](std::vector<uint8_t> symbols, uint32_t times) {
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < times; ++i) v.insert(v.end(), symbols.begin(), symbols.end());
    return v;
  };
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const struct {
    std::vector<uint8_t> data;
    double bits;
  } cases[] = {
      {{}, 0},
      {std::vector<uint8_t>(5000, 7), 0},
      {repeated({1, 2}, 100), 1},     // counts from the table
      {repeated({1, 2}, 3000), 1},    // counts beyond it
      {repeated(all, 16), 8},
      {repeated({0, 0, 0, 1}, 2000), 0.811278124459},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ByteEntropy(c.data.data(), static_cast<uint32_t>(c.data.size())), c.bits, 1e-9)
        << "size " << c.data.size();
  }
}

// A caller that keeps the first segment for itself but starts further on
// frees its slot for the helpers (who would otherwise wait for it), and
// still gets the first segment's bounds when it steps back.
TEST(PreviousMatchBound, ACallerThatSkipsItsFirstSegmentStillGetsEverySegment) {
  const std::vector<uint8_t> text = testing::Text(6000, 5);
  const uint32_t n = static_cast<uint32_t>(text.size());
  PreviousMatchBound bound;
  ASSERT_TRUE(bound.Init(text.data(), n, 300, 500, 2, 0, 1, true));
  std::vector<uint32_t> order;
  for (uint32_t p = 1200; p < n; p += 37) order.push_back(p);
  for (uint32_t p = 0; p < 1200; p += 37) order.push_back(p);
  for (uint32_t p : order) {
    uint32_t start = 0, end = 0, from = 0;
    bound.SegmentAround(p, &start, &end, &from);
    (void)ExpectOrderedBound(text, p, from, end, bound.At(p, from));
    if (HasFailure()) return;
  }
}

// ReadyFor tells which segments have been computed, without waiting: the
// helpers' ones once they are done, and the caller's own first one only
// once the caller asks for it; a stretch of segments computed in a row
// ends at the first one that is not. The bounds are the same either way.
TEST(PreviousMatchBound, ReadyForTellsTheSegmentsComputedSoFar) {
  const std::vector<uint8_t> text = testing::Text(6000, 13);
  const uint32_t n = static_cast<uint32_t>(text.size());
  PreviousMatchBound bound;
  ASSERT_TRUE(bound.Init(text.data(), n, 6000, 6000, 2, 1500, 4, true));
  ASSERT_TRUE(bound.Helped());
  uint32_t start = 0, end = 0;
  EXPECT_FALSE(bound.ReadyFor(0, 10, &start, &end));
  EXPECT_FALSE(bound.ReadyFor(0, 2000, &start, &end));
  // The helpers' segments, 1500 ... 5999, become ready by themselves.
  bool ready = false;
  for (int waited = 0; !ready && waited < 10000; ++waited) {
    ready = bound.ReadyFor(1500, n - 1, &start, &end);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(start, 1500u);
  EXPECT_EQ(end, n);
  EXPECT_TRUE(bound.ReadyFor(3100, 3200, &start, &end));
  EXPECT_EQ(start, 3000u);
  EXPECT_FALSE(bound.ReadyFor(1499, 1500, &start, &end));
  // The first segment, once the caller has computed it.
  (void)ExpectOrderedBound(text, 700, 0, 1500, bound.At(700, 0));
  ASSERT_TRUE(bound.ReadyFor(0, n - 1, &start, &end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, n);
  for (uint32_t p = 0; p < n; p += 53) {
    uint32_t s = 0, e = 0, from = 0;
    bound.SegmentAround(p, &s, &e, &from);
    (void)ExpectOrderedBound(text, p, from, e, bound.At(p, from));
    if (HasFailure()) return;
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
