// Common lengths of neighbouring suffixes (codec/encode/lcp.h).
#include "codec/encode/lcp.h"

#include <cstring>

#include "codec/common/common_length.h"

namespace qlpack::encode {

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
  LinkInOrder(suffixes, n, common, 0, n);
  CountInTextOrder(t, n, common, 0, n);
  CopyInOrder(suffixes, n, common, ordered, 0, n);
}

// common[i]: first the suffix before i in order (-1 for the first).
// (Each pass in order writes or reads common[] all over; the entries a
// few places on are fetched early, for writing here.)
void LinkInOrder(const int32_t* suffixes, int32_t n, int32_t* common, int32_t from, int32_t to) {
  constexpr int32_t kAhead = 16;
  for (int32_t r = from; r < to; ++r) {
    if (r + kAhead < n) __builtin_prefetch(common + suffixes[r + kAhead], 1);
    common[suffixes[r]] = r == 0 ? -1 : suffixes[r - 1];
  }
}

namespace {

// One step of the count at position i of a stretch ending at `end`: l is
// what position i - 1 shared, less one (at least what i shares).
inline void CountOne(const uint8_t* t, int32_t n, int32_t* common, int32_t i, int32_t end,
                     int32_t* l) {
  // The bytes compared a few positions on, where they most likely start
  // (within the stretch: the others' entries change meanwhile).
  if (i + 8 < end && common[i + 8] >= 0) __builtin_prefetch(t + common[i + 8] + *l);
  const int32_t j = common[i];
  if (j < 0) {
    common[i] = 0;
    *l = 0;
    return;
  }
  const int32_t room = n - (i > j ? i : j);
  const int32_t length =
      *l + static_cast<int32_t>(CommonLength(t + i + *l, t + j + *l, static_cast<uint32_t>(room - *l)));
  common[i] = length;
  *l = length > 0 ? length - 1 : 0;
}

}  // namespace

// A stretch that starts anywhere counts its first length from 0: the
// lengths are the same, only that one costs more. Each length waits for
// the one before it, so the range is counted as four stretches side by
// side, whose chains of loads and compares overlap.
void CountInTextOrder(const uint8_t* t, int32_t n, int32_t* common, int32_t from, int32_t to) {
  const int32_t length = to - from;
  if (length < 256) {
    int32_t l = 0;
    for (int32_t i = from; i < to; ++i) CountOne(t, n, common, i, to, &l);
    return;
  }
  // Stretch k: from + k * quarter up to the next (the last takes the rest).
  const int32_t quarter = length / 4;
  const int32_t b = from + quarter;
  const int32_t c = b + quarter;
  const int32_t d = c + quarter;
  int32_t l0 = 0, l1 = 0, l2 = 0, l3 = 0;
  for (int32_t k = 0; k < quarter; ++k) {
    CountOne(t, n, common, from + k, b, &l0);
    CountOne(t, n, common, b + k, c, &l1);
    CountOne(t, n, common, c + k, d, &l2);
    CountOne(t, n, common, d + k, to, &l3);
  }
  for (int32_t i = d + quarter; i < to; ++i) CountOne(t, n, common, i, to, &l3);
}

void CopyInOrder(const int32_t* suffixes, int32_t n, const int32_t* common, uint16_t* ordered,
                 int32_t from, int32_t to) {
  constexpr int32_t kAhead = 16;
  for (int32_t r = from; r < to; ++r) {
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

}  // namespace qlpack::encode
