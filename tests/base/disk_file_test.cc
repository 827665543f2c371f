// DiskFile: open modes that never create, exclusive Create, the write-behind
// buffer's order and sizes, locks between processes (in child processes),
// failed write-outs, and FindExtension. Single-threaded per test.
#include "base/disk_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/base/temp_folder.h"

namespace qlpack {
namespace {

using testing::TempFolder;

// Runs `body` in a child process and returns its result (0..255), or -1
// when the child did not exit normally.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() & 0xFF);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Status values as a child's exit code.
int Code(Status status) { return -status; }

Status WriteAll(DiskFile* file, const std::string& bytes) {
  uint32_t count = static_cast<uint32_t>(bytes.size());
  return file->Write(bytes.data(), &count);
}

TEST(DiskFileTest, OpenNeverCreates) {
  TempFolder dir;
  for (uint32_t mode : {DiskFile::kRead, DiskFile::kWrite, DiskFile::kReadWrite}) {
    DiskFile file(PathString(dir.File("missing").c_str()));
    EXPECT_EQ(file.Open(mode, DiskFile::kDefaultBufferSize), kFileOpenFailed) << mode;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_FALSE(PathString(dir.File("missing").c_str()).Exists());
}

TEST(DiskFileTest, OpenRefusesFoldersAndBadModes) {
  TempFolder dir;
  DiskFile folder(PathString(dir.path().c_str()));
  EXPECT_EQ(folder.Open(DiskFile::kRead, 0), kFileOpenFailed);
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DiskFile pipe(PathString(fifo.c_str()));
  EXPECT_EQ(pipe.Open(DiskFile::kRead, 0), kFileOpenFailed);  // and does not hang

  DiskFile file(PathString(dir.Write("f", "abc").c_str()));
  for (uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(file.Open(mode, 0), kFileOpenFailed);
  ASSERT_EQ(file.Open(DiskFile::kRead, 0), kOk);
  EXPECT_EQ(file.Mode(), DiskFile::kRead);
  EXPECT_EQ(file.Open(DiskFile::kRead, 0), kFileOpenFailed);  // already open
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(file.Close(), kOk);
}

TEST(DiskFileTest, CreateIsExclusive) {
  TempFolder dir;
  DiskFile file(PathString(dir.File("new.txt").c_str()));
  ASSERT_EQ(file.Create(FourCharCode("QLS_"), FourCharCode("TEXT")), kOk);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(TempFolder::Read(dir.File("new.txt")), "");
  EXPECT_EQ(file.Create(0, 0), kFileIoFailed);
  static_assert(FourCharCode("TEXT") == 0x54455854u);

  // A dangling link counts as something standing at the path, and its
  // target is not created through it.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  DiskFile link(PathString(dir.File("link").c_str()));
  EXPECT_EQ(link.Create(0, 0), kFileIoFailed);
  EXPECT_FALSE(PathString(dir.File("target").c_str()).Exists());

  DiskFile nowhere(PathString(dir.File("no/such/folder").c_str()));
  EXPECT_EQ(nowhere.Create(0, 0), kFileIoFailed);
}

TEST(DiskFileTest, WritingOverwritesWithoutShortening) {
  TempFolder dir;
  std::string path = dir.Write("f", "0123456789");
  DiskFile file(PathString(path.c_str()));
  ASSERT_EQ(file.Open(DiskFile::kWrite, DiskFile::kDefaultBufferSize), kOk);
  ASSERT_EQ(WriteAll(&file, "abc"), kOk);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(TempFolder::Read(path), "abc3456789");
}

TEST(DiskFileTest, BufferedSmallThenLargeLandInOrder) {
  TempFolder dir;
  std::string path = dir.Write("f", "");
  DiskFile file(PathString(path.c_str()));
  ASSERT_EQ(file.Open(DiskFile::kWrite, 0x10000), kOk);
  uint32_t count = 3;
  ASSERT_EQ(file.Write("abc", &count), kOk);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(file.BufferFill(), 3u);
  std::string run(0x10000, '\x5A');
  count = 0x10000;
  ASSERT_EQ(file.Write(run.data(), &count), kOk);
  EXPECT_EQ(count, 0x10000u);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(TempFolder::Read(path), "abc" + run);
}

TEST(DiskFileTest, BufferedPiecesOfEverySizeKeepTheirOrder) {
  // Piece sizes straddling the buffer's size and its remaining room.
  const uint32_t kBuffer = 64;
  const uint32_t sizes[] = {1, 63, 1, 64, 65, 10, 60, 0, 128, 3, 61, 2, 200, 5};
  TempFolder dir;
  std::string path = dir.Write("f", "");
  DiskFile file(PathString(path.c_str()));
  ASSERT_EQ(file.Open(DiskFile::kReadWrite, kBuffer), kOk);
  std::string expected;
  char next = 'a';
  for (uint32_t size : sizes) {
    std::string piece;
    for (uint32_t i = 0; i < size; ++i) {
      piece.push_back(next);
      next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    }
    ASSERT_EQ(WriteAll(&file, piece), kOk) << size;
    ASSERT_LE(file.BufferFill(), kBuffer);
    expected += piece;
  }
  // Reading back through the same object writes the buffer out first.
  ASSERT_EQ(file.Seek(0, DiskFile::kFromStart), kOk);
  std::string back(expected.size() + 10, '\0');
  uint32_t count = static_cast<uint32_t>(back.size());
  ASSERT_EQ(file.Read(&count, back.data()), kOk);
  back.resize(count);
  EXPECT_EQ(back, expected);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(TempFolder::Read(path), expected);
}

TEST(DiskFileTest, SizeLeavesOutBufferedBytes) {
  TempFolder dir;
  std::string path = dir.Write("f", "12345");
  DiskFile file(PathString(path.c_str()));
  EXPECT_EQ(file.Size(), 5u);  // closed: opened for the question
  EXPECT_FALSE(file.IsOpen());
  ASSERT_EQ(file.Open(DiskFile::kReadWrite, 0x10000), kOk);
  ASSERT_EQ(file.Seek(0, DiskFile::kFromEnd), kOk);
  ASSERT_EQ(WriteAll(&file, "678"), kOk);
  EXPECT_EQ(file.Size(), 5u);
  ASSERT_EQ(file.Sync(), kOk);
  EXPECT_EQ(file.Size(), 8u);
  ASSERT_EQ(file.Close(), kOk);

  DiskFile missing(PathString(dir.File("none").c_str()));
  EXPECT_EQ(missing.Size(), 0u);
}

TEST(DiskFileTest, ReadSeekAndEndOfFile) {
  TempFolder dir;
  std::string path = dir.Write("f", "0123456789");
  DiskFile file(PathString(path.c_str()));
  ASSERT_EQ(file.Open(DiskFile::kRead, 0x10000), kOk);
  EXPECT_EQ(file.BufferSize(), 0u);  // mode 1 is never buffered

  struct Case { int32_t offset; uint32_t origin; Status status; uint32_t want; const char* read; };
  const Case cases[] = {
      {2, DiskFile::kFromStart, kOk, 3, "234"},
      {1, DiskFile::kFromCurrent, kOk, 2, "67"},
      {-3, DiskFile::kFromEnd, kOk, 10, "789"},
      {0, DiskFile::kFromEnd, kOk, 4, ""},
      {4, 7, kOk, 2, "45"},  // an unknown origin counts from the start
      {-1, DiskFile::kFromStart, kFileIoFailed, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.Seek(c.offset, c.origin), c.status) << c.offset << "/" << c.origin;
    if (c.status != kOk) continue;
    char buffer[16] = {};
    uint32_t count = c.want;
    ASSERT_EQ(file.Read(&count, buffer), kOk);
    EXPECT_EQ(std::string(buffer, count), c.read) << c.offset << "/" << c.origin;
  }
  // Writing through a read-only handle fails and says nothing was taken.
  uint32_t count = 3;
  EXPECT_EQ(file.Write("abc", &count), kFileIoFailed);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(TempFolder::Read(path), "0123456789");
}

TEST(DiskFileTest, ClosedObjectRefusesIo) {
  DiskFile file;
  char buffer[4];
  uint32_t count = 4;
  EXPECT_EQ(file.Read(&count, buffer), kFileIoFailed);
  EXPECT_EQ(count, 0u);
  count = 4;
  EXPECT_EQ(file.Write("abcd", &count), kFileIoFailed);
  EXPECT_EQ(file.Seek(0, 0), kFileIoFailed);
  EXPECT_EQ(file.Sync(), kFileIoFailed);
  EXPECT_EQ(file.Close(), kOk);
}

TEST(DiskFileTest, Delete) {
  TempFolder dir;
  std::string path = dir.Write("ro.txt", "x");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  DiskFile file(PathString(path.c_str()));
  EXPECT_EQ(file.Delete(), kOk);
  EXPECT_FALSE(file.Path().Exists());
  EXPECT_EQ(file.Delete(), kFileIoFailed);

  // A link is removed; its target keeps its contents and permissions.
  std::string target = dir.Write("target", "keep");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(symlink(target.c_str(), dir.File("link").c_str()), 0);
  DiskFile link(PathString(dir.File("link").c_str()));
  EXPECT_EQ(link.Delete(), kOk);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(TempFolder::Read(target), "keep");

  DiskFile folder(PathString(dir.path().c_str()));
  EXPECT_EQ(folder.Delete(), kFileIoFailed);
}

TEST(DiskFileTest, LocksBetweenProcesses) {
  TempFolder dir;
  PathString path(dir.Write("list.txt", "data").c_str());
  auto try_open = [&](uint32_t mode) {
    return InChild([&] {
      DiskFile other(path);
      return Code(other.Open(mode, 0));
    });
  };

  {
    DiskFile holder(path);
    ASSERT_EQ(holder.Open(DiskFile::kReadWrite, 0x10000), kOk);
    EXPECT_EQ(try_open(DiskFile::kReadWrite), Code(kFileOpenFailed));
    EXPECT_EQ(try_open(DiskFile::kWrite), Code(kFileOpenFailed));
    EXPECT_EQ(try_open(DiskFile::kRead), 0);  // readers are let in
    // A second handle in the same process is refused the same way.
    DiskFile same(path);
    EXPECT_EQ(same.Open(DiskFile::kReadWrite, 0), kFileOpenFailed);
    ASSERT_EQ(holder.Close(), kOk);
  }
  EXPECT_EQ(try_open(DiskFile::kReadWrite), 0);

  {
    DiskFile writer(path);
    ASSERT_EQ(writer.Open(DiskFile::kWrite, 0), kOk);
    EXPECT_EQ(try_open(DiskFile::kWrite), 0);  // writers share
    EXPECT_EQ(try_open(DiskFile::kReadWrite), Code(kFileOpenFailed));
  }  // the destructor closes and releases the lock
  EXPECT_EQ(try_open(DiskFile::kReadWrite), 0);

  // The other way round: a child holds the file while the parent asks.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    DiskFile holder(path);
    char c = holder.Open(DiskFile::kReadWrite, 0) == kOk ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  DiskFile mine(path);
  EXPECT_EQ(mine.Open(DiskFile::kReadWrite, 0), kFileOpenFailed);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mine.Open(DiskFile::kReadWrite, 0), kOk);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(DiskFileTest, FailedWriteOutIsReported) {
  // A file-size limit makes the system refuse writes as a full disk would.
  TempFolder dir;
  PathString path(dir.Write("full", "").c_str());
  int result = InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    DiskFile file(path);
    if (file.Open(DiskFile::kWrite, 64) != kOk) return 11;
    std::string piece(40, 'p');
    for (int i = 0; i < 2; ++i) {  // 80 bytes: 64 written out, 16 held back
      uint32_t count = 40;
      if (file.Write(piece.data(), &count) != kOk) return 12;
    }
    uint32_t count = 40;  // 16 + 40 bytes wait in the buffer
    if (file.Write(piece.data(), &count) != kOk) return 13;
    if (file.BufferFill() != 56) return 14;
    count = 40;  // the write-out of 64 hits the limit at 100 bytes
    if (file.Write(piece.data(), &count) != kFileIoFailed) return 15;
    if (count != 8) return 16;  // 8 bytes topped the buffer up
    if (file.BufferFill() != 28) return 17;  // 36 of the 64 reached the file
    if (file.Sync() != kFileIoFailed) return 18;
    if (file.Close() != kFileIoFailed) return 19;
    if (file.IsOpen()) return 20;
    count = 200;  // a direct write that runs into the limit
    if (file.Open(DiskFile::kWrite, 0) != kOk) return 21;
    std::string big(200, 'b');
    if (file.Write(big.data(), &count) != kFileIoFailed) return 22;
    if (count != 100) return 23;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(TempFolder::Read(path.CStr()).size(), 100u);
}

TEST(DiskFileTest, FindExtension) {
  struct Case { const char* path; const char* extension; };
  const Case cases[] = {
      {"/dir.x/file", ""},
      {"file.tar.gz", ".gz"},
      {"name.", "."},
      {".profile", ".profile"},
      {"/a/b.qlz", ".qlz"},
      {"c:a", ""},
      {"x.y:z", ""},
      {"dir\\f", ""},
      {"d.e\\f.g", ".g"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const char* got = FindExtension(c.path);
    EXPECT_STREQ(got, c.extension) << c.path;
    if (*c.extension == '\0') {
      EXPECT_EQ(got, c.path + std::strlen(c.path)) << c.path;
    }
  }
}

}  // namespace
}  // namespace qlpack
