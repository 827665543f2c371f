// A slow, literal encoder for packed blocks, used only by the tests as the
// yardstick for the encoder in codec/encode/: same algorithm, written step
// by step with no shortcuts (plain chain walks, byte-by-byte compares, one bit at a time).
// Writes into a std::vector so that an overrun is visible to the tests.
// Single-threaded; no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec/common/packed_block.h"

namespace qlpack::reference {

using Progress =
    std::function<bool(const uint8_t* start, const uint8_t* lastByte, const uint8_t* current)>;

// Packs a byte array into one block: room for a 20-byte header, then a bit stream of single bytes,
// copies of earlier bytes and raw runs. Each round of Run takes the best match here and one
// position on from Find, which searches chains built by Insert, and writes a single byte or a
// match through WriteBit. When a stretch of more than raw_ source bytes has cost raw_ bytes or
// more, Run returns to the last Checkpoint, takes index nodes back with Withdraw and stores raw_
// bytes plainly. Only a pointer to the source is kept, so the source must outlive the call.
class Encoder {
 public:
  Encoder(const uint8_t* source, uint32_t size, uint32_t window, uint16_t rawRunLength,
          bool withChecksums, Progress progress)
      : src_(source), size_(size), window_(window), raw_(rawRunLength),
        withChecksums_(withChecksums), progress_(std::move(progress)) {}

  // Returns the block size or a negative status; the block is in out().
  int32_t Run() {
    if (window_ == 0 || raw_ == 0) return kPackFailed;
    // 64 bytes longer than outputLimit, because the limit is tested only at the start of a round
    // and before the end marker, and a round may write past it.
    out_.assign(static_cast<size_t>(size_) + 2u * raw_ + 64, 0xEE);
    heads_.assign(65536, -1);
    ring_.assign(window_, Node{});
    // The slot before slot 0, so that the first Insert wraps round to 0.
    cursor_ = window_ - 1;

    const int64_t last = static_cast<int64_t>(size_) - 1;
    const int64_t outputLimit = static_cast<int64_t>(size_) + 2 * static_cast<int64_t>(raw_);
    if (size_ != 0) Insert(0);
    mask_ = 1;
    acc_ = 0;
    pos_ = 20;
    lastOffset_ = 0;
    Checkpoint();
    int64_t cps = 0;
    int64_t cbc = 0;
    int64_t stretch = 0;
    bool escapeNeeded = true;
    int64_t advance = 0;
    std::optional<Match> carried;
    int counter = 0;
    const int64_t lengthLimit = window_ < 16384 ? window_ : 16384;
    int64_t p = 0;
    if (size_ != 0) {
      do {
        // 1.
        if (pos_ >= outputLimit) return kPackFailed;
        // 2.
        if (advance > 0) {
          stretch += advance;
          p += 1;
          // Starts at p + 2: step 6 of the previous round has dealt with p + 1 already.
          for (int64_t i = 0; i < advance - 1; ++i) {
            p += 1;
            Insert(p);
          }
        }
        // 3.
        if (stretch > raw_) {
          // cbc starts at 0 but pos_ at 20, so the first stretch also bears the header. With raw_
          // 100 and 85 bytes of codes, the first stretch counts as 105 and is stored raw; a later
          // one counts as 85 and stays coded.
          if (pos_ - cbc < raw_) {
            Checkpoint();
            escapeNeeded = true;
          } else {
            // Leaves cps + raw_ as the newest indexed position when none was left out, which is
            // where p resumes.
            Withdraw(stretch - raw_);
            Restore();
            if (escapeNeeded) {
              WriteBit(1);
              // A coded zero byte takes the short form with nearD 0, so a 1 followed by eight zero
              // bits is free to announce a raw run.
              WriteBits(0, 8);
            } else {
              WriteBit(1);
            }
            p = cps;
            for (int i = 0; i < raw_; ++i) WriteBits(src_[p + i], 8);
            p += raw_;
            escapeNeeded = false;
            Checkpoint();
            // Says that no further raw run follows. It comes after the Checkpoint, so if the next
            // stretch is stored raw too, Restore drops this bit and a 1 takes its place.
            WriteBit(0);
            carried.reset();
            // No distance can equal this, so the next match has to write its offset in full or use
            // the short form.
            lastOffset_ = 0xFFFFFFFFu;
          }
          stretch = 0;
          cps = p;
          cbc = pos_;
        }
        // 4.
        int64_t avail = last - p;
        // avail leaves out the last source byte, so no match covers it and it is coded singly. For
        // size 10 and p 6 it is 3: a match may cover 6 to 8.
        if (avail <= 2) avail = 0;
        if (avail > lengthLimit) avail = lengthLimit;
        // 5.
        std::optional<Match> cur;
        // This match was found at the previous round's p + 1, which is now p, so the search is not
        // repeated.
        if (carried) {
          cur = carried;
        } else if (avail > 1) {
          cur = Find(p, avail);
        }
        // 6.
        std::optional<Match> next;
        // After a match at distance 1 the look-ahead is skipped, and p + 1 never enters the index.
        if (!(avail <= 2 || (cur && cur->distance == 1))) {
          Insert(p + 1);
          next = Find(p + 1, avail - 1);
        }
        // 7.
        const uint8_t c = src_[p];
        int nearD = -1;
        if (c == 0) {
          nearD = 0;
        } else if (p >= 16) {
          // Finds the nearest equal byte; its distance fits 4 bits, giving a code of 7 bits
          // instead of 9.
          for (int d = 1; d <= 15; ++d) {
            if (src_[p - d] == c) {
              nearD = d;
              break;
            }
          }
        }
        const bool cheap = nearD >= 0;
        // 8.
        bool single = true;
        if (cur) {
          // For a byte costing 9 bits, a gain of 10 here loses to 12 at the next position but not
          // to 11.
          if (next && next->gain > cur->gain + (cheap ? 0 : 1)) {
            single = true;
          } else if (cur->gain < (cheap ? 1 : 0)) {
            single = true;
          } else {
            single = false;
          }
        }
        if (single) {
          if (cheap) {
            WriteBits(1, 3);
            WriteBits(static_cast<uint32_t>(nearD), 4);
          } else {
            WriteBit(1);
            WriteBits(c, 8);
          }
          advance = 1;
          carried.reset();
          if (next) {
            carried = next;
            carried->gain += 1;
          }
        } else {
          WriteMatch(cur->distance, cur->length);
          advance = cur->length;
          carried.reset();
        }
        // 9.
        counter += 1;
        if (counter == 96 && progress_) {
          counter = 0;
          if (!progress_(src_, src_ + last, src_ + p)) return kPackStopped;
        }
        // 10.
      } while (p + advance <= last);
    }
    // Finish.
    if (pos_ >= outputLimit) return kPackFailed;
    // The short match form with distance 0, which no real match has, marks the end.
    WriteBits(0, 3);
    WriteBits(0, 2);
    WriteBits(0, 8);
    while (mask_ != 1) WriteBit(0);
    const int64_t total = pos_;
    PackedBlockHeader h{};
    h.magic = kBlockMagic;
    h.rawRunLength = raw_;
    h.unpackedSize = size_;
    h.packedSize = static_cast<uint32_t>(total);
    if (withChecksums_) {
      h.streamChecksum = BlockChecksum(out_.data() + 20, static_cast<uint32_t>(total - 20));
      h.dataChecksum = BlockChecksum(src_, size_);
    }
    WriteBlockHeader(h, out_.data());
    if (progress_) {
      // For an empty source, src_ + last would point before the start.
      const uint8_t* lastByte = size_ == 0 ? src_ : src_ + last;
      (void)progress_(src_, lastByte, lastByte);
    }
    highWater_ = maxPos_;
    out_.resize(static_cast<size_t>(total));
    return static_cast<int32_t>(total);
  }

  const std::vector<uint8_t>& out() const { return out_; }
  // Largest write position ever stored to, in bytes from the block start.
  int64_t highWater() const { return highWater_; }

 private:
  struct Node {
    int64_t position = -1;  // -1: never held a position
    int64_t newer = -1;
    int64_t older = -1;
    bool inChain = false;
  };
  struct Match {
    int64_t distance;
    int64_t length;
    int64_t gain;
  };

  int Key(int64_t p) const {
    const int lo = src_[p];
    const int hi = p + 1 < static_cast<int64_t>(size_) ? src_[p + 1] : 0;
    return lo | (hi << 8);
  }

  // Reuses the oldest slot once the ring is full. Unlink must run before position is overwritten,
  // as it finds the chain head from the old position's bytes.
  void Insert(int64_t p) {
    cursor_ = cursor_ + 1 == window_ ? 0 : cursor_ + 1;
    Node& n = ring_[cursor_];
    if (n.inChain) Unlink(cursor_);
    n.position = p;
    const int k = Key(p);
    n.newer = -1;
    n.older = heads_[k];
    if (heads_[k] != -1) ring_[heads_[k]].newer = cursor_;
    heads_[k] = cursor_;
    n.inChain = true;
  }

  void Unlink(int64_t index) {
    Node& n = ring_[index];
    if (!n.inChain) return;
    if (n.newer != -1) {
      ring_[n.newer].older = n.older;
    } else {
      heads_[Key(n.position)] = n.older;
    }
    if (n.older != -1) ring_[n.older].newer = n.newer;
    n.newer = -1;
    n.older = -1;
    n.inChain = false;
  }

  // Counts nodes, not positions, from the newest back, and stops at a slot never used. Nodes that
  // the withdrawn ones had pushed out do not return.
  void Withdraw(int64_t k) {
    for (int64_t i = 0; i < k; ++i) {
      if (ring_[cursor_].position == -1) return;
      Unlink(cursor_);
      cursor_ = cursor_ == 0 ? window_ - 1 : cursor_ - 1;
    }
  }

  static int64_t G(int64_t x) {
    int64_t v = x + 2;
    int64_t lg = 0;
    while (v > 1) {
      v >>= 1;
      lg += 1;
    }
    return 2 * lg;
  }

  // Estimates a match's weight in bits for ranking. Each far-distance step takes 1 off the length,
  // which must stay at least 2 for WriteGamma: at distance 20000, length 3 becomes 2 and is then
  // refused, while 4 passes.
  std::optional<int64_t> Cost(int64_t distance, int64_t length) const {
    if (distance > 640) {
      if (length < 3) return std::nullopt;
      length -= 1;
    }
    if (distance > 14336) {
      if (length < 3) return std::nullopt;
      length -= 1;
    }
    if (distance > 65536) {
      if (length < 3) return std::nullopt;
      length -= 1;
    }
    if (distance <= 255 && length <= 5) return 11;
    int64_t offsetPart;
    if (distance == static_cast<int64_t>(lastOffset_)) {
      offsetPart = 4;
    } else {
      offsetPart = G(distance / 256 + 1) + 10;
    }
    if (distance <= 255) length -= 4;
    return offsetPart + G(length - 2);
  }

  // Walks from the newest position back. The shared key guarantees two equal bytes, so comparing
  // starts at the third, and a match may run on past p. A candidate must be no shorter than the
  // best and gain strictly more, so on a tie the nearer stays.
  std::optional<Match> Find(int64_t p, int64_t limit) const {
    std::optional<Match> candidate;
    int64_t bestLength = 1;
    int64_t bestGain = -1;
    for (int64_t n = heads_[Key(p)]; n != -1; n = ring_[n].older) {
      const int64_t q = ring_[n].position;
      if (q >= p) continue;
      int64_t length = 2;
      if (limit > 2) {
        int64_t i = 0;
        while (i < limit - 2 && src_[q + 2 + i] == src_[p + 2 + i]) ++i;
        length = 2 + i;
      }
      if (length >= bestLength) {
        const std::optional<int64_t> cost = Cost(p - q, length);
        if (cost && 8 * length - *cost > bestGain) {
          candidate = Match{p - q, length, 8 * length - *cost};
          bestLength = length;
          bestGain = 8 * length - *cost;
          if (p - q == 1 && length > 64) break;
        }
      }
    }
    return candidate;
  }

  // Fills a byte from its top bit down. Bits wait in acc_ until the eighth shifts mask_ to 0;
  // mask_ at 1 means none are waiting. The checked at() throws instead of writing outside the
  // buffer.
  void WriteBit(uint32_t bit) {
    acc_ = static_cast<uint8_t>((acc_ << 1) | (bit & 1));
    mask_ = static_cast<uint8_t>(mask_ << 1);
    if (mask_ == 0) {
      out_.at(static_cast<size_t>(pos_)) = acc_;
      if (pos_ > maxPos_) maxPos_ = pos_;
      pos_ += 1;
      mask_ = 1;
    }
  }

  void WriteBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) WriteBit((value >> i) & 1);
  }

  // Needs v of at least 2, since 1 would write nothing. Each bit below the top one is followed by
  // 1 if more come, else 0: 6 gives 1100.
  void WriteGamma(uint64_t v) {
    int k = 0;
    while ((v >> (k + 1)) != 0) ++k;
    for (int i = k - 1; i >= 0; --i) {
      WriteBit(static_cast<uint32_t>((v >> i) & 1));
      WriteBit(i > 0 ? 1 : 0);
    }
  }

  // Offset codes start at 3, which keeps 2 for a repeated distance. Distance 1000 with length 20
  // writes 6, the low byte 231 and length 19. The reductions must mirror those in Cost.
  void WriteMatch(int64_t distance, int64_t length) {
    if (distance <= 255 && length <= 5) {
      lastOffset_ = static_cast<uint32_t>(distance);
      WriteBits(0, 3);
      WriteBits(static_cast<uint32_t>(length - 2), 2);
      WriteBits(static_cast<uint32_t>(distance), 8);
      return;
    }
    WriteBits(1, 2);
    if (distance == static_cast<int64_t>(lastOffset_)) {
      WriteGamma(2);
    } else {
      WriteGamma(static_cast<uint64_t>((distance - 1) / 256 + 3));
      WriteBits(static_cast<uint32_t>((distance - 1) & 0xFF), 8);
    }
    int64_t reduced = length;
    if (distance <= 255) {
      reduced -= 4;
    } else {
      if (distance > 640) reduced -= 1;
      if (distance > 14336) reduced -= 1;
      if (distance > 65536) reduced -= 1;
    }
    WriteGamma(static_cast<uint64_t>(reduced));
    lastOffset_ = static_cast<uint32_t>(distance);
  }

  void Checkpoint() {
    savedMask_ = mask_;
    savedAcc_ = acc_;
    savedPos_ = pos_;
  }

  void Restore() {
    mask_ = savedMask_;
    acc_ = savedAcc_;
    pos_ = savedPos_;
  }

  const uint8_t* src_;
  uint32_t size_;
  uint32_t window_;
  uint16_t raw_;
  bool withChecksums_;
  Progress progress_;

  std::vector<int64_t> heads_;
  std::vector<Node> ring_;
  int64_t cursor_ = 0;

  std::vector<uint8_t> out_;
  uint8_t mask_ = 1;
  uint8_t acc_ = 0;
  int64_t pos_ = 20;
  uint8_t savedMask_ = 1;
  uint8_t savedAcc_ = 0;
  int64_t savedPos_ = 20;
  uint32_t lastOffset_ = 0;
  int64_t maxPos_ = 0;
  int64_t highWater_ = 0;
};

}  // namespace qlpack::reference
