// Bounds from a suffix array: in suffix order, the earlier position sharing
// the most bytes with p is the nearest one before or after p's suffix whose
// position is lower (the nearest "smaller value" on either side), and the
// bytes they share are the least common length along the way. One pass in
// each direction with a stack of lower positions finds both.
#include "codec/previous_match.h"

#include "codec/common_length.h"

#include <divsufsort.h>

#include <cstdlib>

namespace qlpack {

static_assert(sizeof(saidx_t) == sizeof(int32_t), "the suffix array holds 32-bit positions");

PreviousMatchBound::~PreviousMatchBound() {
  std::free(suffixes_);
  std::free(common_);
  std::free(ordered_);
  std::free(stack_);
  std::free(bound_);
  std::free(rank_);
}

bool PreviousMatchBound::Init(const uint8_t* source, uint32_t size, uint32_t history,
                              uint32_t segment) {
  source_ = source;
  size_ = size;
  history_ = history;
  segment_ = segment;
  failed_ = true;
  if (segment == 0 || uint64_t{history} + segment > 0x7FFFFFFFu) return false;
  if (size == 0) return true;
  const uint64_t buffer = uint64_t{history} + segment < size ? uint64_t{history} + segment : size;
  const uint32_t segmentMax = segment < size ? segment : size;
  suffixes_ = static_cast<int32_t*>(std::malloc(buffer * sizeof(int32_t)));
  common_ = static_cast<int32_t*>(std::malloc(buffer * sizeof(int32_t)));
  ordered_ = static_cast<int32_t*>(std::malloc(buffer * sizeof(int32_t)));
  bound_ = static_cast<uint16_t*>(std::malloc(size_t{segmentMax} * sizeof(uint16_t)));
  rank_ = static_cast<int32_t*>(std::malloc(size_t{segmentMax} * sizeof(int32_t)));
  if (suffixes_ == nullptr || common_ == nullptr || ordered_ == nullptr || bound_ == nullptr ||
      rank_ == nullptr || !ReserveStack(1024)) {
    return false;
  }
  failed_ = false;
  return true;
}

bool PreviousMatchBound::ReserveStack(uint32_t count) {
  if (count <= stackCapacity_) return true;
  uint32_t capacity = stackCapacity_ == 0 ? 1024 : stackCapacity_;
  while (capacity < count) capacity *= 2;
  void* grown = std::realloc(stack_, size_t{capacity} * sizeof(StackEntry));
  if (grown == nullptr) return false;
  stack_ = static_cast<StackEntry*>(grown);
  stackCapacity_ = capacity;
  return true;
}

uint32_t PreviousMatchBound::AtSlow(uint32_t p, uint32_t from) {
  if (failed_ || p >= size_) return kUnbounded;
  if (p - segmentStart_ >= segmentLength_ && !Compute(p)) {
    failed_ = true;
    segmentLength_ = 0;
    return kUnbounded;
  }
  return from >= bufferStart_ ? bound_[p - segmentStart_] : kUnbounded;
}

bool PreviousMatchBound::Compute(uint32_t p) {
  const uint32_t start = p / segment_ * segment_;
  const uint32_t end = uint64_t{start} + segment_ < size_ ? start + segment_ : size_;
  const uint32_t bufferStart = start > history_ ? start - history_ : 0;
  const int32_t n = static_cast<int32_t>(end - bufferStart);
  const int32_t offset = static_cast<int32_t>(start - bufferStart);
  const uint8_t* const t = source_ + bufferStart;
  segmentLength_ = 0;
  if (divsufsort(t, suffixes_, n) != 0) return false;

  // common_[i]: the bytes suffix i shares with the suffix before it in
  // order (0 for the first), from the suffix before each one.
  common_[suffixes_[0]] = -1;
  for (int32_t r = 1; r < n; ++r) common_[suffixes_[r]] = suffixes_[r - 1];
  int32_t l = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = common_[i];
    if (j < 0) {
      common_[i] = 0;
      l = 0;
      continue;
    }
    // Both suffixes hold at least `l` equal bytes; count on from there.
    const int32_t room = n - (i > j ? i : j);
    l += static_cast<int32_t>(CommonLength(t + i + l, t + j + l, static_cast<uint32_t>(room - l)));
    common_[i] = l;
    if (l > 0) --l;
  }

  // The same lengths in suffix order, so that both passes read in order.
  for (int32_t r = 0; r < n; ++r) ordered_[r] = common_[suffixes_[r]];

  // Bytes a position can still match at most: up to the end of the buffer,
  // which cuts a match only where the source goes on beyond it.
  const bool cut = end < size_;

  // Each stack entry holds a position lower than every entry above it and
  // the least common length from it to the entry above (for the top: to the
  // suffix at hand), so the top after popping the higher positions is the
  // nearest lower position and its common length. The first pass goes up
  // the order and keeps its answers in common_ (by place in order, which
  // it no longer needs); the second goes down and stores the larger one.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t top = 0;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t r = pass == 0 ? k : n - 1 - k;
      const int32_t s = suffixes_[r];
      if (top > 0) {
        // The common length across the step from the previous suffix.
        const int32_t step = pass == 0 ? ordered_[r] : ordered_[r + 1];
        if (stack_[top - 1].common > step) stack_[top - 1].common = step;
      }
      while (top > 0 && stack_[top - 1].position > s) {
        const int32_t popped = stack_[--top].common;
        if (top > 0 && stack_[top - 1].common > popped) stack_[top - 1].common = popped;
      }
      const int32_t common = top > 0 ? stack_[top - 1].common : 0;
      if (pass == 0) {
        common_[r] = common;
      } else if (s >= offset) {
        const int32_t most = common > common_[r] ? common : common_[r];
        uint32_t value = static_cast<uint32_t>(most);
        if ((cut && most >= n - s) || value > kUnbounded) value = kUnbounded;
        bound_[s - offset] = static_cast<uint16_t>(value);
        rank_[s - offset] = r;
      }
      if (top == stackCapacity_ && !ReserveStack(top + 1)) return false;
      stack_[top++] = StackEntry{s, 0x7FFFFFFF};
    }
  }
  segmentStart_ = start;
  segmentLength_ = end - start;
  bufferStart_ = bufferStart;
  bufferLength_ = static_cast<uint32_t>(n);
  cut_ = cut;
  return true;
}

}  // namespace qlpack
