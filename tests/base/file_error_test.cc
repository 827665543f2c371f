// The per-thread record of the latest failed file operation and the
// "cannot <verb> <path>: <reason>" text made from it. Single-threaded.
#include "base/file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qlpack {
namespace {

TEST(FileErrorTest, LastFailureTextFallsBackOnlyWhenNothingIsRecorded) {
  char text[128];
  ClearFileError();
  DescribeLastFileError(text, sizeof text);
  EXPECT_STREQ(text, "a file operation failed");
  DescribeLastFileError(text, sizeof text, "write failed");
  EXPECT_STREQ(text, "write failed");

  NoteFileError(FileOperation::kWrite, "/data/a.qlj", ENOSPC);
  DescribeLastFileError(text, sizeof text, "write failed");
  EXPECT_EQ(std::string(text), std::string("cannot write /data/a.qlj: ") + std::strerror(ENOSPC));
  // No system error: the operation's own wording, not the fallback.
  NoteFileError(FileOperation::kRead, "/data/a.qlj", 0);
  DescribeLastFileError(text, sizeof text);
  EXPECT_STREQ(text, "cannot read /data/a.qlj: it ended early");
  ClearFileError();
}

TEST(FileErrorTest, LastFailureTextStaysInsideItsBuffer) {
  char text[8];
  std::memset(text, 'x', sizeof text);
  ClearFileError();
  DescribeLastFileError(text, 5);
  EXPECT_STREQ(text, "a fi");
  EXPECT_EQ(text[5], 'x');
  NoteFileError(FileOperation::kOpen, "/a", ENOENT);
  DescribeLastFileError(text, 5);
  EXPECT_STREQ(text, "cann");
  DescribeLastFileError(text, 0);  // writes nothing at all
  EXPECT_EQ(text[5], 'x');
  ClearFileError();
}

}  // namespace
}  // namespace qlpack
