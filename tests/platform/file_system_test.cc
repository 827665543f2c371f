// The POSIX file calls: create, read, write and seek, what open refuses, the
// advisory locks between handles, path kinds, rename and delete, folders and
// the current folder. Each test works in its own temporary folder;
// single-threaded.
#include "platform/file_system.h"

#include <errno.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qlpack::platform {
namespace {

// Runs the platform file calls against real files, giving each test a fresh folder under /tmp that
// SetUp makes and TearDown deletes with its contents. Tests build paths with File and ready-made
// files with MakeFile, then check results, output values and, for locked creation, errno. The
// current folder is the one thing shared beyond a test's own folder, because it belongs to the
// whole process; the test that changes it puts it back at its end.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qlpack_fs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // FTW_DEPTH visits a folder after its contents, so it is empty when remove reaches it.
    // FTW_PHYS does not follow links, so a link is removed and its target is not walked through
    // it.
    nftw(dir_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
  }
  std::string File(const char* name) const { return dir_ + "/" + name; }
  // Checks with EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
  // value. The name must not exist yet, since CreateNewFile refuses one that does.
  std::string MakeFile(const char* name, const std::string& bytes) {
    FileHandle h;
    EXPECT_TRUE(CreateNewFile(File(name).c_str(), &h));
    size_t done = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), bytes.size(), &done));
    EXPECT_EQ(done, bytes.size());
    EXPECT_TRUE(CloseFile(h));
    return File(name);
  }
  std::string dir_;
};

TEST_F(FileSystemTest, CreateWriteReadSeek) {
  std::string path = MakeFile("f", "hello world");
  FileHandle h;
  EXPECT_FALSE(CreateNewFile(path.c_str(), &h));  // exists already
  // h had no value before the call, so a failed create has to set it.
  EXPECT_EQ(h, kInvalidFileHandle);

  ASSERT_TRUE(OpenExistingFile(path.c_str(), FileAccess::kRead, FileLock::kNone, &h));
  uint64_t size = 0;
  ASSERT_TRUE(FileSize(h, &size));
  EXPECT_EQ(size, 11u);
  char buffer[32] = {};
  size_t done = 0;
  // The third argument picks the base: 0 the start, 1 the current position, 2 the end. The new
  // position may be left unasked with a null pointer.
  ASSERT_TRUE(SeekFile(h, 6, 0, nullptr));
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &done));
  EXPECT_EQ(std::string(buffer, done), "world");
  uint64_t at = 0;
  // From the end of 11 bytes, 5 back is 6; the next seek adds 2 to that and gives 8.
  ASSERT_TRUE(SeekFile(h, -5, 2, &at));
  EXPECT_EQ(at, 6u);
  ASSERT_TRUE(SeekFile(h, 2, 1, &at));
  EXPECT_EQ(at, 8u);
  // Would land before the start of the file, at 8 - 100.
  EXPECT_FALSE(SeekFile(h, -100, 1, &at));
  // A read of zero bytes succeeds and reports 0.
  ASSERT_TRUE(ReadFile(h, buffer, 0, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &done));  // read-only handle
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(SyncFile(h));
  EXPECT_TRUE(CloseFile(h));
  EXPECT_FALSE(CloseFile(kInvalidFileHandle));
}

TEST_F(FileSystemTest, OpenRefusesWhatIsNotARegularFile) {
  FileHandle h;
  EXPECT_FALSE(OpenExistingFile(File("missing").c_str(), FileAccess::kRead, FileLock::kNone, &h));
  EXPECT_FALSE(OpenExistingFile(dir_.c_str(), FileAccess::kRead, FileLock::kNone, &h));
  // A plain blocking open of a pipe for reading waits until a writer comes. None does here, so the
  // call must refuse without waiting or the test would hang.
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(OpenExistingFile(File("fifo").c_str(), FileAccess::kRead, FileLock::kNone, &h));
  EXPECT_EQ(h, kInvalidFileHandle);
}

// Both handles belong to this one process, so the conflicts appear only if a lock belongs to the
// open file; classic per-process record locks would let the second handle through. The kNone rows
// show that the locks are advisory: an open that asks for none is not held up.
TEST_F(FileSystemTest, LocksConflictBetweenHandles) {
  std::string path = MakeFile("locked", "x");
  struct Case { FileLock first; FileLock second; bool second_ok; };
  const Case cases[] = {
      {FileLock::kExclusive, FileLock::kExclusive, false},
      {FileLock::kExclusive, FileLock::kShared, false},
      {FileLock::kExclusive, FileLock::kNone, true},
      {FileLock::kShared, FileLock::kShared, true},
      {FileLock::kShared, FileLock::kExclusive, false},
      {FileLock::kNone, FileLock::kExclusive, true},
  };
  for (const Case& c : cases) {
    FileHandle a, b;
    ASSERT_TRUE(OpenExistingFile(path.c_str(), FileAccess::kReadWrite, c.first, &a));
    bool ok = OpenExistingFile(path.c_str(), FileAccess::kReadWrite, c.second, &b);
    EXPECT_EQ(ok, c.second_ok) << static_cast<int>(c.first) << "/" << static_cast<int>(c.second);
    // A refused open leaves nothing to close.
    if (ok) {
      EXPECT_TRUE(CloseFile(b));
    }
    EXPECT_TRUE(CloseFile(a));
  }
  // Closing the holder releases the lock.
  FileHandle again;
  ASSERT_TRUE(OpenExistingFile(path.c_str(), FileAccess::kReadWrite, FileLock::kExclusive, &again));
  EXPECT_TRUE(CloseFile(again));
}

// A created-and-locked file is held from its first moment: no other handle
// gets a lock on it, and nothing standing at the path (a link included, even
// a dangling one) is opened or created instead.
TEST_F(FileSystemTest, CreateLockedFileHoldsTheFileItMade) {
  const std::string path = File("new");
  FileHandle held;
  ASSERT_TRUE(CreateLockedFile(path.c_str(), &held));
  FileHandle other;
  EXPECT_FALSE(OpenExistingFile(path.c_str(), FileAccess::kReadWrite, FileLock::kShared, &other));
  // Read straight after the call, before another call can change errno. This value tells a lock
  // conflict from other refusals.
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_FALSE(CreateLockedFile(path.c_str(), &other));
  // The name's existence decides here, not the lock: creation fails before locking could matter.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(other, kInvalidFileHandle);
  // Set through the handle and read back by path, which also shows that the path still names the
  // held file.
  ASSERT_TRUE(SetFilePermissions(held, 0640));
  PathInfo info;
  ASSERT_TRUE(QueryPath(path.c_str(), false, &info));
  EXPECT_EQ(info.permissions, 0640u);
  EXPECT_TRUE(CloseFile(held));

  // The link leads to a regular file that could be opened, so success here would mean the link had
  // been followed.
  ASSERT_EQ(symlink(MakeFile("bait", "bait").c_str(), File("link").c_str()), 0);
  EXPECT_FALSE(CreateLockedFile(File("link").c_str(), &other));
  EXPECT_EQ(errno, EEXIST);
  ASSERT_EQ(symlink(File("nowhere").c_str(), File("dangling").c_str()), 0);
  EXPECT_FALSE(CreateLockedFile(File("dangling").c_str(), &other));
  // Passes if the query fails or reports kMissing, because QueryPath counts a missing path as an
  // answer, not an error.
  EXPECT_FALSE(QueryPath(File("nowhere").c_str(), false, &info) &&
               info.kind != PathKind::kMissing)
      << "the link's target was created";
}

// Checks that a missing path, even one below a regular file, still returns true with kind
// kMissing, and that follow decides whether a link is reported as itself or as its target. Callers
// must therefore look at kind and not only at the result.
TEST_F(FileSystemTest, QueryPathKinds) {
  std::string file = MakeFile("file", "abc");
  ASSERT_TRUE(CreateFolder(File("sub").c_str()));
  EXPECT_FALSE(CreateFolder(File("sub").c_str()));
  ASSERT_EQ(symlink(file.c_str(), File("link").c_str()), 0);
  // Takes away all write permission, for the read_only check further down; 0644 gives it back to
  // the owner.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);

  struct Case { std::string path; bool follow; PathKind kind; };
  const Case cases[] = {
      {file, true, PathKind::kFile},
      {File("sub"), true, PathKind::kDirectory},
      {File("link"), false, PathKind::kSymbolicLink},
      {File("link"), true, PathKind::kFile},
      {File("missing"), true, PathKind::kMissing},
      {file + "/under", true, PathKind::kMissing},
  };
  for (const Case& c : cases) {
    PathInfo info;
    EXPECT_TRUE(QueryPath(c.path.c_str(), c.follow, &info)) << c.path;
    EXPECT_EQ(info.kind, c.kind) << c.path;
  }
  PathInfo info;
  ASSERT_TRUE(QueryPath(file.c_str(), true, &info));
  EXPECT_EQ(info.size, 3u);
  EXPECT_TRUE(info.read_only);
  ASSERT_TRUE(SetPermissions(file.c_str(), 0644));
  ASSERT_TRUE(QueryPath(file.c_str(), true, &info));
  EXPECT_FALSE(info.read_only);
}

TEST_F(FileSystemTest, RenameDeleteAndFolders) {
  std::string a = MakeFile("a", "new");
  std::string b = MakeFile("b", "old");
  ASSERT_TRUE(RenameFile(a.c_str(), b.c_str()));  // replaces b
  PathInfo info;
  ASSERT_TRUE(QueryPath(a.c_str(), true, &info));
  EXPECT_EQ(info.kind, PathKind::kMissing);
  ASSERT_TRUE(QueryPath(b.c_str(), true, &info));
  EXPECT_EQ(info.size, 3u);
  EXPECT_TRUE(DeleteFile(b.c_str()));
  EXPECT_FALSE(DeleteFile(b.c_str()));
  ASSERT_TRUE(CreateFolder(File("d").c_str()));
  EXPECT_FALSE(DeleteFile(File("d").c_str()));  // never a folder
  // Succeeds only if the refused DeleteFile above left the folder in place.
  EXPECT_TRUE(RemoveFolder(File("d").c_str()));
  EXPECT_NE(CurrentProcessId(), 0u);
}

TEST_F(FileSystemTest, FolderReaderAndCurrentFolder) {
  MakeFile("one", "");
  MakeFile(".two", "");
  ASSERT_TRUE(CreateFolder(File("three").c_str()));
  FolderReader reader;
  EXPECT_EQ(reader.Next(), nullptr);  // not open
  ASSERT_TRUE(reader.Open(dir_.c_str()));
  // A set, since folders list their entries in no fixed order. The exact comparison also requires
  // that "." and ".." are left out while the hidden .two is kept.
  std::set<std::string> names;
  while (const char* name = reader.Next()) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"one", ".two", "three"}));
  reader.Close();
  EXPECT_FALSE(reader.Open(File("missing").c_str()));

  char saved[4096];
  ASSERT_TRUE(GetCurrentFolder(saved, sizeof saved));
  ASSERT_TRUE(SetCurrentFolder(File("three").c_str()));
  char here[4096];
  ASSERT_TRUE(GetCurrentFolder(here, sizeof here));
  // The system reports the current folder with links resolved, and /tmp itself may be a link, so
  // the expected path is resolved too. realpath allocates the result here, which is why it is
  // freed.
  char* real = realpath(File("three").c_str(), nullptr);
  EXPECT_STREQ(here, real);
  free(real);
  // Too small for the path: the call must fail and leave an empty string, not a cut-off path.
  char tiny[4];
  EXPECT_FALSE(GetCurrentFolder(tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
  EXPECT_FALSE(SetCurrentFolder(File("missing").c_str()));

  // Entering without links: a link to a folder, a file and a missing name
  // leave the current folder where it was.
  ASSERT_EQ(symlink(File("three").c_str(), File("link").c_str()), 0);
  // The names below are relative, so they are looked up from here.
  ASSERT_TRUE(SetCurrentFolder(dir_.c_str()));
  for (const char* name : {"link", "one", "missing"}) {
    EXPECT_FALSE(EnterFolderNoLinks(name)) << name;
    PathInfo at, top;
    // Compares inodes, so the check does not depend on how the path is spelled.
    ASSERT_TRUE(QueryPath(".", false, &at));
    ASSERT_TRUE(QueryPath(dir_.c_str(), false, &top));
    EXPECT_EQ(at.inode, top.inode) << name;
  }
  ASSERT_TRUE(EnterFolderNoLinks("three"));
  ASSERT_TRUE(GetCurrentFolder(here, sizeof here));
  real = realpath(File("three").c_str(), nullptr);
  EXPECT_STREQ(here, real);
  free(real);
  // TearDown is about to delete the folder the process stands in, and later tests share the
  // current folder.
  ASSERT_TRUE(SetCurrentFolder(saved));
}

}  // namespace
}  // namespace qlpack::platform
