// The encoder's cost model: the estimated bits of each match the format can
// code, the largest gain beyond a distance, and the distance classes within
// which the cost depends on the length alone. Pure functions and constants,
// and one table of answers kept for the walk's least lengths (filled as
// they are first asked for); the format itself is in docs/packed_block.md.
// Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/encode/previous_match.h"

namespace qlpack::encode {

// "No position" and "no repeated offset yet".
constexpr uint32_t kNone = 0xFFFFFFFFu;
// The longest match the format codes.
constexpr uint32_t kMaxMatchLength = 16384;

// 2 * floor(log2(x + 2)): the length of the gamma code of x + 2.
constexpr int32_t G(uint32_t x) { return 2 * (31 - __builtin_clz(x + 2)); }

constexpr int32_t kUndefined = -1;

// The least cost of any match: an offset part of at least 4 bits (the
// repeated offset) and a length part of at least 2, or 11 bits for a
// short match.
constexpr int64_t kLeastCost = 6;

// Estimated bits of a match; kUndefined where no match of that length can
// be coded at that distance.
constexpr int32_t Cost(uint32_t distance, uint32_t length, uint32_t lastOffset) {
  if (distance > 640) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance > 14336) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance > 65536) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance <= 255 && length <= 5) return 11;
  const int32_t offsetPart = distance == lastOffset ? 4 : G(distance / 256 + 1) + 10;
  if (distance <= 255) length -= 4;
  return offsetPart + G(length - 2);
}


// The match bounds of data that does not compress know how far back a match
// of two, three, four and five bytes can be coded.
static_assert(Cost(PreviousMatchBound::kPairReach, 2, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kPairReach + 1, 2, kNone) == kUndefined &&
              Cost(PreviousMatchBound::kTripleReach, 3, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kTripleReach + 1, 3, kNone) == kUndefined &&
              Cost(PreviousMatchBound::kQuadReach, 4, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kQuadReach + 1, 4, kNone) == kUndefined &&
              Cost(0xFFFFFFF0u, 5, kNone) != kUndefined);

// The largest gain any match of exactly `length` bytes at a distance above
// `minDistance` can have. Within each of the distance bands that the cost
// rules distinguish, the cost does not fall as the distance grows, so the
// nearest distance of each band (and the repeated offset) bound it.
inline int64_t MaxGainBeyond(uint32_t minDistance, uint32_t length, uint32_t lastOffset) {
  int64_t best = INT64_MIN;
  const uint32_t starts[] = {minDistance + 1, 256, 641, 14337, 65537};
  for (uint32_t d : starts) {
    if (d <= minDistance) continue;
    const int32_t cost = Cost(d, length, kNone);
    if (cost != kUndefined && 8 * int64_t{length} - cost > best) best = 8 * int64_t{length} - cost;
  }
  if (lastOffset > minDistance && lastOffset != kNone) {
    const int32_t cost = Cost(lastOffset, length, lastOffset);
    if (cost != kUndefined && 8 * int64_t{length} - cost > best) best = 8 * int64_t{length} - cost;
  }
  return best;
}

// The least length from `start` on, below `least`, at which a match at
// distance d gains more than `bestGain` (`offset` being the repeated
// offset), or `least` where none does. At a fixed distance the cost does
// not fall as the length grows (but at the repeated offset up to 255 back,
// where lengths up to 5 cost more than 6): a length whose match costs c bits
// and gains too little rules out every length up to (bestGain + c) / 8,
// which then gains too little as well.
inline uint32_t LeastLengthAt(uint32_t d, uint32_t offset, uint32_t start, uint32_t least,
                              int64_t bestGain) {
  // Shorter matches cannot be coded that far back (see Cost).
  const uint32_t coded = 2 + (d > 640) + (d > 14336) + (d > 65536);
  uint32_t length = start > coded ? start : coded;
  while (length < least) {
    const int32_t cost = Cost(d, length, offset);
    if (8 * int64_t{length} - cost > bestGain) return length;
    if (d <= 255 && length <= 5) {
      ++length;
      continue;
    }
    const int64_t next = (bestGain + cost) / 8 + 1;
    length = next > int64_t{length} + 1 ? (next < least ? static_cast<uint32_t>(next) : least)
                                        : length + 1;
  }
  return least;
}

struct Match {
  uint32_t distance = 0;
  uint32_t length = 0;  // 0: no match
  int64_t gain = 0;
};

// How many of the thresholds 255, 640, 14336 and 65536 of the cost rules
// `distance` exceeds.
inline uint32_t DistanceBand(uint32_t distance) {
  return (distance > 255) + (distance > 640) + (distance > 14336) + (distance > 65536);
}

// The distance classes of the cost rules: two distances of one class cost
// the same at every length (away from the repeated offset). A class is
// numbered by the gamma length of the distance's offset part and by how
// many of the thresholds 255, 640, 14336 and 65536 it exceeds, so that the
// numbers rise with the distance.
inline uint32_t DistanceClass(uint32_t distance) {
  const uint32_t offsetBits = 31 - static_cast<uint32_t>(__builtin_clz(distance / 256 + 3));
  return offsetBits * 8 + DistanceBand(distance);
}

// Classes split at the repeated offset: 2 * class, plus 1 beyond it.
constexpr uint32_t kSplitClasses = 2 * (24 * 8);

// LeastLengthBeyond keeps its answers for gains up to kKeptGains - 2, per
// kind of distance: below kRepeatKinds for the nearest distance
// beyond the walked one (by its class: every distance of a class costs the
// same at every length, and so do the farther band starts, which a class
// lies wholly before or after), then one per band for the repeated offset
// (at the repeated offset the cost depends only on the band). An answer is
// a pure function of its kind and gain, so one table serves every encoder
// and thread (relaxed atomics: a racing store writes the same value); 0
// means "not known yet".
constexpr uint32_t kKeptGains = 1024;
constexpr uint32_t kRepeatKinds = 25 * 8;  // above every class
inline std::atomic<uint8_t> gKeptLeastLengths[(kRepeatKinds + 5) * kKeptGains];

// The kept answer for `kind` and `bestGain` (within the kept gains),
// computed by `compute` the first time.
// (The look-up is inlined into the walk; the first computation of each
// answer is not.)
template <class Compute>
__attribute__((always_inline)) inline uint32_t KeptLeastLength(uint32_t kind, int64_t bestGain,
                                                               Compute compute) {
  std::atomic<uint8_t>& slot =
      gKeptLeastLengths[kind * kKeptGains + static_cast<uint32_t>(bestGain + 1)];
  const uint32_t least = slot.load(std::memory_order_relaxed);
  if (__builtin_expect(least != 0, 1)) return least;
  return [&]() __attribute__((noinline)) {
    const uint32_t computed = compute();
    if (computed < 256) slot.store(static_cast<uint8_t>(computed), std::memory_order_relaxed);
    return computed;
  }();
}

// The least length from `start` on, below `least`, at which a match at some
// distance above `minDistance` gains more than `bestGain`, or `least` where
// none does (`lastOffset` being the repeated offset).
inline uint32_t LeastLengthBelow(uint32_t minDistance, uint32_t start, uint32_t least,
                                 int64_t bestGain, uint32_t lastOffset) {
  const uint32_t starts[] = {minDistance + 1, 256, 641, 14337, 65537};
  for (uint32_t d : starts) {
    if (d > minDistance) least = LeastLengthAt(d, kNone, start, least, bestGain);
  }
  if (lastOffset > minDistance && lastOffset != kNone) {
    least = LeastLengthAt(lastOffset, lastOffset, start, least, bestGain);
  }
  return least;
}

// The least length from `start` on at which a match at some distance above
// `minDistance` gains more than `bestGain`, or limit + 1 where none within
// `limit` does: the first length at which MaxGainBeyond exceeds `bestGain`,
// found without trying every length. Each distance MaxGainBeyond weighs is
// taken on its own (the least length of all is the least of theirs). At
// each, the gain rises with the length from the least length that can be
// coded there, so the least length from `start` on is `start` or the least
// length of all, whichever is longer. For the gains most walks have, the
// least lengths of all are kept (KeptLeastLength) and mostly looked up.
// (Inlined into the walk, where the compiler would call it.)
__attribute__((always_inline)) inline uint32_t LeastLengthBeyond(uint32_t minDistance,
                                                                 uint32_t start, uint32_t limit,
                                                                 int64_t bestGain,
                                                                 uint32_t lastOffset) {
  if (bestGain < -1 || bestGain > int64_t{kKeptGains} - 2 || minDistance == 0xFFFFFFFFu) {
    return LeastLengthBelow(minDistance, start, limit + 1, bestGain, lastOffset);
  }
  constexpr uint32_t kNoLeast = 0xFFFFFFFFu;
  uint32_t least = KeptLeastLength(DistanceClass(minDistance + 1), bestGain, [&] {
    return LeastLengthBelow(minDistance, 2, kNoLeast, bestGain, kNone);
  });
  if (lastOffset > minDistance && lastOffset != kNone) {
    const uint32_t kind = kRepeatKinds + DistanceBand(lastOffset);
    const uint32_t atRepeat = KeptLeastLength(kind, bestGain, [&] {
      return LeastLengthAt(lastOffset, lastOffset, 2, kNoLeast, bestGain);
    });
    if (atRepeat < least) least = atRepeat;
  }
  if (least < start) least = start;
  return least <= limit ? least : limit + 1;
}

}  // namespace qlpack::encode
