// The packed-block decoder (docs/packed_block.md, "Codes").
//
// The stream is read through a 64-bit bit buffer, most significant bit first.
// Past the end of the stream the buffer is filled with zero bits and the
// count of such bits is kept: zero bits always end the stream within a few
// codes (they read as the end marker), and a stream that consumed any of them
// is corrupt. This gives the same results as reading one bit at a time with a
// bounds check on every byte, without a check on every bit.
#include "codec/decode/unpack.h"

#include "codec/common/loads.h"

#include <cstddef>
#include <cstring>

namespace qlpack {
namespace {

class BitReader {
 public:
  BitReader(const uint8_t* begin, const uint8_t* end)
      : begin_(begin), next_(begin), end_(end),
        fastEnd_(end - begin >= 8 ? end - 8 : begin) {
    fastOk_ = end - begin >= 8;
  }

  // Makes at least 57 bits available.
  void Refill() {
    if (fastOk_ && next_ <= fastEnd_) {
      buffer_ |= LoadBigEndian64(next_) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        padBytes_ += 1;
      }
      buffer_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  // Takes n bits, 1 <= n <= available.
  uint32_t Take(unsigned n) {
    const uint32_t v = static_cast<uint32_t>(buffer_ >> (64 - n));
    buffer_ <<= n;
    count_ -= n;
    return v;
  }

  uint32_t TakeBit() { return Take(1); }

  unsigned available() const { return count_; }

  // Bits consumed so far, counted from the start of the stream.
  uint64_t consumed() const {
    return (static_cast<uint64_t>(next_ - begin_) + padBytes_) * 8 - count_;
  }

  uint64_t streamBits() const { return static_cast<uint64_t>(end_ - begin_) * 8; }

  bool overrun() const { return consumed() > streamBits(); }

  // Restarts reading at bit `bit` of the stream (bit <= streamBits()).
  void Seek(uint64_t bit) {
    next_ = begin_ + (bit >> 3);
    buffer_ = 0;
    count_ = 0;
    padBytes_ = 0;
    const unsigned skip = static_cast<unsigned>(bit & 7);
    Refill();
    if (skip != 0) Take(skip);
  }

  const uint8_t* begin() const { return begin_; }

 private:
  const uint8_t* begin_;
  const uint8_t* next_;
  const uint8_t* end_;
  const uint8_t* fastEnd_;
  bool fastOk_;
  uint64_t buffer_ = 0;
  unsigned count_ = 0;
  uint64_t padBytes_ = 0;
};

// Values above this cannot be a valid offset code or length for any
// destination of at most 4 GiB; the reader gives up on them.
constexpr uint64_t kGammaLimit = uint64_t{1} << 34;

// Reads a gamma code. Returns false when the value grows past kGammaLimit.
bool ReadGamma(BitReader& in, uint64_t* value) {
  uint64_t v = 1;
  for (;;) {
    if (in.available() < 2) in.Refill();
    const uint32_t pair = in.Take(2);
    v = 2 * v + (pair >> 1);
    if ((pair & 1) == 0) break;
    if (v > kGammaLimit) return false;
  }
  *value = v;
  return true;
}

// Copies `length` bytes from `offset` back; the caller has checked that
// 1 <= offset <= out - destination and length <= end - out.
uint8_t* CopyMatch(uint8_t* out, uint8_t* end, uint32_t offset, uint32_t length) {
  const uint8_t* from = out - offset;
  if (offset >= 8 && static_cast<std::size_t>(end - out) >= static_cast<std::size_t>(length) + 8) {
    // Every 8-byte step reads bytes written before it, so overlap is safe.
    uint8_t* const stop = out + length;
    while (out < stop) {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    }
    return stop;
  }
  if (offset == 1) {
    std::memset(out, *from, length);
    return out + length;
  }
  if (static_cast<std::size_t>(end - out) >= static_cast<std::size_t>(length) + 8) {
    // A short period: store 8 bytes of the repeating pattern at a time,
    // stepping by the largest multiple of the period that fits in 8.
    uint8_t pattern[8];
    for (uint32_t i = 0; i < 8; ++i) pattern[i] = from[i % offset];
    const uint32_t step = 8 - 8 % offset;
    uint8_t* const stop = out + length;
    for (uint8_t* o = out; o < stop; o += step) std::memcpy(o, pattern, 8);
    return stop;
  }
  for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
  return out + length;
}

// Appends one raw block of `count` bytes, which start at any bit of the
// stream. Returns false when the block runs past the stream's end.
bool CopyRawBlock(BitReader& in, uint8_t* out, uint32_t count) {
  const uint64_t bit = in.consumed();
  if (bit + uint64_t{count} * 8 > in.streamBits()) return false;
  const uint8_t* src = in.begin() + (bit >> 3);
  const unsigned shift = static_cast<unsigned>(bit & 7);
  if (shift == 0) {
    // `out` may be null when the destination is empty.
    if (count != 0) std::memcpy(out, src, count);
  } else {
    // Byte i comes from the low bits of src[i] and the high bits of
    // src[i + 1]; src[count] exists because the block does not end on a byte
    // boundary.
    uint32_t i = 0;
    const uint64_t safe = (in.streamBits() >> 3) - (bit >> 3);  // bytes readable from src
    for (; i + 9 <= count + 1 && i + 9 <= safe; i += 8) {
      const uint64_t v = (LoadBigEndian64(src + i) << shift) | (src[i + 8] >> (8 - shift));
      const uint64_t le = __builtin_bswap64(v);
      std::memcpy(out + i, &le, 8);
    }
    for (; i < count; ++i) {
      out[i] = static_cast<uint8_t>((src[i] << shift) | (src[i + 1] >> (8 - shift)));
    }
  }
  in.Seek(bit + uint64_t{count} * 8);
  return true;
}

// Decodes the stream into [destination, destination + size). Returns the
// number of bytes written, or -1 for a corrupt stream.
int64_t DecodeStream(const uint8_t* stream, const uint8_t* streamEnd,
                     uint32_t rawRunLength, uint8_t* destination, uint32_t size) {
  BitReader in(stream, streamEnd);
  uint8_t* out = destination;
  uint8_t* const end = destination + size;
  uint32_t lastOffset = 0;

  for (;;) {
    in.Refill();
    if (in.TakeBit()) {
      const uint32_t b = in.Take(8);
      if (b != 0) {
        if (out == end) return -1;
        *out++ = static_cast<uint8_t>(b);
        continue;
      }
      // Raw run: blocks of rawRunLength bytes, each with a continuation bit.
      for (;;) {
        if (static_cast<uint64_t>(end - out) < rawRunLength) return -1;
        if (!CopyRawBlock(in, out, rawRunLength)) return -1;
        out += rawRunLength;
        if (in.TakeBit() == 0) break;
        if (in.overrun()) return -1;
      }
      continue;
    }
    if (in.TakeBit()) {
      // Long match.
      uint64_t h;
      if (!ReadGamma(in, &h)) return -1;
      uint64_t offset;
      if (h == 2) {
        offset = lastOffset;
      } else {
        if (in.available() < 8) in.Refill();
        offset = (h - 3) * 256 + in.Take(8) + 1;
      }
      uint64_t length;
      if (!ReadGamma(in, &length)) return -1;
      if (offset <= 255) {
        length += 4;
      } else {
        length += (offset > 640) + (offset > 14336) + (offset > 65536);
      }
      if (offset == 0 || offset > static_cast<uint64_t>(out - destination)) return -1;
      if (length > static_cast<uint64_t>(end - out)) return -1;
      out = CopyMatch(out, end, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
      lastOffset = static_cast<uint32_t>(offset);
      continue;
    }
    if (in.TakeBit()) {
      // Near byte.
      const uint32_t d = in.Take(4);
      if (out == end) return -1;
      if (d == 0) {
        *out++ = 0;
      } else {
        if (d > static_cast<uint64_t>(out - destination)) return -1;
        *out = out[-static_cast<std::ptrdiff_t>(d)];
        ++out;
      }
      continue;
    }
    // Short match, or the end marker.
    const uint32_t length = in.Take(2) + 2;
    const uint32_t offset = in.Take(8);
    lastOffset = offset;
    if (offset == 0) break;
    if (offset > static_cast<uint64_t>(out - destination)) return -1;
    if (length > static_cast<uint64_t>(end - out)) return -1;
    out = CopyMatch(out, end, offset, length);
  }
  if (in.overrun()) return -1;
  return out - destination;
}

}  // namespace

int32_t UnpackBlockSized(const uint8_t* source, uint32_t sourceSize, uint8_t* destination,
                         uint32_t destinationSize, uint32_t* unpackedSize) {
  *unpackedSize = 0;
  if (sourceSize < kBlockHeaderSize) return kBadMagic;
  PackedBlockHeader header;
  ReadBlockHeader(source, &header);
  if (header.magic != kBlockMagic) return kBadMagic;
  if (header.unpackedSize != destinationSize) return kSizeMismatch;
  const uint8_t* stream = source + kBlockHeaderSize;
  const uint32_t streamSize = sourceSize - kBlockHeaderSize;
  if (header.streamChecksum != 0 &&
      BlockChecksum(stream, streamSize) != header.streamChecksum) {
    return kStreamChecksumMismatch;
  }
  const int64_t written = DecodeStream(stream, stream + streamSize, header.rawRunLength,
                                       destination, destinationSize);
  if (written != static_cast<int64_t>(destinationSize)) return kDataMismatch;
  if (header.dataChecksum != 0 &&
      BlockChecksum(destination, destinationSize) != header.dataChecksum) {
    return kDataMismatch;
  }
  *unpackedSize = destinationSize;
  return 0;
}

int32_t UnpackBlock(const uint8_t* source, uint32_t sourceSize,
                    uint8_t* destination, uint32_t destinationSize) {
  // (The size check proper, and every other, is UnpackBlockSized's.)
  uint32_t headerSize;
  if (destinationSize > 0x7FFFFFFFu && sourceSize >= kBlockHeaderSize &&
      ReadUnpackedSize(source, &headerSize) == 0) {
    return kSizeMismatch;
  }
  uint32_t size;
  const int32_t status = UnpackBlockSized(source, sourceSize, destination, destinationSize, &size);
  return status != 0 ? status : static_cast<int32_t>(size);
}

}  // namespace qlpack
