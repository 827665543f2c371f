// The split parse's coordinator and the jobs' threads
// (codec/encode/split_parse.h).
#include "codec/encode/split_parse.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "codec/encode/encoder.h"
#include "codec/encode/job_hooks.h"

namespace qlpack::encode {

namespace {

// Copies `count` bits, most significant first, from bit `from` of `src` to
// bit `to` of `dst`, leaving the other bits of dst's first and last byte
// as they are. Reads only the bytes that hold the bits.
void CopyBits(uint8_t* dst, uint64_t to, const uint8_t* src, uint64_t from, uint64_t count) {
  // Bit 0 is the top bit of byte 0, so bit 10 is found in byte 1 under mask 0x20.
  auto bitAt = [&](uint64_t i) { return (src[i / 8] >> (7 - i % 8)) & 1; };
  auto put = [&](uint64_t i, unsigned bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    dst[i / 8] = static_cast<uint8_t>(bit ? dst[i / 8] | mask : dst[i / 8] & ~mask);
  };
  // Single bits bring `to` to a byte boundary, so that whole bytes can be stored without touching
  // neighbours. From bit 13, a count of 20 splits into 3 single bits, 2 whole bytes and 1 last
  // bit.
  while (count > 0 && to % 8 != 0) {
    put(to++, bitAt(from++));
    --count;
  }
  const unsigned shift = static_cast<unsigned>(from % 8);
  const uint8_t* s = src + from / 8;
  uint8_t* d = dst + to / 8;
  const uint64_t whole = count / 8;
  // Kept apart from the shifted case, which reads s[i + 1]: with no shift that would touch a byte
  // past the last one needed.
  if (shift == 0) {
    std::memcpy(d, s, whole);
  } else {
    for (uint64_t i = 0; i < whole; ++i) {
      d[i] = static_cast<uint8_t>((s[i] << shift) | (s[i + 1] >> (8 - shift)));
    }
  }
  to += whole * 8;
  from += whole * 8;
  count -= whole * 8;
  while (count > 0) {
    put(to++, bitAt(from++));
    --count;
  }
}

}  // namespace

void SplitParse::Start(uint32_t chunk) {
  jobs_[chunk] = MakeJob(chunk, UINT64_MAX, false);
  // Chunks must be started in increasing order, since StartMore takes `started_` as the next one.
  started_ = chunk + 1;
}

void SplitParse::StartTwins(uint32_t from) {
  for (uint32_t j = from; j < jobs_.size(); ++j) {
    // AwaitTruth calls this on every turn of its loop, so chunks that already have a twin are
    // passed over.
    if (jobs_[j] == nullptr || twins_[j] != nullptr) continue;
    uint64_t pass;
    bool keep;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!jobs_[j]->guessed) continue;
      pass = jobs_[j]->guessPass;
      keep = jobs_[j]->guessKeep;
    }
    // Made after the lock is dropped, because MakeJob takes `mutex_` itself when it fails.
    twins_[j] = MakeJob(j, pass, !keep);
  }
}

std::unique_ptr<Job> SplitParse::MakeJob(uint32_t chunk, uint64_t twinPass, bool twinKeep) {
  auto job = std::make_unique<Job>();
  job->chunk = chunk;
  job->twinPass = twinPass;
  job->twinKeep = twinKeep;
  job->base = plan_.JobStart(chunk);
  job->stopAt = plan_.StopOf(chunk);
  const uint64_t length = size_ - job->base;
  // Scaled to everything left of the source, not to `stopAt`, because Run moves the stop on when a
  // candidate does not agree.
  bool ok = job->passes.Init(2 * length + 1024);
  // Chunk 0 codes straight into the block, so its alignment is known from the start and CopyOut
  // has nothing to move for it. Later jobs get buffers that JobHooks and CopyOut address in the
  // job's own bits.
  if (chunk == 0) {
    job->buffer = destination_;
    job->capacity = outputLimit_ + 16;
    job->alignmentKnown = true;
  } else {
    // The last chunk's stop is UINT64_MAX, hence the cut to the source's end. A span of 1,000,000
    // with `raw_` 32 gives 1,254,160 bytes.
    const uint64_t span = (job->stopAt < size_ ? job->stopAt : size_) - job->base;
    job->capacity = span + span / 4 + 2 * uint64_t{raw_} + 4096;
    job->buffer = static_cast<uint8_t*>(std::malloc(job->capacity));
    ok = ok && job->buffer != nullptr;
  }
  if (ok) {
    try {
      job->thread = std::thread(&SplitParse::JobMain, this, job.get());
      return job;
    } catch (const std::system_error&) {
    }
  }
  // A job that could not start is still returned, marked as failed, so that those waiting on its
  // state do not wait for a thread that does not exist. Release skips the join for it.
  std::lock_guard<std::mutex> lock(mutex_);
  job->state = Job::State::kFailed;
  return job;
}

void SplitParse::JobMain(Job* job) {
  int32_t r = kPackFailed;
  uint64_t bits = 0;
  {
    std::unique_ptr<Encoder> encoder(new (std::nothrow) Encoder);
    uint8_t* buffer;
    uint64_t capacity;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      buffer = job->buffer;
      capacity = job->capacity;
    }
    // Only chunk 0 leaves room for the block's header; the other jobs count from bit 0, and
    // `offset` later maps their bits into the block.
    const uint64_t start = job->chunk == 0 ? kBlockHeaderSize : 0;
    if (encoder != nullptr &&
        encoder->Init(source_ + job->base, size_ - job->base, job->base, window_,
                      static_cast<uint16_t>(raw_), tuning_, plan_.helpers, buffer, capacity, start,
                      plan_.prefills[job->chunk])) {
      JobHooks hooks{encoder.get(), this, job, job->base, outputLimit_, job->stopAt,
                     job->chunk == 0, 0};
      encoder->SearchUpTo(job->stopAt);
      // The records' memory is the only memory taken while coding; without
      // it the job fails, and the others go on without it.
      try {
        r = encoder->Run(hooks);
      } catch (const std::bad_alloc&) {
        r = kPackFailed;
      }
      if (r != kRunCancelled) encoder->out().Materialize();
      bits = encoder->out().bits();
    }
    // Must come before the state changes: once the coordinator sees that the job has ended, it
    // replays the log one last time and has to find every pass in it.
    job->passes.Publish();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->bits = bits;
  job->state = r == kRunDone        ? Job::State::kDone
               : r == kRunCancelled ? Job::State::kCancelled
                                    : Job::State::kFailed;
  changed_.notify_all();
}

void SplitParse::Release(std::unique_ptr<Job>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a job between testing its condition and sleeping on `changed_`
    // cannot miss the wake-up. The caller must not hold `mutex_`: this locks it, and the thread
    // being joined needs it to finish.
    job->cancel.store(true, std::memory_order_relaxed);
    changed_.notify_all();
  }
  if (job->thread.joinable()) job->thread.join();
  job.reset();
}

int32_t SplitParse::Replay(Job& truth, uint64_t beforeP, uint64_t throughPass) {
  const int32_t r = ReplayPasses(truth, beforeP, throughPass);
  truth.passes.Release(truth.replayed);
  return r;
}

int32_t SplitParse::ReplayPasses(Job& truth, uint64_t beforeP, uint64_t throughPass) {
  const uint64_t published = truth.passes.Published();
  const uint32_t last = size_ - 1;
  while (truth.replayed < published) {
    const PassLog::Entry e = truth.passes.At(truth.replayed);
    // The entry is left unconsumed, as the candidate may take over from here on; replaying it now
    // could count a pass of the block twice.
    if (throughPass == UINT64_MAX && e.p >= beforeP) return 0;
    // The bit count at the pass's top, from its low 32 bits.
    const uint64_t bits = truth.lastBits + static_cast<uint64_t>(static_cast<int64_t>(
                                               static_cast<int32_t>(e.bits - static_cast<uint32_t>(truth.lastBits))));
    // The signed 32-bit difference carries the count past 2^32, provided that it moves by less
    // than 2^31 between passes: from 0x1FFFFFFF0, low bits of 0x10 are a step of 0x20, to
    // 0x200000010.
    truth.lastBits = bits;
    // After a splice, the old truth has already checked the top of this same pass, so the new
    // truth does not check it again.
    if (!truth.skipTop) {
      const int64_t block = static_cast<int64_t>(bits) + truth.offset;
      // With a limit of 1000 bytes, block bit 7999 passes and bit 8000 fails.
      if (block >= 0 && static_cast<uint64_t>(block) / 8 >= outputLimit_) return kPackFailed;
    }
    truth.skipTop = false;
    // Returns before counting the pass: the job taking over starts its replay at its own record of
    // this place and counts it there.
    if (truth.replayed == throughPass) return 0;
    ++truth.replayed;
    // Counted across jobs, so that a splice does not disturb the spacing of the progress calls.
    ++blockPasses_;
    if (blockPasses_ % kProgressPeriod == 0 && progress_) {
      if (!progress_(source_, source_ + last, source_ + e.p)) return kPackStopped;
    }
  }
  return 0;
}

bool SplitParse::FindAgreement(const Job& truth, const Job& next, const SyncRecord** a,
                               const SyncRecord** b, uint32_t* agreedAlignment) const {
  const uint64_t from = plan_.starts[next.chunk];
  for (const SyncRecord& r : next.records) {
    if (r.target < from) continue;
    if (r.target >= plan_.TargetsEnd(next.chunk)) break;
    for (const SyncRecord& t : truth.records) {
      if (t.target != r.target) continue;
      if (!SameState(t, r)) break;
      const int64_t offset = static_cast<int64_t>(t.savedBits) + truth.offset -
                             static_cast<int64_t>(r.savedBits);
      // The remainder of a negative offset is negative in C++, so it is brought into 0 to 7: -13
      // gives -5, then 3.
      const uint32_t alignment = static_cast<uint32_t>(((offset % 8) + 8) % 8);
      bool right = true;
      for (const AlignmentTest& e : next.alignmentTests) {
        // Tests before the record do not matter, since the job's bits before it are dropped. The
        // later ones are decided again with the real alignment and must match what the job did.
        if (e.pass >= r.pass && KeepCodingAt(e.now, e.checkpointBits, alignment, raw_) != e.keep) {
          right = false;
        }
      }
      // A later target may still do, as fewer guesses lie beyond it.
      if (!right) break;
      *a = &t;
      *b = &r;
      *agreedAlignment = alignment;
      return true;
    }
  }
  return false;
}

void SplitParse::CopyOut(Job& truth, uint64_t end) {
  if (truth.chunk != 0 && end > truth.copiedFrom) {
    CopyBits(destination_, static_cast<uint64_t>(static_cast<int64_t>(truth.copiedFrom) + truth.offset),
             truth.buffer, truth.copiedFrom, end - truth.copiedFrom);
  }
  // Advanced for chunk 0 too, though its bits are already in place.
  truth.copiedFrom = end;
}

unsigned SplitParse::Alive() const {
  unsigned n = 0;
  // Twins are not counted, so they can take the number of running encoders above the plan's.
  for (const auto& job : jobs_) n += job != nullptr;
  return n;
}

void SplitParse::StartMore() {
  while (started_ < plan_.chunks() && Alive() < plan_.jobs) Start(started_);
}

int32_t SplitParse::AwaitTruth(Job& truth, uint32_t candidate, Job::State* state) {
  const uint32_t chunks = plan_.chunks();
  const uint64_t beforeP = candidate < chunks ? plan_.starts[candidate] : UINT64_MAX;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (truth.state == Job::State::kRunning) {
        // The timeout lets the loop replay new passes and start twins while the truth's state
        // stays the same.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
      }
      *state = truth.state;
    }
    // Runs after the state was read: if that state is final, the whole log is already published
    // and this call sees it all.
    const int32_t r = Replay(truth, beforeP);
    if (r != 0) return r;
    StartTwins(candidate);
    if (*state != Job::State::kRunning && (*state != Job::State::kPaused || candidate < chunks)) {
      return 0;
    }
  }
}

int64_t SplitParse::Finish(Job& truth, Job::State state) {
  const int32_t r = Replay(truth, UINT64_MAX);
  if (r != 0) return r;
  // Out of memory or at the output limit: the single encoder would have
  // failed there too (the limit is checked per pass in Replay).
  if (state != Job::State::kDone) return kPackFailed;
  CopyOut(truth, truth.bits);
  return static_cast<int64_t>(truth.bits) + truth.offset;
}

bool SplitParse::AwaitAgreement(std::unique_lock<std::mutex>& lock, const Job& truth,
                                uint32_t candidate, Agreement* found) {
  // Its last target there.
  const uint64_t wanted = uint64_t{plan_.starts[candidate]} + plan_.overlap -
                          plan_.overlap / SplitPlan::kTargetsPerOverlap;
  Job* c = jobs_[candidate].get();
  // With an overlap of 65,536, `wanted` is 57,344 bytes into the chunk. A job that is no longer
  // running is not waited for, as it may never get that far.
  changed_.wait(lock, [&] { return c->state != Job::State::kRunning || c->reached >= wanted; });
  found->job = c;
  found->twin = false;
  if (c->state != Job::State::kFailed &&
      FindAgreement(truth, *c, &found->a, &found->b, &found->alignment)) {
    return true;
  }
  if (twins_[candidate] == nullptr) return false;
  // Its guess beyond the targets may have been the wrong one: the twin,
  // which took the other answer, goes on in its place.
  Job* w = twins_[candidate].get();
  changed_.wait(lock, [&] { return w->state != Job::State::kRunning || w->reached >= wanted; });
  if (w->state == Job::State::kFailed ||
      !FindAgreement(truth, *w, &found->a, &found->b, &found->alignment)) {
    return false;
  }
  found->job = w;
  found->twin = true;
  return true;
}

int32_t SplitParse::Splice(std::unique_lock<std::mutex>& lock, Job& truth,
                           const Agreement& agreement) {
  Job* c = agreement.job;
  // Maps job bits to block bits. If the truth stands at bit 5003 with offset 0 and the job at bit
  // 1200, the offset is 3803 and the alignment 3.
  const int64_t offset = static_cast<int64_t>(agreement.a->savedBits) + truth.offset -
                         static_cast<int64_t>(agreement.b->savedBits);
  // A job waiting for its alignment goes on; one paused at its stop
  // pauses again.
  c->alignmentKnown = true;
  if (c->state == Job::State::kPaused) c->state = Job::State::kRunning;
  changed_.notify_all();
  // Setting this after the notify is fine: a woken job cannot return from its wait until the mutex
  // is released.
  c->alignment = agreement.alignment;
  c->offset = offset;
  // The job's bits and passes before the agreed record belong to its warm-up or repeat the
  // truth's, so copying and replay both begin at the record.
  c->copiedFrom = agreement.b->savedBits;
  c->replayed = agreement.b->pass;
  c->lastBits = agreement.b->savedBits;
  const uint64_t throughPass = agreement.a->pass;
  const uint64_t savedBits = agreement.a->savedBits;
  // Progress calls and copying run without the mutex, so the jobs can go on meanwhile.
  lock.unlock();
  const int32_t r = Replay(truth, UINT64_MAX, throughPass);
  if (r != 0) return r;
  c->skipTop = true;
  CopyOut(truth, savedBits);
  return 0;
}

int32_t SplitParse::JoinCandidate(Job& truth, uint32_t candidate, bool* spliced) {
  *spliced = false;
  bool twinWins = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    Agreement agreement;
    if (AwaitAgreement(lock, truth, candidate, &agreement)) {
      twinWins = agreement.twin;
      *spliced = true;
      const int32_t r = Splice(lock, truth, agreement);
      if (r != 0) return r;
    }
  }
  // After the swap the losing job sits in the twin's slot, so one release serves both outcomes. It
  // has to wait until the lock above is gone.
  if (twinWins) std::swap(jobs_[candidate], twins_[candidate]);
  if (twins_[candidate] != nullptr) Release(twins_[candidate]);
  return 0;
}

int64_t SplitParse::Run() {
  const uint32_t chunks = plan_.chunks();
  jobs_.resize(chunks);
  twins_.resize(chunks);
  Start(0);
  StartMore();
  uint32_t truth = 0;
  uint32_t candidate = 1;
  Job* t = jobs_[0].get();
  t->lastBits = kBlockHeaderSize * 8;
  for (;;) {
    // Wait for the truth to pause or end, making its progress calls.
    Job::State state;
    const int32_t waited = AwaitTruth(*t, candidate, &state);
    if (waited != 0) return waited;
    if (state != Job::State::kPaused) return Finish(*t, state);
    // Paused at the start of the candidate's chunk: wait for the
    // candidate's records there, then look for agreement.
    bool spliced;
    const int32_t joined = JoinCandidate(*t, candidate, &spliced);
    if (joined != 0) return joined;
    if (spliced) {
      // Splice has already copied out the old truth's share. Chunk 0 writes into the block itself,
      // so its thread must end before the new truth's bits are copied there.
      Release(jobs_[truth]);
      truth = candidate;
      t = jobs_[truth].get();
    } else {
      // No agreement: the truth goes on through the candidate's chunk.
      Release(jobs_[candidate]);
      std::lock_guard<std::mutex> lock(mutex_);
      // After the last chunk's candidate fails to agree, this is UINT64_MAX and the truth codes to
      // the end.
      t->stopAt = plan_.StopOf(candidate);
      t->state = Job::State::kRunning;
      changed_.notify_all();
    }
    ++candidate;
    StartMore();
    // The next candidate needs a job even when the plan's number are alive, because AwaitAgreement
    // uses it without a null check.
    if (candidate < chunks && jobs_[candidate] == nullptr) Start(candidate);
  }
}

}  // namespace qlpack::encode
