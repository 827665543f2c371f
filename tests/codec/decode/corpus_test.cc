// The decoder on its own (this program links the decode library and
// nothing of the encoder): blocks of the test corpus, made by the tests'
// reference encoder, decode to their inputs, with and without checksums.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/common/packed_block.h"
#include "codec/decode/unpack.h"
#include "reference_pack.h"
#include "test_corpus.h"

namespace qlpack {
namespace {

struct Sample {
  std::string name;
  std::vector<uint8_t> data;
  uint16_t raw = kArchiveRawRunLength;
};

TEST(DecodeOnly, CorpusBlocksDecodeToTheirInputs) {
  const std::vector<Sample> samples = {
      {"empty", {}},
      {"text", testing::Text(30000, 1)},
      {"random", testing::RandomBytes(5000, 2)},
      {"run", std::vector<uint8_t>(20000, 'a')},
      {"period 7", testing::Periodic(20000, 7, 3)},
      {"sparse", testing::Sparse(20000, 50, 4)},
      {"alternating", testing::Alternating(20000, 300, 5)},
      {"repeats, raw runs of 16", testing::RandomWithRepeats(9000, 6), 16},
      {"structured", testing::Structured(20000, 7)},
  };
  for (const Sample& s : samples) {
    for (bool checksums : {false, true}) {
      SCOPED_TRACE(s.name + (checksums ? ", with checksums" : ""));
      const uint32_t n = static_cast<uint32_t>(s.data.size());
      reference::Encoder ref(s.data.data(), n, kArchiveWindow, s.raw, checksums, nullptr);
      const int32_t size = ref.Run();
      ASSERT_GT(size, 0);
      const std::vector<uint8_t>& block = ref.out();
      ASSERT_EQ(UnpackedSizeOf(block.data()), static_cast<int32_t>(n));
      std::vector<uint8_t> out(n + 1, 0xA5);  // one canary byte past the end
      ASSERT_EQ(UnpackBlock(block.data(), static_cast<uint32_t>(size), out.data(), n),
                static_cast<int32_t>(n));
      EXPECT_EQ(out.back(), 0xA5);
      out.pop_back();
      EXPECT_EQ(out, s.data);
    }
  }
}

}  // namespace
}  // namespace qlpack
