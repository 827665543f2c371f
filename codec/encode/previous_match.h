// Upper bounds on how many bytes each position of a source shares with the
// positions before it, and the suffix order they come from. The encoder's
// chain walk uses the bounds to end a walk as soon as no earlier position
// can reach the length the walk still needs, and the order to weigh the
// positions that share many bytes with the one at hand without walking the
// chain to them: without either, proving that nothing better lies farther
// back means walking a chain to the end of the window.
//
// Everything is computed one segment of the source at a time from a suffix
// array of the segment and the `history` bytes before it, so memory is
// proportional to history + segment and never to the source. A bound at p
// covers every earlier position from the start of that buffer on; callers
// say from where their earlier positions start, and get kUnbounded when the
// buffer does not reach back that far.
//
// A segment depends on the source alone, so helper threads may compute the
// next ones while the caller works on the current one: segment s lives in
// slot s mod slots, and a slot is filled again only once the caller has
// moved two segments beyond it (a caller may step back into the segment
// before its current one). A segment no slot holds any more is computed
// again on the caller's thread. A helper with no segment left to take,
// and a caller waiting for a segment, take parts of the passes after a
// segment's sort meanwhile (Share), so that the long last buffers are
// ready sooner. The answers never depend on the helpers
// (docs/encoder.md, "The bound helpers").
//
// Segments of data that does not compress (by their bytes' entropy) are
// first tried the cheap way instead, without a suffix array (the nearest
// earlier position of each two-byte key, and a hash partition of the
// four-byte strings), and each position gets 1 where no
// earlier position of the buffer forms a match the encoder can code (two
// bytes up to kPairReach back, three up to kTripleReach, four up to
// kQuadReach, five anywhere), 2 where only two-byte matches up to
// kPairReach back are possible, and kUnbounded elsewhere. Those bounds are
// on the matches that can be coded, not on the bytes shared, and such a
// segment has no suffix order. Where too many positions end up unbounded,
// the segment is computed from its suffix array after all.
//
// Not thread-safe to call; one instance per encoder call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/encode/byte_entropy.h"

namespace qlpack {

class PreviousMatchBound {
 public:
  // "No bound known": at least as large as any match length.
  static constexpr uint32_t kUnbounded = 0xFFFF;
  // The farthest distances at which the encoder can code a match of two,
  // three and four bytes (its cost rules); five bytes reach anywhere.
  static constexpr uint32_t kPairReach = 640;
  static constexpr uint32_t kTripleReach = 14336;
  static constexpr uint32_t kQuadReach = 65536;

  PreviousMatchBound() = default;
  PreviousMatchBound(const PreviousMatchBound&) = delete;
  PreviousMatchBound& operator=(const PreviousMatchBound&) = delete;
  ~PreviousMatchBound();

  // Prepares bounds for `size` bytes at `source` in segments of `segment`
  // bytes, each seen with the `history` bytes before it, with up to
  // `helpers` threads computing segments ahead. False when the memory
  // cannot be had; the instance then answers kUnbounded everywhere. Fewer
  // helpers than asked (none where threads cannot be started) change only
  // the speed.
  // The first segments are shorter: `evenSegments` (at least one) of
  // firstSegment bytes, then each twice the one before while below
  // `segment` (firstSegment 0: all of `segment` bytes).
  // With `callerFirst`, helpers start at the second segment and the
  // caller computes the first itself (for data whose bounds it computes in
  // less time than a helper just started would). With `onlySparse`, the
  // bounds are given up once the caller reaches a segment whose cheap
  // bounds leave too many positions unbounded (or that does not look
  // compressed at all), instead of sorting it:
  // Failed() then tells, and every position is kUnbounded (for a caller
  // that has a cheaper way to search such data). The first segment starts
  // at `begin` (below the size): the bytes before it are only history to
  // the segments, and no bound is asked for there.
  [[nodiscard]] bool Init(const uint8_t* source, uint32_t size, uint32_t history,
                          uint32_t segment, unsigned helpers = 0, uint32_t firstSegment = 0,
                          uint32_t evenSegments = 1, bool callerFirst = false,
                          bool onlySparse = false, uint32_t begin = 0);

  // Whether the bounds were given up (or could not be had): every position
  // is then kUnbounded.
  bool Failed() const { return failed_; }

  // Whether helper threads compute segments.
  bool Helped() const { return !helpers_.empty(); }

  // Whether the segments holding from ... last (from <= last, below the
  // size) have all been computed by now, so that At there need not wait:
  // then *start and *end give the stretch of segments computed in a row
  // from the one holding `from`. Only a hint: At gives the same answers
  // either way. The caller's own first segment (callerFirst) counts as
  // computed only once it is.
  bool ReadyFor(uint32_t from, uint32_t last, uint32_t* start, uint32_t* end) const;

  // Helpers take only segments that start before `end` (at first, all):
  // a caller that will not search beyond a position says so, and may move
  // it on later. Thread-safe.
  void SetHorizon(uint32_t end);

  // The segment holding p (below the size): its first position, the end
  // of it, and the first position of the buffer it is seen in.
  void SegmentAround(uint32_t p, uint32_t* start, uint32_t* end, uint32_t* bufferStart) const;

  // An upper bound on the number of equal bytes at p and at any position q
  // with from <= q < p (counted up to the end of the source), or kUnbounded;
  // in a sparse segment (above), on the length of any match of p with such
  // a q that the encoder can code.
  // Cheap when p lies in the segment of the previous call.
  uint32_t At(uint32_t p, uint32_t from) {
    const uint32_t i = p - current_.start;
    if (i < current_.length && from >= current_.bufferStart) return current_.bound[i];
    return AtSlow(p, from);
  }

  // How many positions from p on, up to `count`, have a bound below 2 as
  // At(·, from) gives it: the length of the run of such positions.
  uint32_t RunBelowTwo(uint32_t p, uint32_t from, uint32_t count);

  // The buffer's suffixes in order around p: valid while p lies in the
  // segment of the last At call that gave a bound (not kUnbounded for
  // want of memory). `suffixes` holds buffer positions (add `start` for
  // source positions), `common[r]` the bytes suffixes[r - 1] and
  // suffixes[r] share, counted within the buffer and at most 0xFFFF, and
  // `rank` the place of p. `blockLeast[b]` is the least of common[64 b] to
  // common[64 b + 63] (those that exist), for skipping over long stretches
  // of suffixes that share many bytes. A common length that reaches the end
  // of the buffer may be cut short there when `cut` is set.
  static constexpr int kBlockShift = 6;
  struct Order {
    const int32_t* suffixes;
    const uint16_t* common;
    const uint16_t* blockLeast;
    int32_t size;
    int32_t rank;
    uint32_t start;
    bool cut;
  };
  // Fetches the order around p early, where p lies in the current segment.
  void PrefetchOrder(uint32_t p) const {
    const uint32_t i = p - current_.start;
    if (i >= current_.length || current_.sparse) return;
    // The cache lines on either side, where the nearest suffixes lie.
    const int32_t r = current_.rank[i];
    const int32_t below = r >= 16 ? r - 16 : 0;
    __builtin_prefetch(current_.suffixes + below);
    __builtin_prefetch(current_.suffixes + r);
    __builtin_prefetch(current_.suffixes + r + 16);
    __builtin_prefetch(current_.common + below);
    __builtin_prefetch(current_.common + r + 16);
  }

  bool OrderAt(uint32_t p, Order* order) const {
    const uint32_t i = p - current_.start;
    if (i >= current_.length || current_.sparse) return false;
    *order = Order{current_.suffixes, current_.common, current_.blockLeast,
                   static_cast<int32_t>(current_.bufferLength),
                   current_.rank[i], current_.bufferStart, current_.cut};
    return true;
  }

 private:
  static constexpr uint32_t kNoSegment = 0xFFFFFFFFu;
  // The most positions of one partition of a sparse segment.
  static constexpr uint32_t kLocalMost = 32768;
  // The bitset of a sparse segment's four-byte strings: used where the
  // history before the segment holds at least kFilterFrom positions, with
  // about eight bits per segment position, up to kFilterBits.
  static constexpr uint32_t kFilterFrom = 4096;
  static constexpr uint32_t kFilterBits = 1u << 23;
  // A table slot: a tag, and a place + 1 (up to kLocalMost).
  static constexpr uint32_t kPlaceBits = 16;
  static constexpr uint32_t kPlaceMask = (1u << kPlaceBits) - 1;
  static constexpr uint32_t kTags = 1u << (32 - kPlaceBits);

  // One computed segment. `length` 0: none.
  struct Segment {
    uint32_t start = 0;  // first source position of the segment
    uint32_t length = 0;
    uint32_t bufferStart = 0;  // first source position of its buffer
    uint32_t bufferLength = 0;
    bool cut = false;  // the source goes on beyond the buffer
    bool sparse = false;  // bounds of codable matches only, no order
    int32_t* suffixes = nullptr;  // suffix array of the buffer
    uint16_t* common = nullptr;   // common length with the suffix before, in order
    uint16_t* blockLeast = nullptr;  // the least of each 64 of them
    uint16_t* bound = nullptr;    // per segment position
    int32_t* rank = nullptr;      // place in order, per segment position
    void* memory = nullptr;       // one block holding the arrays above
  };
  // Working memory of one computation.
  struct StackEntry {
    int32_t position;  // within the buffer
    int32_t common;    // least common length from here to the entry above
  };
  struct Scratch {
    int32_t* common = nullptr;  // per buffer position
    uint64_t* longBits = nullptr;  // per buffer position: shares many bytes
    // Per two-byte key: its newest position + 1; all 0 between segments.
    uint32_t* lastPair = nullptr;
    uint32_t* table = nullptr;     // a sparse segment's strings, per partition
    uint32_t tag = 0;              // the partition's tag in `table`
    uint32_t tableUsed = 0;        // slots of `table` written since it was 0
    uint32_t* link = nullptr;      // and the earlier places of each
    uint64_t* filter = nullptr;    // a sparse segment's strings, by hash
    void* memory = nullptr;     // one block holding common, longBits and link
    void* cleared = nullptr;    // one block holding lastPair and table
    StackEntry* stack = nullptr;
    uint32_t stackCapacity = 0;
  };
  // One step of a segment's computation whose parts other threads may
  // take (Share): parts next ... parts - 1 are left, and `inside` threads
  // other than the one computing the segment run one. All under mutex_.
  using PartWork = void (*)(const void* context, uint32_t part);
  struct Step {
    PartWork work = nullptr;
    const void* context = nullptr;
    uint32_t parts = 0;
    uint32_t next = 0;
    uint32_t inside = 0;
  };
  // A segment's memory and who may touch it: the thread that fills it
  // (between `segment` being set and `ready`), then the caller; and the
  // step of its computation open to others.
  struct Slot {
    Segment data;
    uint32_t segment = kNoSegment;
    bool ready = false;
    bool failed = false;
    Step step;
  };

  uint32_t AtSlow(uint32_t p, uint32_t from);
  uint32_t SegmentOf(uint32_t p) const;
  uint64_t SegmentStart(uint32_t s) const;
  // Makes segment `s` the current one; false on failure.
  bool MoveTo(uint32_t s);
  // The same, computing it on the caller's thread in the caller's own
  // segment memory.
  bool MoveToOwn(uint32_t s);
  // The most bytes a buffer holds: history and segment, within the source.
  uint64_t BufferMax() const;
  bool AllocateSegment(Segment* segment) const;
  static void FreeSegment(Segment* segment);
  bool AllocateScratch(Scratch* scratch) const;
  static void FreeScratch(Scratch* scratch);
  // The size of a scratch's block of tables that start out zero, and
  // getting that block where the scratch has none yet (false when the
  // memory cannot be had).
  static size_t ClearedBytes();
  static bool AllocateCleared(Scratch* scratch);
  // Makes room for `count` stack entries; false when that memory is missing.
  static bool ReserveStack(Scratch* scratch, uint32_t count);
  // Computes segment `s` into `out`; false when memory runs out. Its
  // steps after the sort are open to other threads in `step` (nullptr:
  // computed alone).
  bool Compute(uint32_t s, Segment* out, Scratch* scratch, Step* step) const;
  // Compute's steps over the suffix order (codec/encode/suffix_bounds.cc):
  // each position's rank and bound, by looking near it in order or by one
  // pass with a stack (false when the stack's memory runs out).
  struct BoundStore;
  struct SharedPasses;
  // BoundByNeighbours takes the places from..to - 1 of the order: parts
  // may run at once. SharedPasses holds the passes that Share splits.
  static void BoundByNeighbours(const int32_t* suffixes, const uint16_t* ordered, int32_t n,
                                const BoundStore& store, int32_t* rank, int32_t from, int32_t to);
  static bool BoundByStack(const int32_t* suffixes, const uint16_t* ordered, int32_t n,
                           const BoundStore& store, int32_t* rank, Scratch* scratch);
  // The cheap way for data that does not compress; false, with `out`
  // holding nothing, where it gives too many positions no bound. Else
  // out->bound holds the bounds, and `enough` tells whether they leave few
  // enough positions unbounded to do without the suffix order: only then is
  // the segment complete.
  bool ComputeSparse(uint32_t start, uint32_t end, uint32_t bufferStart, Segment* out,
                     Scratch* scratch, bool* enough) const;
  // ComputeSparse's steps (codec/encode/sparse_bounds.cc), over the
  // buffer at t whose segment starts at `offset` and whose first `whole`
  // positions have five bytes within the source: the two- and three-byte
  // matches; the four- and five-byte ones, by partitions of their strings;
  // one such partition (`count` strings from `first`). Each counts the
  // positions it leaves unbounded in *unbounded and gives false once that
  // exceeds `most`.
  bool SparsePairs(const uint8_t* t, uint32_t offset, uint32_t whole, Segment* out,
                   Scratch* scratch, uint32_t most, uint32_t* unbounded) const;
  bool SparseQuads(const uint8_t* t, uint32_t offset, uint32_t whole, Segment* out,
                   Scratch* scratch, uint32_t most, uint32_t* unbounded) const;
  bool BoundQuadPartition(const uint8_t* t, uint32_t offset, uint32_t first, uint32_t count,
                          const uint32_t* where, const uint32_t* keys, uint16_t* bound,
                          Scratch* scratch, uint32_t most, uint32_t* unbounded) const;
  void Helper(Scratch* scratch);
  // Computes the segment `slot` was given, with mutex_ held on entry and
  // return (unlocked meanwhile), and publishes it; false where it failed.
  bool ComputeSlot(Slot* slot, Scratch* scratch, std::unique_lock<std::mutex>* lock);
  // Runs work(context, 0), ..., work(context, parts - 1), the parts of one
  // step of a segment's computation that may run in any order and at once:
  // helpers with nothing else to do, and a caller waiting for a segment,
  // take parts of it meanwhile (with `step`; alone without). Returns once
  // every part is done.
  void Share(Step* step, PartWork work, const void* context, uint32_t parts) const;
  // The open step with parts left whose segment comes first, or nullptr;
  // with mutex_ held.
  Step* Joinable();
  // Takes one part of `step` and runs it with the mutex unlocked.
  void TakePart(Step* step, std::unique_lock<std::mutex>* lock) const;
  // Marks a slot's segment computed (ok) or failed, with mutex_ held, and
  // wakes whoever waits for it.
  void Publish(Slot* slot, bool ok);
  void StopHelpers();

  const uint8_t* source_ = nullptr;
  uint32_t size_ = 0;
  uint32_t history_ = 0;
  uint32_t segment_ = 0;
  uint32_t segmentCount_ = 0;
  // The ramp of shorter segments at the start: how many there are, where
  // each starts, and where they end.
  static constexpr uint32_t kRampMost = 48;
  uint32_t rampCount_ = 0;
  uint32_t rampStart_[kRampMost] = {};
  uint32_t rampEnd_ = 0;
  bool failed_ = false;
  bool onlySparse_ = false;
  Segment current_;  // a copy of the segment in use; length 0: none

  // Without helpers: one segment, computed on the caller's thread.
  Segment own_;
  Scratch ownScratch_;
  bool ownAllocated_ = false;

  // With helpers.
  std::vector<Slot> slots_;
  std::vector<Scratch> helperScratch_;
  std::vector<std::thread> helpers_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint32_t computing_ = 0;  // segments being computed: helpers stay for their steps
  uint32_t next_ = 0;  // the next segment a helper takes
  bool firstToCaller_ = false;  // slot 0 is kept for the caller's first segment
  uint32_t horizon_ = 0xFFFFFFFFu;  // helpers take segments starting before it
  uint32_t low_ = 0;   // the caller may still ask for segments from here on
  // Bit s: segment s (below 64) has been computed; set once it is
  // published, never cleared (ReadyFor reads it without the mutex).
  std::atomic<uint64_t> computed_{0};
  bool stopping_ = false;
};

}  // namespace qlpack
