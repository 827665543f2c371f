// Tests of the split plan: where a source is cut, how long each job's
// warm-up and prefill are, and that no job starts before the source, for
// sizes around the smallest that are split and with small tunings.
#include "codec/encode/split_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/common/packed_block.h"
#include "test_corpus.h"

namespace qlpack::encode {
namespace {

using testing::RandomBytes;
using testing::Text;

TEST(SplitPlan, CutsSourcesOfAFewWindowsSoThatEveryEncoderCodesAboutAsMuch) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t window;
    unsigned jobs;
    uint32_t warmUp;  // asked for (0: two windows)
    uint32_t chunk;   // asked for (0: the default)
    size_t chunks;    // expected (0: no split)
    bool prefill;     // later chunks get a prefill
  };
  const uint32_t w = kArchiveWindow;
  const std::vector<Case> cases = {
      // A window plus two of the shortest chunks is the least that is split.
      {"text below the least", Text(w + 2 * (640u << 10) - 1, 1), w, 2, 0, 0, 0, false},
      {"text at the least", Text(w + 2 * (640u << 10), 2), w, 2, 0, 0, 2, true},
      {"text of 2 MiB, two jobs", Text(2u << 20, 3), w, 2, 0, 0, 2, true},
      {"text of 2 MiB, five jobs", Text(2u << 20, 4), w, 5, 0, 0, 2, true},
      // More than two chunks only of 1 MiB or more.
      {"text of 3 MiB, five jobs", Text(3u << 20, 10), w, 5, 0, 0, 2, true},
      {"text of 8 MiB, five jobs", Text(8u << 20, 5), w, 5, 0, 0, 5, true},
      // One long repetition: no prefill (the jobs code their warm-ups).
      {"one byte", std::vector<uint8_t>(2u << 20, 'a'), w, 2, 0, 0, 2, false},
      {"warm-up asked shorter", Text(2u << 20, 9), w, 2, 65536, 0, 2, false},
      // Data that does not compress is not cut at all.
      {"random", RandomBytes(2u << 20, 6), w, 2, 0, 0, 0, false},
      // Chunks shorter than the warm-up asked for: chunk 1's job starts at
      // 0 with a prefill cut to chunk 0's length less a window. (A chunk
      // length asked for sets the chunks; the jobs only how many run at
      // once.)
      {"warm-up cut", Text(60000, 7), 16384, 3, 65536, 8192, 6, true},
      {"warm-up within a window", Text(60000, 8), 16384, 3, 4096, 8192, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackTuning tuning;
    tuning.splitJobs = c.jobs;
    tuning.splitWarmUp = c.warmUp;
    tuning.splitChunk = c.chunk;
    const uint32_t size = static_cast<uint32_t>(c.data.size());
    const SplitPlan plan = PlanSplit(c.data.data(), size, c.window, tuning);
    if (c.chunks == 0) {
      EXPECT_TRUE(plan.starts.empty());
      continue;
    }
    ASSERT_EQ(plan.chunks(), c.chunks);
    ASSERT_EQ(plan.prefills.size(), c.chunks);
    EXPECT_EQ(plan.starts.front(), 0u);
    EXPECT_EQ(plan.starts.back(), size);
    const uint64_t asked = c.warmUp != 0 ? (c.warmUp + 63) / 64 * 64 : 2 * uint64_t{c.window};
    const uint64_t coded = asked > c.window ? c.window : asked;
    EXPECT_LE(plan.warmUp, asked);
    EXPECT_GE(plan.warmUp, coded);
    // Chunk 0 is longer than the others by the coded warm-up; the last
    // takes the rest.
    const uint64_t chunk = plan.starts[1] - coded;
    if (c.chunk != 0) {
      EXPECT_LE(chunk, c.chunk);  // chunks of at most the length asked for
    } else {
      EXPECT_GE(chunk, 640u << 10);
    }
    EXPECT_LE(size - plan.starts[plan.chunks() - 1], chunk + coded);
    for (uint32_t j = 1; j < plan.chunks(); ++j) {
      ASSERT_GE(plan.starts[j], plan.warmUp);  // the job starts within the source
      EXPECT_EQ(plan.starts[j], coded + j * chunk);
      EXPECT_LE(plan.TargetsEnd(j), size);
      // The job codes at least a window (or its whole warm-up) before its chunk.
      EXPECT_EQ(plan.prefills[j], c.prefill ? plan.warmUp - coded : 0u);
    }
    EXPECT_EQ(plan.targets.size(), (c.chunks - 1) * SplitPlan::kTargetsPerOverlap);
  }
}

}  // namespace
}  // namespace qlpack::encode
