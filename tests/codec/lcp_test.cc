// Tests of the common lengths of neighbouring suffixes (codec/encode/lcp.h)
// against a direct count: all of them at once, and their three passes taken
// in parts in any order, as threads that share them take them.
#include "codec/encode/lcp.h"

#include <divsufsort.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_corpus.h"

namespace qlpack::encode {
namespace {

std::vector<uint16_t> DirectCommonLengths(const std::vector<uint8_t>& t, const std::vector<int32_t>& sa) {
  const int32_t n = static_cast<int32_t>(t.size());
  std::vector<uint16_t> common(t.size(), 0);
  for (int32_t r = 1; r < n; ++r) {
    int32_t l = 0;
    while (sa[r - 1] + l < n && sa[r] + l < n && t[sa[r - 1] + l] == t[sa[r] + l]) ++l;
    common[r] = static_cast<uint16_t>(std::min(l, 0xFFFF));
  }
  return common;
}

// The parts of 0..n - 1 in `parts` pieces, taken last first and then every
// other one: an order no single pass would take.
std::vector<std::pair<int32_t, int32_t>> ScrambledParts(int32_t n, int32_t parts) {
  std::vector<std::pair<int32_t, int32_t>> all;
  for (int32_t k = 0; k < parts; ++k) {
    all.emplace_back(static_cast<int32_t>(int64_t{n} * k / parts),
                     static_cast<int32_t>(int64_t{n} * (k + 1) / parts));
  }
  std::vector<std::pair<int32_t, int32_t>> order;
  for (int32_t k = parts - 1; k >= 0; k -= 2) order.push_back(all[static_cast<size_t>(k)]);
  for (int32_t k = parts - 2; k >= 0; k -= 2) order.push_back(all[static_cast<size_t>(k)]);
  return order;
}

TEST(CommonLengths, PassesInPartsGiveTheDirectCount) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
  };
  const std::vector<Case> cases = {
      {"one byte", {'x'}},
      {"two bytes", {'b', 'a'}},
      {"text", testing::Text(5000, 3)},
      {"period 3", testing::Periodic(4000, 3, 4)},
      {"random bytes", testing::RandomBytes(3000, 5)},
      {"run of one byte", std::vector<uint8_t>(2500, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.data.size());
    std::vector<int32_t> sa(c.data.size());
    ASSERT_EQ(divsufsort(c.data.data(), sa.data(), n), 0);
    const std::vector<uint16_t> expected = DirectCommonLengths(c.data, sa);
    std::vector<int32_t> common(c.data.size());
    std::vector<uint16_t> ordered(c.data.size(), 0xABCD);
    CountAllCommon(c.data.data(), n, sa.data(), common.data(), ordered.data());
    EXPECT_EQ(ordered, expected) << "at once";
    for (int32_t parts : {2, 7, 16}) {
      if (parts > n) continue;
      SCOPED_TRACE(std::to_string(parts) + " parts");
      std::fill(common.begin(), common.end(), 0x5A5A5A5A);
      std::fill(ordered.begin(), ordered.end(), 0xABCD);
      const auto order = ScrambledParts(n, parts);
      for (const auto& [from, to] : order) LinkInOrder(sa.data(), n, common.data(), from, to);
      for (const auto& [from, to] : order) CountInTextOrder(c.data.data(), n, common.data(), from, to);
      for (const auto& [from, to] : order) {
        CopyInOrder(sa.data(), n, common.data(), ordered.data(), from, to);
      }
      EXPECT_EQ(ordered, expected);
    }
  }
}

// Lengths beyond 0xFFFF are kept as 0xFFFF: in a run of one byte the
// suffix at place r (of the order, shortest first) shares r bytes with the
// one before it.
TEST(CommonLengths, LongLengthsStopAt0xFFFF) {
  const std::vector<uint8_t> run(70000, 'a');
  const int32_t n = static_cast<int32_t>(run.size());
  std::vector<int32_t> sa(run.size());
  ASSERT_EQ(divsufsort(run.data(), sa.data(), n), 0);
  std::vector<int32_t> common(run.size());
  std::vector<uint16_t> ordered(run.size());
  for (const auto& [from, to] : ScrambledParts(n, 16)) LinkInOrder(sa.data(), n, common.data(), from, to);
  for (const auto& [from, to] : ScrambledParts(n, 16)) CountInTextOrder(run.data(), n, common.data(), from, to);
  for (const auto& [from, to] : ScrambledParts(n, 16)) {
    CopyInOrder(sa.data(), n, common.data(), ordered.data(), from, to);
  }
  for (int32_t r = 0; r < n; ++r) ASSERT_EQ(ordered[r], std::min(r, 0xFFFF)) << "at " << r;
}

}  // namespace
}  // namespace qlpack::encode
