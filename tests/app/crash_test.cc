// The real program killed (SIGKILL) at several moments of a build and of an
// unpack, each moment seen in the files it writes rather than guessed from
// the time: afterwards every file under a real name is as it was or
// complete, and the next run removes what the killed one left. And the reasons the
// program gives for a read-only folder, a full disk, a missing file and a
// version list held by another build: the file and the system's own words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "archive/archive_format.h"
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

// A moment inside a run at which the test kills it. The test watches the
// folder the run writes into; at the `nth` event of kind `event` about a file
// that `names` accepts (0: the first), or at any later one, it stops the run
// (SIGSTOP) and, when `still` holds of that file while the run stands still,
// kills it there (SIGKILL). Otherwise the moment has passed and the run goes
// on to the next such event. So a kill that is made is known to have landed
// while `still` held, however fast or slow the machine is.
struct Moment {
  std::string what;  // for the test's messages
  uint32_t event;    // IN_CREATE, IN_MODIFY or IN_MOVED_TO
  std::function<bool(const std::string& name)> names;
  int nth;
  std::function<bool(const std::string& path)> still;
};

struct Launch {
  Launch(std::string inFolder, Strings arguments, std::string typed = "")
      : folder(std::move(inFolder)), args(std::move(arguments)), input(std::move(typed)) {}
  std::string folder;       // working folder
  Strings args;
  std::string input;        // standard input
  uid_t user = 0;           // run as this user when not 0 (the test runs as root)
  std::string watched;      // with `moment`: the folder whose events it names
  const Moment* moment = nullptr;  // kill the run there when set
};

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string err;      // standard error (and output)
  bool landed = false;  // killed at its moment
  std::string caught;   // the file the moment was about, and its size, when landed
};

// A run that has not ended by then is taken for a hang and killed.
constexpr auto kHangLimit = std::chrono::seconds(120);

bool IsTemporary(const std::string& name) { return IsReplacementName(name.c_str()); }

// The size of the file at `path`; 0 when there is none.
uint64_t SizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Stops `pid` and waits until it stands still. False when it ended first
// (`*status` then holds how).
bool Freeze(pid_t pid, int* status) {
  kill(pid, SIGSTOP);
  while (waitpid(pid, status, WUNTRACED) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFSTOPPED(*status);
}

// Follows the run `pid` through the events of `watch` (an inotify descriptor
// on `folder` made before the run started) until the moment's kill lands or
// the run ends; returns its wait status.
int KillAtMoment(pid_t pid, int watch, const std::string& folder, const Moment& moment,
                 Outcome* outcome) {
  int seen = 0;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd wait = {watch, POLLIN, 0};
    if (poll(&wait, 1, 20) <= 0) {
      const pid_t ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid) return status;
      if (std::chrono::steady_clock::now() - start > kHangLimit) {
        ADD_FAILURE() << "the run did not end; killed";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
      }
      continue;
    }
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & moment.event) == 0 || event->len == 0) continue;
      const std::string name = event->name;
      if (!moment.names(name) || seen++ < moment.nth) continue;
      if (!Freeze(pid, &status)) return status;
      const std::string path = folder + "/" + name;
      if (moment.still(path)) {
        outcome->caught = name + " (" + std::to_string(SizeOf(path)) + " bytes)";
        outcome->landed = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return status;
      }
      kill(pid, SIGCONT);  // the moment has passed: wait for the next
    }
  }
}

// Runs build/qlpack without a display; its output goes to a file beside the
// folders the tests look at.
Outcome Start(const Launch& run, const std::string& logFile) {
  const std::string program = std::string(QLPACK_BINARY_DIR) + "/qlpack";
  const std::string inputFile = logFile + ".in";
  {
    std::ofstream(inputFile, std::ios::binary) << run.input;
  }
  Outcome outcome;
  // Watched from before the run starts, so that no event of it is missed.
  int watch = -1;
  if (run.moment != nullptr) {
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, run.watched.c_str(),
                                       IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0) {
      ADD_FAILURE() << "cannot watch " << run.watched << ": " << std::strerror(errno);
      if (watch >= 0) close(watch);
      return outcome;
    }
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
  if (pid < 0) {
    if (watch >= 0) close(watch);
    return outcome;
  }
  int status = 0;
  if (run.moment != nullptr) {
    status = KillAtMoment(pid, watch, run.watched, *run.moment, &outcome);
    close(watch);
  } else {
    waitpid(pid, &status, 0);
  }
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

// Runs that end before their moment comes round are made again, up to this
// many times; a moment never reached then fails the test.
constexpr int kAttempts = 10;

class CrashTest : public ::testing::Test {
 protected:
  std::string Log() const { return scratch_.Path("log.txt"); }
  // Whether file events of the scratch folder can be watched here (some
  // sandboxes offer no inotify): the kill tests need them to find their
  // moments.
  bool CanWatch() const {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return false;
    const bool added = inotify_add_watch(watch, scratch_.root().c_str(), IN_CREATE) >= 0;
    close(watch);
    return added;
  }
  Scratch scratch_;
};

TEST_F(CrashTest, AKilledBuildLeavesTheOldFilesOrCompleteOnes) {
  if (!CanWatch()) GTEST_SKIP() << "file events cannot be watched here (no inotify)";
  std::filesystem::create_directories(scratch_.Path("lib"));
  std::filesystem::copy_file(QLPACK_SAMPLE_WIDGET, scratch_.Path("lib/Widget.dll"));
  const Launch build{scratch_.root(), {"--basecomponent", "lib/Widget.dll", "data/big.txt"}};
  const std::string lib = scratch_.Path("lib");
  const std::string archive = lib + "/Widget_Win.qlj";
  const std::string list = lib + "/UpdateVersionList_v2.txt";
  // The bytes the list had before the run (none: it was not there).
  std::string listBefore;
  bool hadList = false;
  const auto is = [](const char* wanted) {
    return [wanted](const std::string& name) { return name == wanted; };
  };
  const auto exists = [](const std::string& path) { return std::filesystem::exists(path); };
  // From the archive's first byte to the list's replacement.
  const std::vector<Moment> moments = {
      {"the archive's temporary file was just made", IN_CREATE, IsTemporary, 0, exists},
      {"the archive held its first member but was not complete", IN_MODIFY, IsTemporary, 0,
       [](const std::string& path) { return SizeOf(path) > kArchiveHeaderSize; }},
      {"the list's temporary file was just made", IN_CREATE, IsTemporary, 1, exists},
      {"the archive was in place and the list not yet replaced", IN_MOVED_TO,
       is("Widget_Win.qlj"), 0,
       [&](const std::string&) {
         const bool hasList = std::filesystem::exists(list);
         return hasList == hadList && (!hasList || Scratch::ReadFile(list) == listBefore);
       }},
  };
  // First with no archive and no list there, then over complete ones.
  for (bool overOld : {false, true}) {
    for (const Moment& moment : moments) {
      bool landed = false;
      for (int attempt = 0; attempt < kAttempts && !landed; ++attempt) {
        scratch_.Write("data/big.txt", SampleText(4000000 / kScale, overOld ? 3 : 2));
        if (!overOld) {
          std::filesystem::remove(archive);
          std::filesystem::remove(list);
        }
        const auto before = Snapshot(lib);
        hadList = before.count("UpdateVersionList_v2.txt") != 0;
        listBefore = hadList ? before.at("UpdateVersionList_v2.txt") : "";
        Launch killed = build;
        killed.watched = lib;
        killed.moment = &moment;
        const Outcome outcome = Start(killed, Log());
        landed = outcome.landed;
        if (!landed) continue;  // it ran to its end: nothing was tested
        SCOPED_TRACE("killed when " + moment.what + ": " + outcome.caught +
                     (overOld ? ", over an old archive and list" : ""));
        EXPECT_EQ(outcome.signal, SIGKILL) << outcome.err;
        const auto after = Snapshot(lib);
        const std::map<std::string, std::string> inputs = {
            {"big.txt", scratch_.Read("data/big.txt")}, {"Widget.dll", before.at("Widget.dll")}};
        for (const auto& [name, bytes] : after) {
          const auto old = before.find(name);
          const bool asItWas = old != before.end() && old->second == bytes;
          if (IsReplacementName(name.c_str()) || asItWas) continue;
          if (name == "Widget_Win.qlj") {
            EXPECT_EQ(Unpacked(lib + "/" + name, scratch_.Path("check")), inputs)
                << "the archive is neither old nor complete";
          } else if (name == "UpdateVersionList_v2.txt" ||
                     name == "UpdateVersionList_v2.txt.new") {
            EXPECT_TRUE(Has(bytes, "[CreditsRoll]\r\nFragmentFileName=Widget.dll\r\n") &&
                        bytes.size() > 2 && bytes.substr(bytes.size() - 2) == "\r\n")
                << "the list is not complete:\n" << bytes;
          } else {
            ADD_FAILURE() << "unexpected file " << name;
          }
        }
        if (!hadList && after.count("UpdateVersionList_v2.txt") != 0) {
          EXPECT_FALSE(after.at("UpdateVersionList_v2.txt").empty()) << "an empty list was left";
        }
        // The next run of the same build completes and leaves nothing behind.
        const Outcome again = Start(build, Log());
        ASSERT_EQ(again.exitStatus, 0) << again.err;
        EXPECT_EQ(Unpacked(archive, scratch_.Path("check")), inputs);
        for (const auto& [name, bytes] : Snapshot(lib)) {
          EXPECT_FALSE(IsReplacementName(name.c_str())) << name << " left behind";
        }
      }
      EXPECT_TRUE(landed) << "in " << kAttempts << " runs no kill landed when " << moment.what
                          << (overOld ? " (over an old archive)" : "");
    }
  }
}

TEST_F(CrashTest, AKilledUnpackLeavesEachMemberOldOrComplete) {
  if (!CanWatch()) GTEST_SKIP() << "file events cannot be watched here (no inotify)";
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
  const auto exists = [](const std::string& path) { return std::filesystem::exists(path); };
  // A member's temporary file is made, written in one call, flushed and
  // renamed: killed while it is there, that member is under way. (A moment
  // after its write would leave only the flush and the rename, which on a
  // fast disk are over before the test can stop the run.)
  const std::vector<Moment> moments = {
      {"a member's temporary file was just made", IN_CREATE, IsTemporary, 0, exists},
      {"the third or a later member's temporary file was just made", IN_CREATE, IsTemporary, 2,
       exists},
  };
  for (const Moment& moment : moments) {
    bool landed = false;
    for (int attempt = 0; attempt < kAttempts && !landed; ++attempt) {
      for (const auto& [name, bytes] : fresh) scratch_.Write("out/" + name, "old " + name);
      Launch killed = unpack;
      killed.watched = scratch_.Path("out");
      killed.moment = &moment;
      const Outcome outcome = Start(killed, Log());
      landed = outcome.landed;
      if (!landed) continue;  // it ran to its end: nothing was tested
      SCOPED_TRACE("killed when " + moment.what + ": " + outcome.caught);
      EXPECT_EQ(outcome.signal, SIGKILL) << outcome.err;
      int kept = 0;
      for (const auto& [name, bytes] : Snapshot(scratch_.Path("out"))) {
        if (IsReplacementName(name.c_str())) continue;
        if (name == "set.qlj") {
          EXPECT_EQ(bytes, packed);
          continue;
        }
        ASSERT_EQ(fresh.count(name), 1u) << "unexpected file " << name;
        EXPECT_TRUE(bytes == "old " + name || bytes == fresh.at(name))
            << name << " is neither old nor complete (" << bytes.size() << " bytes)";
        if (bytes == "old " + name) ++kept;
      }
      EXPECT_GT(kept, 0) << "the kill came after every member was in place";
      const Outcome again = Start(unpack, Log());
      ASSERT_EQ(again.exitStatus, 0) << again.err;
      auto after = Snapshot(scratch_.Path("out"));
      after.erase("set.qlj");
      EXPECT_EQ(after, fresh) << "the next run completes and leaves nothing behind";
    }
    EXPECT_TRUE(landed) << "in " << kAttempts << " runs no kill landed when " << moment.what;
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
