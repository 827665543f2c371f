// The split parse: a source of a few windows or more coded by several
// encoders at once, each over a chunk, their outputs joined where their states agree,
// so that the block is the single encoder's. The jobs run on threads of
// their own; the coordinator (Run) on the caller's. docs/encoder.md has
// the states, the invariants and the guard of every shared field.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "codec/encode/pack.h"
#include "codec/encode/split_job.h"
#include "codec/encode/split_plan.h"

namespace qlpack::encode {

// How it works. A source a few windows long or more is coded by several
// encoders at once, each over a chunk of it. The encoder of chunk 0 is the single encoder itself.
// The encoder of a later chunk (a job) starts `warmUp` bytes before its
// chunk: it inserts the first of them into its index without coding them
// (all but the last window), then codes from there with the state of a
// block's start, and cannot know the state the single encoder will be in
// when it gets to the chunk. But a
// greedy parse soon forgets where it started: once both stand at the same
// stretch start with the same carried match, repeated offset, escape state
// and the same positions in their indexes, every later decision is the
// same, with one exception below. The jobs record that state at agreed
// places (the first stretch start at or after each target) near the start
// of each chunk; the coordinator, on the calling thread, compares the
// records of the encoder whose output is known to be the single encoder's
// (the truth) with those of the job of the next chunk, and where two agree
// it takes the truth's bits up to there and the job's from there on, the
// job becoming the truth. Where none agree, the truth goes on through the
// next chunk itself. So the block is always the single encoder's.
//
// The exception: whether a stretch is stored raw depends on the bytes its
// codes completed, which depends on where in a byte the stretch began.
// A job learns that alignment when it becomes the truth. Until then, among
// its chunk's targets, it decides such tests as if its own alignment were
// right and logs those where the alignment could matter; the coordinator
// splices only after the last wrong guess. Beyond the targets, early in its
// chunk, a job guesses the first such test too, and the coordinator starts
// a second job of the chunk, its twin, that answers it the other way: at the
// splice, whichever agrees with the truth goes on. At a later such test, a
// job answers at once where the alignments its guess left agree, takes the
// likelier answer where a wrong one costs less on average than waiting,
// and else waits until it knows.
//
// Each job also logs, per pass, the position coded and the bits written at

// Runs a split parse: the jobs on threads of their own, the coordinator on
// the caller's.
class SplitParse {
 public:
  SplitParse(const uint8_t* source, uint8_t* destination, uint64_t outputLimit, uint32_t size,
             uint32_t window, uint16_t rawRunLength, const ProgressCallback& progress,
             const PackTuning& tuning, SplitPlan plan)
      : source_(source), destination_(destination), outputLimit_(outputLimit), size_(size),
        window_(window), raw_(rawRunLength), progress_(progress), tuning_(tuning),
        plan_(std::move(plan)) {}
  SplitParse(const SplitParse&) = delete;
  SplitParse& operator=(const SplitParse&) = delete;
  ~SplitParse() {
    for (auto& job : jobs_) {
      if (job != nullptr) Release(job);
    }
    for (auto& job : twins_) {
      if (job != nullptr) Release(job);
    }
  }

  // The bit at which the end marker goes, or kPackFailed / kPackStopped.
  int64_t Run();

 private:
  friend struct JobHooks;

  void Start(uint32_t chunk);
  // Makes a job of `chunk` and starts it; `twinPass` as in Job.
  std::unique_ptr<Job> MakeJob(uint32_t chunk, uint64_t twinPass, bool twinKeep);
  // Starts the twin of each chunk from `from` on whose job guessed.
  void StartTwins(uint32_t from);
  void JobMain(Job* job);
  // Stops a job and frees it.
  void Release(std::unique_ptr<Job>& job);
  // Progress calls and limit checks for the truth's passes, up to the
  // first that codes at or beyond `beforeP` or, with `throughPass`, up to
  // that pass (its top checked). 0 or kPackFailed / kPackStopped.
  int32_t Replay(Job& truth, uint64_t beforeP, uint64_t throughPass = UINT64_MAX);
  int32_t ReplayPasses(Job& truth, uint64_t beforeP, uint64_t throughPass);
  // The first place where the truth and `next` agree and every test
  // `next` guessed from there on was guessed right: the records there and
  // the alignment of `next`; false where there is none.
  bool FindAgreement(const Job& truth, const Job& next, const SyncRecord** a,
                     const SyncRecord** b, uint32_t* agreedAlignment) const;
  // Copies the truth's bits up to job bit `end` into the block.
  void CopyOut(Job& truth, uint64_t end);

  // Run's steps, on the caller's thread.
  // Jobs not yet released.
  unsigned Alive() const;
  // Starts the next chunks' jobs while fewer than the plan's are alive.
  void StartMore();
  // Waits for the truth to pause or end, making its progress calls (up to
  // the candidate's chunk) and starting twins on the way: its state in
  // *state; 0 or kPackFailed / kPackStopped.
  int32_t AwaitTruth(Job& truth, uint32_t candidate, Job::State* state);
  // The truth has ended (`state` not kPaused): its last progress calls and
  // bits, and the end marker's bit or kPackFailed / kPackStopped.
  int64_t Finish(Job& truth, Job::State state);
  // Where the truth, paused at the candidate's chunk, and the candidate's
  // job or else its twin agree.
  struct Agreement {
    Job* job = nullptr;  // the job that agrees: the candidate's or its twin
    const SyncRecord* a = nullptr;  // the truth's record there
    const SyncRecord* b = nullptr;  // the job's record there
    uint32_t alignment = 0;         // the job's alignment
    bool twin = false;              // the twin agrees
  };
  // With `lock` held: waits for the records of the candidate's job (and
  // of its twin, if the job does not agree) and looks for agreement; false
  // where neither agrees.
  bool AwaitAgreement(std::unique_lock<std::mutex>& lock, const Job& truth, uint32_t candidate,
                      Agreement* found);
  // With `lock` held: hands the agreeing job its alignment and offset, lets
  // it go on, then (unlocked) replays and copies out the truth up to the
  // agreed place. 0 or kPackFailed / kPackStopped.
  int32_t Splice(std::unique_lock<std::mutex>& lock, Job& truth, const Agreement& agreement);
  // Joins the candidate's chunk to the truth where they agree (*spliced;
  // the agreeing job is then jobs_[candidate]) and releases the twin.
  // 0 or kPackFailed / kPackStopped.
  int32_t JoinCandidate(Job& truth, uint32_t candidate, bool* spliced);

  const uint8_t* source_;
  uint8_t* destination_;
  uint64_t outputLimit_;
  uint32_t size_;
  uint32_t window_;
  uint32_t raw_;
  const ProgressCallback& progress_;
  const PackTuning& tuning_;
  SplitPlan plan_;
  std::vector<std::unique_ptr<Job>> jobs_;  // per chunk; null: not started or released
  std::vector<std::unique_ptr<Job>> twins_;  // per chunk: its twin, if any
  uint32_t started_ = 0;                    // chunks whose jobs have been started
  uint64_t blockPasses_ = 0;                // passes replayed, in the block's count
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace qlpack::encode
