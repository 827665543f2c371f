// Building archives: layout, member names, refusals before writing, the
// progress contract, stopping, failed writes, and round trips through the
// extractor.
#include "archive/build.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/extract.h"
#include "tests/archive/pe_image.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::Bytes;
using testing::FileExists;
using testing::ReadBytes;
using testing::SampleBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

// Reads four bytes at an offset, lowest first: 12, 0, 0, 0 gives 12. Nothing checks the bounds, so
// the caller must know that at + 4 bytes are there. The top byte is made unsigned before its
// shift, because a value of 0x80 or more would not fit a signed int.
uint32_t Le32At(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class BuildTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const Bytes& bytes) {
    std::string path = scratch_ / name;
    WriteBytes(path, bytes);
    return path;
  }
  // ASSERT_TRUE returns from this helper only: a failed Add marks the test as failed, but the test
  // goes on with the shorter list.
  void Add(PathList& list, const std::string& path) { ASSERT_TRUE(list.Add(PathString(path.c_str()))); }
  Status Build(const PathList& list, bool versions = false, BuildProgress progress = nullptr) {
    return BuildArchive(list, PathString(archive_.c_str()), PathString(versionList_.c_str()),
                        versions, progress);
  }
  // Must stay ahead of the two paths, which are built from it: members are initialised in the
  // order of their declaration.
  ScratchFolder scratch_;
  std::string archive_ = scratch_ / "out.qlj";
  std::string versionList_ = scratch_ / "UpdateVersionList_v2.txt";
};

// The offsets follow from a header of 12 bytes and entries of 40: the entries start at 12 and 52,
// the data area at 12 + 2 * 40 = 92.
TEST_F(BuildTest, LayoutOfTwoFiles) {
  PathList list;
  Add(list, Put("a.jpg", SampleBytes(1000, 1)));
  Add(list, Put("b.txt", {}));
  ASSERT_EQ(Build(list), kOk) << LastBuildError();
  EXPECT_STREQ(LastBuildError(), "");
  Bytes archive = ReadBytes(archive_);
  ASSERT_GE(archive.size(), 92u + 20u);
  EXPECT_EQ(Le32At(archive, 0), 2u);
  EXPECT_EQ(Le32At(archive, 4), 12u);
  EXPECT_EQ(Le32At(archive, 8), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&archive[12])), "a.jpg");
  for (size_t i = 12 + 5; i < 12 + 32; ++i) EXPECT_EQ(archive[i], 0) << i;  // zero-filled name
  uint32_t packed = Le32At(archive, 12 + 32);
  EXPECT_EQ(Le32At(archive, 12 + 36), 1000u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&archive[52])), "b.txt");
  // An empty file has no block at all, so the archive ends right after the block of a.jpg.
  EXPECT_EQ(Le32At(archive, 52 + 32), 0u);
  EXPECT_EQ(Le32At(archive, 52 + 36), 0u);
  EXPECT_EQ(archive[92], '2');
  EXPECT_EQ(archive[93], 'J');
  EXPECT_EQ(archive.size(), 92u + packed);

  PathList none;
  // An empty list is no error: it gives a bare header with a count of zero, in place of the
  // archive built before.
  ASSERT_EQ(Build(none), kOk);
  EXPECT_EQ(ReadBytes(archive_), (Bytes{0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BuildTest, RoundTripRestoresEveryByte) {
  std::vector<std::pair<std::string, Bytes>> files = {
      {"empty.bin", {}},
      {"one.bin", {0}},
      {"text.xml", SampleBytes(70000, 2)},
      {"zeros.raw", Bytes(50000, 0)},
      // Noise larger than the encoder's fixed output limit allows for.
      {"noise.bin", [] {
         // The multiplication wraps modulo 2^32, so the bytes are the same in every run. Bits 23
         // to 30 are taken because the low bits of such a generator repeat after short periods.
         Bytes b(1500000);
         uint32_t x = 7;
         for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
         return b;
       }()},
  };
  PathList list;
  for (const auto& [name, bytes] : files) Add(list, Put(name, bytes));
  ASSERT_EQ(Build(list), kOk) << LastBuildError();
  std::string out = scratch_ / "unpacked";
  std::filesystem::create_directory(out);
  PathString* written = nullptr;
  int32_t count = 0;
  ASSERT_EQ(ExtractArchive(PathString(archive_.c_str()), PathString(out.c_str()), &written, &count),
            kOk);
  ASSERT_EQ(count, static_cast<int32_t>(files.size()));
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::string(written[i].CStr()), out + "/" + files[i].first);
    EXPECT_EQ(ReadBytes(written[i].CStr()), files[i].second) << files[i].first;
  }
  delete[] written;
}

TEST_F(BuildTest, SpecialLibrariesCarryTheirVersion) {
  // The version goes in front of the extension as eight upper-case hex digits. The library name
  // matches regardless of case and keeps its spelling; a version of zero is still written, and a
  // name with something after .dll stays as it is.
  struct Case {
    const char* name;
    uint32_t version;
    const char* member;
  } cases[] = {
      {"NPQuillon3.dll", 0x01020304u, "NPQuillon3_01020304.dll"},
      {"QlsCLib.dll", 0x0300010Fu, "QlsCLib_0300010F.dll"},
      {"axquillon.DLL", 0xFFFFFFFFu, "axquillon_FFFFFFFF.DLL"},
      {"PartBroker.dll", 0, "PartBroker_00000000.dll"},
      {"Viewer.dll", 0x01020304u, "Viewer.dll"},
      {"NPQuillon3.dll.bak", 1, "NPQuillon3.dll.bak"},
  };
  for (const Case& c : cases) {
    char out[kEntryNameSize];
    ASSERT_EQ(MakeMemberName(c.name, c.version, out, sizeof out), kOk) << c.name;
    EXPECT_STREQ(out, c.member);
  }
  // QlsCLib_00000001.dll needs 20 characters and a NUL. A buffer that is too small is refused and
  // left with an empty string, not with a cut name.
  char small[8];
  EXPECT_EQ(MakeMemberName("QlsCLib.dll", 1, small, sizeof small), kRefused);
  EXPECT_STREQ(small, "");

  // Read from the library's own version resource when building.
  testing::PeImageOptions versioned;
  versioned.productVersion = "1.2.3.4";
  testing::PeImageOptions bare;
  bare.withVersion = false;
  // Two folders, as both files have the same name. Only their versions set the members apart, so
  // the clash of names is judged after the version is added.
  std::filesystem::create_directory(scratch_ / "v");
  std::filesystem::create_directory(scratch_ / "n");
  PathList list;
  Add(list, Put("v/NPQuillon3.dll", testing::BuildPeImage(versioned)));
  Add(list, Put("n/NPQuillon3.dll", testing::BuildPeImage(bare)));
  ASSERT_EQ(Build(list), kOk) << LastBuildError();
  Bytes archive = ReadBytes(archive_);
  EXPECT_STREQ(reinterpret_cast<const char*>(&archive[12]), "NPQuillon3_01020304.dll");
  EXPECT_STREQ(reinterpret_cast<const char*>(&archive[52]), "NPQuillon3_00000000.dll");
}

TEST_F(BuildTest, RefusalsComeBeforeAnythingIsWritten) {
  // Both outputs exist beforehand with known bytes, so a refusal that came after the first write
  // would show.
  Bytes old = {'o', 'l', 'd'};
  WriteBytes(archive_, old);
  WriteBytes(versionList_, Bytes{'[', 'k', ']', '\r', '\n'});
  std::string small = Put("s.txt", {1, 2, 3});
  std::filesystem::create_directories(scratch_ / "d1");
  std::filesystem::create_directories(scratch_ / "d2");
  const std::string x1 = Put("d1/x.dat", {1});
  const std::string x2 = Put("d2/x.dat", {2});
  const std::string upper = Put("d2/X.Dat", {3});
  testing::PeImageOptions versioned;
  versioned.productVersion = "1.2.3.4";
  // One version under two spellings: QlsCLib_01020304.dll and qlsclib_01020304.DLL differ in case
  // only, which is a clash, and the reason gives the member as the later file spells it.
  const std::string library1 = Put("d1/QlsCLib.dll", testing::BuildPeImage(versioned));
  const std::string library2 = Put("d2/qlsclib.DLL", testing::BuildPeImage(versioned));
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string reasonHolds;
  } cases[] = {
      {"256 files", std::vector<std::string>(256, small), "255"},
      {"a 32-character name", {small, Put(std::string(32, 'x'), {1})}, "xxxxxxxx"},
      {"a name readers refuse", {small, Put("a:b\\c", {1})}, "a:b"},
      // Unpacking would refuse it: the shape of a writer's unfinished file.
      {"a writer's temporary name", {small, Put(".~a_txt~123-1.part", {1})}, ".~a_txt~123-1.part"},
      // Either would be unpacked over the other; the reason names both.
      {"one name in two folders", {x1, small, x2}, "'" + x1 + "' and '" + x2 + "'"},
      {"names that differ in case only", {x1, upper}, "'" + x1 + "' and '" + upper + "'"},
      {"one file twice", {small, small}, "'" + small + "' and '" + small + "'"},
      {"one version of a library twice",
       {library1, library2},
       "'" + library1 + "' and '" + library2 + "' would both be the member 'qlsclib_01020304.DLL'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathList list;
    for (const auto& f : c.files) Add(list, f);
    EXPECT_EQ(Build(list, true), kRefused);
    EXPECT_NE(std::string(LastBuildError()).find(c.reasonHolds), std::string::npos)
        << LastBuildError();
    EXPECT_EQ(ReadBytes(archive_), old);
    EXPECT_EQ(testing::ReadText(versionList_), "[k]\r\n");
  }
  PathList most;
  for (int i = 0; i < 255; ++i) Add(most, small);
  Add(most, Put(std::string(31, 'y'), {1}));
  EXPECT_EQ(Build(most), kRefused);  // 256 again
  // 31 characters and the NUL just fill the 32 bytes of the name field; one more was refused
  // above.
  PathList fits;
  Add(fits, Put(std::string(31, 'y'), {1}));
  EXPECT_EQ(Build(fits), kOk);
}

TEST_F(BuildTest, FailedBuildLeavesNoArchive) {
  PathList list;
  Add(list, Put("a.bin", SampleBytes(100, 3)));
  Add(list, scratch_ / "missing.bin");
  EXPECT_EQ(Build(list, true), kFileOpenFailed);
  EXPECT_NE(std::string(LastBuildError()).find("missing.bin"), std::string::npos);
  EXPECT_FALSE(FileExists(archive_));
  EXPECT_FALSE(FileExists(versionList_));  // it did not exist before
}

// The callback sees the caller's own list elements, done never passes
// total, and each file's last report has done == total == size - 1.
std::vector<std::pair<const PathString*, std::pair<uint32_t, int32_t>>> Reports;
// The address of the list element at which Record stops the build. Null matches no element, so the
// build runs to its end. This and Reports outlive a test, so a test that uses Record must set both
// before building.
const PathString* StopAt = nullptr;

// Gets nothing but the report, so it works on the globals. Returning false asks the build to stop,
// and the report that does so has been recorded by then.
bool Record(const BuildReport& report) {
  Reports.push_back({report.current, {report.done, report.total}});
  return report.current != StopAt;
}

TEST_F(BuildTest, ProgressReportsTheCallersElements) {
  PathList list;
  Add(list, Put("a.bin", SampleBytes(30000, 4)));
  Add(list, Put("b.bin", SampleBytes(20000, 5)));
  Reports.clear();
  StopAt = nullptr;
  ASSERT_EQ(Build(list, false, Record), kOk);
  ASSERT_FALSE(Reports.empty());
  int32_t sizes[] = {30000, 20000};
  const PathString* last = nullptr;
  for (size_t i = 0; i < Reports.size(); ++i) {
    const auto& [current, counts] = Reports[i];
    // Compares addresses, not text: a copy of the path with equal characters would fail.
    ASSERT_TRUE(current == list.At(0) || current == list.At(1));
    int index = current == list.At(0) ? 0 : 1;
    EXPECT_EQ(counts.second, sizes[index] - 1);
    EXPECT_LE(counts.first, static_cast<uint32_t>(counts.second));
    // When the file changes, the report before must be the last one of its file, such as 29999 of
    // 29999 for a.bin, so the reports of two files cannot be interleaved.
    if (last != nullptr && current != last) {
      EXPECT_EQ(Reports[i - 1].second.first, static_cast<uint32_t>(Reports[i - 1].second.second));
    }
    last = current;
  }
  EXPECT_EQ(Reports.back().first, list.At(1));
  EXPECT_EQ(Reports.back().second.first, 19999u);
}

TEST_F(BuildTest, StopDuringTheSecondFile) {
  WriteBytes(versionList_, Bytes{'[', 'k', ']', '\r', '\n'});
  PathList list;
  Add(list, Put("a.bin", SampleBytes(20000, 6)));
  Add(list, Put("b.dll", SampleBytes(20000, 7)));
  Add(list, Put("c.bin", SampleBytes(20000, 8)));
  Reports.clear();
  StopAt = list.At(1);
  EXPECT_EQ(Build(list, true, Record), kRefused);
  StopAt = nullptr;
  EXPECT_FALSE(FileExists(archive_));
  EXPECT_EQ(testing::ReadText(versionList_), "[k]\r\n");
  EXPECT_NE(std::string(LastBuildError()).find("stopped"), std::string::npos);
  for (const auto& report : Reports) EXPECT_NE(report.first, list.At(2));
}

// A full disk, simulated by a file-size limit in a child process: the build
// fails with the write status and removes its partial archive.
TEST_F(BuildTest, FailedWriteFailsTheBuild) {
  Bytes noise(300000);
  uint32_t x = 99;
  for (auto& v : noise) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  PathList list;
  Add(list, Put("noise.bin", noise));
  // The limit holds for a whole process, and its hard half cannot be raised again without
  // privileges, so it is set in a child only.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // process.
    struct rlimit limit = {100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports through its exit code, as its test failures would not reach the parent,
    // and _exit skips the destructors, so the scratch folder is left to the parent.
    Status status = Build(list);
    ::_exit(status == kFileIoFailed && !FileExists(archive_) ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST_F(BuildTest, PackSingleFileNamesTheArchiveAfterTheFile) {
  std::string scene = Put("Scene.XML", SampleBytes(500, 9));
  // The archive's name depends on the input: Scene.XML goes into Scene.qlz, while clip.avi and
  // README go into clip_Win.qlj and README_Win.qlj.
  ASSERT_EQ(PackSingleFile(PathString(scene.c_str()), nullptr, 0, nullptr), kOk);
  EXPECT_TRUE(FileExists(scratch_ / "Scene.qlz"));
  EXPECT_FALSE(FileExists(versionList_));

  std::string plain = Put("clip.avi", SampleBytes(500, 10));
  ASSERT_EQ(PackSingleFile(PathString(plain.c_str()), nullptr, 0, nullptr), kOk);
  EXPECT_TRUE(FileExists(scratch_ / "clip_Win.qlj"));
  EXPECT_EQ(testing::ReadText(versionList_), "\r\n");  // kept, though no library was packed

  // Extra files join the same archive, giving a count of two, but the name still comes from the
  // first file.
  PathString extra(scene.c_str());
  std::string noExtension = Put("README", SampleBytes(10, 11));
  ASSERT_EQ(PackSingleFile(PathString(noExtension.c_str()), &extra, 1, nullptr), kOk);
  Bytes archive = ReadBytes(scratch_ / "README_Win.qlj");
  ASSERT_GE(archive.size(), 12u);
  EXPECT_EQ(Le32At(archive, 0), 2u);

  EXPECT_EQ(PackSingleFile(PathString((scratch_ / "gone.qlx").c_str()), nullptr, 0, nullptr),
            kFileOpenFailed);
  EXPECT_FALSE(FileExists(scratch_ / "gone.qlz"));
}

}  // namespace
}  // namespace qlpack

namespace qlpack {
namespace {

TEST_F(BuildTest, SingleArchivesAtOnceAreThoseBuiltOneByOne) {
  // Each file alone into its own archive, all at once: the same bytes as a
  // build of each alone; a file that is missing fails its archive only.
  PathList files;
  Add(files, Put("a.xml", SampleBytes(90000, 21)));
  Add(files, Put("gone.xml", {}));
  Add(files, Put("b.xml", SampleBytes(3000, 22)));
  Add(files, Put("c.xml", {}));
  std::filesystem::remove(scratch_ / "gone.xml");
  std::vector<PathString> archives;
  for (const char* name : {"a.qlz", "gone.qlz", "b.qlz", "c.qlz"}) {
    archives.emplace_back((scratch_ / name).c_str());
  }
  // One place per list element, all owned by the caller: results are found by the index of the
  // file, whichever archive is finished first.
  std::vector<Status> statuses(4, 1);
  std::vector<std::string> errors(4);
  BuildSingleArchives(files, archives.data(), statuses.data(), errors.data(), nullptr);
  EXPECT_EQ(statuses, (std::vector<Status>{kOk, kFileOpenFailed, kOk, kOk}));
  EXPECT_NE(errors[1].find("gone.xml"), std::string::npos);
  EXPECT_EQ(errors[0], "");
  EXPECT_FALSE(FileExists(scratch_ / "gone.qlz"));
  // Each archive that succeeded is built again by itself under another name; equal bytes show that
  // neither the name nor the neighbours leave a trace.
  for (int32_t i : {0, 2, 3}) {
    PathList one;
    ASSERT_TRUE(one.Add(*files.At(i)));
    const Bytes together = ReadBytes(archives[static_cast<size_t>(i)].CStr());
    ASSERT_EQ(BuildArchive(one, PathString(archive_.c_str()), PathString(versionList_.c_str()),
                           false, nullptr),
              kOk);
    EXPECT_EQ(together, ReadBytes(archive_)) << i;
  }
}

}  // namespace
}  // namespace qlpack
