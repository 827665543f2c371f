// Bounds from a suffix array: in suffix order, the earlier position sharing
// the most bytes with p is the nearest one before or after p's suffix whose
// position is lower (the nearest "smaller value" on either side), and the
// bytes they share are the least common length along the way. One pass up
// the order with a stack of lower positions finds both.
#include "codec/previous_match.h"

#include "codec/common_length.h"
#include "platform/memory.h"

#include <divsufsort.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace qlpack {
namespace {

// Common lengths of neighbours in suffix order: counted directly up to
// kDirect bytes, beyond which a neighbour shares "many".
constexpr int32_t kDirect = 16;

// The bytes t + a and t + b share, counted up to kDirect.
int32_t DirectCommon(const uint8_t* t, int32_t n, int32_t a, int32_t b) {
  const int32_t room = n - (a > b ? a : b);
  return static_cast<int32_t>(
      CommonLength(t + a, t + b, static_cast<uint32_t>(room < kDirect ? room : kDirect)));
}

// Whether fewer than two in five neighbours in order share kDirect bytes
// or more, from every 64th place. Text shares many more, and then one pass
// in text order (CountAllCommon) costs less than counting the few first.
bool FewShareMany(const uint8_t* t, int32_t n, const int32_t* suffixes) {
  int32_t sampled = 0;
  int32_t many = 0;
  for (int32_t r = 1; r < n; r += 64) {
    ++sampled;
    many += DirectCommon(t, n, suffixes[r - 1], suffixes[r]) >= kDirect;
  }
  return 5 * many < 2 * sampled;
}

// All common lengths, in text order: each suffix shares at least one byte
// fewer with its neighbour in order than the position before it did, so
// counting on from there takes time linear in n. ordered[r] gets the
// length at place r, at most 0xFFFF: no match is longer, and a bound of
// 0xFFFF is no bound. common[] is working memory.
void CountAllCommon(const uint8_t* t, int32_t n, const int32_t* suffixes, int32_t* common,
                    uint16_t* ordered) {
  // common[i]: first the suffix before i in order (-1 for the first).
  // (Each pass in order writes or reads common[] all over; the entries a
  // few places on are fetched early.)
  constexpr int32_t kAhead = 16;
  common[suffixes[0]] = -1;
  for (int32_t r = 1; r < n; ++r) {
    if (r + kAhead < n) __builtin_prefetch(common + suffixes[r + kAhead], 1);
    common[suffixes[r]] = suffixes[r - 1];
  }
  int32_t l = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The bytes compared a few positions on, where they most likely start.
    if (i + 8 < n && common[i + 8] >= 0) __builtin_prefetch(t + common[i + 8] + l);
    const int32_t j = common[i];
    if (j < 0) {
      common[i] = 0;
      l = 0;
      continue;
    }
    const int32_t room = n - (i > j ? i : j);
    l += static_cast<int32_t>(CommonLength(t + i + l, t + j + l, static_cast<uint32_t>(room - l)));
    common[i] = l;
    if (l > 0) --l;
  }
  for (int32_t r = 0; r < n; ++r) {
    if (r + kAhead < n) __builtin_prefetch(common + suffixes[r + kAhead]);
    const int32_t c = common[suffixes[r]];
    ordered[r] = static_cast<uint16_t>(c < 0xFFFF ? c : 0xFFFF);
  }
}

// The same where few neighbours share many bytes: the lengths below
// kDirect are counted directly, in order, into ordered[]. The places with
// more get kDirect there, and their suffix i gets its length in common[i],
// counted in text order from where the position before left off, as in
// CountAllCommon, so that long common strings still cost linear time.
// longBits (a bit per position) is working memory.
void CountFewCommon(const uint8_t* t, int32_t n, const int32_t* suffixes, int32_t* common,
                    uint64_t* longBits, uint16_t* ordered) {
  const int32_t words = (n + 63) >> 6;
  std::memset(longBits, 0, static_cast<size_t>(words) * sizeof(uint64_t));
  ordered[0] = 0;
  for (int32_t r = 1; r < n; ++r) {
    const int32_t a = suffixes[r - 1];
    const int32_t b = suffixes[r];
    const int32_t l = DirectCommon(t, n, a, b);
    if (l >= kDirect) {
      common[b] = a;
      longBits[b >> 6] |= uint64_t{1} << (b & 63);
    }
    ordered[r] = static_cast<uint16_t>(l);
  }
  int32_t previous = -2;  // the last marked position
  int32_t l = 0;          // and the bytes it shares
  for (int32_t w = 0; w < words; ++w) {
    for (uint64_t bits = longBits[w]; bits != 0; bits &= bits - 1) {
      const int32_t i = (w << 6) + static_cast<int32_t>(__builtin_ctzll(bits));
      const int32_t j = common[i];
      const int32_t known = i == previous + 1 && l - 1 > kDirect ? l - 1 : kDirect;
      const int32_t room = n - (i > j ? i : j);
      l = known + static_cast<int32_t>(CommonLength(t + i + known, t + j + known,
                                                    static_cast<uint32_t>(room - known)));
      common[i] = l;
      previous = i;
    }
  }
}

}  // namespace

static_assert(sizeof(saidx_t) == sizeof(int32_t), "the suffix array holds 32-bit positions");

PreviousMatchBound::~PreviousMatchBound() {
  StopHelpers();
  for (Slot& slot : slots_) FreeSegment(&slot.data);
  for (Scratch& scratch : helperScratch_) FreeScratch(&scratch);
  FreeSegment(&own_);
  FreeScratch(&ownScratch_);
}

bool PreviousMatchBound::Init(const uint8_t* source, uint32_t size, uint32_t history,
                              uint32_t segment, unsigned helpers, uint32_t firstSegment) {
  source_ = source;
  size_ = size;
  history_ = history;
  segment_ = segment;
  failed_ = true;
  if (segment == 0 || uint64_t{history} + segment > 0x7FFFFFFFu) return false;
  failed_ = false;
  // The first segments double from firstSegment up to `segment`, so that
  // the caller, who computes the first one, soon has helpers ahead of it.
  rampCount_ = 0;
  rampEnd_ = 0;
  rampFirst_ = firstSegment == 0 || firstSegment > segment ? segment : firstSegment;
  for (uint64_t length = rampFirst_; length < segment;
       length *= 2) {
    rampEnd_ += static_cast<uint32_t>(length);
    ++rampCount_;
    if (rampEnd_ >= size) break;
  }
  if (size == 0) return true;
  segmentCount_ = SegmentOf(size - 1) + 1;
  if (!AllocateScratch(&ownScratch_)) {
    failed_ = true;
    return false;
  }
  // Helpers pay off only where there is a next segment to compute. Each
  // gets a slot to fill; two more hold the caller's current segment and
  // the one before it. Where the memory is missing, fewer helpers run.
  if (helpers > segmentCount_ - 1) helpers = segmentCount_ - 1;
  if (helpers == 0) return true;
  try {
    slots_.resize(helpers + 2);
    helperScratch_.resize(helpers);
    helpers_.reserve(helpers);
  } catch (const std::bad_alloc&) {
    slots_.clear();
    helperScratch_.clear();
    return true;
  }
  for (Slot& slot : slots_) {
    if (!AllocateSegment(&slot.data)) {
      for (Slot& s : slots_) FreeSegment(&s.data);
      slots_.clear();
      return true;
    }
  }
  for (Scratch& scratch : helperScratch_) {
    if (!AllocateScratch(&scratch)) break;
    try {
      helpers_.emplace_back(&PreviousMatchBound::Helper, this, &scratch);
    } catch (const std::system_error&) {
      break;  // the caller computes what no helper takes
    }
  }
  return true;
}

uint64_t PreviousMatchBound::BufferMax() const {
  return uint64_t{history_} + segment_ < size_ ? uint64_t{history_} + segment_ : size_;
}

namespace {

// Carves `count` items of T from `*at`, keeping 64-byte alignment.
template <typename T>
T* Carve(uint8_t** at, size_t count) {
  T* items = reinterpret_cast<T*>(*at);
  *at += (count * sizeof(T) + 63) / 64 * 64;
  return items;
}

size_t CarvedBytes(size_t count, size_t size) { return (count * size + 63) / 64 * 64; }

}  // namespace

// Each segment and each scratch is one block, kept for the next call when
// this one is done (platform/memory.h): nothing in them is read before it
// is written.
bool PreviousMatchBound::AllocateSegment(Segment* segment) const {
  const uint64_t buffer = BufferMax();
  const uint32_t segmentMax = segment_ < size_ ? segment_ : size_;
  const size_t blocks = (buffer >> kBlockShift) + 1;
  const size_t bytes = CarvedBytes(buffer, sizeof(int32_t)) + CarvedBytes(buffer, sizeof(uint16_t)) +
                       CarvedBytes(blocks, sizeof(uint16_t)) +
                       CarvedBytes(segmentMax, sizeof(uint16_t)) +
                       CarvedBytes(segmentMax, sizeof(int32_t));
  segment->memory = AllocateBlock(bytes);
  if (segment->memory == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(segment->memory);
  segment->suffixes = Carve<int32_t>(&at, buffer);
  segment->common = Carve<uint16_t>(&at, buffer);
  segment->blockLeast = Carve<uint16_t>(&at, blocks);
  segment->bound = Carve<uint16_t>(&at, segmentMax);
  segment->rank = Carve<int32_t>(&at, segmentMax);
  return true;
}

void PreviousMatchBound::FreeSegment(Segment* segment) {
  ReleaseBlock(segment->memory);
  *segment = Segment{};
}

bool PreviousMatchBound::AllocateScratch(Scratch* scratch) const {
  const uint64_t buffer = BufferMax();
  const size_t words = (buffer + 63) / 64;
  scratch->memory =
      AllocateBlock(CarvedBytes(buffer, sizeof(int32_t)) + CarvedBytes(words, sizeof(uint64_t)));
  if (scratch->memory == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(scratch->memory);
  scratch->common = Carve<int32_t>(&at, buffer);
  scratch->longBits = Carve<uint64_t>(&at, words);
  return ReserveStack(scratch, 1024);
}

void PreviousMatchBound::FreeScratch(Scratch* scratch) {
  ReleaseBlock(scratch->memory);
  std::free(scratch->stack);
  *scratch = Scratch{};
}

bool PreviousMatchBound::ReserveStack(Scratch* scratch, uint32_t count) {
  if (count <= scratch->stackCapacity) return true;
  uint32_t capacity = scratch->stackCapacity == 0 ? 1024 : scratch->stackCapacity;
  while (capacity < count) capacity *= 2;
  void* grown = std::realloc(scratch->stack, size_t{capacity} * sizeof(StackEntry));
  if (grown == nullptr) return false;
  scratch->stack = static_cast<StackEntry*>(grown);
  scratch->stackCapacity = capacity;
  return true;
}

uint32_t PreviousMatchBound::SegmentOf(uint32_t p) const {
  if (p >= rampEnd_) return rampCount_ + (p - rampEnd_) / segment_;
  uint32_t s = 0;
  uint64_t end = rampFirst_;
  while (end <= p) {
    ++s;
    end += uint64_t{rampFirst_} << s;
  }
  return s;
}

uint64_t PreviousMatchBound::SegmentStart(uint32_t s) const {
  if (s >= rampCount_) return rampEnd_ + uint64_t{s - rampCount_} * segment_;
  // The ramp's lengths are rampFirst_ * 2^i.
  return ((uint64_t{1} << s) - 1) * rampFirst_;
}

void PreviousMatchBound::SegmentAround(uint32_t p, uint32_t* start, uint32_t* end,
                                       uint32_t* bufferStart) const {
  const uint32_t s = SegmentOf(p);
  const uint64_t first = SegmentStart(s);
  const uint64_t next = SegmentStart(s + 1);
  *start = static_cast<uint32_t>(first);
  *end = static_cast<uint32_t>(next < size_ ? next : size_);
  *bufferStart = *start > history_ ? *start - history_ : 0;
}

uint32_t PreviousMatchBound::AtSlow(uint32_t p, uint32_t from) {
  if (failed_ || p >= size_) return kUnbounded;
  if (p - current_.start >= current_.length && !MoveTo(SegmentOf(p))) {
    failed_ = true;
    current_ = Segment{};
    return kUnbounded;
  }
  return from >= current_.bufferStart ? current_.bound[p - current_.start] : kUnbounded;
}

bool PreviousMatchBound::MoveToOwn(uint32_t s) {
  if (!ownAllocated_) {
    ownAllocated_ = true;
    if (!AllocateSegment(&own_)) return false;
  }
  if (!Compute(s, &own_, &ownScratch_)) return false;
  current_ = own_;
  return true;
}

bool PreviousMatchBound::MoveTo(uint32_t s) {
  if (slots_.empty()) return MoveToOwn(s);
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& slot = slots_[s % slots_.size()];
  if (slot.segment == s) {
    changed_.wait(lock, [&] { return slot.ready; });
    if (slot.failed) return false;
  } else if (s >= next_) {
    // No helper has taken it: computed here, in its own slot, once the
    // segment there (long behind the caller) is complete.
    changed_.wait(lock, [&] { return slot.segment == kNoSegment || slot.ready; });
    next_ = s + 1;
    slot.segment = s;
    slot.ready = false;
    lock.unlock();
    const bool ok = Compute(s, &slot.data, &ownScratch_);
    lock.lock();
    slot.ready = true;
    slot.failed = !ok;
    changed_.notify_all();
    if (!ok) return false;
  } else {
    // Stepped back past the slots: computed again, on the side.
    lock.unlock();
    return MoveToOwn(s);
  }
  current_ = slot.data;
  // Slots below the one before this segment may be filled again.
  const uint32_t low = s == 0 ? 0 : s - 1;
  if (low > low_) {
    low_ = low;
    changed_.notify_all();
  }
  return true;
}

void PreviousMatchBound::Helper(Scratch* scratch) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The next segment, once its slot holds nothing the caller may still
    // want.
    changed_.wait(lock, [&] {
      if (stopping_ || next_ >= segmentCount_) return true;
      const Slot& slot = slots_[next_ % slots_.size()];
      return slot.segment == kNoSegment || (slot.ready && slot.segment < low_);
    });
    if (stopping_ || next_ >= segmentCount_) return;
    const uint32_t s = next_++;
    Slot& slot = slots_[s % slots_.size()];
    slot.segment = s;
    slot.ready = false;
    lock.unlock();
    const bool ok = Compute(s, &slot.data, scratch);
    lock.lock();
    slot.ready = true;
    slot.failed = !ok;
    changed_.notify_all();
  }
}

void PreviousMatchBound::StopHelpers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

bool PreviousMatchBound::Compute(uint32_t s, Segment* out, Scratch* scratch) const {
  uint32_t start, end, bufferStart;
  SegmentAround(static_cast<uint32_t>(SegmentStart(s)), &start, &end, &bufferStart);
  const int32_t n = static_cast<int32_t>(end - bufferStart);
  const int32_t offset = static_cast<int32_t>(start - bufferStart);
  const uint8_t* const t = source_ + bufferStart;
  int32_t* const suffixes = out->suffixes;
  int32_t* const common = scratch->common;
  uint16_t* const ordered = out->common;
  out->length = 0;
  if (divsufsort(t, suffixes, n) != 0) return false;

  // The bytes each suffix shares with the one before it in order, in
  // ordered[] or, where few share many bytes, for the places that do, in
  // common[] (CountFewCommon).
  const bool marked = FewShareMany(t, n, suffixes);
  if (marked) {
    CountFewCommon(t, n, suffixes, common, scratch->longBits, ordered);
  } else {
    CountAllCommon(t, n, suffixes, common, ordered);
  }

  // Bytes a position can still match at most: up to the end of the buffer,
  // which cuts a match only where the source goes on beyond it.
  const bool cut = end < size_;

  // One pass up the order with a stack of positions, each lower than every
  // entry above it, and with the least common length from it to the entry
  // above (for the top: to the suffix at hand). A suffix pops the higher
  // positions: for each popped one, it is the nearest lower position after
  // it in order, and the entry below is the nearest lower one before it,
  // so the popped position's bound is the larger of the two common
  // lengths. What is left at the end has nothing lower after it.
  StackEntry* stack = scratch->stack;
  auto store = [&](int32_t position, int32_t most) {
    if (position < offset) return;
    uint32_t value = static_cast<uint32_t>(most);
    if ((cut && most >= n - position) || value > kUnbounded) value = kUnbounded;
    out->bound[position - offset] = static_cast<uint16_t>(value);
  };
  constexpr int32_t kAheadInOrder = 16;
  // stack[0] is a sentinel below every position, with common length 0:
  // "no lower position on that side".
  stack[0] = StackEntry{-1, 0};
  uint32_t top = 1;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t sr = suffixes[r];
    // The rank and bound of a suffix a few places on lie anywhere in their
    // arrays: fetched early, they are written without waiting.
    if (r + kAheadInOrder < n) {
      const int32_t ahead = suffixes[r + kAheadInOrder] - offset;
      if (ahead >= 0) {
        __builtin_prefetch(out->rank + ahead, 1);
        __builtin_prefetch(out->bound + ahead, 1);
      }
    }
    if (sr >= offset) out->rank[sr - offset] = r;
    // The common length across the step from the previous suffix; a
    // marked one is taken from common[] (beyond 0xFFFF lengths no longer
    // matter: no match is that long, and a bound of 0xFFFF is no bound).
    int32_t step = ordered[r];
    if (marked && step >= kDirect) {
      step = common[sr] < 0xFFFF ? common[sr] : 0xFFFF;
      ordered[r] = static_cast<uint16_t>(step);
    }
    if (stack[top - 1].common > step) stack[top - 1].common = step;
    while (stack[top - 1].position > sr) {
      const StackEntry popped = stack[--top];
      const int32_t before = stack[top - 1].common;
      store(popped.position, popped.common > before ? popped.common : before);
      if (before > popped.common) stack[top - 1].common = popped.common;
    }
    if (top == scratch->stackCapacity) {
      if (!ReserveStack(scratch, top + 1)) return false;
      stack = scratch->stack;
    }
    stack[top++] = StackEntry{sr, 0x7FFFFFFF};
  }
  while (top > 1) {
    const StackEntry popped = stack[--top];
    store(popped.position, stack[top - 1].common);
  }
  // The least common length of each block of the order.
  for (int32_t b = 0; b <= (n - 1) >> kBlockShift; ++b) {
    const int32_t first = b << kBlockShift;
    const int32_t past = first + (1 << kBlockShift) < n ? first + (1 << kBlockShift) : n;
    uint16_t least = 0xFFFF;
    for (int32_t r = first; r < past; ++r) least = ordered[r] < least ? ordered[r] : least;
    out->blockLeast[b] = least;
  }

  out->start = start;
  out->length = end - start;
  out->bufferStart = bufferStart;
  out->bufferLength = static_cast<uint32_t>(n);
  out->cut = cut;
  return true;
}

}  // namespace qlpack
