// Tests of the cost model's search helpers against their plain forms: the
// least length a walk still needs (LeastLengthBeyond) is the first length
// at which MaxGainBeyond exceeds the best gain, tried one length at a time.
#include "codec/encode/cost_model.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qlpack::encode {
namespace {

uint32_t LeastLengthOneByOne(uint32_t minDistance, uint32_t start, uint32_t limit,
                             int64_t bestGain, uint32_t lastOffset) {
  uint32_t length = start;
  while (length <= limit && MaxGainBeyond(minDistance, length, lastOffset) <= bestGain) ++length;
  return length;
}

TEST(CostModel, LeastLengthBeyondIsTheFirstLengthThatGainsMore) {
  // Distances around every threshold of the cost rules and of the offset's
  // gamma code, with and without a repeated offset beyond them (near,
  // just past a threshold, far).
  const uint32_t distances[] = {1,     2,     200,   254,   255,   256,   257,   511,
                                512,   639,   640,   641,   1023,  4095,  14335, 14336,
                                14337, 30000, 65535, 65536, 65537, 131071, 409599};
  const uint32_t repeats[] = {kNone, 3, 255, 300, 641, 14337, 65537, 409600};
  const uint32_t limits[] = {2, 3, 5, 6, 7, 64, 16384};
  for (uint32_t distance : distances) {
    for (uint32_t repeat : repeats) {
      for (uint32_t limit : limits) {
        for (uint32_t start = 2; start <= 40 && start <= limit + 1; ++start) {
          for (int64_t gain = -1; gain <= 260; ++gain) {
            ASSERT_EQ(LeastLengthBeyond(distance, start, limit, gain, repeat),
                      LeastLengthOneByOne(distance, start, limit, gain, repeat))
                << "distance " << distance << " repeat " << repeat << " limit " << limit
                << " start " << start << " gain " << gain;
          }
        }
      }
    }
  }
  // Gains that only long matches reach.
  for (int64_t gain : {1000, 20000, 130000, 131066}) {
    EXPECT_EQ(LeastLengthBeyond(70000, 2, 16384, gain, kNone),
              LeastLengthOneByOne(70000, 2, 16384, gain, kNone));
  }
}

}  // namespace
}  // namespace qlpack::encode
