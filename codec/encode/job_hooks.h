// The hooks of a split-parse job: how its encoder pauses at its stop,
// records its state at the targets, logs its passes, grows its buffer and
// answers a raw-run test before it knows its alignment (the guess, the
// twin that answers the other way, and the alignments left). Called on the
// job's thread only; shared fields are taken under SplitParse::mutex_.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "codec/encode/encoder.h"
#include "codec/encode/split_parse.h"

namespace qlpack::encode {

// The hooks of a job.
struct JobHooks {
  // Every pass is made on its own: a job may pause or be joined at any.
  static constexpr bool kBatches = false;
  Encoder* encoder;
  SplitParse* split;
  Job* job;
  uint32_t base;
  uint64_t outputLimit;  // chunk 0 only: the block's limit; else none
  uint64_t stopAt;
  bool alignmentKnown;
  uint32_t alignment;
  size_t nextTarget = 0;
  uint64_t passes = 0;
  // The alignments (bit 0 to 7) that the answers given so far beyond the
  // targets hold for.
  uint32_t alignments = 0xFF;

  bool Full(BitWriter& out) {
    if (job->chunk == 0) return out.position() >= outputLimit;
    // A job's own buffer grows as needed: no pass writes more than a raw
    // block and a few codes.
    const uint64_t room = uint64_t{split->raw_} + 4096;
    if (out.position() + room > out.capacity()) {
      const uint64_t capacity = 2 * out.capacity() + room;
      uint8_t* grown = static_cast<uint8_t*>(std::malloc(capacity));
      if (grown == nullptr) return true;
      out.Materialize();
      std::memcpy(grown, out.data(), out.position() + 1 <= out.capacity() ? out.position() + 1
                                                                           : out.capacity());
      std::lock_guard<std::mutex> lock(split->mutex_);
      std::free(job->buffer);
      job->buffer = grown;
      job->capacity = capacity;
      out.MoveTo(grown, capacity);
    }
    return false;
  }

  // Pauses once the next code lies at or beyond the stop; false when the
  // job is to end.
  bool Continue(uint64_t next, BitWriter& out) {
    next += base;
    if (next < stopAt && !job->cancel.load(std::memory_order_relaxed)) return true;
    out.Materialize();
    job->passes.Publish();
    std::unique_lock<std::mutex> lock(split->mutex_);
    for (;;) {
      if (job->cancel.load(std::memory_order_relaxed)) return false;
      if (next < job->stopAt) break;
      job->bits = out.bits();
      job->state = Job::State::kPaused;
      split->changed_.notify_all();
      split->changed_.wait(lock);
    }
    job->state = Job::State::kRunning;
    stopAt = job->stopAt;
    alignmentKnown = job->alignmentKnown;
    alignment = job->alignment;
    encoder->SearchUpTo(stopAt);
    return true;
  }

  bool KeepCoding(uint64_t now, uint64_t checkpointBits, uint32_t raw, uint32_t p) {
    if (alignmentKnown) return KeepCodingAt(now, checkpointBits, alignment, raw);
    const uint64_t n = now - checkpointBits;
    if (n / 8 + 1 < raw) return true;
    if (n / 8 >= raw) return false;
    if (n % 8 == 0) return true;
    // The answer depends on the alignment. Up to the end of its chunk's
    // targets a job guesses its own and logs the test, so that the
    // coordinator can splice after any wrong guess; beyond, it waits until
    // it is the truth and knows (or is cancelled, and the answer does not
    // matter).
    std::unique_lock<std::mutex> lock(split->mutex_);
    if (!job->alignmentKnown && uint64_t{p} + base >= split->plan_.TargetsEnd(job->chunk)) {
      // The first such test is guessed, and answered the other way by the
      // chunk's twin, which the coordinator starts; the test is
      // logged as those among the targets are, so that only the job whose
      // answer was right agrees with the truth. The twin codes the
      // chunk from its start again, so this is done only early in the
      // chunk, where it soon catches up. A guess leaves the alignments
      // that give its answer (where it was wrong, the job is dropped
      // anyway), and later tests are answered for those.
      uint32_t keepers = 0;
      for (uint32_t a = 0; a < 8; ++a) keepers |= uint32_t{KeepCodingAt(now, checkpointBits, a, raw)} << a;
      bool keep;
      bool decided = false;
      if (passes == job->twinPass) {
        keep = job->twinKeep;
        decided = true;
      } else if (!job->guessed && job->twinPass == UINT64_MAX &&
                 uint64_t{p} + base < split->plan_.GuessesEnd(job->chunk)) {
        keep = (keepers >> alignment) & 1;
        job->guessed = true;
        job->guessPass = passes;
        job->guessKeep = keep;
        split->changed_.notify_all();
        decided = true;
      } else {
        // A later test: answered at once where every alignment left
        // answers it alike. Else the likelier answer is taken where that
        // costs less, on average, than waiting: a wrong answer costs the
        // chunk (the job is dropped, and the one before codes it), waiting
        // costs the rest of it (coded only once this job is joined).
        const uint32_t in = static_cast<uint32_t>(__builtin_popcount(alignments & keepers));
        const uint32_t out = static_cast<uint32_t>(__builtin_popcount(alignments & ~keepers & 0xFF));
        const uint64_t at = uint64_t{p} + base;
        const uint64_t chunkStart = split->plan_.starts[job->chunk];
        const uint64_t chunkEnd = split->plan_.starts[job->chunk + 1];
        const uint64_t rest = at < chunkEnd ? chunkEnd - at : 0;
        const uint64_t wrong = in < out ? in : out;
        if (wrong == 0 || wrong * (chunkEnd - chunkStart) < rest * (in + out)) {
          keep = in >= out;
          decided = true;
        }
      }
      if (decided) {
        alignments &= keep ? keepers : ~keepers;
        job->alignmentTests.push_back(AlignmentTest{passes, checkpointBits, now, keep});
        return keep;
      }
      job->state = Job::State::kPaused;
      split->changed_.notify_all();
      split->changed_.wait(lock, [&] {
        return job->alignmentKnown || job->cancel.load(std::memory_order_relaxed);
      });
      job->state = Job::State::kRunning;
    }
    alignmentKnown = job->alignmentKnown;
    alignment = job->alignment;
    const bool keep = KeepCodingAt(now, checkpointBits, alignment, raw);
    if (!alignmentKnown) job->alignmentTests.push_back(AlignmentTest{passes, checkpointBits, now, keep});
    return keep;
  }

  void AtCheckpoint(const Encoder& coder, const LoopState& s) {
    const std::vector<uint32_t>& targets = split->plan_.targets;
    const uint64_t p = uint64_t{s.p} + base;
    if (nextTarget >= targets.size() || p < targets[nextTarget]) return;
    while (nextTarget + 1 < targets.size() && targets[nextTarget + 1] <= p) ++nextTarget;
    SyncRecord record;
    record.target = targets[nextTarget++];
    record.p = static_cast<uint32_t>(p);
    record.pass = passes;
    const BitWriter& out = coder.out();
    record.savedBits = out.savedBits();
    record.afterSaved = out.bits() - out.savedBits();
    record.lastOffset = out.lastOffset;
    record.carried = s.carried;
    record.escapeNeeded = s.escapeNeeded;
    uint32_t oldest = 0;
    const bool known = coder.index().LiveSet(s.p, &oldest, &record.live);
    record.oldest = oldest + base;
    std::lock_guard<std::mutex> lock(split->mutex_);
    job->reached = record.target;
    if (known) job->records.push_back(std::move(record));
    split->changed_.notify_all();
  }

  bool Coded(uint32_t p, uint64_t bitsAtTop) {
    ++passes;
    return job->passes.Append(p + base, static_cast<uint32_t>(bitsAtTop));
  }
};

}  // namespace qlpack::encode
