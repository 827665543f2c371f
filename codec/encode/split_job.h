// A job of a split parse: one encoder over a chunk and what it shares with
// the coordinator (its state, the records it leaves at the targets, the
// raw-run tests whose answer depends on its alignment, and its pass log).
// The fields' guards are given at Job and in docs/encoder.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "codec/encode/cost_model.h"

namespace qlpack::encode {

// What an encoder records at a stretch start near a chunk's beginning.
struct SyncRecord {
  uint32_t target = 0;   // the latest target at or below p
  uint32_t p = 0;        // in the whole source
  uint64_t pass = 0;     // passes before the current one
  uint64_t savedBits = 0;  // the writer's checkpoint, in the encoder's own bits
  uint64_t afterSaved = 0;  // bits written since the checkpoint
  uint32_t lastOffset = 0;
  Match carried;
  bool escapeNeeded = false;
  uint32_t oldest = 0;  // the lowest position in the index, in the whole source
  std::vector<uint64_t> live;  // the positions in the index (MatchIndex::LiveSet)
};

inline bool SameState(const SyncRecord& a, const SyncRecord& b) {
  return a.p == b.p && a.afterSaved == b.afterSaved && a.lastOffset == b.lastOffset &&
         a.carried.distance == b.carried.distance && a.carried.length == b.carried.length &&
         a.carried.gain == b.carried.gain && a.escapeNeeded == b.escapeNeeded &&
         a.oldest == b.oldest && a.live == b.live;
}

// A raw-run test whose answer depends on the alignment: the bits written
// from the stretch start (`checkpointBits`) to `now`, and the answer taken.
struct AlignmentTest {
  uint64_t pass;
  uint64_t checkpointBits;
  uint64_t now;
  bool keep;
};

// The raw-run test's answer (keep coding, or store the stretch raw) for a
// writer whose bit 0 lands at bit `alignment` of a byte in the block.
inline bool KeepCodingAt(uint64_t now, uint64_t checkpointBits, uint32_t alignment, uint32_t raw) {
  return ((now + alignment) >> 3) - ((checkpointBits + alignment) >> 3) < raw;
}

// Per pass of a job: the position coded and the low 32 bits of the bit
// count at the pass's start. Written by the job, read by the coordinator up
// to the count published; entries live in blocks that never move.
class PassLog {
 public:
  struct Entry {
    uint32_t p;
    uint32_t bits;
  };
  static constexpr int kShift = 16;

  PassLog() = default;
  PassLog(const PassLog&) = delete;
  PassLog& operator=(const PassLog&) = delete;
  ~PassLog() {
    for (size_t i = 0; i < blockCount_; ++i) std::free(blocks_[i]);
  }

  // Frees the blocks whose entries all lie below `read` (the reader's:
  // the writer touches only its last block).
  void Release(uint64_t read) {
    for (; released_ < (read >> kShift); ++released_) {
      std::free(blocks_[released_]);
      blocks_[released_] = nullptr;
    }
  }

  [[nodiscard]] bool Init(uint64_t maxEntries) {
    maxBlocks_ = static_cast<size_t>((maxEntries >> kShift) + 1);
    blocks_.reset(new (std::nothrow) Entry*[maxBlocks_]);
    return blocks_ != nullptr;
  }

  [[nodiscard]] bool Append(uint32_t p, uint32_t bits) {
    const uint64_t i = count_ & ((uint64_t{1} << kShift) - 1);
    if (i == 0) {
      if (blockCount_ == maxBlocks_) return false;
      Entry* block = static_cast<Entry*>(std::malloc(sizeof(Entry) << kShift));
      if (block == nullptr) return false;
      blocks_[blockCount_++] = block;
    }
    blocks_[blockCount_ - 1][i] = Entry{p, bits};
    ++count_;
    if ((count_ & 4095) == 0) Publish();
    return true;
  }

  void Publish() { published_.store(count_, std::memory_order_release); }
  uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  Entry At(uint64_t i) const { return blocks_[i >> kShift][i & ((uint64_t{1} << kShift) - 1)]; }

 private:
  std::unique_ptr<Entry*[]> blocks_;
  size_t maxBlocks_ = 0;
  size_t blockCount_ = 0;
  size_t released_ = 0;  // the reader's
  uint64_t count_ = 0;
  std::atomic<uint64_t> published_{0};
};

class SplitParse;

// One encoder of a split parse and what it shares with the coordinator.
// Each field's guard is written beside it (docs/encoder.md, "Shared
// fields"): "fixed" fields are set by the coordinator before the job's
// thread starts and never change; "mutex" fields are read and written only
// under SplitParse::mutex_; the coordinator's own are touched on the
// caller's thread alone. States and transitions: docs/encoder.md, "Job".
struct Job {
  enum class State { kRunning, kPaused, kDone, kFailed, kCancelled };
  uint32_t chunk = 0;  // fixed
  uint32_t base = 0;   // fixed: its first position
  State state = State::kRunning;  // mutex
  uint64_t stopAt = 0;            // mutex: it pauses at the first code from here on
  bool alignmentKnown = false;    // mutex: set when joined (chunk 0: from the start)
  uint32_t alignment = 0;         // mutex: valid once alignmentKnown
  uint64_t bits = 0;              // mutex: bits written, once paused or ended
  uint32_t reached = 0;           // mutex: the latest target it has passed
  std::vector<SyncRecord> records;             // mutex
  std::vector<AlignmentTest> alignmentTests;   // mutex
  // mutex: chunk 0 writes into the destination; the coordinator reads the
  // bytes only while the job is paused or has ended.
  uint8_t* buffer = nullptr;
  uint64_t capacity = 0;  // mutex
  std::atomic<bool> cancel{false};  // atomic; set by the coordinator only
  // mutex: the first raw-run test beyond the targets whose answer depends
  // on the alignment. A job guesses it instead of waiting, and the chunk's
  // twin (`twinPass` set) takes the other answer there.
  bool guessed = false;
  uint64_t guessPass = 0;
  bool guessKeep = false;
  uint64_t twinPass = UINT64_MAX;  // fixed: a twin's guessed pass
  bool twinKeep = false;           // fixed: and the answer it gives there
  PassLog passes;  // written by the job, read by the coordinator up to Published()
  std::thread thread;  // the coordinator's
  // The coordinator's own: how the job's bits and passes map to the block's.
  int64_t offset = 0;       // block bit = job bit + offset
  uint64_t copiedFrom = 0;  // job bits from here on are still to be copied
  uint64_t replayed = 0;    // job passes replayed
  uint64_t lastBits = 0;    // the bit count of the last pass replayed
  bool skipTop = false;     // the next pass's top was checked as the truth's
  ~Job() {
    if (chunk != 0) std::free(buffer);
  }
};

}  // namespace qlpack::encode
