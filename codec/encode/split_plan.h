// The split plan: where a split parse cuts a source into chunks, how long
// each chunk's warm-up is and how much of it is only inserted (prefill),
// and the targets at which encoders record their state. Changes the
// encoder's speed, never its blocks. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/encode/pack.h"

namespace qlpack::encode {

// The plan of a split parse: chunk j covers [starts[j], starts[j + 1]) of
// the source; its job starts warmUp bytes earlier (chunk 0 at 0) and goes
// on `overlap` bytes into the next chunk, recording at the targets
// starts[j] + i * (overlap / kTargetsPerOverlap).
struct SplitPlan {
  static constexpr uint32_t kTargetsPerOverlap = 8;
  std::vector<uint32_t> starts;  // starts[0] = 0, and the source size last
  uint32_t warmUp = 0;
  // Per chunk: the first positions of its warm-up that its encoder only
  // inserts (the rest, a window or the whole warm-up where that is
  // shorter, it codes); 0 for the first.
  std::vector<uint32_t> prefills;
  uint32_t overlap = 0;
  unsigned jobs = 0;     // encoders running at once
  unsigned helpers = 0;  // bound helpers per encoder
  std::vector<uint32_t> targets;  // increasing

  uint32_t chunks() const { return static_cast<uint32_t>(starts.size() - 1); }
  uint32_t JobStart(uint32_t j) const { return j == 0 ? 0 : starts[j] - warmUp; }
  // The end of the targets at the start of chunk j (j above 0).
  uint64_t TargetsEnd(uint32_t j) const { return uint64_t{starts[j]} + overlap; }
  // Where chunk j's job stops guessing beyond its targets: a quarter of
  // the chunk further on.
  uint64_t GuessesEnd(uint32_t j) const {
    return TargetsEnd(j) + (uint64_t{starts[j + 1]} - starts[j]) / 4;
  }
  // Where chunk j's encoder pauses: the next code at or beyond it.
  uint64_t StopOf(uint32_t j) const {
    return j + 1 < chunks() ? uint64_t{starts[j + 1]} + overlap : UINT64_MAX;
  }
};

// The plan for a source, or one of no chunks where it is not worth
// splitting: each chunk after the first must be long enough to pay for
// its warm-up. Chunk 0 is longer than the others by the coded part of a
// warm-up (a window), so that every encoder codes about as much; where
// that leaves chunk 0 shorter than the warm-up asked for, the warm-up
// (its prefill) is cut to chunk 0's length and chunk 1's job starts at 0.
SplitPlan PlanSplit(const uint8_t* source, uint32_t size, uint32_t window,
                    const PackTuning& tuning);

}  // namespace qlpack::encode
