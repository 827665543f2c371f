// Members packed at once and handed back in order. See member_packer.h;
// the states a member passes through, the glossary and the numbered
// invariants cited below are in docs/member_packing.md.
#include "archive/member_packer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/disk_file.h"
#include "base/file_error.h"
#include "base/thread_budget.h"
#include "codec/encode/pack.h"
#include "codec/encode/split_plan.h"
#include "codec/encode/thread_budget.h"

namespace qlpack {
namespace {

// How often the calling thread reports while members are packed: often
// enough for the window system to stay responsive and a stop to be seen
// within a fraction of a second.
constexpr auto kReportInterval = std::chrono::milliseconds(10);

// The encoder's output limit for a member. The fixed limit of the block
// format's encoder (the file's size and two raw runs) is outgrown by files
// that do not compress from about 500 KB on, which would make every large
// JPEG or video unpackable; a limit no input reaches gives the same blocks
// wherever the fixed one is not reached.
uint64_t MemberOutputLimit(uint32_t size) {
  return PackWorstCaseLimit(size, kArchiveRawRunLength);
}

// The encoder's index and scratch, sized by the source, with a margin over
// what a process packing one file holds, measured: 0.8 MiB at 10 kB, 7 MiB
// at 100 kB, 29 MiB at 500 kB, levelling off near 39 MiB from 2 MiB on
// (binaries and text alike).
constexpr uint64_t kIndexBase = uint64_t{1} << 20;
constexpr uint64_t kIndexPerByte = 72;
constexpr uint64_t kIndexMost = uint64_t{48} << 20;

// A bound helper's segment slots and scratch, measured: about 1 MiB and 5
// bytes a source byte (29 MiB for three helpers over 2 MiB).
constexpr uint64_t kHelperBase = uint64_t{1} << 20;
constexpr uint64_t kHelperPerByte = 5;
constexpr uint64_t kHelperMost = uint64_t{40} << 20;

// Sources shorter than this have no match bounds, hence no helpers.
const uint32_t kHelpersFrom = PackTuning{}.boundFrom;

// Encoders that may work at once over one member: they cost an index each,
// and two keep one member of many megabytes within a quarter of a
// gigabyte above its buffers. Below kSplitFrom the encoder never splits.
constexpr unsigned kSplitMost = 2;
constexpr uint32_t kSplitFrom = uint32_t{2} << 20;

// Encoders asked for with QLPACK_ENCODER_JOBS (1 to 8), or 0 when it is not
// set: the encoder then reads it itself and the packer leaves it alone.
unsigned EncoderJobsAsked() {
  const char* text = std::getenv("QLPACK_ENCODER_JOBS");
  if (text != nullptr && text[0] >= '1' && text[0] <= '8' && text[1] == '\0') {
    return static_cast<unsigned>(text[0] - '0');
  }
  return 0;
}

// Encoders wanted for a member of `size` bytes: the encoder's own rule (one
// per three threads of the budget) held at kSplitMost, unless
// QLPACK_ENCODER_JOBS gives the number.
unsigned EncodersWanted(uint32_t size) {
  if (size < kSplitFrom) return 1;
  if (const unsigned asked = EncoderJobsAsked()) return asked;
  const unsigned jobs = encode::SplitJobs();
  return jobs < kSplitMost ? jobs : kSplitMost;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The failure this thread's file layer recorded last, for the user
// ("cannot open /data/a.jpg: No such file or directory").
std::string FileFailure() {
  char text[512];
  DescribeLastFileError(text, sizeof text);
  return text;
}

enum class JobState : uint8_t { kWaiting, kRunning, kFinished };

struct Job {
  const PathString* path = nullptr;
  uint32_t expectedSize = 0;  // at the start: what reports and the charge use
  std::atomic<uint32_t> done{0};
  // Under the packer's lock.
  JobState state = JobState::kWaiting;
  uint64_t charge = 0;
  unsigned reserved = 0;  // tokens set aside for it, until Staff takes them
  // What it is packed with (invariant 6), decided by Staff, by its worker
  // under the lock (which alone reads them without it): its encoders at
  // once, the bound-helper tokens lent to them, and every token it holds
  // beyond its worker's own.
  unsigned encoders = 1;
  unsigned helpers = 0;
  unsigned tokens = 0;
  // Written by the worker before it finishes (invariant 3).
  Status status = kOk;
  std::string error;
  uint8_t* block = nullptr;
  uint32_t length = 0;
  uint32_t fileSize = 0;
  // The calling thread's: positions already counted in reports.
  uint32_t reported = 0;
};

class Packer {
 public:
  Packer(const PathList& files, const MemberPackLimits& limits)
      : jobs_(static_cast<size_t>(files.Count())),
        budget_(limits.memory != 0 ? limits.memory : kMemberMemoryBudget),
        checksums_(limits.checksums),
        poolGiven_(limits.workers != 0) {
    for (size_t i = 0; i < jobs_.size(); ++i) {
      Job& job = jobs_[i];
      job.path = files.At(static_cast<int32_t>(i));
      DiskFile file(*job.path);
      job.expectedSize = file.Size();
      if (job.expectedSize == 0xFFFFFFFFu) job.expectedSize = 0;
    }
    unsigned workers = limits.workers != 0 ? limits.workers : ThreadTotal();
    if (workers > jobs_.size()) workers = static_cast<unsigned>(jobs_.size());
    workers_ = workers < 1 ? 1 : workers;
  }
  ~Packer() {
    Finish();
    for (Job& job : jobs_) std::free(job.block);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  Status Run(BuildProgress progress, const MemberWriter& write, std::string* error);

 private:
  void WorkerMain();
  // Sets helper tokens aside for the largest members, and leaves their
  // threads out of the workers (before any worker starts).
  void SetHelpersAside();
  // Bound helpers that `encoders` encoders over a member of `size` bytes
  // have: the single encoder's, or each split encoder's share.
  unsigned HelpersFor(uint32_t size, unsigned encoders) const;
  // The tokens that a member packed with `encoders` encoders and `helpers`
  // helpers holds beyond its worker's own: none for the encoders or helpers
  // that QLPACK_ENCODER_JOBS or QLPACK_ENCODER_HELPERS ask for (the
  // encoder's own then).
  unsigned TokensFor(unsigned encoders, unsigned helpers) const;
  // Charges `job`, as it starts, for the crew it wants, less the helpers
  // whose memory the budget cannot hold (under the lock; invariants 1, 2).
  void Charge(Job& job);
  // Decides what `job`, its source read, is packed with: up to `encoders`
  // encoders (those its encoder would run at once over the source) and
  // their helpers, as far as the tokens free or set aside for it and its
  // charge or the memory budget go; takes those tokens, no others, and
  // charges it for them (takes the lock; invariants 2 and 6).
  void Staff(Job& job, unsigned encoders);
  void Pack(Job& job);
  bool FitsNow(const Job& job) const;  // under the lock
  // The member to start now, or null when none may (under the lock).
  Job* Startable();
  bool Finished(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_[index].state == JobState::kFinished;
  }
  // Counts the positions packed since the last report, from `from` on.
  uint32_t Advance(size_t from);
  // Reports `job` (jobs_[index], the earliest not handed back) where it
  // stands; false when the callback asked to stop.
  bool Report(BuildProgress progress, const Job& job, size_t index);
  void Release(Job& job);
  void Finish();

  std::vector<Job> jobs_;
  const uint64_t budget_;
  const bool checksums_;
  const bool poolGiven_;  // the caller set the number of workers
  unsigned workers_ = 1;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable startable_;  // workers wait here
  std::condition_variable finished_;   // the calling thread waits here
  std::vector<size_t> order_;          // members by size, largest first
  size_t cursor_ = 0;                  // order_ before it has all started (under the lock)
  size_t started_ = 0;                 // members started (under the lock)
  size_t written_ = 0;                 // members handed back (under the lock)
  uint64_t held_ = 0;                  // invariant 2 (under the lock)
  bool closing_ = false;               // no more members start (under the lock)
  bool helpersAsked_ = false;          // QLPACK_ENCODER_HELPERS decides
  bool jobsAsked_ = false;             // QLPACK_ENCODER_JOBS decides
  unsigned helpers_ = 0;               // bound helpers an encoder may have
  unsigned setAside_ = 0;              // tokens set aside, not yet lent (under the lock)
};

bool Packer::FitsNow(const Job& job) const { return held_ == 0 || held_ + job.charge <= budget_; }

Job* Packer::Startable() {
  while (cursor_ < order_.size() && jobs_[order_[cursor_]].state != JobState::kWaiting) {
    ++cursor_;
  }
  if (written_ < jobs_.size() && jobs_[written_].state == JobState::kWaiting) {
    return &jobs_[written_];  // invariant 1
  }
  for (size_t i = cursor_; i < order_.size(); ++i) {
    Job& job = jobs_[order_[i]];
    if (job.state == JobState::kWaiting && FitsNow(job)) return &job;
  }
  return nullptr;
}

void Packer::WorkerMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* next = nullptr;
    startable_.wait(lock, [this, &next] {
      if (closing_ || started_ >= jobs_.size()) return true;
      next = Startable();
      return next != nullptr;
    });
    if (closing_ || next == nullptr) {
      GiveThreads(1);  // the worker's own, held for it by Run
      return;
    }
    Job& job = *next;
    ++started_;
    job.state = JobState::kRunning;
    Charge(job);
    lock.unlock();
    Pack(job);
    lock.lock();
    GiveThreads(job.tokens + job.reserved);  // reserved: it failed before Staff
    setAside_ -= job.reserved;
    job.reserved = 0;
    job.tokens = 0;
    job.helpers = 0;
    held_ -= job.charge;
    job.charge = job.length;  // the block waits, shrunk to its length
    held_ += job.charge;
    job.state = JobState::kFinished;
    finished_.notify_all();
    startable_.notify_all();
  }
}

void Packer::SetHelpersAside() {
  helpersAsked_ = encode::BoundHelpersAsked();
  jobsAsked_ = EncoderJobsAsked() != 0;
  helpers_ = encode::BoundHelpers();
  // A pool sized by the caller is left alone.
  if (helpersAsked_ || helpers_ == 0 || poolGiven_) return;
  std::vector<uint32_t> sizes;
  std::vector<unsigned> tokens;
  sizes.reserve(order_.size());
  tokens.reserve(order_.size());
  const unsigned total = ThreadTotal();
  // What each member asks for; where that is more than half of the threads
  // (a split member on fewer than fifteen), a single encoder's helpers,
  // and it takes the rest where they are free when it starts.
  for (size_t i : order_) {
    const uint32_t size = jobs_[i].expectedSize;
    const unsigned encoders = EncodersWanted(size);
    unsigned asked = TokensFor(encoders, HelpersFor(size, encoders));
    if (asked > total / 2) asked = TokensFor(1, HelpersFor(size, 1));
    sizes.push_back(size);
    tokens.push_back(asked);
  }
  const size_t members = MembersGivenHelpers(sizes.data(), tokens.data(), sizes.size(), total);
  unsigned wanted = 0;
  for (size_t i = 0; i < members; ++i) wanted += tokens[i];
  if (wanted == 0) return;
  const unsigned taken = TakeThreads(wanted);
  for (size_t i = 0; i < members && setAside_ + tokens[i] <= taken; ++i) {
    jobs_[order_[i]].reserved = tokens[i];
    setAside_ += tokens[i];
  }
  GiveThreads(taken - setAside_);  // less than the next member asks for
  const unsigned workers = total > setAside_ ? total - setAside_ : 1;
  if (workers < workers_) workers_ = workers;
}

unsigned Packer::HelpersFor(uint32_t size, unsigned encoders) const {
  if (size < kHelpersFrom || helpers_ == 0) return 0;
  return encoders <= 1 ? helpers_ : encoders * encode::SplitHelpers(encoders);
}

unsigned Packer::TokensFor(unsigned encoders, unsigned helpers) const {
  return (jobsAsked_ || encoders < 1 ? 0 : encoders - 1) + (helpersAsked_ ? 0 : helpers);
}

void Packer::Charge(Job& job) {
  const uint32_t size = job.expectedSize;
  const unsigned encoders = EncodersWanted(size);
  unsigned helpers = HelpersFor(size, encoders);
  const bool earliest = &job == &jobs_[written_];
  while (!helpersAsked_ && helpers > 0 && !earliest && held_ != 0 &&
         held_ + MemberMemory(size, encoders, helpers) > budget_) {
    helpers = helpers > encoders ? helpers - encoders : 0;
  }
  job.charge = MemberMemory(size, encoders, helpers);
  held_ += job.charge;
}

void Packer::Staff(Job& job, unsigned encoders) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t size = job.expectedSize;
  unsigned helpers = HelpersFor(size, encoders);
  // The tokens set aside for it, and as many more of those it asks for as
  // are free now.
  unsigned have = job.reserved;
  setAside_ -= job.reserved;
  job.reserved = 0;
  const unsigned asked = TokensFor(encoders, helpers);
  if (have < asked) have += TakeThreads(asked - have);
  // Then one helper fewer for each encoder at a time, and an encoder fewer
  // where its helpers are all gone, until the tokens cover them all (a
  // split encoder has its share of them, or the encoder codes alone) and
  // their memory fits its charge or the budget (invariant 2; the earliest
  // member's, invariant 1).
  const bool earliest = &job == &jobs_[written_];
  const uint64_t others = held_ - job.charge;
  const auto fits = [&] {
    const uint64_t memory = MemberMemory(size, encoders, helpers);
    return earliest || others == 0 || memory <= job.charge || others + memory <= budget_;
  };
  while (TokensFor(encoders, helpers) > have || !fits()) {
    if (helpers > 0 && !helpersAsked_) {
      helpers = helpers > encoders ? helpers - encoders : 0;
    } else if (encoders > 1 && !jobsAsked_) {
      --encoders;
      helpers = HelpersFor(size, encoders);
    } else {
      break;  // nothing held beyond the worker's own is left
    }
  }
  const unsigned tokens = TokensFor(encoders, helpers);
  GiveThreads(have - tokens);  // the loop ends with tokens <= have
  job.encoders = encoders;
  job.helpers = helpersAsked_ ? 0 : helpers;
  job.tokens = tokens;
  const uint64_t charge = MemberMemory(size, encoders, helpers);
  if (charge < job.charge) startable_.notify_all();
  job.charge = charge;
  held_ = others + charge;
}

void Packer::Pack(Job& job) {
  const PathString& path = *job.path;
  DiskFile input(path);
  Status status = input.Open(DiskFile::kRead, 0);
  if (status != kOk) {
    job.status = status;
    job.error = FileFailure();
    return;
  }
  const uint32_t size = input.Size();
  if (size == 0) {
    (void)input.Close();
    return;
  }
  if (size == 0xFFFFFFFFu) {
    (void)input.Close();
    job.status = kRefused;
    job.error = Format("The file '%s' is too large for an archive (4 GiB or more).", path.CStr());
    return;
  }
  uint8_t* source = static_cast<uint8_t*>(std::malloc(size));
  const uint64_t outputLimit = MemberOutputLimit(size);
  uint8_t* packed = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(outputLimit) + 16));
  if (source == nullptr || packed == nullptr) {
    std::free(source);
    std::free(packed);
    (void)input.Close();
    job.status = kOutOfMemory;
    job.error = Format("There is not enough memory to pack '%s'.", path.CStr());
    return;
  }
  uint32_t got = 0;
  status = kOk;
  while (got < size && status == kOk && !stop_.load(std::memory_order_relaxed)) {
    uint32_t count = size - got;
    status = input.Read(&count, source + got);
    if (status == kOk && count == 0) {
      NoteFileError(FileOperation::kRead, path.CStr(), 0);  // it shrank meanwhile
      status = kFileIoFailed;
    }
    got += count;
  }
  (void)input.Close();
  if (status != kOk) {
    std::free(source);
    std::free(packed);
    job.status = kFileIoFailed;
    job.error = FileFailure();
    return;
  }
  // Its threads are decided now that the source shows how many encoders
  // would run over it: none for a second encoder where the encoder would
  // not split it after all (it looks already compressed at every cut). It
  // is then coded by the encoders Staff gave it, into the same block
  // whatever their number; one where it was given one, as the encoder
  // would otherwise split sources from about 1.7 MiB on by itself, beyond
  // the member's memory charge and the thread budget.
  PackTuning tuning;
  unsigned encoders = EncodersWanted(size);
  if (encoders > 1) {
    tuning.splitJobs = encoders;
    const encode::SplitPlan plan = encode::PlanSplit(source, size, kArchiveWindow, tuning);
    encoders = plan.starts.empty() ? 1 : plan.jobs;
  }
  Staff(job, encoders);
  tuning.splitJobs = job.encoders;
  const ProgressCallback progress = [this, &job](const uint8_t* start, const uint8_t*,
                                                 const uint8_t* current) {
    const uint32_t at = static_cast<uint32_t>(current - start);
    if (at > job.done.load(std::memory_order_relaxed)) {
      job.done.store(at, std::memory_order_relaxed);
    }
    return !stop_.load(std::memory_order_relaxed);
  };
  // Its encoders' bound helpers are the tokens the member was lent at its
  // start (Staff), and no others: its charge counts them. (Where
  // QLPACK_ENCODER_HELPERS gives the number, the encoder holds that many
  // whatever is lent, and a member is lent none.)
  int32_t length = kPackStopped;
  if (!stop_.load(std::memory_order_relaxed)) {
    const encode::LentHelperTokens lent(job.helpers);
    length = PackBlockWithin(source, packed, outputLimit, size, kArchiveWindow,
                             kArchiveRawRunLength, checksums_, progress, tuning);
  }
  std::free(source);
  if (length <= 0) {
    std::free(packed);
    job.status = kRefused;
    job.error = length == kPackStopped
                    ? std::string("Packing was stopped.")
                    : Format("The file '%s' could not be packed.", path.CStr());
    return;
  }
  // The block may wait for earlier members: keep only what it uses.
  uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(packed, static_cast<size_t>(length)));
  job.block = shrunk != nullptr ? shrunk : packed;
  job.length = static_cast<uint32_t>(length);
  job.fileSize = size;
}

uint32_t Packer::Advance(size_t from) {
  uint32_t advance = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < jobs_.size(); ++i) {
    Job& job = jobs_[i];
    if (job.expectedSize == 0 || job.state == JobState::kWaiting) continue;
    const uint32_t total = job.expectedSize - 1;
    uint32_t at = job.state == JobState::kFinished && job.status == kOk
                      ? total
                      : job.done.load(std::memory_order_relaxed);
    if (at > total) at = total;
    if (at > job.reported) {
      advance += at - job.reported;
      job.reported = at;
    }
  }
  return advance;
}

bool Packer::Report(BuildProgress progress, const Job& job, size_t index) {
  const int32_t total = static_cast<int32_t>(job.expectedSize - 1);
  uint32_t done = job.done.load(std::memory_order_relaxed);
  if (done > static_cast<uint32_t>(total)) done = static_cast<uint32_t>(total);
  const uint32_t advance = Advance(index);
  return progress(BuildReport{done, total, job.path, advance});
}

void Packer::Release(Job& job) {
  std::free(job.block);
  job.block = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= job.charge;
  job.charge = 0;
  ++written_;
  startable_.notify_all();
}

void Packer::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  stop_.store(true, std::memory_order_relaxed);
  startable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  GiveThreads(setAside_);  // set aside for members that never started
  setAside_ = 0;
}

Status Packer::Run(BuildProgress progress, const MemberWriter& write, std::string* error) {
  for (Job& job : jobs_) {
    const uint32_t size = job.expectedSize;
    job.charge = MemberMemory(size, EncodersWanted(size));
  }
  order_.resize(jobs_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
    return jobs_[a].expectedSize > jobs_[b].expectedSize;
  });
  SetHelpersAside();
  // Every worker's token is held before any of them starts, so that no
  // member's helpers take the token of a worker not yet running.
  if (!jobs_.empty()) HoldThreads(workers_);
  for (unsigned i = 0; i < workers_ && !jobs_.empty(); ++i) {
    threads_.emplace_back(&Packer::WorkerMain, this);
  }
  size_t written = 0;
  bool introduced = false;  // jobs_[written] had its first report
  while (written < jobs_.size()) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait_for(lock, kReportInterval,
                         [&] { return jobs_[written].state == JobState::kFinished; });
    }
    bool reported = false;
    // Each member has a first report when it becomes the earliest and a
    // last one, with done == total, once it is finished; a stop seen at
    // any report ends the packing, the last member's last report included
    // (the caller then files every member as not processed, so the archive
    // must not stay).
    while (written < jobs_.size()) {
      Job& job = jobs_[written];
      if (!introduced) {
        introduced = true;
        if (progress != nullptr && job.expectedSize > 0) {
          reported = true;
          if (!Report(progress, job, written)) {
            *error = "Packing was stopped.";
            return kRefused;
          }
        }
      }
      if (!Finished(written)) break;
      if (progress != nullptr && job.expectedSize > 0 && job.status == kOk) {
        const int32_t total = static_cast<int32_t>(job.expectedSize - 1);
        const uint32_t advance = Advance(written);
        if (!progress(BuildReport{static_cast<uint32_t>(total), total, job.path, advance})) {
          *error = "Packing was stopped.";
          return kRefused;
        }
      }
      const Status status = write(static_cast<int32_t>(written),
                                  PackedMember{job.block, job.length, job.fileSize, job.status,
                                               job.error.c_str()});
      Release(job);
      ++written;
      introduced = false;
      if (status != kOk) return status;
    }
    if (written >= jobs_.size() || reported) continue;
    const Job& earliest = jobs_[written];
    if (progress != nullptr && earliest.expectedSize > 0 && !Report(progress, earliest, written)) {
      *error = "Packing was stopped.";
      return kRefused;
    }
  }
  return kOk;
}

}  // namespace

uint64_t MemberMemory(uint32_t size, unsigned encoders, unsigned helpers) {
  if (size == 0) return 0;
  uint64_t index = kIndexBase + kIndexPerByte * size;
  if (index > kIndexMost) index = kIndexMost;
  uint64_t helper = kHelperBase + kHelperPerByte * size;
  if (helper > kHelperMost) helper = kHelperMost;
  return uint64_t{size} + MemberOutputLimit(size) + (encoders < 1 ? 1 : encoders) * index +
         helpers * helper;
}

size_t MembersGivenHelpers(const uint32_t* sizes, const unsigned* tokens, size_t count,
                           unsigned threads) {
  if (threads < 2) return 0;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += sizes[i];
  size_t members = 0;
  unsigned setAside = 0;
  while (members < count && sizes[members] >= kHelpersFrom && tokens[members] != 0 &&
         setAside + tokens[members] <= threads / 2 &&
         uint64_t{sizes[members]} * threads > total) {
    setAside += tokens[members];
    ++members;
  }
  return members;
}

Status PackMembers(const PathList& files, BuildProgress progress, const MemberWriter& write,
                   const MemberPackLimits& limits, std::string* error) {
  error->clear();
  Packer packer(files, limits);
  return packer.Run(progress, write, error);
}

}  // namespace qlpack
