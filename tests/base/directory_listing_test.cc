// DirectoryListing: result order, the current folder left at the listed one,
// recursion, the extension filter, links, loops, special files and paths
// too long to hold. Tests change the current folder and restore it;
// single-threaded.
#include "base/directory_listing.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/base/temp_folder.h"

namespace qlpack {
namespace {

using testing::CurrentFolderGuard;
using testing::TempFolder;

std::vector<std::string> Chain(const DirectoryListing& listing) {
  std::vector<std::string> paths;
  for (const PathNode* node = listing.First(); node != nullptr; node = node->Next()) {
    paths.push_back(node->Path().CStr());
  }
  return paths;
}

std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The temporary folder with symbolic links resolved, as getcwd reports it.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string out = real ? real : path;
  free(real);
  return out;
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  void MakeFolder(const std::string& name) {
    ASSERT_EQ(mkdir(dir_.File(name).c_str(), 0755), 0) << name;
  }
  CurrentFolderGuard guard_;
  TempFolder dir_;
};

TEST_F(DirectoryListingTest, NewestFirstAndCurrentFolderLeftAtTheListedFolder) {
  dir_.Write("a.txt", "");
  dir_.Write("b.txt", "");
  dir_.Write(".hidden", "");
  MakeFolder("S");
  dir_.Write("S/c.txt", "");
  const std::string root = RealPath(dir_.path());

  DirectoryListing flat;
  ASSERT_EQ(flat.ListFiles(PathString(dir_.path().c_str()), nullptr, false), kOk);
  EXPECT_EQ(Chain(flat), (std::vector<std::string>{root + "/b.txt", root + "/a.txt",
                                                    root + "/.hidden"}));
  EXPECT_EQ(CurrentFolder(), root);

  ASSERT_EQ(chdir("/"), 0);
  DirectoryListing deep;
  ASSERT_EQ(deep.ListFiles(PathString(dir_.path().c_str()), "*.*", true), kOk);
  EXPECT_EQ(Chain(deep), (std::vector<std::string>{root + "/b.txt", root + "/a.txt",
                                                    root + "/S/c.txt", root + "/.hidden"}));
  EXPECT_EQ(CurrentFolder(), root);

  // A second listing adds in front of the first results.
  ASSERT_EQ(deep.ListFiles(PathString((dir_.path() + "/S").c_str()), "", false), kOk);
  EXPECT_EQ(Chain(deep).size(), 5u);
  EXPECT_EQ(Chain(deep).front(), root + "/S/c.txt");
  EXPECT_EQ(CurrentFolder(), root + "/S");
  deep.Clear();
  EXPECT_EQ(deep.First(), nullptr);
}

TEST_F(DirectoryListingTest, DeepRecursionAndProtectedFolders) {
  MakeFolder("one");
  MakeFolder("one/two");
  MakeFolder("one/two/three");
  MakeFolder("empty");
  MakeFolder("locked");
  dir_.Write("one/two/three/deep.bin", "");
  dir_.Write("one/top.bin", "");
  dir_.Write("locked/inside.bin", "");
  ASSERT_EQ(chmod(dir_.File("locked").c_str(), 0555), 0);  // read-only is still walked
  const std::string root = RealPath(dir_.path());

  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.path().c_str()), nullptr, true), kOk);
  // Found in the order locked/inside, one/top, one/two/three/deep.
  EXPECT_EQ(Chain(listing), (std::vector<std::string>{root + "/one/two/three/deep.bin",
                                                       root + "/one/top.bin",
                                                       root + "/locked/inside.bin"}));
  EXPECT_EQ(CurrentFolder(), root);
  ASSERT_EQ(chmod(dir_.File("locked").c_str(), 0755), 0);
}

TEST_F(DirectoryListingTest, ExtensionFilter) {
  for (const char* name : {"a.qlx", "B.QLX", "c.qlx.bak", "d.xml", "qlx", "e.Qlx"}) {
    dir_.Write(name, "");
  }
  const std::string root = RealPath(dir_.path());
  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.path().c_str()), ".qlx", false), kOk);
  EXPECT_EQ(Chain(listing), (std::vector<std::string>{root + "/e.Qlx", root + "/a.qlx",
                                                       root + "/B.QLX"}));
}

TEST_F(DirectoryListingTest, SymbolicLinks) {
  MakeFolder("real");
  dir_.Write("real/r.txt", "");
  ASSERT_EQ(symlink(dir_.File("real").c_str(), dir_.File("real/loop").c_str()), 0);
  ASSERT_EQ(symlink(dir_.File("real/r.txt").c_str(), dir_.File("filelink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.File("dangling").c_str()), 0);
  const std::string root = RealPath(dir_.path());

  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.path().c_str()), nullptr, true), kOk);
  // The folder link would loop for ever; it is not walked. The dangling link
  // names no file.
  EXPECT_EQ(Chain(listing), (std::vector<std::string>{root + "/real/r.txt", root + "/filelink"}));
}

// A folder mounted below itself is a loop no link check sees: walking it
// listed every file above it a second time, under a longer path. It is
// walked once. The mount is made in a child's own mount namespace, which
// goes with it.
TEST_F(DirectoryListingTest, AFolderMountedBelowItselfIsWalkedOnce) {
  MakeFolder("top");
  MakeFolder("top/sub");
  MakeFolder("top/sub/loop");
  dir_.Write("top/a.txt", "");
  dir_.Write("top/sub/b.txt", "");
  const std::string top = RealPath(dir_.File("top"));
  constexpr int kSkip = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int flags = geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (unshare(flags) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(top.c_str(), (top + "/sub/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      _exit(kSkip);
    }
    DirectoryListing listing;
    if (listing.ListFiles(PathString(top.c_str()), nullptr, true) != kOk) _exit(1);
    const std::vector<std::string> expected = {top + "/sub/b.txt", top + "/a.txt"};
    _exit(Chain(listing) == expected && CurrentFolder() == top ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the walk died (signal " << WTERMSIG(status) << ")";
  if (WEXITSTATUS(status) == kSkip) {
    GTEST_SKIP() << "no mount namespace to be had here: the mount loop is not tested";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the listing failed, 2: wrong files or folder";
}

// Folders that cannot be entered or read are counted, with the first of
// them, so that no caller takes the listing for everything the folder holds.
// The walk runs in a child, as an ordinary user where the test runs as root
// (who may read any folder).
TEST_F(DirectoryListingTest, FoldersThatCannotBeReadAreCounted) {
  MakeFolder("top");
  MakeFolder("top/blind");   // entered, but its names cannot be read
  MakeFolder("top/closed");  // cannot be entered
  dir_.Write("top/a.txt", "");
  dir_.Write("top/blind/b.txt", "");
  dir_.Write("top/closed/c.txt", "");
  const std::string top = RealPath(dir_.File("top"));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(chmod((top + "/blind").c_str(), 0111), 0);
  ASSERT_EQ(chmod((top + "/closed").c_str(), 0), 0);
  constexpr int kSkip = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kSkip);
    if (access(top.c_str(), R_OK | X_OK) != 0) _exit(kSkip);
    DirectoryListing listing;
    if (listing.ListFiles(PathString(top.c_str()), nullptr, true) != kOk) _exit(1);
    if (Chain(listing) != std::vector<std::string>{top + "/a.txt"}) _exit(2);
    if (listing.UnreadCount() != 2 || listing.FirstUnread() != top + "/blind") _exit(3);
    listing.Clear();
    if (listing.UnreadCount() != 0 || listing.FirstUnread()[0] != '\0') _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(chmod((top + "/blind").c_str(), 0755), 0);
  ASSERT_EQ(chmod((top + "/closed").c_str(), 0755), 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the walk died (signal " << WTERMSIG(status) << ")";
  if (WEXITSTATUS(status) == kSkip) {
    GTEST_SKIP() << "no ordinary user to be had here: unreadable folders are not tested";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the listing failed, 2: wrong files, 3: wrong count or first, 4: not cleared";
}

TEST_F(DirectoryListingTest, OnlyRegularFilesAreListed) {
  dir_.Write("plain.dat", "x");
  MakeFolder("sub");
  dir_.Write("sub/inner.dat", "y");
  ASSERT_EQ(mkfifo(dir_.File("fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir_.File("sub/fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir_.File("fifo.dat").c_str(), dir_.File("to_fifo.dat").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir_.File("to_device.dat").c_str()), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.File("socket.dat");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string root = RealPath(dir_.path());

  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.path().c_str()), nullptr, true), kOk);
  close(sock);
  EXPECT_EQ(Chain(listing), (std::vector<std::string>{root + "/sub/inner.dat",
                                                       root + "/plain.dat"}));
}

TEST_F(DirectoryListingTest, MissingFolderAddsNothing) {
  const std::string before = CurrentFolder();
  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.File("missing").c_str()), nullptr, true), kOk);
  EXPECT_EQ(listing.First(), nullptr);
  EXPECT_EQ(CurrentFolder(), before);
}

TEST_F(DirectoryListingTest, PathsThatWouldNotFitAreSkipped) {
  // Nest folders until the folder path is near the limit, then put files
  // whose full path is exactly 259 and 260 characters long.
  std::string folder = RealPath(dir_.path());
  std::string relative;
  while (folder.size() + 51 < 240) {
    std::string piece = std::string(50, 'd');
    relative += (relative.empty() ? "" : "/") + piece;
    folder += "/" + piece;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  size_t room = PathString::kMaxLength - folder.size() - 1;  // name length for 259
  std::string fits(room, 'f');
  std::string too_long(room + 1, 'g');
  dir_.Write(relative + "/" + fits, "");
  dir_.Write(relative + "/" + too_long, "");

  // A folder whose own path is too long: none of its files can be named.
  const std::string deeper = relative + "/" + std::string(40, 'e');
  ASSERT_EQ(mkdir(dir_.File(deeper).c_str(), 0755), 0);
  dir_.Write(deeper + "/a", "");
  dir_.Write(deeper + "/b", "");

  DirectoryListing listing;
  ASSERT_EQ(listing.ListFiles(PathString(dir_.path().c_str()), nullptr, true), kOk);
  std::vector<std::string> chain = Chain(listing);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], folder + "/" + fits);
  EXPECT_EQ(chain[0].size(), PathString::kMaxLength);
  // Skipped, but counted, and the first one named in full (the deeper
  // folder's files come first: "e..." sorts before "g...").
  EXPECT_EQ(listing.TooLongCount(), 3u);
  EXPECT_EQ(std::string(listing.FirstTooLong()), folder + "/" + std::string(40, 'e') + "/a");
  listing.Clear();
  EXPECT_EQ(listing.TooLongCount(), 0u);
  EXPECT_STREQ(listing.FirstTooLong(), "");
}

}  // namespace
}  // namespace qlpack
