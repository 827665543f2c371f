// Members packed at once: the same archive for any number of workers and
// any memory budget, the progress contract over members in flight, and a
// stop that ends every worker at once.
#include "archive/member_packer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archive/build.h"
#include "base/thread_budget.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::SampleBytes;
using testing::ScratchFolder;
using testing::WriteBytes;

struct Folder {
  const char* name;
  std::vector<size_t> sizes;
};

// Empty files, one large file, many tiny ones, and a mix with the large
// member early so that later ones finish first.
const Folder kFolders[] = {
    {"empty files", {0, 0, 0, 1, 0}},
    {"one large file", {1024 * 1024}},
    {"many tiny files", std::vector<size_t>(60, 0)},
    {"mixed", {200 * 1024, 0, 3, 20000, 90000, 1, 5000, 120 * 1024, 64, 0, 40000}},
};

std::vector<size_t> SizesOf(const Folder& folder) {
  std::vector<size_t> sizes = folder.sizes;
  if (std::string(folder.name) == "many tiny files") {
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = 1 + (i * 37) % 700;
  }
  return sizes;
}

class MemberPackerTest : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadTotal(0); }
  // Writes the folder's files and lists them in `list`.
  void Make(const Folder& folder, PathList& list) {
    const std::vector<size_t> sizes = SizesOf(folder);
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string path = scratch_ / std::string("m").append(std::to_string(i)).append(".bin");
      WriteBytes(path, SampleBytes(sizes[i], static_cast<uint32_t>(i + 1)));
      EXPECT_TRUE(list.Add(PathString(path.c_str())));
    }
  }
  Bytes BuildWith(const PathList& list, unsigned threads) {
    SetThreadTotal(threads);
    const std::string archive = scratch_ / "out.qlj";
    const std::string versions = scratch_ / "UpdateVersionList_v2.txt";
    EXPECT_EQ(BuildArchive(list, PathString(archive.c_str()), PathString(versions.c_str()), false,
                           nullptr),
              kOk)
        << LastBuildError();
    return ReadBytes(archive);
  }
  ScratchFolder scratch_;
};

TEST_F(MemberPackerTest, TheArchiveIsTheSameForOneAndManyWorkers) {
  for (const Folder& folder : kFolders) {
    PathList list;
    Make(folder, list);
    const Bytes one = BuildWith(list, 1);
    ASSERT_FALSE(one.empty()) << folder.name;
    for (unsigned threads : {2u, 8u}) {
      EXPECT_EQ(BuildWith(list, threads), one) << folder.name << ", " << threads << " threads";
    }
  }
}

// Members handed back, by index, with their blocks.
struct Written {
  std::vector<int32_t> order;
  std::vector<Bytes> blocks;
  std::string error;  // of the failed member handed back
};

MemberWriter Collect(Written* written) {
  return [written](int32_t index, const PackedMember& member) -> Status {
    if (member.status != kOk) {
      written->error = member.error;
      return member.status;
    }
    written->order.push_back(index);
    written->blocks.emplace_back(member.block, member.block + member.length);
    return kOk;
  };
}

TEST_F(MemberPackerTest, AnyBudgetHandsTheSameBlocksBackInOrder) {
  PathList list;
  Make(kFolders[3], list);
  std::string error;
  Written single;
  ASSERT_EQ(PackMembers(list, nullptr, Collect(&single), MemberPackLimits{1, 0}, &error), kOk);
  ASSERT_EQ(single.order.size(), static_cast<size_t>(list.Count()));
  for (size_t i = 0; i < single.order.size(); ++i) EXPECT_EQ(single.order[i], static_cast<int32_t>(i));
  // A budget of one byte lets one member at a time in; a budget that a
  // few members fit makes later ones wait for the blocks before them.
  const MemberPackLimits limits[] = {{8, 1}, {8, MemberMemory(90000, 1) * 3}, {8, 0}, {3, 0}};
  for (const MemberPackLimits& limit : limits) {
    Written many;
    ASSERT_EQ(PackMembers(list, nullptr, Collect(&many), limit, &error), kOk) << error;
    EXPECT_EQ(many.order, single.order) << limit.workers << " workers, " << limit.memory;
    EXPECT_EQ(many.blocks, single.blocks) << limit.workers << " workers, " << limit.memory;
  }
  EXPECT_EQ(ThreadsHeld(), 0u);
}

TEST_F(MemberPackerTest, HelpersGoToTheMembersTheOthersWouldWaitFor) {
  const uint32_t kKiB = 1024;
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;  // largest first
    unsigned threads, helpers;
    size_t members;
  };
  std::vector<uint32_t> oneLarge(21, 100 * kKiB);
  oneLarge[0] = 2048 * kKiB;
  const Case cases[] = {
      {"one member above the folder's share", oneLarge, 15, 3, 1},
      {"two above it", {2000 * kKiB, 1900 * kKiB, 1500 * kKiB, 8 * kKiB}, 15, 3, 2},
      {"no more than half of the threads set aside",
       {900 * kKiB, 900 * kKiB, 900 * kKiB, 900 * kKiB},
       15, 3, 2},
      {"none without bounds", {32 * kKiB - 1, 1, 1}, 15, 3, 0},
      {"none where the sizes are even", {500 * kKiB, 500 * kKiB, 500 * kKiB}, 3, 2, 0},
      {"none without helpers", {2048 * kKiB, 1}, 15, 0, 0},
      {"none on one thread", {2048 * kKiB, 1}, 1, 0, 0},
      {"one on two threads when it is most of the work", {2048 * kKiB, 100 * kKiB}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned> tokens(c.sizes.size(), c.helpers);
    EXPECT_EQ(MembersGivenHelpers(c.sizes.data(), tokens.data(), c.sizes.size(), c.threads),
              c.members)
        << c.name;
  }
  // A member that splits asks for its second encoder's token and helpers
  // too: one such member fills half of fifteen threads.
  const std::vector<uint32_t> split = {3072 * kKiB, 2560 * kKiB, 600 * kKiB, 500 * kKiB};
  const std::vector<unsigned> tokens = {7, 7, 3, 3};
  EXPECT_EQ(MembersGivenHelpers(split.data(), tokens.data(), split.size(), 15), 1u);
}

TEST_F(MemberPackerTest, HandedOutHelpersKeepTheTokensWithinTheBudget) {
  // One member that the others would wait for, and members with bounds
  // that take the tokens left free; a thread watches the tokens held.
  PathList list;
  Make(Folder{"large first", {600 * 1024, 40000, 30000, 20000, 50000, 25000, 35000, 45000,
                              60000, 20000, 30000, 40000}},
       list);
  std::string error;
  SetThreadTotal(1);
  Written single;
  ASSERT_EQ(PackMembers(list, nullptr, Collect(&single), MemberPackLimits{}, &error), kOk);
  for (unsigned threads : {2u, 6u}) {
    SetThreadTotal(threads);
    std::atomic<bool> done{false};
    std::atomic<unsigned> most{0};
    std::thread watcher([&] {
      while (!done.load()) {
        const unsigned held = ThreadsHeld();
        if (held > most.load()) most.store(held);
      }
    });
    Written many;
    const Status status = PackMembers(list, nullptr, Collect(&many), MemberPackLimits{}, &error);
    done.store(true);
    watcher.join();
    ASSERT_EQ(status, kOk) << error;
    EXPECT_EQ(many.blocks, single.blocks) << threads << " threads";
    EXPECT_LE(most.load(), threads) << threads << " threads";
    EXPECT_GT(most.load(), 1u) << threads << " threads";
    EXPECT_EQ(ThreadsHeld(), 0u) << "every token set aside or lent came back";
  }
}

// Threads of this process now.
unsigned ThreadsRunning() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  unsigned count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

Bytes NoiseBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<uint8_t>(x >> 11);
  }
  return out;
}

TEST_F(MemberPackerTest, EveryTokenHeldHasAThread) {
  // A token held where no thread works is a processor that no other member
  // may have. The packer takes a member's tokens once its source shows how
  // many encoders would run over it, and lends its encoders only the
  // helpers they run. A watcher counts the tokens held and the threads
  // started for the member (its worker, its encoders and their helpers;
  // helpers that are done end before their encoder gives their tokens
  // back, so the two are compared at their heights).
  struct Case {
    const char* name;
    bool noise;  // looks already compressed: the encoder does not split it
    unsigned threads;
    unsigned workers;  // 0: the packer's own pool
    unsigned crew;     // tokens held at the height
  };
  const Case cases[] = {
      // Two encoders, with the two helpers each that six threads leave
      // them: all five tokens free besides the worker's.
      {"a split member on six threads", false, 6, 1, 6},
      // The worker and its encoder's three helpers.
      {"a large member the encoder codes alone", true, 8, 1, 4},
      {"a large member the encoder codes alone, packer's own pool", true, 8, 0, 4},
      // Two encoders with three helpers each.
      {"a split member on many threads", false, 12, 0, 8},
  };
  for (const Case& c : cases) {
    PathList list;
    const std::string path = scratch_ / "large.bin";
    const size_t size = 2560 * 1024;
    WriteBytes(path, c.noise ? NoiseBytes(size, 7) : SampleBytes(size, 7));
    ASSERT_TRUE(list.Add(PathString(path.c_str())));
    SetThreadTotal(c.threads);
    std::atomic<bool> done{false};
    std::atomic<unsigned> before{0}, mostHeld{0}, mostStarted{0};
    std::thread watcher([&] {
      before.store(ThreadsRunning());
      while (!done.load()) {
        const unsigned held = ThreadsHeld();
        const unsigned running = ThreadsRunning();
        const unsigned started = running > before.load() ? running - before.load() : 0;
        if (held > mostHeld.load()) mostHeld.store(held);
        if (started > mostStarted.load()) mostStarted.store(started);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    while (before.load() == 0) std::this_thread::yield();
    std::string error;
    Written written;
    const Status status =
        PackMembers(list, nullptr, Collect(&written), MemberPackLimits{c.workers, 0}, &error);
    done.store(true);
    watcher.join();
    ASSERT_EQ(status, kOk) << error;
    EXPECT_EQ(mostHeld.load(), c.crew) << c.name;
    EXPECT_LE(mostHeld.load(), mostStarted.load()) << c.name << ": tokens held without a thread";
    EXPECT_EQ(ThreadsHeld(), 0u) << c.name;
  }
}

// Every report of a build, in order, and when the stop was answered.
std::vector<BuildReport> Reports;
const PathString* StopAt = nullptr;
std::chrono::steady_clock::time_point StoppedAt;

bool Record(const BuildReport& report) {
  Reports.push_back(report);
  if (report.current != StopAt) return true;
  StoppedAt = std::chrono::steady_clock::now();
  return false;
}

TEST_F(MemberPackerTest, ProgressFollowsTheEarliestMemberAndAddsUpToTheTotal) {
  for (const Folder& folder : kFolders) {
    PathList list;
    Make(folder, list);
    for (unsigned workers : {1u, 8u}) {
      Reports.clear();
      StopAt = nullptr;
      std::string error;
      Written written;
      ASSERT_EQ(PackMembers(list, Record, Collect(&written), MemberPackLimits{workers, 0}, &error),
                kOk);
      const std::vector<size_t> sizes = SizesOf(folder);
      uint64_t expected = 0;
      for (size_t size : sizes) {
        if (size > 0) expected += size - 1;
      }
      uint64_t sum = 0;
      int32_t index = -1;  // of the member last reported
      uint32_t lastDone = 0;
      uint32_t lastTotal = 0;
      for (const BuildReport& r : Reports) {
        sum += r.advance;
        int32_t at = 0;
        while (at < list.Count() && list.At(at) != r.current) ++at;
        ASSERT_LT(at, list.Count()) << "reports name the caller's own elements";
        ASSERT_GE(at, index) << "the file shown never goes back";
        if (at != index && index >= 0) {
          EXPECT_EQ(lastDone, lastTotal) << "a member's last report has done == total";
        }
        if (at == index) {
          EXPECT_GE(r.done, lastDone) << "a file's position never goes back";
        }
        EXPECT_LE(r.done, static_cast<uint32_t>(r.total));
        EXPECT_EQ(static_cast<size_t>(r.total) + 1, sizes[static_cast<size_t>(at)]);
        index = at;
        lastDone = r.done;
        lastTotal = static_cast<uint32_t>(r.total);
      }
      EXPECT_EQ(sum, expected) << folder.name << ", " << workers << " workers";
      if (expected > 0) {
        ASSERT_FALSE(Reports.empty());
        EXPECT_EQ(Reports.back().done, static_cast<uint32_t>(Reports.back().total));
      }
    }
  }
}

TEST_F(MemberPackerTest, AStopEndsEveryWorkerAtOnce) {
  // Two tiny members, then large ones that are all in flight when the stop
  // comes at the second member's first report: the return must not wait
  // for them.
  PathList list;
  for (int i = 0; i < 10; ++i) {
    const std::string path = scratch_ / std::string("m").append(std::to_string(i)).append(".bin");
    WriteBytes(path, SampleBytes(i < 2 ? 100 : 1024 * 1024, static_cast<uint32_t>(40 + i)));
    ASSERT_TRUE(list.Add(PathString(path.c_str())));
  }
  PathList one;
  ASSERT_TRUE(one.Add(*list.At(2)));
  // One member alone, timed before and after the stop; the longer of the
  // two is the yardstick, so that a moment of load on a shared machine
  // during the stop is matched by one during a yardstick.
  const auto timeAlone = [&one]() {
    std::string aloneError;
    Written aloneWritten;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PackMembers(one, nullptr, Collect(&aloneWritten), MemberPackLimits{1, 0},
                          &aloneError),
              kOk);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // A moment of load on a shared machine can still stretch one stop past
  // its yardstick, so the timing gets a few tries; a packer that waits for
  // the members in flight misses it every time.
  constexpr int kTries = 3;
  double stopping = 0;
  double alone = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    const double aloneBefore = timeAlone();
    Reports.clear();
    StopAt = list.At(1);
    std::string error;
    Written written;
    EXPECT_EQ(PackMembers(list, Record, Collect(&written), MemberPackLimits{8, 0}, &error),
              kRefused);
    stopping = std::chrono::duration<double>(std::chrono::steady_clock::now() - StoppedAt).count();
    StopAt = nullptr;
    alone = std::max(aloneBefore, timeAlone());
    EXPECT_EQ(error, "Packing was stopped.");
    EXPECT_EQ(written.order, std::vector<int32_t>{0}) << "only the member before the stop";
    EXPECT_EQ(ThreadsHeld(), 0u) << "every worker gave its token back";
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back().current, list.At(1));
    // Waiting for the members in flight would take at least as long as one
    // of them alone; the workers' helpers finish the suffix sort they are in.
    if (stopping < alone * 0.75) break;
  }
  EXPECT_LT(stopping, alone * 0.75) << "from the stop to the return, against one member alone, "
                                    << "in each of " << kTries << " tries";
}

TEST_F(MemberPackerTest, AFailedMemberComesBackInItsTurn) {
  PathList list;
  Make(kFolders[3], list);
  ASSERT_TRUE(list.Add(PathString((scratch_ / "missing.bin").c_str())));
  std::string error;
  Written written;
  EXPECT_EQ(PackMembers(list, nullptr, Collect(&written), MemberPackLimits{8, 0}, &error),
            kFileOpenFailed);
  EXPECT_NE(written.error.find("missing.bin"), std::string::npos);
  EXPECT_EQ(written.order.size(), static_cast<size_t>(list.Count() - 1));
  EXPECT_EQ(ThreadsHeld(), 0u);
}

TEST(ThreadBudgetTest, TheTotalComesFromTheSettingTheEnvironmentOrTheProcessors) {
  ::unsetenv("QLPACK_THREADS");
  SetThreadTotal(0);
  const unsigned processors = ThreadTotal();
  EXPECT_GE(processors, 1u);
  struct Case {
    const char* environment;
    unsigned expected;  // 0: the processors
  };
  const Case cases[] = {{"3", 3}, {"256", 256}, {"0", 0}, {"257", 0}, {"-2", 0},
                        {"4x", 0}, {"", 0}};
  for (const Case& c : cases) {
    ::setenv("QLPACK_THREADS", c.environment, 1);
    EXPECT_EQ(ThreadTotal(), c.expected != 0 ? c.expected : processors) << c.environment;
  }
  ::setenv("QLPACK_THREADS", "3", 1);
  SetThreadTotal(5);
  EXPECT_EQ(ThreadTotal(), 5u) << "a setting beats the environment";
  SetThreadTotal(0);
  ::unsetenv("QLPACK_THREADS");
}

TEST(ThreadBudgetTest, TokensNeverExceedTheTotalUnlessHeldOnPurpose) {
  SetThreadTotal(4);
  const unsigned held = ThreadsHeld();
  ASSERT_EQ(held, 0u);
  EXPECT_EQ(TakeThreads(3), 3u);
  EXPECT_EQ(TakeThreads(3), 1u) << "only what is left";
  EXPECT_EQ(TakeThreads(1), 0u);
  HoldThreads(1);
  EXPECT_EQ(ThreadsHeld(), 5u);
  GiveThreads(5);
  EXPECT_EQ(TakeThreads(2), 2u);
  GiveThreads(2);
  EXPECT_EQ(ThreadsHeld(), 0u);
  SetThreadTotal(0);
}

}  // namespace
}  // namespace qlpack
