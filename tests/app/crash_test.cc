// The real program killed (SIGKILL) at several moments of a build and of an
// unpack: afterwards every file under a real name is as it was or complete,
// and the next run removes what the killed one left. And the reasons the
// program gives for a read-only folder, a full disk, a missing file and a
// version list held by another build: the file and the system's own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "archive/extract.h"
#include "base/file_replacement.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

using testing_support::MakeArchive;
using testing_support::SampleText;
using testing_support::Scratch;
using Strings = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

// Unoptimised (and sanitizer) builds pack and unpack many times slower: the
// files are made that much smaller there, so the runs take about as long.
#ifdef NDEBUG
constexpr size_t kScale = 1;
#else
constexpr size_t kScale = 8;
#endif

// `size` bytes that pack and unpack quickly: one random kilobyte repeated,
// with a running number every kilobyte so no two are alike.
std::string Repetitive(size_t size, uint32_t seed) {
  std::string unit;
  uint32_t x = seed;
  for (int i = 0; i < 1024; ++i) {
    x = x * 1103515245u + 12345u;
    unit.push_back(static_cast<char>(x >> 24));
  }
  std::string out;
  for (uint32_t n = 0; out.size() < size; ++n) out += std::to_string(n) + unit;
  out.resize(size);
  return out;
}

struct Launch {
  Launch(std::string inFolder, Strings arguments, std::string typed = "")
      : folder(std::move(inFolder)), args(std::move(arguments)), input(std::move(typed)) {}
  std::string folder;       // working folder
  Strings args;
  std::string input;        // standard input
  uid_t user = 0;           // run as this user when not 0 (the test runs as root)
  int killAfterMs = -1;     // SIGKILL after this long when >= 0
};

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string err;      // standard error (and output)
};

// Runs build/qlpack without a display; its output goes to a file beside the
// folders the tests look at.
Outcome Start(const Launch& run, const std::string& logFile) {
  const std::string program = std::string(QLPACK_BINARY_DIR) + "/qlpack";
  const std::string inputFile = logFile + ".in";
  {
    std::ofstream(inputFile, std::ios::binary) << run.input;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inputFile.c_str(), O_RDONLY);
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || log < 0) _exit(126);
    dup2(in, 0);
    dup2(log, 1);
    dup2(log, 2);
    if (chdir(run.folder.c_str()) != 0) _exit(127);
    if (run.user != 0 && (setgid(run.user) != 0 || setuid(run.user) != 0)) _exit(125);
    if (access(program.c_str(), X_OK) != 0) _exit(124);  // not reachable for this user
    unsetenv("DISPLAY");
    // Two threads at most: these runs are many, and tests beside them time
    // their own threads.
    setenv("QLPACK_THREADS", "2", 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Outcome outcome;
  if (pid < 0) return outcome;
  if (run.killAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(run.killAfterMs));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.err = Scratch::ReadFile(logFile);
  return outcome;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The files in `folder` by name, with their bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = Scratch::ReadFile(e.path());
  }
  return files;
}

// The members of the archive at `archive`, unpacked into `into`; empty
// when the archive does not unpack whole.
std::map<std::string, std::string> Unpacked(const std::string& archive, const std::string& into) {
  std::filesystem::remove_all(into);
  std::filesystem::create_directories(into);
  const std::string copy = into + "/copy.qlj";
  std::filesystem::copy_file(archive, copy);
  PathString* written = nullptr;
  int32_t count = 0;
  const Status status =
      ExtractArchive(PathString(copy.c_str()), PathString(into.c_str()), &written, &count);
  delete[] written;
  std::filesystem::remove(copy);
  if (status != kOk) return {};
  return Snapshot(into);
}

class CrashTest : public ::testing::Test {
 protected:
  std::string Log() const { return scratch_.Path("log.txt"); }
  Scratch scratch_;
};

TEST_F(CrashTest, AKilledBuildLeavesTheOldFilesOrCompleteOnes) {
  std::filesystem::create_directories(scratch_.Path("lib"));
  std::filesystem::copy_file(QLPACK_SAMPLE_WIDGET, scratch_.Path("lib/Widget.dll"));
  const Launch build{scratch_.root(), {"--basecomponent", "lib/Widget.dll", "data/big.txt"}};
  const std::string lib = scratch_.Path("lib");
  // The moments: from before the archive is begun to after it is complete.
  const std::vector<int> moments = {0, 15, 60, 200, 450, 800, 1300};
  // First with no archive and no list there, then over complete ones.
  for (bool overOld : {false, true}) {
    for (int ms : moments) {
      scratch_.Write("data/big.txt", SampleText(4000000 / kScale, overOld ? 3 : 2));
      if (!overOld) {
        std::filesystem::remove(scratch_.Path("lib/Widget_Win.qlj"));
        std::filesystem::remove(scratch_.Path("lib/UpdateVersionList_v2.txt"));
      }
      const auto before = Snapshot(lib);
      Launch killed = build;
      killed.killAfterMs = ms;
      const Outcome outcome = Start(killed, Log());
      const auto after = Snapshot(lib);
      const std::map<std::string, std::string> inputs = {
          {"big.txt", scratch_.Read("data/big.txt")}, {"Widget.dll", before.at("Widget.dll")}};
      for (const auto& [name, bytes] : after) {
        const auto old = before.find(name);
        const bool asItWas = old != before.end() && old->second == bytes;
        if (IsReplacementName(name.c_str()) || asItWas) continue;
        if (name == "Widget_Win.qlj") {
          EXPECT_EQ(Unpacked(lib + "/" + name, scratch_.Path("check")), inputs)
              << "killed after " << ms << " ms: the archive is neither old nor complete";
        } else if (name == "UpdateVersionList_v2.txt" || name == "UpdateVersionList_v2.txt.new") {
          EXPECT_TRUE(Has(bytes, "[CreditsRoll]\r\nFragmentFileName=Widget.dll\r\n") &&
                      bytes.size() > 2 && bytes.substr(bytes.size() - 2) == "\r\n")
              << "killed after " << ms << " ms: the list is not complete:\n" << bytes;
        } else {
          ADD_FAILURE() << "killed after " << ms << " ms: unexpected file " << name;
        }
      }
      if (!overOld && after.count("UpdateVersionList_v2.txt") != 0) {
        EXPECT_FALSE(after.at("UpdateVersionList_v2.txt").empty()) << "an empty list was left";
      }
      // The next run of the same build completes and leaves nothing behind.
      const Outcome again = Start(build, Log());
      ASSERT_EQ(again.exitStatus, 0) << again.err;
      EXPECT_EQ(Unpacked(lib + "/Widget_Win.qlj", scratch_.Path("check")), inputs);
      for (const auto& [name, bytes] : Snapshot(lib)) {
        EXPECT_FALSE(IsReplacementName(name.c_str())) << name << " left after " << ms << " ms";
      }
      (void)outcome;
    }
  }
}

TEST_F(CrashTest, AKilledUnpackLeavesEachMemberOldOrComplete) {
  std::filesystem::create_directories(scratch_.Path("src"));
  std::filesystem::create_directories(scratch_.Path("out"));
  std::vector<std::string> sources;
  std::map<std::string, std::string> fresh;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "m" + std::to_string(i) + ".txt";
    sources.push_back(scratch_.Write("src/" + name, Repetitive(6000000 / kScale, 10 + i)));
    fresh[name] = scratch_.Read("src/" + name);
  }
  const std::string archive = scratch_.Path("out/set.qlj");
  MakeArchive(sources, archive);
  const std::string packed = scratch_.Read("out/set.qlj");
  const Launch unpack{scratch_.root(), {"--yes", "out/set.qlj"}};
  for (int ms : {0, 5, 15, 30, 60, 100, 160, 250, 400}) {
    for (const auto& [name, bytes] : fresh) scratch_.Write("out/" + name, "old " + name);
    Launch killed = unpack;
    killed.killAfterMs = ms;
    (void)Start(killed, Log());
    for (const auto& [name, bytes] : Snapshot(scratch_.Path("out"))) {
      if (IsReplacementName(name.c_str())) continue;
      if (name == "set.qlj") {
        EXPECT_EQ(bytes, packed);
        continue;
      }
      ASSERT_EQ(fresh.count(name), 1u) << "unexpected file " << name;
      EXPECT_TRUE(bytes == "old " + name || bytes == fresh.at(name))
          << name << " is neither old nor complete after " << ms << " ms (" << bytes.size()
          << " bytes)";
    }
    const Outcome again = Start(unpack, Log());
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    auto after = Snapshot(scratch_.Path("out"));
    after.erase("set.qlj");
    EXPECT_EQ(after, fresh) << "the next run completes and leaves nothing behind";
  }
}

// Mounts a small tmpfs at `path` (the test runs as root); false when the
// system does not allow it.
bool MountSmallDisk(const std::string& path, const char* size) {
  std::filesystem::create_directories(path);
  const std::string options = std::string("size=") + size;
  return mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TEST_F(CrashTest, ReasonsNameTheFileAndTheSystemsWords) {
  // A missing file, typed in interactive mode.
  scratch_.Write("content/here.jpg", "jpeg");
  const Outcome missing =
      Start({scratch_.Path("content"), {}, "here.jpg\ngone.jpg\n"}, Log());
  EXPECT_EQ(missing.exitStatus, 1) << missing.err;
  const std::string gone = scratch_.Path("content/gone.jpg");
  EXPECT_TRUE(Has(missing.err, "not processed: " + gone + ": cannot open " + gone +
                                   ": No such file or directory"))
      << missing.err;
  EXPECT_TRUE(Has(missing.err, "Compressor Error:\n  cannot open " + gone)) << missing.err;

  // A read-only folder: the member cannot be created there.
  scratch_.Write("src/r.txt", "read me");
  std::filesystem::create_directories(scratch_.Path("ro"));
  MakeArchive({scratch_.Path("src/r.txt")}, scratch_.Path("ro/r.qlz"));
  chmod(scratch_.root().c_str(), 0755);
  chmod(scratch_.Path("ro").c_str(), 0555);
  Launch readOnly{scratch_.root(), {"ro/r.qlz"}};
  if (geteuid() == 0) readOnly.user = kNobody;  // root would write anyway
  const Outcome ro = Start(readOnly, Log());
  chmod(scratch_.Path("ro").c_str(), 0755);
  if (ro.exitStatus == 124 || ro.exitStatus == 125) {
    GTEST_SKIP() << "the program cannot be run as an unprivileged user here (its folder is "
                    "not open to others): the read-only folder's reason is not tested";
  }
  EXPECT_EQ(ro.exitStatus, 1) << ro.err;
  EXPECT_TRUE(Has(ro.err, "not processed: " + scratch_.Path("ro/r.qlz") + ": cannot create " +
                              scratch_.Path("ro/r.txt") + ": Permission denied"))
      << ro.err;
  EXPECT_FALSE(scratch_.Exists("ro/r.txt"));
}

TEST_F(CrashTest, AFullDiskIsNamed) {
  const std::string disk = scratch_.Path("disk");
  if (!MountSmallDisk(disk, "256k")) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "): the full-disk reasons are not tested";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  // Unpacking a member much larger than the disk, from an archive on it.
  scratch_.Write("src/f.txt", std::string(2000000, 'f'));
  MakeArchive({scratch_.Path("src/f.txt")}, disk + "/f.qlz");
  const Outcome unpack = Start({scratch_.root(), {"disk/f.qlz"}}, Log());
  EXPECT_EQ(unpack.exitStatus, 1) << unpack.err;
  EXPECT_TRUE(Has(unpack.err, "not processed: " + disk + "/f.qlz: cannot write " + disk +
                                  "/f.txt: No space left on device"))
      << unpack.err;
  EXPECT_FALSE(std::filesystem::exists(disk + "/f.txt"));

  // Building an archive larger than the disk: the old archive stays.
  std::string noise;
  uint32_t x = 7;
  for (int i = 0; i < 150000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  std::filesystem::remove(disk + "/f.qlz");
  scratch_.Write("disk/a.qlz", "old archive");
  scratch_.Write("disk/a.xml", "<scene>" + noise + "</scene>");
  const Outcome build = Start({scratch_.root(), {"--yes", "disk/a.xml"}}, Log());
  EXPECT_EQ(build.exitStatus, 1) << build.err;
  EXPECT_TRUE(Has(build.err, "Compressor Error:\n  cannot write " + disk +
                                 "/a.qlz: No space left on device"))
      << build.err;
  EXPECT_EQ(scratch_.Read("disk/a.qlz"), "old archive");
}

TEST_F(CrashTest, AVersionListHeldByAnotherBuildIsNamed) {
  std::filesystem::create_directories(scratch_.Path("lib"));
  std::filesystem::copy_file(QLPACK_SAMPLE_WIDGET, scratch_.Path("lib/Widget.dll"));
  // Another build holds the list's folder for longer than a build waits.
  platform::FileHandle held = platform::kInvalidFileHandle;
  ASSERT_TRUE(platform::LockFolder(scratch_.Path("lib").c_str(), &held));
  const Outcome run = Start({scratch_.root(), {"--basecomponent", "lib/Widget.dll"}}, Log());
  (void)platform::CloseFile(held);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  const std::string list = scratch_.Path("lib/UpdateVersionList_v2.txt");
  const std::string why = "Another build holds the version list: cannot lock " + list +
                          ": Resource temporarily unavailable";
  EXPECT_TRUE(Has(run.err, "Compressor Error:\n  " + why)) << run.err;
  EXPECT_TRUE(Has(run.err, "not processed: " + scratch_.Path("lib/Widget.dll") + ": " + why))
      << run.err;
  EXPECT_FALSE(scratch_.Exists("lib/Widget_Win.qlj"));
  EXPECT_FALSE(scratch_.Exists("lib/UpdateVersionList_v2.txt"));
}

}  // namespace
}  // namespace qlpack
