// The match bounds' segments: the ring of slots, the helper threads that
// fill them ahead of the caller, and the caller's reads (At, RunBelowTwo,
// OrderAt). The bounds of one segment come from codec/encode/suffix_bounds.cc
// (a suffix array) and codec/encode/sparse_bounds.cc (the cheap ones);
// which thread computes a segment never changes its answers.
#include "codec/encode/previous_match.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "codec/common/simd.h"
#include "platform/memory.h"

#if QLPACK_SSE2
#include <emmintrin.h>
#endif

namespace qlpack {

PreviousMatchBound::~PreviousMatchBound() {
  StopHelpers();
  for (Slot& slot : slots_) FreeSegment(&slot.data);
  for (Scratch& scratch : helperScratch_) FreeScratch(&scratch);
  FreeSegment(&own_);
  FreeScratch(&ownScratch_);
}

bool PreviousMatchBound::Init(const uint8_t* source, uint32_t size, uint32_t history,
                              uint32_t segment, unsigned helpers, uint32_t firstSegment,
                              uint32_t evenSegments, bool callerFirst, bool onlySparse,
                              uint32_t begin) {
  source_ = source;
  size_ = size;
  history_ = history;
  segment_ = segment;
  onlySparse_ = onlySparse;
  failed_ = true;
  if (segment == 0 || uint64_t{history} + segment > 0x7FFFFFFFu) return false;
  failed_ = false;
  // The first segments double from firstSegment up to `segment`, so that
  // the caller, who computes the first one, soon has helpers ahead of it.
  rampCount_ = 0;
  rampEnd_ = begin < size ? begin : 0;
  uint64_t length = firstSegment == 0 || firstSegment > segment ? segment : firstSegment;
  while (length < segment && rampEnd_ < size && rampCount_ < kRampMost) {
    rampStart_[rampCount_++] = rampEnd_;
    rampEnd_ += static_cast<uint32_t>(length);
    if (rampCount_ >= evenSegments) length *= 2;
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
  if (callerFirst) {
    slots_[0].segment = 0;
    slots_[0].ready = false;
    next_ = 1;
    firstToCaller_ = true;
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
  scratch->memory = AllocateBlock(CarvedBytes(buffer, sizeof(int32_t)) +
                                  CarvedBytes(words, sizeof(uint64_t)) +
                                  CarvedBytes(kLocalMost, sizeof(uint32_t)) +
                                  CarvedBytes(kFilterBits / 64, sizeof(uint64_t)));
  scratch->tag = 0;
  scratch->tableUsed = 0;
  if (scratch->memory == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(scratch->memory);
  scratch->common = Carve<int32_t>(&at, buffer);
  scratch->longBits = Carve<uint64_t>(&at, words);
  scratch->link = Carve<uint32_t>(&at, kLocalMost);
  scratch->filter = Carve<uint64_t>(&at, kFilterBits / 64);
  return ReserveStack(scratch, 1024);
}

// The tables that start out zero come as a block of their own, which a
// scratch gives back cleared (FreeScratch): the next call then has them
// without clearing them. Only the cheap bounds use them, so a scratch
// gets them when it first computes those: a call on text never clears
// them, and its helpers start sooner.
bool PreviousMatchBound::AllocateCleared(Scratch* scratch) {
  if (scratch->cleared != nullptr) return true;
  scratch->cleared = AllocatePresent(ClearedBytes());
  if (scratch->cleared == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(scratch->cleared);
  scratch->lastPair = Carve<uint32_t>(&at, 65536);
  scratch->table = Carve<uint32_t>(&at, 2 * kLocalMost);
  return true;
}

size_t PreviousMatchBound::ClearedBytes() {
  return CarvedBytes(65536, sizeof(uint32_t)) + CarvedBytes(2 * kLocalMost, sizeof(uint32_t));
}

void PreviousMatchBound::FreeScratch(Scratch* scratch) {
  if (scratch->table != nullptr) {
    // lastPair is 0 already; of the table, the slots written since it was.
    std::memset(scratch->table, 0, size_t{scratch->tableUsed} * sizeof(uint32_t));
    ReleaseZeroedBlock(scratch->cleared, ClearedBytes());
  } else {
    ReleaseBlock(scratch->cleared);
  }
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
  while (s + 1 < rampCount_ && rampStart_[s + 1] <= p) ++s;
  return s;
}

uint64_t PreviousMatchBound::SegmentStart(uint32_t s) const {
  if (s >= rampCount_) return rampEnd_ + uint64_t{s - rampCount_} * segment_;
  return rampStart_[s];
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

uint32_t PreviousMatchBound::RunBelowTwo(uint32_t p, uint32_t from, uint32_t count) {
  uint32_t k = 0;
  while (k < count) {
    // At makes the segment of p + k current; below 2 means the segment's
    // buffer reaches back to `from`, so the rest of it can be read as is.
    if (At(p + k, from) >= 2) return k;
    ++k;
    const uint32_t i = p + k - current_.start;
    if (i >= current_.length) continue;
    const uint32_t rest = current_.length - i;
    const uint32_t end = i + (count - k < rest ? count - k : rest);
    const uint16_t* const bound = current_.bound;
    uint32_t j = i;
    // Eight at a time: a bound below 2 is one whose bits above the lowest
    // are all 0. (Without SSE2, the loop below takes them one at a time.)
#if QLPACK_SSE2
    for (; j + 8 <= end; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bound + j));
      const int high = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(v, 1), _mm_setzero_si128()));
      if (high != 0xFFFF) return k + (j - i) + static_cast<uint32_t>(__builtin_ctz(~high & 0xFFFF)) / 2;
    }
#endif
    for (; j < end; ++j) {
      if (bound[j] >= 2) return k + (j - i);
    }
    k += end - i;
  }
  return k;
}

bool PreviousMatchBound::MoveToOwn(uint32_t s) {
  if (!ownAllocated_) {
    ownAllocated_ = true;
    if (!AllocateSegment(&own_)) return false;
  }
  if (!Compute(s, &own_, &ownScratch_, nullptr)) return false;
  current_ = own_;
  return true;
}

bool PreviousMatchBound::MoveTo(uint32_t s) {
  if (slots_.empty()) return MoveToOwn(s);
  std::unique_lock<std::mutex> lock(mutex_);
  if (firstToCaller_ && s != 0) {
    // Never asked for the first segment: its slot is free again.
    firstToCaller_ = false;
    slots_[0].segment = kNoSegment;
    changed_.notify_all();
  }
  Slot& slot = slots_[s % slots_.size()];
  if (slot.segment == s && s == 0 && firstToCaller_) {
    // The first segment is the caller's own: it has nothing else to do.
    firstToCaller_ = false;
    if (!ComputeSlot(&slot, &ownScratch_, &lock)) return false;
  } else if (slot.segment == s) {
    // Meanwhile the caller takes parts of the steps open to it, one at a
    // time, the first segment's first: it needs nothing else.
    for (;;) {
      Step* step = nullptr;
      changed_.wait(lock, [&] { return slot.ready || (step = Joinable()) != nullptr; });
      if (slot.ready) break;
      TakePart(step, &lock);
    }
    if (slot.failed) return false;
  } else if (s >= next_) {
    // No helper has taken it: computed here, in its own slot, once the
    // segment there (long behind the caller) is complete.
    changed_.wait(lock, [&] { return slot.segment == kNoSegment || slot.ready; });
    next_ = s + 1;
    slot.segment = s;
    slot.ready = false;
    if (!ComputeSlot(&slot, &ownScratch_, &lock)) return false;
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
    // want; else a part of a step another thread shares; and once all
    // segments are taken and none is being computed, nothing more.
    auto canTake = [&] {
      if (next_ >= segmentCount_ || SegmentStart(next_) >= horizon_) return false;
      const Slot& slot = slots_[next_ % slots_.size()];
      return slot.segment == kNoSegment || (slot.ready && slot.segment < low_);
    };
    Step* step = nullptr;
    changed_.wait(lock, [&] {
      return stopping_ || canTake() || (step = Joinable()) != nullptr ||
             (next_ >= segmentCount_ && computing_ == 0);
    });
    if (stopping_) return;
    if (canTake()) {
      const uint32_t s = next_++;
      Slot& slot = slots_[s % slots_.size()];
      slot.segment = s;
      slot.ready = false;
      (void)ComputeSlot(&slot, scratch, &lock);
    } else if (step != nullptr) {
      TakePart(step, &lock);
    } else {
      return;
    }
  }
}

bool PreviousMatchBound::ComputeSlot(Slot* slot, Scratch* scratch,
                                     std::unique_lock<std::mutex>* lock) {
  ++computing_;
  lock->unlock();
  const bool ok = Compute(slot->segment, &slot->data, scratch, &slot->step);
  lock->lock();
  --computing_;
  Publish(slot, ok);
  return ok;
}

PreviousMatchBound::Step* PreviousMatchBound::Joinable() {
  Slot* first = nullptr;
  for (Slot& slot : slots_) {
    if (slot.step.next < slot.step.parts && (first == nullptr || slot.segment < first->segment)) {
      first = &slot;
    }
  }
  return first == nullptr ? nullptr : &first->step;
}

void PreviousMatchBound::TakePart(Step* step, std::unique_lock<std::mutex>* lock) const {
  const uint32_t part = step->next++;
  ++step->inside;
  lock->unlock();
  step->work(step->context, part);
  lock->lock();
  // The thread computing the segment waits for the last one out.
  if (--step->inside == 0 && step->next >= step->parts) changed_.notify_all();
}

void PreviousMatchBound::Share(Step* step, PartWork work, const void* context,
                               uint32_t parts) const {
  if (step == nullptr) {
    for (uint32_t part = 0; part < parts; ++part) work(context, part);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  step->work = work;
  step->context = context;
  step->parts = parts;
  step->next = 0;
  changed_.notify_all();
  while (step->next < parts) {
    const uint32_t part = step->next++;
    lock.unlock();
    work(context, part);
    lock.lock();
  }
  // Every part is taken; the step is done once the others' are, and the
  // mutex orders their writes before the reads that follow.
  changed_.wait(lock, [&] { return step->inside == 0; });
}

bool PreviousMatchBound::ReadyFor(uint32_t from, uint32_t last, uint32_t* start,
                                  uint32_t* end) const {
  const uint32_t first = SegmentOf(from);
  const uint32_t through = SegmentOf(last);
  if (through >= 64) return false;
  const uint64_t computed = computed_.load(std::memory_order_acquire);
  uint32_t s = first;
  while (s < 64 && s < segmentCount_ && ((computed >> s) & 1) != 0) ++s;
  if (s <= through) return false;
  const uint64_t next = SegmentStart(s);
  *start = static_cast<uint32_t>(SegmentStart(first));
  *end = static_cast<uint32_t>(next < size_ ? next : size_);
  return true;
}

void PreviousMatchBound::Publish(Slot* slot, bool ok) {
  if (ok && slot->segment < 64) computed_.fetch_or(uint64_t{1} << slot->segment, std::memory_order_release);
  slot->ready = true;
  slot->failed = !ok;
  // Given up (see onlySparse_): no later segment would be used.
  if (!ok && onlySparse_) stopping_ = true;
  changed_.notify_all();
}

void PreviousMatchBound::SetHorizon(uint32_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    horizon_ = end;
  }
  changed_.notify_all();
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

}  // namespace qlpack
