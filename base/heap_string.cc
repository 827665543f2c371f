// HeapString on the C heap. Blocks are zero-filled when obtained and when
// grown, so every byte behind the text is a NUL.
#include "base/heap_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qlpack {

// Stores text in one calloc block and finds its length by scanning for the first NUL, so no length
// field has to be kept in step. Growth runs through Reserve into SetCapacity, which obtains the
// new block before freeing the old one; a refused allocation therefore leaves the text intact.
// Append and SetFrom are built on SetText, while the formatting calls reserve room for the longest
// piece first. Pointers from CStr or Chars go stale once a call replaces the block.
HeapString::~HeapString() { std::free(chars_); }

HeapString::HeapString(HeapString&& other) noexcept
    : chars_(other.chars_), capacity_(other.capacity_) {
  other.chars_ = nullptr;
  other.capacity_ = 0;
}

HeapString& HeapString::operator=(HeapString&& other) noexcept {
  if (&other != this) {
    Clear();
    Swap(other);
  }
  return *this;
}

void HeapString::Clear() {
  std::free(chars_);
  chars_ = nullptr;
  capacity_ = 0;
}

uint32_t HeapString::Length() const {
  return chars_ ? static_cast<uint32_t>(strnlen(chars_, capacity_)) : 0;
}

bool HeapString::Reserve(uint32_t need, bool keep) {
  // Strictly less, because the terminator needs a byte too: a block of 11 serves a need of 10. For
  // a need of 15 it doubles to 22 and gets 23 bytes; for 50 it gets 51.
  if (need < capacity_) return true;
  uint64_t doubled = 2 * static_cast<uint64_t>(capacity_);
  uint64_t size = need > doubled ? need : doubled;
  if (size >= kCapacityLimit - 1) size = need;  // doubling alone must not fail
  if (size >= kCapacityLimit - 1) return false;
  return SetCapacity(static_cast<uint32_t>(size), keep);
}

bool HeapString::SetCapacity(uint32_t size, bool keep) {
  if (size >= kCapacityLimit - 1) return false;
  uint32_t bytes = size + 1;
  char* block = static_cast<char*>(std::calloc(bytes, 1));
  if (block == nullptr) return false;
  if (keep && chars_ != nullptr) {
    uint32_t length = Length();
    std::memcpy(block, chars_, length < size ? length : size);
  }
  block[size] = '\0';
  std::free(chars_);
  chars_ = block;
  capacity_ = bytes;
  return true;
}

bool HeapString::SetText(const char* text, int32_t count, uint32_t offset) {
  uint32_t length = Length();
  if (offset > length) offset = length;  // precondition; never write past the text
  // Checked before anything is reserved, since growing would free the block that the source points
  // into.
  if (text != nullptr && chars_ != nullptr && text >= chars_ && text < chars_ + capacity_) {
    // The source lies in this string's own block.
    if (offset == 0 && text == chars_) {
      if (count >= 0 && static_cast<uint32_t>(count) < length) chars_[count] = '\0';
      return true;
    }
    uint32_t available = static_cast<uint32_t>(strnlen(text, chars_ + capacity_ - text));
    uint32_t n = count < 0 ? available : static_cast<uint32_t>(count);
    if (n > available) n = available;
    // Built in a second block because source and destination may overlap. With "abcdef", text at
    // index 2, count 3 and offset 1, the result is "a" + "cde". After the swap, temp frees the old
    // block.
    HeapString temp;
    if (!temp.Reserve(n + offset, false)) return false;
    std::memcpy(temp.chars_, chars_, offset);
    std::memcpy(temp.chars_ + offset, text, n);
    temp.chars_[offset + n] = '\0';
    Swap(temp);
    return true;
  }
  uint32_t n = 0;
  if (text != nullptr && count != 0) {
    // A positive count is not checked against the text's end: the caller must supply that many
    // readable bytes.
    n = count < 0 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(count);
  }
  if (n == 0) {
    if (chars_ != nullptr) chars_[offset] = '\0';
    return true;
  }
  // Summed in 64 bits so that a huge count cannot wrap round and pass the limit.
  if (static_cast<uint64_t>(n) + offset >= kCapacityLimit - 1) return false;
  // The old text is carried over only when a part before offset survives.
  if (!Reserve(n + offset, offset != 0)) return false;
  std::memcpy(chars_ + offset, text, n);
  chars_[offset + n] = '\0';
  return true;
}

bool HeapString::Append(const char* text, int32_t count) {
  return SetText(text, count, Length());
}

bool HeapString::SetFrom(const HeapString& other, uint32_t offset) {
  if (other.chars_ == nullptr) return SetText(nullptr, 0, offset);
  return SetText(other.chars_, -1, offset);
}

bool HeapString::Fill(char ch, uint32_t count, uint32_t offset) {
  if (count == 0) return true;
  uint32_t length = Length();
  if (offset > length) offset = length;
  if (static_cast<uint64_t>(count) + offset >= kCapacityLimit - 1) return false;
  if (!Reserve(count + offset, true)) return false;
  std::memset(chars_ + offset, ch, count);
  // Ends the text even when the old one was longer: two 'x' at offset 1 turn "abcdef" into "axx".
  chars_[offset + count] = '\0';
  return true;
}

void HeapString::Swap(HeapString& other) {
  std::swap(chars_, other.chars_);
  std::swap(capacity_, other.capacity_);
}

bool HeapString::FormatV(const char* format, va_list args) {
  if (format == nullptr) return false;
  // May free the old block, so the arguments must not point into this string's own text.
  if (!Reserve(kFormatLimit + 1, false)) return false;
  // The block now holds at least kFormatLimit + 2 bytes.
  int n = std::vsnprintf(chars_, kFormatLimit + 1, format, args);
  // vsnprintf returns the length it wanted, so 1024 or more means the piece was cut; it is then
  // dropped whole.
  if (n < 0 || static_cast<uint32_t>(n) > kFormatLimit) {
    chars_[0] = '\0';
    return false;
  }
  return true;
}

bool HeapString::AppendFormatV(const char* format, va_list args) {
  if (format == nullptr) return false;
  uint32_t length = Length();
  // When this holds, the need passed to Reserve exceeds capacity_, so the block really grows.
  if (chars_ == nullptr || capacity_ - length < kFormatLimit + 1) {
    if (!Reserve(length + kFormatLimit + 1, true)) return false;
  }
  // At most kFormatLimit characters and the terminator are written.
  int n = std::vsnprintf(chars_ + length, kFormatLimit + 1, format, args);
  if (n < 0 || static_cast<uint32_t>(n) > kFormatLimit) {
    chars_[length] = '\0';
    return false;
  }
  return true;
}

bool HeapString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = FormatV(format, args);
  va_end(args);
  return ok;
}

bool HeapString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = AppendFormatV(format, args);
  va_end(args);
  return ok;
}

// Compares plain characters, so the locale has no effect and negative char values are fine, unlike
// with isspace.
bool IsSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace qlpack
