// Tests of the boundary scans that Settle starts from (BoundaryAbove,
// BoundaryBelow), against a plain one-place-at-a-time scan of the common
// lengths: over orders of several sizes, with long stretches that share many
// bytes (whole blocks passed over) and short ones, for every rank and a
// range of needed lengths and `most` limits. Where a scan gives a place, it
// is the exact boundary; -1 only where more than `most` places lie between.
#include "codec/encode/suffix_settle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace qlpack::encode {
namespace {

// The plain definitions: the first place above the rank with a common
// length below `need` (else the size), and the last at or below it (else 0).
int32_t PlainAbove(const std::vector<uint16_t>& common, int32_t rank, int32_t need) {
  int32_t i = rank + 1;
  while (i < static_cast<int32_t>(common.size()) && common[i] >= need) ++i;
  return i;
}

int32_t PlainBelow(const std::vector<uint16_t>& common, int32_t rank, int32_t need) {
  int32_t i = rank;
  while (i > 0 && common[i] >= need) --i;
  return i;
}

struct Shape {
  int32_t size;
  // Common lengths are drawn from 0..spread, stretches of `run` places
  // from `high`..high + spread.
  uint16_t spread;
  uint16_t high;
  int32_t run;
};

TEST(SuffixSettle, BoundariesAreThoseOfAPlainScan) {
  const Shape shapes[] = {
      {1, 8, 0, 0},        {2, 8, 4, 1},         {7, 8, 4, 3},       {9, 6, 3, 5},
      {64, 10, 12, 40},    {65, 10, 12, 64},     {200, 12, 20, 130}, {500, 40, 100, 300},
      {1000, 6, 60000, 70}, {777, 65535, 0, 0},  {300, 3, 5, 250},
  };
  std::mt19937 rng(7);
  for (const Shape& shape : shapes) {
    std::vector<uint16_t> common(static_cast<size_t>(shape.size));
    for (int32_t i = 0; i < shape.size;) {
      const bool stretch = shape.run > 0 && rng() % 3 == 0;
      const int32_t length = stretch ? shape.run : 1 + static_cast<int32_t>(rng() % 9);
      for (int32_t j = 0; j < length && i < shape.size; ++j, ++i) {
        const uint32_t r = rng() % (uint32_t{shape.spread} + 1);
        common[static_cast<size_t>(i)] = static_cast<uint16_t>(stretch ? shape.high + r : r);
      }
    }
    common[0] = 0;
    std::vector<uint16_t> least((static_cast<size_t>(shape.size) + 63) / 64, 0xFFFF);
    for (int32_t i = 0; i < shape.size; ++i) {
      uint16_t& l = least[static_cast<size_t>(i) / 64];
      if (common[static_cast<size_t>(i)] < l) l = common[static_cast<size_t>(i)];
    }
    const std::vector<int32_t> suffixes(static_cast<size_t>(shape.size), 0);
    const int32_t needs[] = {1, 2, 3, 5, 8, 13, 21, 100, 60003, 65535};
    const int32_t mosts[] = {0, 1, 7, 8, 9, 48, 63, 64, 65, 130, 1000000};
    for (int32_t rank = 0; rank < shape.size; ++rank) {
      for (int32_t need : needs) {
        const int32_t up = PlainAbove(common, rank, need);
        const int32_t down = PlainBelow(common, rank, need);
        for (int32_t most : mosts) {
          const PreviousMatchBound::Order order{suffixes.data(), common.data(), least.data(),
                                                shape.size, rank, 0, false};
          SCOPED_TRACE(testing::Message() << "size " << shape.size << " rank " << rank << " need "
                                          << need << " most " << most);
          const int32_t above = BoundaryAbove(order, need, most);
          EXPECT_EQ(above, up - 1 - rank > most ? -1 : up);
          const int32_t below = BoundaryBelow(order, need, most);
          EXPECT_EQ(below, rank - down > most ? -1 : down);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlpack::encode
