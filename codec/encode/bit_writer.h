// The bit writer and the code emitters: single bytes (literal or
// near-byte), matches (short, repeated offset or gamma-coded) in the
// format of docs/packed_block.md. Never stores beyond the capacity given.
// One writer per encoder; not thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/common/loads.h"
#include "codec/common/packed_block.h"

namespace qlpack::encode {

// The gamma codes of v from 2 to 255 (BitWriter::Gamma), as 2 floor(log2 v)
// bits: below the leading 1 of v, each bit followed by a 1, the last by a 0.
struct GammaCodes {
  uint16_t code[256] = {};
  constexpr GammaCodes() {
    for (uint32_t v = 2; v < 256; ++v) {
      uint32_t c = 0;
      for (int i = 30 - __builtin_clz(v); i >= 0; --i) {
        c = (c << 2) | (((v >> i) & 1) << 1) | (i > 0 ? 1 : 0);
      }
      code[v] = static_cast<uint16_t>(c);
    }
  }
};
inline constexpr GammaCodes kGammaCodes{};

// Writes bits most significant first. Up to 31 bits wait in the
// accumulator and go out four bytes at a time; position() counts the bytes
// completed so far, whether stored yet or not. Stores stop at `capacity`;
// the position keeps counting, and the caller's limit check (below the
// capacity) turns any such block into a failure before a checkpoint could
// bring the position back.
class BitWriter {
 public:
  // Writing starts at byte `start` of the destination.
  BitWriter(uint8_t* destination, uint64_t capacity, uint64_t start = kBlockHeaderSize)
      : dst_(destination), capacity_(capacity), pos_(start), savedPos_(start) {}

  // n is at most 32 (the accumulator holds fewer than 32 bits before).
  void Bits(uint32_t value, unsigned n) {
    acc_ = (acc_ << n) | value;
    count_ += n;
    if (count_ >= 32) {
      count_ -= 32;
      Store4(static_cast<uint32_t>(acc_ >> count_));
      acc_ &= (uint64_t{1} << count_) - 1;
    }
  }

  void Bit(uint32_t bit) { Bits(bit, 1); }

  // The gamma code of v (2 or more); those of v below 256 (up to 14 bits)
  // in one piece.
  void Gamma(uint32_t v) {
    const int k = 31 - __builtin_clz(v);
    if (v < 256) {
      Bits(kGammaCodes.code[v], static_cast<unsigned>(2 * k));
      return;
    }
    for (int i = k - 1; i >= 0; --i) Bits((((v >> i) & 1) << 1) | (i > 0 ? 1 : 0), 2);
  }

  void RawBytes(const uint8_t* bytes, uint32_t count) {
    StoreWholeBytes();
    if (count_ == 0 && pos_ + count <= capacity_) {
      std::memcpy(dst_ + pos_, bytes, count);
      pos_ += count;
      return;
    }
    // Off a byte boundary: eight bytes at a time, each stored word made of
    // the pending bits and the first 64 - count_ bits of the next eight.
    uint32_t i = 0;
    if (count_ != 0) {
      for (; i + 8 <= count && pos_ + 8 <= capacity_; i += 8) {
        const uint64_t word = LoadBigEndian64(bytes + i);
        StoreBigEndian64(dst_ + pos_, (acc_ << (64 - count_)) | (word >> count_));
        pos_ += 8;
        acc_ = word & ((uint64_t{1} << count_) - 1);
      }
    }
    for (; i < count; ++i) Bits(bytes[i], 8);
  }

  // Pads the last byte with 0 bits and stores every pending byte.
  void Flush() {
    if (count_ % 8 != 0) Bits(0, 8 - count_ % 8);
    StoreWholeBytes();
  }

  void Checkpoint() {
    savedPos_ = pos_;
    savedAcc_ = acc_;
    savedCount_ = count_;
  }

  // Counts n more bits as written without storing them, for bits that a
  // Restore will take back before anything else is written: position()
  // and bits() go on as if they had been written.
  void Skip(uint64_t n) {
    const uint64_t total = count_ + n;
    pos_ += total / 8;
    count_ = static_cast<unsigned>(total % 8);
    acc_ = 0;
  }

  void Restore() {
    pos_ = savedPos_;
    acc_ = savedAcc_;
    count_ = savedCount_;
  }

  uint64_t position() const { return pos_ + count_ / 8; }

  // Bits written from the start of the destination, and those up to the
  // checkpoint.
  uint64_t bits() const { return pos_ * 8 + count_; }
  uint64_t savedBits() const { return savedPos_ * 8 + savedCount_; }
  uint64_t capacity() const { return capacity_; }
  uint8_t* data() const { return dst_; }

  // Stores every bit written so far, the last byte's unwritten bits as 0;
  // the bits still count as pending, so that writing goes on unchanged.
  void Materialize() {
    StoreWholeBytes();
    if (count_ != 0 && pos_ < capacity_) dst_[pos_] = static_cast<uint8_t>(acc_ << (8 - count_));
  }

  // Goes on in `destination`, which holds what was written so far.
  void MoveTo(uint8_t* destination, uint64_t capacity) {
    dst_ = destination;
    capacity_ = capacity;
  }

  uint32_t lastOffset = 0;

 private:
  void Store(uint8_t byte) {
    if (pos_ < capacity_) dst_[pos_] = byte;
    pos_ += 1;
  }

  void Store4(uint32_t word) {
    if (pos_ + 4 <= capacity_) {
      word = __builtin_bswap32(word);
      std::memcpy(dst_ + pos_, &word, 4);
      pos_ += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) Store(static_cast<uint8_t>(word >> shift));
    }
  }

  // Leaves fewer than 8 bits pending.
  void StoreWholeBytes() {
    while (count_ >= 8) {
      count_ -= 8;
      Store(static_cast<uint8_t>(acc_ >> count_));
    }
    acc_ &= (uint64_t{1} << count_) - 1;
  }

  uint8_t* dst_;
  uint64_t capacity_;
  uint64_t pos_;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
  uint64_t savedPos_;
  uint64_t savedAcc_ = 0;
  unsigned savedCount_ = 0;
};

// A single byte c: its near-byte code where nearD (0 to 15) is one, else a
// literal.
inline void WriteSingle(BitWriter& out, uint8_t c, int nearD) {
  if (nearD >= 0) {
    out.Bits(0x10u | static_cast<uint32_t>(nearD), 7);  // prefix 001, then d
  } else {
    out.Bits(0x100u | c, 9);
  }
}

inline void WriteMatch(BitWriter& out, uint32_t distance, uint32_t length) {
  if (distance <= 255 && length <= 5) {
    out.lastOffset = distance;
    out.Bits(length - 2, 5);  // prefix 000, then the length
    out.Bits(distance, 8);
    return;
  }
  out.Bits(1, 2);
  if (distance == out.lastOffset) {
    out.Gamma(2);
  } else {
    out.Gamma((distance - 1) / 256 + 3);
    out.Bits((distance - 1) & 0xFF, 8);
  }
  uint32_t reduced = length;
  if (distance <= 255) {
    reduced -= 4;
  } else {
    reduced -= (distance > 640) + (distance > 14336) + (distance > 65536);
  }
  out.Gamma(reduced);
  out.lastOffset = distance;
}

}  // namespace qlpack::encode
