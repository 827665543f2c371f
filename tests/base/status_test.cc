/*
 * Checks the text given for status values, including the fallback for a number that has no name.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qlpack {
namespace {

TEST(StatusTest, NamesEveryFixedValue) {
  struct Case { Status status; const char* name; };
  const Case cases[] = {
      {kOk, "Ok"},
      {kFileOpenFailed, "FileOpenFailed"},
      {kFileIoFailed, "FileIoFailed/PathTooLong"},
      {kRefused, "Refused"},
      {kNotPackedBlock, "NotPackedBlock"},
      {-7, "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(StatusName(c.status), c.name) << c.status;
  }
  // The constant has its top bit set, so as a signed status it is negative.
  EXPECT_EQ(kNotPackedBlock, static_cast<int32_t>(0x800A000Cu));
}

}  // namespace
}  // namespace qlpack
