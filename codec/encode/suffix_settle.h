// Settling a walk over the suffix order: once the walk needs `useful` bytes
// or more, the positions sharing that many with p lie next to it in the
// order of its bounds segment, and weighing the nearest longest of each
// distance class gives the walk's result without visiting the chain.
// Part of MatchIndex (codec/encode/match_index.h); one index per encoder.
#pragma once

#include <cstdint>

#include "codec/common/common_length.h"
#include "codec/common/simd.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/match_index.h"
#include "codec/encode/match_search.h"
#include "codec/encode/previous_match.h"

#if QLPACK_SSE2
#include <emmintrin.h>
#endif

namespace qlpack::encode {

#if QLPACK_SSE2
// Bits 2i and 2i + 1 set for each of the eight common lengths at `common`
// below `need` (a signed compare of both with the top bit flipped).
inline uint32_t ShorterMask(const uint16_t* common, int32_t need) {
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i bar = _mm_set1_epi16(static_cast<short>(need ^ 0x8000));
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(common));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmplt_epi16(_mm_xor_si128(x, flip), bar)));
}
#endif

// The first place from `from` on (up to `end`, at most the order's size)
// whose suffix shares fewer than `need` bytes with the one before, or
// `end` where there is none. Blocks whose least common length is at least
// `need` are passed over whole; SSE2 compares eight places at a time.
inline int32_t FirstShorter(const PreviousMatchBound::Order& order, int32_t from, int32_t end,
                            int32_t need) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const uint16_t* const common = order.common;
  int32_t i = from;
#if QLPACK_SSE2
  auto shorter = [&](int32_t at) { return ShorterMask(common + at, need); };
  if (i + 8 <= end) {
    if (const uint32_t mask = shorter(i)) return i + static_cast<int32_t>(__builtin_ctz(mask) / 2);
    // On from the next multiple of eight (the places in between are known).
    i = (i + 8) & ~7;
    while (i + 8 <= end) {
      if ((i & (kBlock - 1)) == 0 && i + kBlock <= end && order.blockLeast[i >> kShift] >= need) {
        i += kBlock;
        continue;
      }
      if (const uint32_t mask = shorter(i)) return i + static_cast<int32_t>(__builtin_ctz(mask) / 2);
      i += 8;
    }
  }
#endif
  while (i < end) {
    if ((i & (kBlock - 1)) == 0 && i + kBlock <= end && order.blockLeast[i >> kShift] >= need) {
      i += kBlock;
    } else if (common[i] < need) {
      return i;
    } else {
      ++i;
    }
  }
  return end;
}

// The last place from `from` down to `low` (at least 1) whose suffix
// shares fewer than `need` bytes with the one before, or low - 1 where
// there is none.
inline int32_t LastShorter(const PreviousMatchBound::Order& order, int32_t from, int32_t low,
                           int32_t need) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const uint16_t* const common = order.common;
  int32_t i = from;
#if QLPACK_SSE2
  // The places at - 7 to at, as bits 2 (place - at + 7) and the one above.
  auto shorter = [&](int32_t at) { return ShorterMask(common + at - 7, need); };
  auto highest = [&](int32_t at, uint32_t mask) {
    return at - 7 + static_cast<int32_t>((31 - __builtin_clz(mask)) / 2);
  };
  if (i - 7 >= low) {
    if (const uint32_t mask = shorter(i)) return highest(i, mask);
    // On from i - 8 rounded up to one below a multiple of eight (the
    // places above are known).
    i = (i - 8) | 7;
    while (i - 7 >= low) {
      if ((i & (kBlock - 1)) == kBlock - 1 && i - (kBlock - 1) >= low &&
          order.blockLeast[i >> kShift] >= need) {
        i -= kBlock;
        continue;
      }
      if (const uint32_t mask = shorter(i)) return highest(i, mask);
      i -= 8;
    }
  }
#endif
  while (i >= low) {
    if ((i & (kBlock - 1)) == kBlock - 1 && i - (kBlock - 1) >= low &&
        order.blockLeast[i >> kShift] >= need) {
      i -= kBlock;
    } else if (common[i] < need) {
      return i;
    } else {
      --i;
    }
  }
  return low - 1;
}

// The first place above `order.rank` whose suffix shares fewer than `need`
// bytes with p (or the end of the order), or -1 where more than `most`
// places lie between.
inline int32_t BoundaryAbove(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  // Only places up to rank + most + 1 need looking at.
  const int64_t reach = int64_t{order.rank} + most + 2;
  const int32_t end = reach < order.size ? static_cast<int32_t>(reach) : order.size;
  // (Where none was found before an end short of the order's, `up` is
  // rank + most + 2, more than `most` places beyond.)
  const int32_t up = FirstShorter(order, order.rank + 1, end, need);
  return up - 1 - int64_t{order.rank} > most ? -1 : up;
}

// The last place at or below `order.rank` where the suffix before shares
// fewer than `need` bytes with p (0 where there is none), or -1 where more
// than `most` places lie between.
inline int32_t BoundaryBelow(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  const int64_t first = int64_t{order.rank} - most;
  const int32_t low = first > 1 ? static_cast<int32_t>(first) : 1;
  const int32_t down = LastShorter(order, order.rank, low, need);
  if (down >= low) return down;
  return first > 0 ? -1 : 0;
}

// Ends a walk that has weighed every node up to distance `walked` and
// needs at least `useful` bytes of every node beyond, from the suffix
// order: the positions sharing at least `useful` bytes with p lie next to
// it there, and the bytes each shares is the least common length along
// the way. Within one distance class the cost depends only on the length
// and the gain rises with it, so of a class's nodes the walk ends up with
// the nearest of the longest, if any; the classes are then weighed in
// order of distance, the repeated-offset node (which has its own cost) in
// its place. False, with nothing changed, where the order does not cover
// every live position or lists more than `most` positions sharing
// `useful` bytes with p.
inline bool MatchIndex::Settle(uint32_t p, uint32_t limit, uint32_t lastOffset, uint32_t walked,
                               uint32_t useful, int32_t most, bool repeatPending,
                               uint32_t repeatLength, Walk& walk, bool* reachedLimit) {
  PreviousMatchBound::Order order;
  if (live_ == nullptr || !bound_.OrderAt(p, &order) || liveFrom_ < order.start ||
      p - liveFrom_ >= liveBits_) {
    return false;
  }
  // Bytes from p to the end of the buffer: common lengths within the
  // buffer are the true ones cut to that, so a cut buffer can tell
  // which positions share `useful` bytes only when that many remain.
  const int32_t room = order.size - static_cast<int32_t>(p - order.start);
  if (order.cut && static_cast<int32_t>(useful) > room) return false;
  const uint8_t* const at = src_ + p;
  const uint32_t farEnd = p - walked;  // nodes below it are not weighed yet
  uint64_t touched[kSplitClasses / 64] = {};
  bool repeatFound = repeatPending;
  bool limitSeen = false;
  // Weighs a live position q beyond the walk that shares `common` bytes.
  auto weigh = [&](uint32_t q, int32_t common) __attribute__((always_inline)) {
    const uint32_t distance = p - q;
    uint32_t length = static_cast<uint32_t>(common);
    if (order.cut && common >= room) {
      length = limit <= 2 ? 2 : 2 + CommonLength(src_ + q + 2, at + 2, limit - 2);
    }
    if (length >= limit) {
      length = limit;
      limitSeen = true;
    }
    // The repeated-offset node is weighed with its own cost, in its place.
    if (distance == lastOffset) return;
    const uint32_t c = 2 * DistanceClass(distance) + (distance > lastOffset ? 1 : 0);
    const uint64_t bit = uint64_t{1} << (c % 64);
    if (!(touched[c / 64] & bit)) {
      touched[c / 64] |= bit;
      classLength_[c] = length;
      classPosition_[c] = q;
    } else if (length > classLength_[c] || (length == classLength_[c] && q > classPosition_[c])) {
      classLength_[c] = length;
      classPosition_[c] = q;
    }
  };
  // The positions sharing `useful` bytes with p lie around its place in
  // order; where there are too many, the walk is the cheaper way on.
  const int32_t need = static_cast<int32_t>(useful);
  const int32_t up = BoundaryAbove(order, need, most);
  if (up < 0) return false;
  const int32_t down = BoundaryBelow(order, need, most - (up - 1 - order.rank));
  if (down < 0) return false;
  // The order also lists later positions, earlier ones that left the
  // ring and positions left out. The first two are dropped without
  // branches, up to kGather places at a time; of the rest, those live
  // (nearly all) are weighed.
  const uint32_t span = farEnd > liveFrom_ ? farEnd - liveFrom_ : 0;
  const uint32_t from = liveFrom_;
  constexpr int32_t kGather = 64;
  uint32_t gathered[kGather];
  int32_t gatheredCommon[kGather];
  auto weighGathered = [&](int count) __attribute__((always_inline)) {
    for (int i = 0; i < count; ++i) {
      if (IsLive(gathered[i])) weigh(gathered[i], gatheredCommon[i]);
    }
  };
  // (Every common length between the boundaries is `need` or more.)
  int32_t common = 0x7FFFFFFF;
  for (int32_t r = order.rank + 1; r < up;) {
    const int32_t stop = up - r > kGather ? r + kGather : up;
    int count = 0;
    for (; r < stop; ++r) {
      if (order.common[r] < common) common = order.common[r];
      const uint32_t q = order.start + static_cast<uint32_t>(order.suffixes[r]);
      gathered[count] = q;
      gatheredCommon[count] = common;
      count += static_cast<int>(q - from < span);
    }
    weighGathered(count);
  }
  common = 0x7FFFFFFF;
  for (int32_t r = order.rank; r > down;) {
    const int32_t stop = r - down > kGather ? r - kGather : down;
    int count = 0;
    for (; r > stop; --r) {
      if (order.common[r] < common) common = order.common[r];
      const uint32_t q = order.start + static_cast<uint32_t>(order.suffixes[r - 1]);
      gathered[count] = q;
      gatheredCommon[count] = common;
      count += static_cast<int>(q - from < span);
    }
    weighGathered(count);
  }
  if (limitSeen) *reachedLimit = true;
  const uint32_t repeatAfter = 2 * DistanceClass(lastOffset);
  auto weighRepeat = [&]() {
    repeatFound = false;
    if (repeatLength == limit) *reachedLimit = true;
    (void)walk.Weigh(lastOffset, repeatLength, lastOffset);
  };
  for (uint32_t word = 0; word < kSplitClasses / 64; ++word) {
    for (uint64_t bits = touched[word]; bits != 0; bits &= bits - 1) {
      const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      if (repeatFound && c > repeatAfter) weighRepeat();
      (void)walk.Weigh(p - classPosition_[c], classLength_[c], lastOffset);
    }
  }
  if (repeatFound) weighRepeat();
  return true;
}

}  // namespace qlpack::encode
