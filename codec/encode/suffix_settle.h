// Settling a walk over the suffix order: once the walk needs `useful` bytes
// or more, the positions sharing that many with p lie next to it in the
// order of its bounds segment, and weighing the nearest longest of each
// distance class gives the walk's result without visiting the chain.
// Part of MatchIndex (codec/encode/match_index.h); one index per encoder.
#pragma once

#include <cstdint>

#include "codec/common/common_length.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/match_index.h"
#include "codec/encode/match_search.h"
#include "codec/encode/previous_match.h"

namespace qlpack::encode {

// The first place above `order.rank` whose suffix shares fewer than `need`
// bytes with p (or the end of the order), or -1 where more than `most`
// places lie between. Blocks whose least common length is at least `need`
// are passed over whole.
inline int32_t BoundaryAbove(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const int64_t last = int64_t{order.rank} + most;  // the farthest place allowed in between
  int32_t i = order.rank + 1;
  while (i < order.size) {
    if ((i & (kBlock - 1)) == 0 && order.blockLeast[i >> kShift] >= need) {
      i += kBlock;
    } else if (order.common[i] < need) {
      return i;
    } else {
      ++i;
    }
    if (i - 1 > last) return -1;
  }
  return order.size - 1 > last ? -1 : order.size;
}

// The last place at or below `order.rank` where the suffix before shares
// fewer than `need` bytes with p (0 where there is none), or -1 where more
// than `most` places lie between.
inline int32_t BoundaryBelow(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const int64_t first = int64_t{order.rank} - most;
  int32_t i = order.rank;
  while (i > 0) {
    if ((i & (kBlock - 1)) == kBlock - 1 && order.blockLeast[i >> kShift] >= need) {
      i -= kBlock;
    } else if (order.common[i] < need) {
      return i;
    } else {
      --i;
    }
    if (i < first) return -1;
  }
  return 0;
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
  auto weigh = [&](uint32_t q, int32_t common) {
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
  // ring and positions left out: those are dropped without branches, a
  // few dozen at a time, and the rest weighed.
  const uint32_t span = farEnd > liveFrom_ ? farEnd - liveFrom_ : 0;
  constexpr int kGather = 64;
  uint32_t gathered[kGather];
  int32_t gatheredCommon[kGather];
  int count = 0;
  auto gather = [&](int32_t s, int32_t common) {
    const uint32_t q = order.start + static_cast<uint32_t>(s);
    gathered[count] = q;
    gatheredCommon[count] = common;
    count += static_cast<int>((q - liveFrom_ < span) & IsLive(q));
    if (count == kGather) {
      for (int i = 0; i < count; ++i) weigh(gathered[i], gatheredCommon[i]);
      count = 0;
    }
  };
  int32_t common = 0x7FFFFFFF;
  for (int32_t r = order.rank + 1; r < up; ++r) {
    if (order.common[r] < common) common = order.common[r];
    if (common < need) break;
    gather(order.suffixes[r], common);
  }
  common = 0x7FFFFFFF;
  for (int32_t r = order.rank; r > down; --r) {
    if (order.common[r] < common) common = order.common[r];
    if (common < need) break;
    gather(order.suffixes[r - 1], common);
  }
  for (int i = 0; i < count; ++i) weigh(gathered[i], gatheredCommon[i]);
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
