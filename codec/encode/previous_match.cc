// Bounds from a suffix array: in suffix order, the earlier position sharing
// the most bytes with p is the nearest one before or after p's suffix whose
// position is lower (the nearest "smaller value" on either side), and the
// bytes they share are the least common length along the way. Where those
// lie within a few places nearly everywhere (text), they are looked for
// there, and a side where none is found is bounded by the least common
// length so far; elsewhere one pass up the order with a stack of lower
// positions finds both exactly.
#include "codec/encode/previous_match.h"

#include "codec/common/common_length.h"
#include "platform/memory.h"

#include <divsufsort.h>
#include <emmintrin.h>

#include <array>
#include <cmath>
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

// The larger of the bytes the suffix at place r of the order shares with
// the nearest lower position before it and after it in order (0 where a
// side has none), each looked for among kNeighbours places; where none is
// found there, the least common length along those places (a bound on the
// rest of that side).
constexpr int32_t kNeighbours = 16;

int32_t NeighbourBound(const int32_t* suffixes, const uint16_t* ordered, int32_t n, int32_t r) {
  const int32_t sr = suffixes[r];
  int32_t before = 0;
  int32_t least = 0x7FFFFFFF;
  for (int32_t j = r, k = 0; j > 0; --j, ++k) {
    least = ordered[j] < least ? ordered[j] : least;
    if (suffixes[j - 1] < sr || k + 1 == kNeighbours) {
      before = least;
      break;
    }
  }
  int32_t after = 0;
  least = 0x7FFFFFFF;
  for (int32_t j = r + 1, k = 0; j < n; ++j, ++k) {
    least = ordered[j] < least ? ordered[j] : least;
    if (suffixes[j] < sr || k + 1 == kNeighbours) {
      after = least;
      break;
    }
  }
  return before > after ? before : after;
}

// Whether NeighbourBound finds the nearest lower positions for nearly all
// places (judged from every 64th): in text it does, and one pass over the
// order then costs less than the stack's; in long repeats it seldom does,
// and the bounds would be loose.
bool NeighboursSuffice(const int32_t* suffixes, int32_t n) {
  int32_t sampled = 0;
  int32_t missed = 0;
  for (int32_t r = 0; r < n; r += 64) {
    const int32_t sr = suffixes[r];
    // A side is settled where a lower position or the end of the order
    // lies within reach.
    int32_t j = r;
    while (j > 0 && r - j < kNeighbours && suffixes[j - 1] > sr) --j;
    const bool before = j == 0 || suffixes[j - 1] < sr;
    j = r + 1;
    while (j < n && j - (r + 1) < kNeighbours && suffixes[j] > sr) ++j;
    const bool after = j == n || suffixes[j] < sr;
    ++sampled;
    missed += !(before && after);
  }
  return 4 * missed < sampled;
}

}  // namespace

double ByteEntropy(const uint8_t* t, uint32_t n) {
  uint32_t counts[4][256] = {};
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++counts[0][t[i]];
    ++counts[1][t[i + 1]];
    ++counts[2][t[i + 2]];
    ++counts[3][t[i + 3]];
  }
  for (; i < n; ++i) ++counts[0][t[i]];
  // n log2 n - sum of count log2 count, with the terms of small counts
  // (all of them, where the bytes are spread evenly) from a table.
  constexpr uint32_t kTabled = 1024;
  static const std::array<double, kTabled> terms = [] {
    std::array<double, kTabled> table{};
    for (uint32_t c = 1; c < kTabled; ++c) table[c] = c * std::log2(static_cast<double>(c));
    return table;
  }();
  if (n == 0) return 0;
  double sum = 0;
  for (int c = 0; c < 256; ++c) {
    const uint32_t count = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
    sum += count < kTabled ? terms[count] : count * std::log2(static_cast<double>(count));
  }
  return std::log2(static_cast<double>(n)) - sum / n;
}

static_assert(sizeof(saidx_t) == sizeof(int32_t), "the suffix array holds 32-bit positions");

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
  // The tables that start out zero come as a block of their own, which a
  // scratch gives back cleared (FreeScratch): the next call then has them
  // without clearing them.
  scratch->cleared = AllocatePresent(ClearedBytes());
  scratch->tag = 0;
  scratch->tableUsed = 0;
  if (scratch->memory == nullptr || scratch->cleared == nullptr) return false;
  uint8_t* at = static_cast<uint8_t*>(scratch->memory);
  scratch->common = Carve<int32_t>(&at, buffer);
  scratch->longBits = Carve<uint64_t>(&at, words);
  scratch->link = Carve<uint32_t>(&at, kLocalMost);
  scratch->filter = Carve<uint64_t>(&at, kFilterBits / 64);
  at = static_cast<uint8_t*>(scratch->cleared);
  scratch->lastPair = Carve<uint32_t>(&at, 65536);
  scratch->table = Carve<uint32_t>(&at, 2 * kLocalMost);
  return ReserveStack(scratch, 1024);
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
    // are all 0.
    for (; j + 8 <= end; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bound + j));
      const int high = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(v, 1), _mm_setzero_si128()));
      if (high != 0xFFFF) return k + (j - i) + static_cast<uint32_t>(__builtin_ctz(~high & 0xFFFF)) / 2;
    }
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
  if (!Compute(s, &own_, &ownScratch_)) return false;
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
    lock.unlock();
    const bool ok = Compute(0, &slot.data, &ownScratch_);
    lock.lock();
    Publish(&slot, ok);
    if (!ok) return false;
  } else if (slot.segment == s) {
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
    Publish(&slot, ok);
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
      if (SegmentStart(next_) >= horizon_) return false;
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
    Publish(&slot, ok);
  }
}

void PreviousMatchBound::Publish(Slot* slot, bool ok) {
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

bool PreviousMatchBound::Compute(uint32_t s, Segment* out, Scratch* scratch) const {
  uint32_t start, end, bufferStart;
  SegmentAround(static_cast<uint32_t>(SegmentStart(s)), &start, &end, &bufferStart);
  out->length = 0;
  // Data that looks already compressed gets the cheap bounds first. Where
  // they leave too many positions unbounded, the suffix order is made too,
  // and each position keeps the lower of the two bounds: both are upper
  // bounds on the matches a search there can take (the cheap ones read 1
  // where none can be coded and 2 where only near pairs can).
  bool merge = false;
  if (ByteEntropy(source_ + start, end - start) > kSparseEntropy) {
    bool enough = false;
    if (ComputeSparse(start, end, bufferStart, out, scratch, &enough)) {
      if (enough) return true;
      merge = true;
    }
  }
  // Where only the cheap bounds would do, none are had.
  if (onlySparse_) return false;
  const int32_t n = static_cast<int32_t>(end - bufferStart);
  const int32_t offset = static_cast<int32_t>(start - bufferStart);
  const uint8_t* const t = source_ + bufferStart;
  int32_t* const suffixes = out->suffixes;
  int32_t* const common = scratch->common;
  uint16_t* const ordered = out->common;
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

  auto store = [&](int32_t position, int32_t most) {
    if (position < offset) return;
    uint32_t value = static_cast<uint32_t>(most);
    if ((cut && most >= n - position) || value > kUnbounded) value = kUnbounded;
    uint16_t& bound = out->bound[position - offset];
    if (!merge || value < bound) bound = static_cast<uint16_t>(value);
  };
  constexpr int32_t kAheadInOrder = 16;
  // The common lengths in order, the marked ones taken from common[]
  // (beyond 0xFFFF lengths no longer matter: no match is that long, and a
  // bound of 0xFFFF is no bound).
  if (marked) {
    for (int32_t r = 0; r < n; ++r) {
      if (ordered[r] >= kDirect) {
        const int32_t c = common[suffixes[r]];
        ordered[r] = static_cast<uint16_t>(c < 0xFFFF ? c : 0xFFFF);
      }
    }
  }
  if (NeighboursSuffice(suffixes, n)) {
    // Each position's nearest lower position on either side in order,
    // looked for among kNeighbours places: where none is found there, the
    // least common length so far bounds the rest of that side.
    for (int32_t r = 0; r < n; ++r) {
      if (r + kAheadInOrder < n) {
        const int32_t ahead = suffixes[r + kAheadInOrder] - offset;
        if (ahead >= 0) {
          __builtin_prefetch(out->rank + ahead, 1);
          __builtin_prefetch(out->bound + ahead, 1);
        }
      }
      const int32_t sr = suffixes[r];
      if (sr < offset) continue;
      out->rank[sr - offset] = r;
      store(sr, NeighbourBound(suffixes, ordered, n, r));
    }
  } else {
    // One pass up the order with a stack of positions, each lower than every
    // entry above it, and with the least common length from it to the entry
    // above (for the top: to the suffix at hand). A suffix pops the higher
    // positions: for each popped one, it is the nearest lower position after
    // it in order, and the entry below is the nearest lower one before it,
    // so the popped position's bound is the larger of the two common
    // lengths. What is left at the end has nothing lower after it.
    StackEntry* stack = scratch->stack;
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
      // The common length across the step from the previous suffix.
      const int32_t step = ordered[r];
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
  out->sparse = false;
  return true;
}

bool PreviousMatchBound::ComputeSparse(uint32_t start, uint32_t end, uint32_t bufferStart,
                                       Segment* out, Scratch* scratch, bool* enough) const {
  const uint32_t length = end - start;
  const uint32_t offset = start - bufferStart;
  const uint32_t n = end - bufferStart;
  const uint8_t* const t = source_ + bufferStart;
  // Buffer positions whose five bytes all lie within the source (they may
  // lie beyond the buffer); the few after them stay unbounded.
  const uint32_t room = size_ - bufferStart;
  const uint32_t whole = room < 5 ? 0 : room - 4 < n ? room - 4 : n;
  uint16_t* const bound = out->bound;
  for (uint32_t i = 0; i < length; ++i) bound[i] = 1;
  for (uint32_t i = whole > offset ? whole : offset; i < n; ++i) bound[i - offset] = kUnbounded;
  uint32_t unbounded = n - (whole > offset ? whole : offset);
  const uint32_t most = length / 2;
  if (unbounded > most) return false;
  // With few positions unbounded, the segment goes without its suffix
  // order; else these bounds still serve where they are 1 or 2.
  auto finish = [&] {
    *enough = unbounded <= length / 32;
    if (!*enough) return true;
    out->start = start;
    out->length = length;
    out->bufferStart = bufferStart;
    out->bufferLength = n;
    out->cut = end < size_;
    out->sparse = true;
    return true;
  };

  // Two and three bytes: for the segment and the kTripleReach positions
  // before it, the distance to the nearest earlier position with the same
  // two bytes, up to kTripleReach (0: none that near). A pair up to
  // kPairReach back can be coded, and so can three bytes up to kTripleReach
  // back, which lie along those distances.
  uint16_t* const nearest = out->common;  // by buffer position
  uint32_t* const lastPair = scratch->lastPair;
  const uint32_t from = offset > kTripleReach ? offset - kTripleReach : 0;
  // First the distances alone, without branches, listing the segment's
  // positions that have one (in the rank array, unused by a sparse
  // segment); then the listed positions look for a third equal byte along
  // them.
  uint32_t* const paired = reinterpret_cast<uint32_t*>(out->rank);
  uint32_t pairedCount = 0;
  for (uint32_t i = from; i < whole; ++i) {
    const uint32_t key = t[i] | uint32_t{t[i + 1]} << 8;
    const uint32_t previous = lastPair[key];
    lastPair[key] = i + 1;
    const uint32_t gap = i - (previous - 1);
    const uint32_t d = previous != 0 && gap <= kTripleReach ? gap : 0;
    nearest[i] = static_cast<uint16_t>(d);
    paired[pairedCount] = i;
    pairedCount += static_cast<uint32_t>(i >= offset) & static_cast<uint32_t>(d != 0);
  }
  bool tooMany = false;
  for (uint32_t j = 0; j < pairedCount && !tooMany; ++j) {
    const uint32_t i = paired[j];
    const uint32_t d = nearest[i];
    uint16_t& b = bound[i - offset];
    if (d <= kPairReach) b = 2;
    for (uint32_t q = i - d;;) {
      if (t[q + 2] == t[i + 2]) {
        b = kUnbounded;
        tooMany = ++unbounded > most;
        break;
      }
      const uint32_t step = nearest[q];
      if (step == 0 || i - (q - step) > kTripleReach) break;
      q -= step;
    }
  }
  // lastPair goes back to 0: key by key where few were written, else whole.
  if (whole <= from || whole - from <= 65536 / 8) {
    for (uint32_t j = from; j < whole; ++j) lastPair[t[j] | uint32_t{t[j + 1]} << 8] = 0;
  } else {
    std::memset(lastPair, 0, 65536 * sizeof(uint32_t));
  }
  if (tooMany) return false;
  // In a buffer no longer than kTripleReach + 1, every earlier position
  // lies within the three-byte reach: a match of four or five bytes starts
  // with three that the pass above has found.
  if (n <= kTripleReach + 1) {
    return finish();
  }

  // Four bytes up to kQuadReach back, and five anywhere: the positions are
  // partitioned by a hash of their four bytes (one pass, in order of
  // position), and each partition goes through a small hash table of its
  // strings that holds the newest position of each, linked to the earlier
  // ones. Strings of four bytes seldom repeat here: a string that repeats
  // often leaves its positions unbounded, and a partition too large for
  // the table ends the attempt.
  uint32_t* const where = reinterpret_cast<uint32_t*>(scratch->common);
  uint32_t* const keys = reinterpret_cast<uint32_t*>(out->suffixes);
  uint32_t* const table = scratch->table;
  uint32_t* const link = scratch->link;
  // Positions before the segment count here only as earlier strings for
  // the segment's own, and one whose four bytes no segment position has
  // cannot be that. Where the history is long, a bitset of the segment's
  // strings (by a hash) passes over most of it: only the positions whose
  // bit is set take part.
  const uint32_t looked = offset < whole ? offset : whole;  // first position looked up
  const uint64_t* filter = nullptr;
  int filterShift = 32;
  auto filterBit = [&](uint32_t key) { return (key * 0xC2B2AE3Du) >> filterShift; };
  if (looked >= kFilterFrom && uint64_t{looked} * 8 >= whole - looked) {
    uint32_t bits = 1u << 16;
    while (bits < kFilterBits && bits < 8 * uint64_t{whole - looked}) bits *= 2;
    filterShift = 32 - __builtin_ctz(bits);
    uint64_t* const set = scratch->filter;
    std::memset(set, 0, bits / 8);
    for (uint32_t i = looked; i < whole; ++i) {
      const uint32_t h = filterBit(Load32(t + i));
      set[h / 64] |= uint64_t{1} << (h % 64);
    }
    filter = set;
  }
  auto filterHas = [&](uint32_t key) {
    const uint32_t h = filterBit(key);
    return static_cast<uint32_t>(filter[h / 64] >> (h % 64)) & 1;
  };
  // The history positions that take part, in order: listed without
  // branches in the segment's rank array (unused by a sparse segment once
  // its paired positions above are done with, and never shorter than a
  // history), then the segment's own positions.
  uint32_t* const listed = reinterpret_cast<uint32_t*>(out->rank);
  const uint32_t rankRoom = segment_ < size_ ? segment_ : size_;
  const bool isListed = filter != nullptr && looked <= rankRoom;
  uint32_t historyTaking = looked;  // without the filter: all, in place
  if (isListed) {
    historyTaking = 0;
    for (uint32_t i = 0; i < looked; ++i) {
      listed[historyTaking] = i;
      historyTaking += filterHas(Load32(t + i));
    }
  }
  auto takesPart = [&](uint32_t i, uint32_t key) {
    return i >= looked || filter == nullptr || filterHas(key) != 0;
  };
  // Calls visit(position, key) for each position that takes part, in order.
  auto forEach = [&](auto&& visit) {
    if (isListed) {
      for (uint32_t j = 0; j < historyTaking; ++j) visit(listed[j], Load32(t + listed[j]));
      for (uint32_t i = looked; i < whole; ++i) visit(i, Load32(t + i));
    } else {
      for (uint32_t i = 0; i < whole; ++i) {
        const uint32_t key = Load32(t + i);
        if (takesPart(i, key)) visit(i, key);
      }
    }
  };
  auto partition = [](uint32_t key) { return (key * 0x9E3779B1u) >> 24; };
  uint32_t starts[257] = {};
  uint32_t taking = whole;  // positions that take part
  if (isListed) {
    taking = historyTaking + (whole - looked);
  } else if (filter != nullptr) {
    taking = 0;
    forEach([&](uint32_t, uint32_t) { ++taking; });
  }
  // As many as fit the table whole are one partition.
  const int partitions = taking <= kLocalMost ? 1 : 256;
  if (partitions == 1) {
    starts[1] = taking;
    uint32_t e = 0;
    forEach([&](uint32_t i, uint32_t key) {
      where[e] = i;
      keys[e] = key;
      ++e;
    });
  } else {
    forEach([&](uint32_t, uint32_t key) { ++starts[partition(key) + 1]; });
    for (int b = 1; b <= 256; ++b) starts[b] += starts[b - 1];
    uint32_t fill[256];
    std::memcpy(fill, starts, sizeof(fill));
    forEach([&](uint32_t i, uint32_t key) {
      const uint32_t e = fill[partition(key)]++;
      where[e] = i;
      keys[e] = key;
    });
  }
  constexpr uint32_t kLongestLook = 16;
  for (int b = 0; b < partitions; ++b) {
    const uint32_t first = starts[b];
    const uint32_t count = starts[b + 1] - first;
    if (count > kLocalMost) return false;
    // At most a quarter of the slots in use (half for the largest
    // partitions), so that a probe seldom meets another string.
    uint32_t slots = 64;
    while (slots < 4 * count && slots < 2 * kLocalMost) slots *= 2;
    // A slot holds the partition's tag and the newest place + 1 of a
    // string (counted from `first`); slots of other tags are empty, so the
    // table is cleared only when the tags wrap.
    if (++scratch->tag == kTags) {
      std::memset(table, 0, size_t{scratch->tableUsed} * sizeof(uint32_t));
      scratch->tableUsed = 0;
      scratch->tag = 1;
    }
    if (slots > scratch->tableUsed) scratch->tableUsed = slots;
    const uint32_t tag = scratch->tag << kPlaceBits;
    for (uint32_t e = first; e < first + count; ++e) {
      const uint32_t key = keys[e];
      uint32_t slot = (key * 0x85EBCA77u) >> 16 & (slots - 1);
      uint32_t earlier = 0;  // element + 1, or 0
      for (;;) {
        const uint32_t held = table[slot];
        if ((held & ~kPlaceMask) != tag) break;
        if (keys[first + (held & kPlaceMask) - 1] == key) {
          earlier = first + (held & kPlaceMask);
          break;
        }
        slot = (slot + 1) & (slots - 1);
      }
      link[e - first] = earlier;
      table[slot] = tag | (e - first + 1);
      if (earlier == 0) continue;
      const uint32_t x = where[e];
      if (x < offset || bound[x - offset] == kUnbounded) continue;
      bool codable = false;
      uint32_t looked = 0;
      for (uint32_t j = earlier; j != 0 && !codable; j = link[j - 1 - first]) {
        const uint32_t q = where[j - 1];
        codable = ++looked > kLongestLook || x - q <= kQuadReach || t[q + 4] == t[x + 4];
      }
      if (codable) {
        bound[x - offset] = kUnbounded;
        if (++unbounded > most) return false;
      }
    }
  }

  return finish();
}

}  // namespace qlpack
