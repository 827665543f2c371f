// HeapString: a growable NUL-terminated 8-bit text on the C heap, with the
// size of its block. Copies are made by copying text (SetFrom), never by
// sharing the block. Not thread-safe: one thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qlpack {

// Invariants:
//  1. chars_ == nullptr exactly when capacity_ == 0 (the empty state).
//  2. Otherwise chars_ holds capacity_ bytes with a NUL at index
//     capacity_ - 1 at least; the text is everything before the first NUL.
//  3. capacity_ < kCapacityLimit (only the 29 low bits are used).
//  4. Every failed operation leaves a valid string: empty or unchanged,
//     as each operation says.
class HeapString {
 public:
  static constexpr uint32_t kCapacityLimit = 1u << 29;
  static constexpr uint32_t kFormatLimit = 1023;  // longest formatted piece

  HeapString() : chars_(nullptr), capacity_(0) {}
  ~HeapString();
  HeapString(const HeapString&) = delete;
  HeapString& operator=(const HeapString&) = delete;
  // Moving hands the block over; the source becomes empty.
  HeapString(HeapString&& other) noexcept;
  HeapString& operator=(HeapString&& other) noexcept;

  // Releases the block; both fields become 0.
  void Clear();
  // Characters before the first NUL; 0 when there is no block.
  uint32_t Length() const;
  // Size of the block in bytes (text plus terminator); 0 when none.
  uint32_t Capacity() const { return capacity_; }
  // The text; "" (a static empty text) when there is no block.
  const char* CStr() const { return chars_ ? chars_ : ""; }
  // The block itself, or null. Writable: callers may edit within Capacity().
  char* Chars() { return chars_; }

  // Nothing when need < Capacity(); else SetCapacity(max(need, 2 *
  // Capacity()), keep). False (string unchanged) when the heap refuses.
  [[nodiscard]] bool Reserve(uint32_t need, bool keep);
  // Gives the string a zero-filled block of size + 1 bytes. keep false: the
  // string becomes empty; keep true: the text moves along, cut at size.
  // False when the heap refuses or the size is too large (unchanged).
  [[nodiscard]] bool SetCapacity(uint32_t size, bool keep);
  // Replaces everything from `offset` on by the first `count` characters of
  // `text` (count -1: all of it). Null text or count 0 only cuts at offset.
  // `text` may point into this string. Precondition: offset <= Length().
  [[nodiscard]] bool SetText(const char* text, int32_t count, uint32_t offset);
  // SetText(text, count, Length()).
  [[nodiscard]] bool Append(const char* text, int32_t count);
  // SetText with the whole text of `other` (which may be this string).
  [[nodiscard]] bool SetFrom(const HeapString& other, uint32_t offset);
  // Writes `count` copies of `ch` from `offset` on and ends the text there;
  // count 0 does nothing. Precondition: offset <= Length().
  [[nodiscard]] bool Fill(char ch, uint32_t count, uint32_t offset);
  // Exchanges the two strings' blocks.
  void Swap(HeapString& other);

  // printf-style formatting from position 0 (Format) or behind the text
  // (AppendFormat). False for a null format, a formatting error or a piece
  // of more than kFormatLimit characters; the text is then cut where the
  // piece would have started. Never writes outside the block.
  [[nodiscard]] bool Format(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  [[nodiscard]] bool AppendFormat(const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  [[nodiscard]] bool FormatV(const char* format, va_list args);
  [[nodiscard]] bool AppendFormatV(const char* format, va_list args);

 private:
  char* chars_;
  uint32_t capacity_;
};

// True for blank, carriage return, line feed and tab only.
bool IsSpace(char c);

}  // namespace qlpack
