// The version list kept beside component archives: its sections and keys,
// updates in place, the lock between processes, and that neither waiting
// builders nor a failed write lose any section.
#include "archive/version_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "archive/build.h"
#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/ini_document.h"
#include "tests/archive/pe_image.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::ReadText;
using testing::ScratchFolder;
using testing::WriteBytes;
using testing::WriteText;

using Clock = std::chrono::steady_clock;

std::string Section(const std::string& name, const std::string& file, int32_t version,
                    const std::string& archive, const std::string& classId) {
  return "[" + name + "]\r\nFragmentFileName=" + file +
         "\r\nFragmentVersion_Win=" + std::to_string(version) +
         "\r\nDownloadFileName_Win=" + archive + "\r\nFragmentClassID=" + classId + "\r\n";
}

class VersionListTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::current_path(std::filesystem::temp_directory_path()); }
  void TearDown() override { SetUp(); }

  // A library that does not load here and so is recorded by its file name.
  std::string PeLibrary(const std::string& name, const std::string& version) {
    testing::PeImageOptions o;
    o.productVersion = version;
    std::string path = scratch_ / name;
    WriteBytes(path, testing::BuildPeImage(o));
    return path;
  }
  Status BuildInto(const std::string& archiveName, const std::vector<std::string>& files) {
    PathList list;
    for (const auto& f : files) EXPECT_TRUE(list.Add(PathString(f.c_str())));
    return BuildArchive(list, PathString((scratch_ / archiveName).c_str()),
                        PathString(listPath_.c_str()), true, nullptr);
  }
  ScratchFolder scratch_;
  std::string listPath_ = scratch_ / "UpdateVersionList_v2.txt";
};

TEST_F(VersionListTest, AbsentListBecomesAnEmptyLine) {
  WriteText(scratch_ / "clip.avi", "frames");
  ASSERT_EQ(BuildInto("clip.qlj", {scratch_ / "clip.avi"}), kOk) << LastBuildError();
  EXPECT_EQ(ReadText(listPath_), "\r\n");
}

TEST_F(VersionListTest, LibrarySectionIsAddedThenUpdatedInPlace) {
  std::string viewer = PeLibrary("Viewer.dll", "1.2.3.4");
  ASSERT_EQ(BuildInto("Viewer_Win.qlj", {viewer}), kOk) << LastBuildError();
  EXPECT_EQ(ReadText(listPath_), Section("Viewer.dll", "Viewer.dll", 16909060, "Viewer_Win.qlj", "") +
                                     "\r\n");

  // Other sections and keys stay where they are; only the version changes.
  std::string before = "[Other]\r\nKey=Value\r\n" +
                       Section("Viewer.dll", "Viewer.dll", 16909060, "Viewer_Win.qlj", "{X}") +
                       "Extra=kept\r\n[Last]\r\nA=b\r\n\r\n";
  WriteText(listPath_, before);
  PeLibrary("Viewer.dll", "1.2.3.5");
  ASSERT_EQ(BuildInto("Viewer_Win.qlj", {viewer}), kOk) << LastBuildError();
  std::string after = before;
  after.replace(after.find("16909060"), 8, "16909061");
  after.replace(after.find("{X}"), 3, "");
  EXPECT_EQ(ReadText(listPath_), after);
}

TEST_F(VersionListTest, ComponentsOnlyAndTheirFragments) {
  // A loadable stand-in reporting two fragments, an upper-case extension
  // counting as a library, and a ".dll.bak" that does not.
  std::filesystem::copy_file(std::string(QLPACK_STAND_IN_DIR) + "/Fragments2.dll",
                             scratch_ / "Two.dll");
  std::string upper = PeLibrary("Upper.DLL", "2.0.0.1");
  std::string backup = PeLibrary("Old.dll.bak", "1.0.0.0");
  std::string npq = PeLibrary("NPQuillon3.dll", "1.2.3.4");
  ASSERT_EQ(BuildInto("Set_Win.qlj", {scratch_ / "Two.dll", upper, backup, npq}), kOk)
      << LastBuildError();
  EXPECT_EQ(ReadText(listPath_),
            Section("Viewer Fragment", "Two.dll", 0, "Set_Win.qlj",
                    "{12345678-9ABC-DEF0-0123-456789ABCDEF}") +
                Section("Viewer Extra", "Two.dll", 0, "Set_Win.qlj",
                        "{0000000A-000B-000C-0D0E-0F1011121314}") +
                Section("Upper.DLL", "Upper.DLL", 0x02000001, "Set_Win.qlj", "") +
                Section("NPQuillon3.dll", "NPQuillon3_01020304.dll", 0x01020304, "Set_Win.qlj", "") +
                "\r\n");
}

TEST_F(VersionListTest, NamesThatWouldChangeTheListsStructureAreSkipped) {
  std::filesystem::copy_file(std::string(QLPACK_STAND_IN_DIR) + "/Hostile.dll",
                             scratch_ / "Hostile.dll");
  const std::string bracketed = PeLibrary("Old]Name.dll", "1.0.0.0");
  const std::string fine = PeLibrary("Fine.dll", "1.0.0.0");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(BuildInto("Set_Win.qlj", {scratch_ / "Hostile.dll", bracketed, fine}), kOk)
      << LastBuildError();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string classId = "{12345678-9ABC-DEF0-0123-456789ABCDEF}";
  // The library's other fragments are kept, and so are other libraries.
  EXPECT_EQ(ReadText(listPath_), Section("Before", "Hostile.dll", 0, "Set_Win.qlj", classId) +
                                     Section("After", "Hostile.dll", 0, "Set_Win.qlj", classId) +
                                     Section("Fine.dll", "Fine.dll", 0x01000000, "Set_Win.qlj", "") +
                                     "\r\n");
  // Each skipped name is told, its control characters shown escaped.
  for (const std::string shown :
       {"'Evil]\\x0D\\x0AFragmentFileName=pwn.dll'", "'[Opened'", "'Key=Value'",
        "'Line\\x0ABreak'", "'Tab\\x09here'", "'Bell\\x07'", "'Delete\\x7F'", "'Old]Name.dll'"}) {
    EXPECT_NE(err.find("the fragment " + shown), std::string::npos) << shown << "\n" << err;
  }
  EXPECT_EQ(err.find('\r'), std::string::npos);
  EXPECT_EQ(err.find("Before"), std::string::npos);
}

// Holds the list open in the locking mode in a child process for `ms`.
pid_t HoldList(const std::string& path, int ms) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    DiskFile file{PathString(path.c_str())};
    bool ok = file.Open(DiskFile::kReadWrite, 0) == kOk;
    char c = ok ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = '0';
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  return c == '1' ? child : -1;
}

TEST_F(VersionListTest, AHeldListMakesTheBuildWait) {
  WriteText(listPath_, "[Kept]\r\nA=1\r\n\r\n");
  WriteText(scratch_ / "a.txt", "a");
  pid_t holder = HoldList(listPath_, 1500);
  ASSERT_GT(holder, 0);
  Clock::time_point start = Clock::now();
  ASSERT_EQ(BuildInto("a.qlj", {scratch_ / "a.txt"}), kOk) << LastBuildError();
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(waited, 1.0);
  EXPECT_EQ(ReadText(listPath_), "[Kept]\r\nA=1\r\n\r\n");
  ::waitpid(holder, nullptr, 0);

  // Held for longer than the wait: the open status, and nothing changes.
  holder = HoldList(listPath_, 4000);
  ASSERT_GT(holder, 0);
  VersionList list;
  start = Clock::now();
  EXPECT_EQ(list.Take(PathString(listPath_.c_str()), 1200), kFileOpenFailed);
  waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(waited, 1.1);
  EXPECT_LT(waited, 3.0);
  EXPECT_FALSE(list.IsTaken());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

// The build's own wait: ten seconds, then the open status before anything
// is written.
TEST_F(VersionListTest, BuildGivesUpAfterTenSeconds) {
  WriteText(listPath_, "[Kept]\r\nA=1\r\n\r\n");
  WriteText(scratch_ / "a.txt", "a");
  pid_t holder = HoldList(listPath_, 15000);
  ASSERT_GT(holder, 0);
  Clock::time_point start = Clock::now();
  EXPECT_EQ(BuildInto("a.qlj", {scratch_ / "a.txt"}), kFileOpenFailed);
  double waited = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(waited, 9.5);
  EXPECT_LT(waited, 12.0);
  EXPECT_FALSE(testing::FileExists(scratch_ / "a.qlj"));
  EXPECT_EQ(ReadText(listPath_), "[Kept]\r\nA=1\r\n\r\n");
  EXPECT_EQ(std::string(LastBuildError()), "Another build holds the version list: cannot lock " +
                                               listPath_ + ": Resource temporarily unavailable");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

TEST_F(VersionListTest, EightBuildersAtOnceLoseNoSection) {
  constexpr int kBuilders = 8;
  for (int i = 0; i < kBuilders; ++i) {
    PeLibrary("Comp" + std::to_string(i) + ".dll", "1.0.0." + std::to_string(i));
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kBuilders; ++i) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // all start together
      std::string name = "Comp" + std::to_string(i);
      Status status = BuildInto(name + "_Win.qlj", {scratch_ / (name + ".dll")});
      ::_exit(status == kOk ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once
  for (pid_t child : children) {
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
  IniDocument document;
  ASSERT_EQ(document.Load(PathString(listPath_.c_str())), kOk);
  EXPECT_EQ(document.SectionCount(), kBuilders);
  for (int i = 0; i < kBuilders; ++i) {
    std::string name = "Comp" + std::to_string(i);
    IniSection* section = nullptr;
    ASSERT_EQ(document.FindSection((name + ".dll").c_str(), &section, false), kOk) << name;
    IniKey* key = nullptr;
    ASSERT_EQ(section->FindKey("DownloadFileName_Win", &key, false), kOk);
    EXPECT_STREQ(key->Value().CStr(), (name + "_Win.qlj").c_str());
    ASSERT_EQ(section->FindKey("FragmentVersion_Win", &key, false), kOk);
    EXPECT_STREQ(key->Value().CStr(), std::to_string(0x01000000 + i).c_str());
  }
  for (const auto& e : std::filesystem::directory_iterator(scratch_.path())) {
    EXPECT_EQ(e.path().string().find(".new"), std::string::npos) << e.path();
  }
}

TEST_F(VersionListTest, FailedWriteKeepsTheOldListWhole) {
  const std::string old = "[Keep]\r\nA=1\r\n\r\n";
  WriteText(listPath_, old);
  // Something that cannot be replaced stands where the new list is written.
  std::filesystem::create_directory(listPath_ + ".new");
  WriteText(listPath_ + ".new/blocker", "x");
  std::string viewer = PeLibrary("Viewer.dll", "1.2.3.4");
  Status status = BuildInto("Viewer_Win.qlj", {viewer});
  EXPECT_NE(status, kOk);
  EXPECT_NE(std::string(LastBuildError()).find("version list"), std::string::npos);
  EXPECT_EQ(ReadText(listPath_), old);
  EXPECT_TRUE(testing::FileExists(scratch_ / "Viewer_Win.qlj"));  // the archive is complete
}

// The list is written beside itself and renamed over itself; it keeps its
// permission bits (a private list stays private) as any replaced file does.
TEST_F(VersionListTest, TheListKeepsItsPermissions) {
  WriteText(listPath_, "[Keep]\r\nA=1\r\n\r\n");
  ASSERT_EQ(chmod(listPath_.c_str(), 0600), 0);
  std::string viewer = PeLibrary("Viewer.dll", "1.2.3.4");
  ASSERT_EQ(BuildInto("Viewer_Win.qlj", {viewer}), kOk) << LastBuildError();
  struct stat st {};
  ASSERT_EQ(stat(listPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(ReadText(listPath_).find("[Viewer.dll]"), std::string::npos);
}

// The lock is the list's folder, not a file made for it: holding a list that
// does not exist yet creates nothing that a crash could leave as an empty
// list, and still makes the next builder wait. What a writer killed between
// its renames left beside the list is removed under the lock.
TEST_F(VersionListTest, AMissingListIsHeldWithoutCreatingIt) {
  const PathString path(listPath_.c_str());
  WriteText(listPath_ + ".new", "[Left]\r\nby a killed build\r\n");
  VersionList first;
  ASSERT_EQ(first.Take(path), kOk);
  EXPECT_FALSE(testing::FileExists(listPath_));
  EXPECT_FALSE(testing::FileExists(listPath_ + ".new")) << "a killed writer's new list goes";
  VersionList second;
  EXPECT_EQ(second.Take(path, 600), kFileOpenFailed);
  EXPECT_EQ(LastFileError().operation, FileOperation::kLock);
  EXPECT_STREQ(LastFileError().path, listPath_.c_str());
  first.Release();
  EXPECT_FALSE(testing::FileExists(listPath_));
  EXPECT_EQ(second.Take(path, 600), kOk);
  EXPECT_EQ(second.WriteBack(), kOk);
  EXPECT_EQ(ReadText(listPath_), "\r\n");
}

TEST_F(VersionListTest, ReleaseLeavesTheFileUnchanged) {
  const std::string old = "[Keep]\r\nA=1\r\n\r\n";
  WriteText(listPath_, old);
  {
    VersionList list;
    ASSERT_EQ(list.Take(PathString(listPath_.c_str())), kOk);
    ASSERT_NE(list.Document(), nullptr);
    EXPECT_EQ(list.Document()->SectionCount(), 1);
    std::string viewer = PeLibrary("Viewer.dll", "1.2.3.4");
    ASSERT_EQ(list.Record(PathString(viewer.c_str()), "Viewer.dll", 1, "x.qlj"), kOk);
    EXPECT_EQ(list.Document()->SectionCount(), 2);
  }
  EXPECT_EQ(ReadText(listPath_), old);
}

}  // namespace
}  // namespace qlpack
