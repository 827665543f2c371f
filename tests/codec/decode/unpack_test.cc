// Tests of the block header, the checksum and the decoder: exact blocks,
// hand-built streams for each code, and corrupt or truncated blocks, each
// expected to give one named status.
#include "codec/decode/unpack.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "codec/common/packed_block.h"

namespace qlpack {
namespace {

// Builds a block from stream bits given as text ("1 0110 0001 ..."; spaces
// are ignored), padding the last byte with zeros.
class StreamBuilder {
 public:
  // Returns the builder, as the other steps do, so a stream reads as one chain in the order of its
  // codes.
  StreamBuilder& Bits(const std::string& text) {
    for (char c : text) {
      if (c == '0' || c == '1') bits_.push_back(c == '1');
    }
    return *this;
  }
  // Writes the low n bits of v, highest first.
  StreamBuilder& Value(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  // Drops the leading 1 of v and follows each remaining bit with a flag that is 1 while more bits
  // come. So 2 is "00", 3 is "10" and 5 (binary 101) is "01 10" read as bit, flag, bit, flag: 0 1
  // 1 0. v must be at least 2: 1 would write no bits, and the bit count of 0 is undefined.
  StreamBuilder& Gamma(uint32_t v) {
    int k = 31 - __builtin_clz(v);
    for (int i = k - 1; i >= 0; --i) {
      bits_.push_back((v >> i) & 1);
      bits_.push_back(i > 0);
    }
    return *this;
  }
  // The end marker has the form of a short match whose offset byte is 0, 13 bits in all.
  StreamBuilder& End() { return Bits("000 00 00000000"); }

  std::vector<uint8_t> Block(uint32_t unpackedSize, uint16_t rawRunLength = 256) const {
    // Holds the place of the 20-byte header, which is written last because it needs the final
    // size.
    std::vector<uint8_t> block(20, 0);
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t j = 0; j < 8; ++j) {
        b = static_cast<uint8_t>((b << 1) | (i + j < bits_.size() && bits_[i + j]));
      }
      block.push_back(b);
    }
    // The packed size counts the header as well as the stream. Both checksums are 0, which turns
    // their checks off, so corrupt streams reach the decoder itself.
    PackedBlockHeader h{kBlockMagic, rawRunLength, unpackedSize,
                        static_cast<uint32_t>(block.size()), 0, 0};
    WriteBlockHeader(h, block.data());
    return block;
  }

 private:
  std::vector<bool> bits_;
};

int32_t Unpack(const std::vector<uint8_t>& block, std::vector<uint8_t>* out) {
  const int32_t size = UnpackedSizeOf(block.data());
  // A bad header gives a negative size; the destination is then left empty and UnpackBlock still
  // runs, so the status returned is its own.
  out->assign(size < 0 ? 0 : static_cast<size_t>(size), 0);
  return UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), out->data(),
                     static_cast<uint32_t>(out->size()));
}

// The header says raw run length 256, 8 bytes unpacked and 26 packed, with no checksums. The six
// stream bytes then hold a literal 'a', a long match of 6 bytes at offset 1, another literal 'a'
// and the end marker: 1 + 6 + 1 = 8.
const std::vector<uint8_t> kWorkedExample = {
    0x32, 0x4A, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xB0, 0x01, 0x61, 0x00, 0x00};

TEST(BlockChecksum, KnownValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // Each byte is shifted left by the number of bytes left, itself included, that number is added,
  // and the result is XORed into a start value of all ones. Here 0x30B, 0x18A and 0xC7 combine to
  // 0x246, which turns 0xFFFFFFFF into 0xFFFFFDB9.
  EXPECT_EQ(BlockChecksum(abc, 3), 0xFFFFFDB9u);
  EXPECT_EQ(BlockChecksum(nullptr, 0), 0xFFFFFFFFu);
  // Shifts wrap at 32: a byte 32 places from the end is not shifted.
  std::vector<uint8_t> bytes(32, 0);
  bytes[0] = 0x80;
  uint32_t expected = 0xFFFFFFFFu;
  // The zero bytes still count, since each adds its position; without the wrap, the 0x80 would be
  // shifted out altogether.
  for (uint32_t i = 32; i >= 1; --i) {
    expected ^= (i == 32 ? 0x80u : 0u) + i;
  }
  EXPECT_EQ(BlockChecksum(bytes.data(), 32), expected);
}

TEST(BlockHeader, RoundTripsLittleEndian) {
  // No two bytes of these fields are equal, so a swapped byte or a misplaced field would show.
  PackedBlockHeader h{kBlockMagic, 0x0102, 0x03040506, 0x0708090A, 0x0B0C0D0E, 0x0F101112};
  uint8_t raw[20];
  WriteBlockHeader(h, raw);
  EXPECT_EQ(raw[0], 0x32);
  EXPECT_EQ(raw[1], 0x4A);
  EXPECT_EQ(raw[2], 0x02);
  EXPECT_EQ(raw[4], 0x06);
  EXPECT_EQ(raw[19], 0x0F);
  PackedBlockHeader back;
  ReadBlockHeader(raw, &back);
  EXPECT_EQ(back.rawRunLength, h.rawRunLength);
  EXPECT_EQ(back.unpackedSize, h.unpackedSize);
  EXPECT_EQ(back.packedSize, h.packedSize);
  EXPECT_EQ(back.streamChecksum, h.streamChecksum);
  EXPECT_EQ(back.dataChecksum, h.dataChecksum);
}

TEST(UnpackBlock, WorkedExampleGivesEightBytes) {
  std::vector<uint8_t> out;
  EXPECT_EQ(UnpackedSizeOf(kWorkedExample.data()), 8);
  ASSERT_EQ(Unpack(kWorkedExample, &out), 8);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0x61));
}

// Sizes up to 4 GiB - 1 without the memory: the destination is address
// space reserved for the whole size, of which the decoder touches only the
// pages it writes. The stream is a literal and the end marker, so a block
// claiming more decodes one byte and is then found short.
TEST(UnpackBlock, SizesUpTo4GiBMinusOne) {
  for (uint32_t size : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> block = StreamBuilder().Bits("1 01100001").End().Block(size);
    uint32_t headerSize = 0;
    // The size comes back through the pointer and the status as the result, because sizes from 2
    // GiB up do not fit a signed result.
    ASSERT_EQ(ReadUnpackedSize(block.data(), &headerSize), 0);
    EXPECT_EQ(headerSize, size);
    void* space = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    uint8_t* const out = static_cast<uint8_t*>(space);
    const uint32_t blockSize = static_cast<uint32_t>(block.size());
    // Starts at a nonzero value so that the check below proves a failed call sets it to 0.
    uint32_t unpacked = 1;
    EXPECT_EQ(UnpackBlockSized(block.data(), blockSize, out, size - 1, &unpacked), kSizeMismatch);
    EXPECT_EQ(unpacked, 0u);
    EXPECT_EQ(out[0], 0);  // header checks come first
    // Now the sizes agree, so decoding starts and the literal is written before the shortage is
    // noticed; a failed call can leave partial output.
    EXPECT_EQ(UnpackBlockSized(block.data(), blockSize, out, size, &unpacked), kDataMismatch);
    EXPECT_EQ(unpacked, 0u);
    EXPECT_EQ(out[0], 'a');
    // The signed result holds sizes below 2 GiB only: larger blocks are
    // refused before anything is written.
    out[0] = 0;
    EXPECT_EQ(UnpackBlock(block.data(), blockSize, out, size),
              size > 0x7FFFFFFFu ? kSizeMismatch : kDataMismatch);
    EXPECT_EQ(out[0], size > 0x7FFFFFFFu ? 0 : 'a');
    munmap(space, size);
  }
  // A whole block at its size, through the sized call.
  std::vector<uint8_t> out(8);
  uint32_t unpacked = 0;
  EXPECT_EQ(UnpackBlockSized(kWorkedExample.data(), static_cast<uint32_t>(kWorkedExample.size()),
                             out.data(), 8, &unpacked), 0);
  EXPECT_EQ(unpacked, 8u);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0x61));
  // Nonzero at first, to show that a bad magic also clears the size.
  uint32_t headerSize = 1;
  std::vector<uint8_t> swapped = kWorkedExample;
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(ReadUnpackedSize(swapped.data(), &headerSize), kBadMagic);
  EXPECT_EQ(headerSize, 0u);
}

TEST(UnpackBlock, EmptyBlock) {
  const std::vector<uint8_t> block = StreamBuilder().End().Block(0);
  // The 13-bit end marker fills two bytes, and 20 + 2 = 22.
  ASSERT_EQ(block.size(), 22u);
  std::vector<uint8_t> out;
  EXPECT_EQ(Unpack(block, &out), 0);
}

TEST(UnpackBlock, SwappedMagicAndShortSourceAreBadMagic) {
  std::vector<uint8_t> swapped = kWorkedExample;
  std::swap(swapped[0], swapped[1]);
  EXPECT_EQ(UnpackedSizeOf(swapped.data()), kBadMagic);
  uint8_t out[8];
  EXPECT_EQ(UnpackBlock(swapped.data(), static_cast<uint32_t>(swapped.size()), out, 8), kBadMagic);
  // One byte short of a full header; the magic is intact, yet the block gets the same status as a
  // wrong one.
  EXPECT_EQ(UnpackBlock(kWorkedExample.data(), 19, out, 8), kBadMagic);
  EXPECT_EQ(UnpackBlock(kWorkedExample.data(), 0, out, 8), kBadMagic);
}

TEST(UnpackBlock, WrongDestinationSizeWritesNothing) {
  // The destination size must equal the header's size exactly, so a buffer that is one byte too
  // large is refused just like one that is too small.
  std::vector<uint8_t> out(9, 0xCC);
  EXPECT_EQ(UnpackBlock(kWorkedExample.data(), static_cast<uint32_t>(kWorkedExample.size()),
                        out.data(), 9),
            kSizeMismatch);
  EXPECT_EQ(out, std::vector<uint8_t>(9, 0xCC));
  EXPECT_EQ(UnpackBlock(kWorkedExample.data(), static_cast<uint32_t>(kWorkedExample.size()),
                        out.data(), 7),
            kSizeMismatch);
}

TEST(UnpackBlock, Checksums) {
  std::vector<uint8_t> block = kWorkedExample;
  PackedBlockHeader h;
  ReadBlockHeader(block.data(), &h);
  const std::vector<uint8_t> data(8, 0x61);
  // Covers the six bytes after the header, so filling in the header's own fields afterwards does
  // not change the sum.
  h.streamChecksum = BlockChecksum(block.data() + 20, 6);
  h.dataChecksum = BlockChecksum(data.data(), 8);
  WriteBlockHeader(h, block.data());
  std::vector<uint8_t> out;
  EXPECT_EQ(Unpack(block, &out), 8);

  // The stream checksum covers the caller's size, not packedSize.
  std::vector<uint8_t> longer = block;
  longer.push_back(0);
  EXPECT_EQ(Unpack(longer, &out), kStreamChecksumMismatch);

  std::vector<uint8_t> badData = block;
  // One flipped bit in the data sum alone: the stream sum still matches, so decoding runs to the
  // end before the mismatch is found.
  h.dataChecksum ^= 1;
  WriteBlockHeader(h, badData.data());
  EXPECT_EQ(Unpack(badData, &out), kDataMismatch);

  // Zero fields disable their checks.
  std::vector<uint8_t> unchecked = longer;
  // This copy still carries the extra byte, so it also shows that bytes after the end marker are
  // ignored once the stream sum is off.
  h.streamChecksum = 0;
  h.dataChecksum = 0;
  WriteBlockHeader(h, unchecked.data());
  EXPECT_EQ(Unpack(unchecked, &out), 8);
}

TEST(UnpackBlock, EveryCode) {
  // 'x' literal; zero byte; near byte 1; short match 3 bytes at 2; raw run of
  // 2+2 bytes; long match with repeated offset.
  StreamBuilder s;
  // Output grows as 1 literal, 1 zero, 1 near byte and 3 matched bytes, then 4 raw bytes and two
  // matches of 6, giving 22. A literal code with the byte 0 starts a raw run, which is why a
  // single zero byte has its own code, 001 0000. Within the run, a 1 after each group of 2 bytes
  // continues it and a 0 ends it. In the long matches, a first gamma value of 2 means the previous
  // offset, and then no low offset byte follows.
  s.Bits("1").Value('x', 8)
      .Bits("001 0000")
      .Bits("001 0001")  // repeats the zero just written
      .Bits("000 01").Value(2, 8)
      .Bits("1 00000000").Value('A', 8).Value('B', 8).Bits("1").Value('C', 8).Value('D', 8)
      .Bits("0")
      .Bits("01").Gamma(3).Value(3, 8).Gamma(2)  // offset 4, length 2 + 4
      .Bits("01").Gamma(2).Gamma(2)              // offset 4 again, length 6
      .End();
  std::vector<uint8_t> out;
  ASSERT_EQ(Unpack(s.Block(22, 2), &out), 22);
  const std::vector<uint8_t> expected = {'x', 0,   0,   0,   0,   0,   'A', 'B', 'C', 'D', 'A',
                                         'B', 'C', 'D', 'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D'};
  EXPECT_EQ(out, expected);
}

TEST(UnpackBlock, LongMatchLengthAdjustsWithOffset) {
  // The coded length is 2 throughout, and the offset decides how much is added: 4 up to 255,
  // nothing at 256 to 640, 1 from 641, 2 from 14337 and 3 from 65537. The cases sit on both sides
  // of several of these steps.
  struct Case {
    uint32_t offset;
    uint32_t copied;
  };
  const Case cases[] = {{100, 6}, {255, 6}, {256, 2}, {600, 2}, {640, 2}, {641, 3},
                        {700, 3}, {14337, 4}, {20000, 4}, {65537, 5}, {70000, 5}};
  for (const Case& c : cases) {
    // A raw run of c.offset distinct-ish bytes, then the match with M = 2.
    StreamBuilder s;
    s.Bits("1 00000000");
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < c.offset; ++i) {
      // Multiplying by 7 alone would repeat after 256 bytes; adding i / 256 shifts each following
      // page, so an offset wrong by 256 would copy different bytes.
      const uint8_t b = static_cast<uint8_t>(i * 7 + i / 256);
      s.Value(b, 8).Bits(i + 1 < c.offset ? "1" : "0");
      expected.push_back(b);
    }
    const uint32_t d = c.offset - 1;
    // Values from 3 up carry the high part of offset - 1, since 2 is taken by the repeated offset.
    // For 700, d is 699 = 2 * 256 + 187, coded as gamma 5 and low byte 187.
    s.Bits("01").Gamma(d / 256 + 3).Value(d & 0xFF, 8).Gamma(2).End();
    for (uint32_t i = 0; i < c.copied; ++i) expected.push_back(expected[expected.size() - c.offset]);
    std::vector<uint8_t> out;
    ASSERT_EQ(Unpack(s.Block(static_cast<uint32_t>(expected.size()), 1), &out),
              static_cast<int32_t>(expected.size()))
        << "offset " << c.offset;
    EXPECT_EQ(out, expected) << "offset " << c.offset;
  }
}

TEST(UnpackBlock, ZeroRawRunLengthIsOnlyContinuationBits) {
  StreamBuilder s;
  // With groups of 0 bytes, the run produces no output, and the decoder reads flags until the 0,
  // then goes on with the next literal.
  s.Bits("1").Value('q', 8).Bits("1 00000000 1 1 0").Bits("1").Value('r', 8).End();
  std::vector<uint8_t> out;
  ASSERT_EQ(Unpack(s.Block(2, 0), &out), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{'q', 'r'}));
}

TEST(UnpackBlock, EmptyRawRunsIntoAnEmptyDestination) {
  // Found by fuzzing: raw runs of no bytes on a byte boundary, into a null
  // destination of size 0, then a repeated offset of 0.
  const std::vector<uint8_t> block = {0x32, 0x4a, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0, 0, 0, 0, 0,
                                      0,    0,    0, 0, 0x80, 0x7f, 0x26, 0};
  EXPECT_EQ(UnpackBlock(block.data(), static_cast<uint32_t>(block.size()), nullptr, 0),
            kDataMismatch);
  // The same runs followed by the end marker decode to nothing.
  const std::vector<uint8_t> ok = StreamBuilder().Bits("1 00000000 1 1 1 0").End().Block(0, 0);
  // A null destination is accepted here because the size is 0 and nothing gets written.
  EXPECT_EQ(UnpackBlock(ok.data(), static_cast<uint32_t>(ok.size()), nullptr, 0), 0);
}

TEST(UnpackBlock, CorruptStreamsAreDataMismatch) {
  struct Case {
    const char* name;
    StreamBuilder stream;
    // In the cases with a match before the start, this is the length the stream would give if the
    // match were accepted, such as 1 + 6 = 7, so the total size cannot be what fails.
    uint32_t size;
  };
  std::vector<Case> cases;
  cases.push_back({"repeated offset before any match", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("01").Gamma(2).Gamma(2).End(), 7});
  // The near code asks for distance 2 when one byte has been written.
  cases.push_back({"near byte before the start", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("001 0010").End(), 2});
  cases.push_back({"short match before the start", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("000 00").Value(2, 8).End(), 3});
  cases.push_back({"long match before the start", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("01").Gamma(3).Value(1, 8).Gamma(2).End(), 7});
  // Length bits 11 mean 5 bytes, so 1 + 5 = 6 would overrun a destination of 3.
  cases.push_back({"match past the destination", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("000 11").Value(1, 8).End(), 3});
  cases.push_back({"literal past the destination", StreamBuilder().Bits("1").Value('a', 8)
                       .Bits("1").Value('b', 8).End(), 1});
  cases.push_back({"raw run past the destination", StreamBuilder().Bits("1 00000000")
                       .Value(1, 8).Value(2, 8).Bits("0").End(), 1});
  cases.push_back({"fewer bytes than the header says", StreamBuilder().Bits("1").Value('a', 8)
                       .End(), 2});
  // The literal fills the destination exactly, so the missing marker is the one fault.
  cases.push_back({"no end marker", StreamBuilder().Bits("1").Value('a', 8), 1});
  cases.push_back({"raw run past the stream", StreamBuilder().Bits("1 00000000").Value(1, 8), 2});
  // Each flag bit is 1 and announces another bit, so the number does not end before the stream
  // does.
  cases.push_back({"endless gamma", StreamBuilder().Bits("1").Value('a', 8).Bits("01")
                       .Bits(std::string(200, '1')), 1});
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Unpack(c.stream.Block(c.size, 2), &out), kDataMismatch) << c.name;
  }
}

TEST(UnpackBlock, EveryStrictPrefixIsRejected) {
  std::vector<uint8_t> out(8);
  for (size_t n = 0; n < kWorkedExample.size(); ++n) {
    const int32_t r = UnpackBlock(kWorkedExample.data(), static_cast<uint32_t>(n), out.data(), 8);
    // Below 20 bytes the header is incomplete. From 20 on the stream is cut, and even the last
    // byte matters, as it holds the final 5 of the end marker's 13 bits.
    EXPECT_EQ(r, n < 20 ? kBadMagic : kDataMismatch) << "prefix " << n;
  }
}

}  // namespace
}  // namespace qlpack
