// Tests of the cost model's search helpers against their plain forms: the
// least length a walk still needs (LeastLengthBeyond, with its kept answers)
// is the first length at which MaxGainBeyond exceeds the best gain, tried
// one length at a time.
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
  // just past a threshold, far). LeastLengthBeyond keeps its answers per
  // distance class and gain: the distances are tried nearest first and
  // then farthest first, so that each kept answer is asked for again from
  // another distance of its class, and with other starts and limits.
  const uint32_t distances[] = {1,      2,      200,    254,     255,     256,     257,
                                511,    512,    639,    640,     641,     1023,    1279,
                                1280,   3327,   3328,   4095,    7423,    7424,    14335,
                                14336,  14337,  15615,  15616,   30000,   64767,   64768,
                                65535,  65536,  65537,  130303,  130304,  131071,  261376,
                                409599, 523519, 523520, 4194303, 4194304, 0xFFFFFEFFu};
  const uint32_t repeats[] = {kNone, 3, 255, 300, 641, 14337, 65537, 409600};
  const uint32_t limits[] = {2, 3, 5, 6, 7, 64, 16384};
  const size_t count = sizeof(distances) / sizeof(distances[0]);
  for (int order = 0; order < 2; ++order) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t distance = distances[order == 0 ? i : count - 1 - i];
      for (uint32_t repeat : repeats) {
        for (uint32_t limit : limits) {
          for (uint32_t start = 2; start <= 40 && start <= limit + 1; ++start) {
            for (int64_t gain = -1; gain <= 260; ++gain) {
              ASSERT_EQ(LeastLengthBeyond(distance, start, limit, gain, repeat),
                        LeastLengthOneByOne(distance, start, limit, gain, repeat))
                  << "distance " << distance << " repeat " << repeat << " limit " << limit
                  << " start " << start << " gain " << gain << " order " << order;
            }
          }
        }
      }
    }
  }
  // Gains up to and beyond the last kept one, with starts below and above
  // the answers.
  for (uint32_t distance : distances) {
    for (uint32_t repeat : repeats) {
      for (uint32_t limit : {64u, 200u, 16384u}) {
        for (uint32_t start : {2u, 33u, 64u, 129u, 200u}) {
          if (start > limit + 1) continue;
          for (int64_t gain = 261; gain <= 1100; ++gain) {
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
