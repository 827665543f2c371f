// The codec's result names: each list names its own values, which the two
// lists share, and sizes and unknown values are told apart.
#include "codec/common/codec_status.h"

#include <gtest/gtest.h>

namespace qlpack {
namespace {

TEST(CodecStatus, EachListNamesItsOwnValues) {
  struct Case {
    int32_t status;
    const char* unpack;
    const char* pack;
  };
  const Case cases[] = {
      {kBadMagic, "BadMagic", "PackFailed"},
      {kStreamChecksumMismatch, "StreamChecksumMismatch", "PackStopped"},
      {kDataMismatch, "DataMismatch", "Unknown"},
      {kSizeMismatch, "SizeMismatch", "Unknown"},
      {kDecodeFault, "DecodeFault", "Unknown"},
      {0, "Size", "Size"},
      {123456, "Size", "Size"},
      {-44, "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(UnpackStatusName(c.status), c.unpack) << c.status;
    EXPECT_STREQ(PackStatusName(c.status), c.pack) << c.status;
  }
  // The values the archive format's readers and the callers compare.
  EXPECT_EQ(kBadMagic, -1);
  EXPECT_EQ(kDataMismatch, -3);
  EXPECT_EQ(kPackFailed, -1);
  EXPECT_EQ(kPackStopped, -2);
}

}  // namespace
}  // namespace qlpack
