// PathList and PtrList growth. PathString is trivially copyable, so the
// PathList block is reallocated as bytes.
#include "base/lists.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qlpack {
namespace {

// The capacity the growth rule gives when `needed` elements must fit;
// 0 when that many cannot be counted in an int32_t.
int32_t GrownCapacity(int64_t needed, int32_t capacity) {
  int64_t grown = 2 * static_cast<int64_t>(capacity);
  if (grown < needed) grown = needed;
  if (grown > INT32_MAX) grown = needed;
  return grown > INT32_MAX ? 0 : static_cast<int32_t>(grown);
}

}  // namespace

PathList::PathList() : data_(nullptr), count_(0), capacity_(0) {}

PathList::~PathList() {
  Clear();
  std::free(data_);
}

bool PathList::Reserve(int32_t n) {
  if (n <= capacity_) return true;
  int32_t grown = GrownCapacity(n, capacity_);
  if (grown == 0) return false;
  size_t bytes = static_cast<size_t>(grown) * sizeof(PathString);
  void* block = std::realloc(data_, bytes);
  if (block == nullptr) return false;
  data_ = static_cast<PathString*>(block);
  capacity_ = grown;
  return true;
}

bool PathList::Add(const PathString& path) {
  if (count_ == capacity_) {
    // `path` may live in this list's block, which Reserve may move.
    PathString copy(path);
    if (!Reserve(GrownCapacity(static_cast<int64_t>(count_) + 1, capacity_))) return false;
    new (data_ + count_) PathString(copy);
  } else {
    new (data_ + count_) PathString(path);
  }
  ++count_;
  return true;
}

bool PathList::AddAll(const PathList& other) {
  int32_t n = other.count_;  // before any growth: `other` may be this list
  if (n == 0) return true;
  int64_t needed = static_cast<int64_t>(count_) + n;
  if (needed > INT32_MAX) return false;
  if (!Reserve(static_cast<int32_t>(needed))) return false;
  for (int32_t i = 0; i < n; ++i) new (data_ + count_ + i) PathString(other.data_[i]);
  count_ += n;
  return true;
}

void PathList::Clear() {
  for (int32_t i = 0; i < count_; ++i) data_[i].~PathString();
  count_ = 0;
}

PtrList::PtrList() : count_(0), capacity_(0), data_(nullptr) {}

PtrList::~PtrList() { Reset(); }

bool PtrList::Add(PtrWord value) {
  if (count_ == capacity_) {
    int32_t grown = GrownCapacity(static_cast<int64_t>(count_) + 1, capacity_);
    if (grown == 0) return false;
    void* block = std::realloc(data_, static_cast<size_t>(grown) * sizeof(PtrWord));
    if (block == nullptr) return false;
    data_ = static_cast<PtrWord*>(block);
    capacity_ = grown;
  }
  data_[count_++] = value;
  return true;
}

void PtrList::Reset() {
  std::free(data_);
  data_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

}  // namespace qlpack
