// Bounds from a suffix array: in suffix order, the earlier position sharing
// the most bytes with p is the nearest one before or after p's suffix whose
// position is lower (the nearest "smaller value" on either side), and the
// bytes they share are the least common length along the way. Where those
// lie within a few places nearly everywhere (text), they are looked for
// there, and a side where none is found is bounded by the least common
// length so far; elsewhere one pass up the order with a stack of lower
// positions finds both exactly.
// The neighbour search is all-nearest-smaller-values over the order, the
// stack pass its classic linear form.
#include "codec/encode/previous_match.h"

#include <divsufsort.h>

#include "codec/common/simd.h"
#include "codec/encode/byte_entropy.h"
#include "codec/encode/lcp.h"

#if QLPACK_SSE2
#include <emmintrin.h>
#endif

namespace qlpack {
namespace {

using encode::CountAllCommon;
using encode::CountFewCommon;
using encode::FewShareMany;
using encode::kDirect;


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

#if QLPACK_SSE2
// NeighbourBound for a place with kNeighbours places on either side
// (kNeighbours <= r, r + kNeighbours < n), without branches: the lower
// positions among the 16 before and the 16 after come as bit masks, the
// nearest of each side picks the common lengths that count, and the least
// of those is taken across the lanes.
static_assert(kNeighbours == 16, "the masks below cover 16 places a side");

// Lane masks of 16 lanes: below[k] sets the lanes under k, above[k] those
// over k.
struct LaneMasks {
  alignas(16) uint16_t below[kNeighbours][kNeighbours];
  alignas(16) uint16_t above[kNeighbours][kNeighbours];
};

constexpr LaneMasks MakeLaneMasks() {
  LaneMasks masks{};
  for (int k = 0; k < kNeighbours; ++k) {
    for (int i = 0; i < kNeighbours; ++i) {
      masks.below[k][i] = i < k ? 0xFFFF : 0;
      masks.above[k][i] = i > k ? 0xFFFF : 0;
    }
  }
  return masks;
}

constexpr LaneMasks kLaneMasks = MakeLaneMasks();

inline __m128i LowerMask(const int32_t* at, __m128i sr) {
  const __m128i a = _mm_cmpgt_epi32(sr, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  const __m128i b = _mm_cmpgt_epi32(sr, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4)));
  return _mm_packs_epi32(a, b);  // eight 16-bit lanes, all ones where lower
}

// The lesser of each pair of unsigned 16-bit lanes.
inline __m128i LeastU16(__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }

// The larger of the two sides' least lengths, from eight lanes of lengths
// before (b) and eight after (a), the lanes outside each side 0xFFFF.
inline int32_t LargerSideLeast(__m128i b, __m128i a) {
  b = LeastU16(b, _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2)));
  a = LeastU16(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
  __m128i m = _mm_unpacklo_epi64(b, a);  // lanes 0-3: before, 4-7: after
  m = LeastU16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = LeastU16(m, _mm_srli_epi32(m, 16));  // lanes 0 and 4 hold the two sides
  const int32_t lowBefore = _mm_extract_epi16(m, 0);
  const int32_t lowAfter = _mm_extract_epi16(m, 4);
  return lowBefore > lowAfter ? lowBefore : lowAfter;
}

inline int32_t NeighbourBoundInside(const int32_t* suffixes, const uint16_t* ordered, int32_t r) {
  const __m128i sr = _mm_set1_epi32(suffixes[r]);
  // Before: lane i stands for suffixes[r - 16 + i]; the nearest lower one
  // is the highest lane set, and the lengths that count are ordered[r - 15
  // + i] from that lane on (from lane 0 where none is set: the 16 places).
  const int before = _mm_movemask_epi8(_mm_packs_epi16(LowerMask(suffixes + r - 16, sr),
                                                       LowerMask(suffixes + r - 8, sr)));
  const int from = 31 - __builtin_clz(static_cast<unsigned>(before) | 1);
  // After: lane i stands for suffixes[r + 1 + i]; the nearest lower one is
  // the lowest lane set, and ordered[r + 1 + i] count up to that lane (up
  // to lane 15 where none is set).
  const int after = _mm_movemask_epi8(_mm_packs_epi16(LowerMask(suffixes + r + 1, sr),
                                                      LowerMask(suffixes + r + 9, sr)));
  const int to = __builtin_ctz(static_cast<unsigned>(after) | 0x8000);
  // Lanes outside a side's range become 0xFFFF, which no minimum takes.
  const __m128i* const outBefore = reinterpret_cast<const __m128i*>(kLaneMasks.below[from]);
  const __m128i* const outAfter = reinterpret_cast<const __m128i*>(kLaneMasks.above[to]);
  auto load = [&](int32_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ordered + at));
  };
  __m128i b = LeastU16(_mm_or_si128(load(r - 15), outBefore[0]),
                       _mm_or_si128(load(r - 7), outBefore[1]));
  __m128i a = LeastU16(_mm_or_si128(load(r + 1), outAfter[0]),
                       _mm_or_si128(load(r + 9), outAfter[1]));
  return LargerSideLeast(b, a);
}

// The same where the nearest lower position on both sides lies within 8
// places, from one load of eight positions and one of eight lengths a side
// (the first eight lanes of the masks above are those of eight lanes);
// elsewhere NeighbourBoundInside. In text that holds for most places, and
// nearly always for the later segments of a source, whose positions are
// the highest of their buffer.
inline int32_t NeighbourBoundNear(const int32_t* suffixes, const uint16_t* ordered, int32_t r) {
  const __m128i sr = _mm_set1_epi32(suffixes[r]);
  // Bits 0-7: suffixes[r - 8 + i] is lower; bits 8-15: suffixes[r + 1 + i].
  const unsigned lower = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_packs_epi16(LowerMask(suffixes + r - 8, sr), LowerMask(suffixes + r + 1, sr))));
  const unsigned before = lower & 0xFF;
  const unsigned after = lower >> 8;
  if (before == 0 || after == 0) return NeighbourBoundInside(suffixes, ordered, r);
  const int from = 31 - __builtin_clz(before);
  const int to = __builtin_ctz(after);
  __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ordered + r - 7)),
                           *reinterpret_cast<const __m128i*>(kLaneMasks.below[from]));
  __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ordered + r + 1)),
                           *reinterpret_cast<const __m128i*>(kLaneMasks.above[to]));
  return LargerSideLeast(b, a);
}
#endif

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

static_assert(sizeof(saidx_t) == sizeof(int32_t), "the suffix array holds 32-bit positions");

// Writes a position's bound into a segment: positions before the segment
// (history) are skipped, a bound that reaches the end of a buffer the
// source goes on beyond is no bound, and with `merge` the lower of it and
// the cheap bound already there is kept.
struct PreviousMatchBound::BoundStore {
  uint16_t* bound;
  int32_t offset;  // the segment's start within the buffer
  int32_t n;       // the buffer's length
  bool cut;
  bool merge;

  void operator()(int32_t position, int32_t most) const {
    if (position < offset) return;
    uint32_t value = static_cast<uint32_t>(most);
    if ((cut && most >= n - position) || value > kUnbounded) value = kUnbounded;
    uint16_t& slot = bound[position - offset];
    if (!merge || value < slot) slot = static_cast<uint16_t>(value);
  }
};

namespace {

// The rank and bound of a suffix a few places on in order lie anywhere in
// their arrays: fetched early, they are written without waiting.
constexpr int32_t kAheadInOrder = 16;

// Buffers of text from this many bytes on share their passes after the
// sort (PreviousMatchBound::Share), in this many parts each: enough for
// every thread that may join to find one, few enough that the first
// length of each part, counted from 0, costs little.
constexpr int32_t kShareFrom = 32768;
constexpr uint32_t kShareParts = 16;

inline void FetchAhead(const int32_t* suffixes, int32_t n, int32_t r, int32_t offset,
                       const int32_t* rank, const uint16_t* bound) {
  if (r + kAheadInOrder < n) {
    const int32_t ahead = suffixes[r + kAheadInOrder] - offset;
    if (ahead >= 0) {
      __builtin_prefetch(rank + ahead);
      __builtin_prefetch(bound + ahead);
    }
  }
}

// The bytes each suffix shares with the one before it in order, in
// ordered[]. Where few share many bytes, CountFewCommon counts the places
// that do in common[] and marks them in ordered[]; their lengths are then
// taken from there (beyond 0xFFFF lengths no longer matter: no match is
// that long, and a bound of 0xFFFF is no bound). `all`: FewShareMany is
// false, and CountAllCommon counts them all.
void CountCommonInOrder(const uint8_t* t, int32_t n, const int32_t* suffixes, int32_t* common,
                        uint64_t* longBits, uint16_t* ordered, bool all) {
  if (all) {
    CountAllCommon(t, n, suffixes, common, ordered);
    return;
  }
  CountFewCommon(t, n, suffixes, common, longBits, ordered);
  for (int32_t r = 0; r < n; ++r) {
    if (ordered[r] >= kDirect) {
      const int32_t c = common[suffixes[r]];
      ordered[r] = static_cast<uint16_t>(c < 0xFFFF ? c : 0xFFFF);
    }
  }
}

// The least common length of each block of the order.
void CountBlockLeast(const uint16_t* ordered, int32_t n, uint16_t* blockLeast) {
  constexpr int kBlockShift = PreviousMatchBound::kBlockShift;
  int32_t b = 0;
#if QLPACK_SSE2
  // Whole blocks eight lanes at a time, then the least across the lanes.
  static_assert((1 << kBlockShift) % 8 == 0, "blocks of whole vectors");
  for (; ((b + 1) << kBlockShift) <= n; ++b) {
    const __m128i* const at = reinterpret_cast<const __m128i*>(ordered + (b << kBlockShift));
    __m128i m = _mm_loadu_si128(at);
    for (int k = 1; k < (1 << kBlockShift) / 8; ++k) m = LeastU16(m, _mm_loadu_si128(at + k));
    m = LeastU16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = LeastU16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = LeastU16(m, _mm_srli_epi32(m, 16));
    blockLeast[b] = static_cast<uint16_t>(_mm_extract_epi16(m, 0));
  }
#endif
  for (; b <= (n - 1) >> kBlockShift; ++b) {
    const int32_t first = b << kBlockShift;
    const int32_t past = first + (1 << kBlockShift) < n ? first + (1 << kBlockShift) : n;
    uint16_t least = 0xFFFF;
    for (int32_t r = first; r < past; ++r) least = ordered[r] < least ? ordered[r] : least;
    blockLeast[b] = least;
  }
}

}  // namespace

void PreviousMatchBound::BoundByNeighbours(const int32_t* suffixes, const uint16_t* ordered,
                                           int32_t n, const BoundStore& bounds, int32_t* rank,
                                           int32_t from, int32_t to) {
  // A copy of its own: the writes to rank and bound below cannot change it,
  // so its fields stay in registers.
  const BoundStore store = bounds;
  // Places of the history before the segment get neither rank nor bound,
  // and are passed over before their bound is worked out (in the later
  // segments of a source, most places are).
  auto one = [&](int32_t r, auto&& bound) {
    const int32_t sr = suffixes[r];
    if (sr < store.offset) return;
    rank[sr - store.offset] = r;
    store(sr, bound());
  };
  int32_t r = from;
#if QLPACK_SSE2
  // The places with kNeighbours places on either side take the branchless
  // form; the first and last few the one above.
  if (n > 2 * kNeighbours) {
    for (; r < to && r < kNeighbours; ++r) {
      one(r, [&] { return NeighbourBound(suffixes, ordered, n, r); });
    }
    const int32_t inside = to < n - kNeighbours ? to : n - kNeighbours;
    for (; r < inside; ++r) {
      FetchAhead(suffixes, n, r, store.offset, rank, store.bound);
      one(r, [&] { return NeighbourBoundNear(suffixes, ordered, r); });
    }
  }
#endif
  for (; r < to; ++r) {
    FetchAhead(suffixes, n, r, store.offset, rank, store.bound);
    one(r, [&] { return NeighbourBound(suffixes, ordered, n, r); });
  }
}

// The passes after the sort over one buffer, each in kShareParts parts of
// its places or positions (Share's parts: any order, any thread).
struct PreviousMatchBound::SharedPasses {
  const uint8_t* t;
  int32_t n;
  const int32_t* suffixes;
  int32_t* common;
  uint16_t* ordered;
  const BoundStore* store;
  int32_t* rank;

  int32_t From(uint32_t part) const {
    return static_cast<int32_t>(int64_t{n} * part / kShareParts);
  }
  static const SharedPasses& Of(const void* context) {
    return *static_cast<const SharedPasses*>(context);
  }
  static void Count(const void* context, uint32_t part) {
    const SharedPasses& w = Of(context);
    encode::CountInTextOrder(w.t, w.n, w.common, w.From(part), w.From(part + 1));
  }
  static void Copy(const void* context, uint32_t part) {
    const SharedPasses& w = Of(context);
    encode::CopyInOrder(w.suffixes, w.n, w.common, w.ordered, w.From(part), w.From(part + 1));
  }
  static void Bound(const void* context, uint32_t part) {
    const SharedPasses& w = Of(context);
    BoundByNeighbours(w.suffixes, w.ordered, w.n, *w.store, w.rank, w.From(part),
                      w.From(part + 1));
  }
};

bool PreviousMatchBound::BoundByStack(const int32_t* suffixes, const uint16_t* ordered, int32_t n,
                                      const BoundStore& bounds, int32_t* rank, Scratch* scratch) {
  const BoundStore store = bounds;  // kept in registers, as in BoundByNeighbours
  // One pass up the order with a stack of positions, each lower than every
  // entry above it, and with the least common length from it to the entry
  // above (for the top: to the suffix at hand). A suffix pops the higher
  // positions: for each popped one, it is the nearest lower position after
  // it in order, and the entry below is the nearest lower one before it,
  // so the popped position's bound is the larger of the two common
  // lengths. What is left at the end has nothing lower after it.
  const int32_t offset = store.offset;
  StackEntry* stack = scratch->stack;
  // stack[0] is a sentinel below every position, with common length 0:
  // "no lower position on that side".
  stack[0] = StackEntry{-1, 0};
  uint32_t top = 1;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t sr = suffixes[r];
    FetchAhead(suffixes, n, r, offset, rank, store.bound);
    if (sr >= offset) rank[sr - offset] = r;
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
  return true;
}

bool PreviousMatchBound::Compute(uint32_t s, Segment* out, Scratch* scratch, Step* step) const {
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
  uint16_t* const ordered = out->common;
  if (divsufsort(t, suffixes, n) != 0) return false;
  // Bytes a position can still match at most: up to the end of the buffer,
  // which cuts a match only where the source goes on beyond it.
  const bool cut = end < size_;
  const BoundStore store{out->bound, offset, n, cut, merge};
  const bool text = !FewShareMany(t, n, suffixes);
  const bool neighbours = NeighboursSuffice(suffixes, n);
  if (text && n >= kShareFrom) {
    // A long buffer of text shares the passes after the sort with the
    // threads that have nothing else to do meanwhile (Share): each pass in
    // parts, one pass after the other, but for the first. Whoever takes a
    // part, the lengths and bounds are the same.
    // The link writes all over common[]: threads sharing it would take
    // each other's cache lines back and forth, and it is no faster in
    // parts, so it is done here alone.
    encode::LinkInOrder(suffixes, n, scratch->common, 0, n);
    const SharedPasses passes{t, n, suffixes, scratch->common, ordered, &store, out->rank};
    Share(step, &SharedPasses::Count, &passes, kShareParts);
    Share(step, &SharedPasses::Copy, &passes, kShareParts);
    if (neighbours) Share(step, &SharedPasses::Bound, &passes, kShareParts);
  } else {
    CountCommonInOrder(t, n, suffixes, scratch->common, scratch->longBits, ordered, text);
    // Each position's nearest lower position on either side in order,
    // looked for among kNeighbours places: where none is found there, the
    // least common length so far bounds the rest of that side.
    if (neighbours) BoundByNeighbours(suffixes, ordered, n, store, out->rank, 0, n);
  }
  if (!neighbours && !BoundByStack(suffixes, ordered, n, store, out->rank, scratch)) return false;
  CountBlockLeast(ordered, n, out->blockLeast);

  out->start = start;
  out->length = end - start;
  out->bufferStart = bufferStart;
  out->bufferLength = static_cast<uint32_t>(n);
  out->cut = cut;
  out->sparse = false;
  return true;
}

}  // namespace qlpack
