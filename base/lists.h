// PathList and PtrList: the two growable arrays of the system. PathList
// stores PathString values in one block that moves as bytes; PtrList stores
// pointer-sized words and never owns what they point to. Neither is
// thread-safe; each list belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "base/path_string.h"

namespace qlpack {

// Growth rule for both lists: when an addition needs more room the capacity
// becomes the larger of the room needed and twice the old capacity
// (1, 2, 4, 8, ... from empty).
//
// Invariants:
//  1. 0 <= count_ <= capacity_; elements 0 .. count_-1 are live.
//  2. data_ is null exactly when capacity_ is 0.
//  3. A pointer from At stays valid until the list grows or is destroyed.
//  4. A failed Add/AddAll/Reserve leaves the list exactly as it was.
class PathList {
 public:
  PathList();
  ~PathList();
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  // Copies `path` to the end. False, list unchanged, when the block cannot
  // grow. `path` may be an element of this list.
  [[nodiscard]] bool Add(const PathString& path);
  // Copies every element of `other` to the end in order, growing once.
  // True for an empty `other`; `other` may be this list.
  bool AddAll(const PathList& other);
  // Drops every element; the block and the capacity stay.
  void Clear();
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // No bounds check: the caller keeps 0 <= index < Count().
  PathString* At(int32_t index) { return data_ + index; }
  const PathString* At(int32_t index) const { return data_ + index; }
  // Makes room for n elements: true at once when n <= Capacity(); else grows
  // to max(n, 2 * Capacity()). False when the heap refuses (nothing changes).
  bool Reserve(int32_t n);

 private:
  PathString* data_;
  int32_t count_;
  int32_t capacity_;
};

// One entry of a PtrList: wide enough for a pointer.
using PtrWord = uintptr_t;

class PtrList {
 public:
  PtrList();
  ~PtrList();  // as Reset
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;

  // Stores `value` at the end, growing by the rule above; false when memory
  // runs out (list unchanged).
  bool Add(PtrWord value);
  // No bounds check; callers may overwrite the entry through the pointer.
  PtrWord* At(int32_t index) { return data_ + index; }
  const PtrWord* At(int32_t index) const { return data_ + index; }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // Frees the block; count and capacity become 0. What the entries point to
  // is not touched: that is the owner's job.
  void Reset();

 private:
  int32_t count_;
  int32_t capacity_;
  PtrWord* data_;
};

}  // namespace qlpack
