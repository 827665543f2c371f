// Upper bounds on how many bytes each position of a source shares with the
// positions before it, and the suffix order they come from. The encoder's
// chain walk uses the bounds to end a walk as soon as no earlier position
// can reach the length the walk still needs, and the order to weigh the
// positions that share many bytes with the one at hand without walking the
// chain to them: without either, proving that nothing better lies farther
// back means walking a chain to the end of the window.
//
// The bounds are computed one segment of the source at a time from a suffix
// array of the segment and the `history` bytes before it, so memory is
// proportional to history + segment and never to the source. A bound at p
// covers every earlier position from the start of that buffer on; callers
// say from where their earlier positions start, and get kUnbounded when the
// buffer does not reach back that far.
//
// Not thread-safe; one instance per encoder call.
#pragma once

#include <cstdint>

namespace qlpack {

class PreviousMatchBound {
 public:
  // "No bound known": at least as large as any match length.
  static constexpr uint32_t kUnbounded = 0xFFFF;

  PreviousMatchBound() = default;
  PreviousMatchBound(const PreviousMatchBound&) = delete;
  PreviousMatchBound& operator=(const PreviousMatchBound&) = delete;
  ~PreviousMatchBound();

  // Prepares bounds for `size` bytes at `source` in segments of `segment`
  // bytes, each seen with the `history` bytes before it. False when the
  // memory cannot be had; the instance then answers kUnbounded everywhere.
  [[nodiscard]] bool Init(const uint8_t* source, uint32_t size, uint32_t history,
                          uint32_t segment);

  // An upper bound on the number of equal bytes at p and at any position q
  // with from <= q < p (counted up to the end of the source), or kUnbounded.
  // Cheap when p lies in the segment of the previous call.
  uint32_t At(uint32_t p, uint32_t from) {
    const uint32_t i = p - segmentStart_;
    if (i < segmentLength_ && from >= bufferStart_) return bound_[i];
    return AtSlow(p, from);
  }

  // The buffer's suffixes in order around p: valid while p lies in the
  // segment of the last At call that gave a bound (not kUnbounded for
  // want of memory). `suffixes` holds buffer positions (add `start` for
  // source positions), `common[r]` the bytes suffixes[r - 1] and
  // suffixes[r] share, counted within the buffer, and `rank` the place of
  // p. A common length that reaches the end of the buffer may be cut
  // short there when `cut` is set.
  struct Order {
    const int32_t* suffixes;
    const int32_t* common;
    int32_t size;
    int32_t rank;
    uint32_t start;
    bool cut;
  };
  bool OrderAt(uint32_t p, Order* order) const {
    const uint32_t i = p - segmentStart_;
    if (i >= segmentLength_) return false;
    *order = Order{suffixes_, ordered_, static_cast<int32_t>(bufferLength_),
                   rank_[i], bufferStart_, cut_};
    return true;
  }

 private:
  uint32_t AtSlow(uint32_t p, uint32_t from);
  // Computes the bounds of the segment holding position p; false on failure.
  bool Compute(uint32_t p);
  // Makes room for `count` stack entries; false when that memory is missing.
  bool ReserveStack(uint32_t count);

  struct StackEntry {
    int32_t position;  // within the buffer
    int32_t common;    // least common length from here to the entry above
  };

  const uint8_t* source_ = nullptr;
  uint32_t size_ = 0;
  uint32_t history_ = 0;
  uint32_t segment_ = 0;
  bool failed_ = false;
  // The segment computed last: its first position, its length (0: none)
  // and the first position of the buffer it was computed from.
  uint32_t segmentStart_ = 0;
  uint32_t segmentLength_ = 0;
  uint32_t bufferStart_ = 0;
  uint32_t bufferLength_ = 0;
  bool cut_ = false;
  int32_t* suffixes_ = nullptr;  // suffix array of the buffer
  int32_t* common_ = nullptr;    // common length of each suffix and its predecessor in order
  int32_t* ordered_ = nullptr;   // the same, indexed by place in order
  StackEntry* stack_ = nullptr;
  uint32_t stackCapacity_ = 0;
  uint16_t* bound_ = nullptr;  // per segment position
  int32_t* rank_ = nullptr;    // place in order, per segment position
};

}  // namespace qlpack
