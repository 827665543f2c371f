// The encoder loop: one encoder's index, writer and main loop over a
// source, a template on the hooks that say what differs between the
// single encoder and the jobs of a split parse. Chooses every code as the
// format's greedy parse with one position of look-ahead does (the blocks
// are fixed). One encoder per thread; not thread-safe.
#pragma once

#include <cstdint>

#include "codec/common/loads.h"
#include "codec/encode/bit_writer.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/match_index.h"
#include "codec/encode/match_search.h"
#include "codec/encode/near_bytes.h"
#include "codec/encode/pack.h"
#include "codec/encode/suffix_settle.h"

namespace qlpack::encode {

// Progress is reported after every this many codes.
constexpr uint32_t kProgressPeriod = 96;

// What Encoder::Run gives besides kPackFailed and kPackStopped.
constexpr int32_t kRunDone = 0;
constexpr int32_t kRunCancelled = -10;

// The state the main loop carries from one pass to the next.
struct LoopState {
  uint32_t p = 0;
  uint32_t advance = 0;
  uint64_t stretch = 0;
  uint32_t checkpointSource = 0;
  // The writer's bit count when the stretch began: the raw-run test counts
  // the bytes completed since.
  uint64_t checkpointBits = 0;
  bool escapeNeeded = true;
  Match carried;
  // What the last look-ahead learnt when it found no match.
  bool noneKnown = false;
  uint32_t noneAt = 0;
  uint32_t noneLimit = 0;
  uint32_t noneLastOffset = 0;
  bool noneReachedLimit = false;
};

// One encoder: the index, the writer and the main loop over a source.
// PackBlock runs one over the whole source; a split parse (codec/encode/split_parse.h) runs
// several, each over the source from some position on. `Hooks` says what
// differs between them: the output limit, pauses, what each pass reports,
// and how the raw-run test counts bytes before the writer's alignment
// within a byte is known. Positions here are relative to the start given
// to Init; `base` is that start within the whole source.
class Encoder {
 public:
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Prepares to encode size bytes at `source` (size above 0), which lie
  // `base` bytes into the block's source, writing from byte `start` of
  // `destination` (room for `capacity` bytes). The first pass codes
  // position `prefill` (below the size), with the positions before it in
  // the index as if coded, and nothing else carried. False without the
  // memory.
  [[nodiscard]] bool Init(const uint8_t* source, uint32_t size, uint32_t base, uint32_t window,
                          uint16_t rawRunLength, const PackTuning& tuning, unsigned helpers,
                          uint8_t* destination, uint64_t capacity, uint64_t start,
                          uint32_t prefill = 0) {
    src_ = source;
    size_ = size;
    base_ = base;
    raw_ = rawRunLength;
    lengthLimit_ = window < kMaxMatchLength ? window : kMaxMatchLength;
    out_ = BitWriter(destination, capacity, start);
    if (prefill >= size) prefill = 0;
    if (!index_.Allocate(source, size, prefill, window, tuning, helpers)) return false;
    // A pass begins with its own position inserted.
    index_.Insert(0);
    if (prefill > 0) index_.InsertRange(1, prefill);
    st_.p = prefill;
    st_.checkpointSource = prefill;
    out_.Checkpoint();
    // The first stretch counts the bytes before `start` (the header) as
    // written.
    st_.checkpointBits = 0;
    return true;
  }

  BitWriter& out() { return out_; }
  const BitWriter& out() const { return out_; }
  const MatchIndex& index() const { return index_; }
  // No search beyond `stop` (a position of the block's source, or beyond
  // it) until it is moved on: the bounds' helpers need not sort further.
  void SearchUpTo(uint64_t stop) {
    const uint64_t end = stop >= uint64_t{base_} + size_ ? size_ : stop - base_ + 1;
    index_.SetBoundHorizon(static_cast<uint32_t>(end));
  }
  uint32_t base() const { return base_; }

  // Codes pass after pass until the last byte is coded (kRunDone), the
  // hooks end it (kPackFailed, kPackStopped, kRunCancelled).
  template <class Hooks>
  int32_t Run(Hooks& hooks) {
    const uint8_t* const source = src_;
    const uint32_t raw = raw_;
    const uint32_t last = size_ - 1;
    const uint32_t lengthLimit = lengthLimit_;
    MatchIndex& index = index_;
    BitWriter& out = out_;
    LoopState s = st_;
    do {
      if (hooks.Full(out)) {
        st_ = s;
        return kPackFailed;
      }
      if (!hooks.Continue(uint64_t{s.p} + s.advance, out)) {
        st_ = s;
        return kRunCancelled;
      }
      // Where walks without bounds turn out long, the bounds are prepared
      // from the lowest position still to be searched on (the stretch's
      // start: a raw run codes again from there).
      if (index.BoundsDue(s.p, s.checkpointSource)) index.BoundFrom(s.checkpointSource, s.p);
      const uint64_t bitsAtTop = out.bits();
      if (s.advance > 0) {
        s.stretch += s.advance;
        s.p += 1;
        if (s.advance > 1) index.InsertRange(s.p + 1, s.advance - 1);
        s.p += s.advance - 1;
      }
      if (s.stretch > raw) {
        if (hooks.KeepCoding(out.bits(), s.checkpointBits, raw, s.p)) {
          out.Checkpoint();
          s.escapeNeeded = true;
        } else {
          // Store the stretch's first rawRunLength bytes raw and code the
          // rest again.
          index.Withdraw(s.stretch - raw);
          s.noneKnown = false;
          out.Restore();
          if (s.escapeNeeded) {
            out.Bits(1u << 8, 9);
          } else {
            out.Bit(1);
          }
          s.p = s.checkpointSource;
          out.RawBytes(source + s.p, raw);
          s.p += raw;
          s.escapeNeeded = false;
          out.Checkpoint();
          out.Bit(0);
          s.carried = Match{};
          out.lastOffset = kNone;
        }
        s.stretch = 0;
        s.checkpointSource = s.p;
        s.checkpointBits = out.bits();
        hooks.AtCheckpoint(*this, s);
      }
      if constexpr (Hooks::kBatches) {
        if (s.carried.length == 0) {
          const int64_t made = CodeSingles(s, hooks, bitsAtTop);
          if (made < 0) {
            st_ = s;
            return kPackStopped;
          }
          if (made > 0) continue;
        }
      }
      uint32_t avail = last - s.p;
      if (avail <= 2) avail = 0;
      if (avail > lengthLimit) avail = lengthLimit;

      Match current = s.carried;
      bool reachedLimit;
      if (current.length == 0 && avail > 1) {
        // The look-ahead of the previous pass may have searched this very
        // position with nothing inserted since and found nothing.
        const bool known = s.noneKnown && s.p == s.noneAt && out.lastOffset == s.noneLastOffset &&
                           (avail == s.noneLimit || !s.noneReachedLimit);
        if (!known) current = index.Find(s.p, avail, out.lastOffset, &reachedLimit);
      }
      s.noneKnown = false;

      const uint8_t c = source[s.p];
      int nearD = -1;
      if (c == 0) {
        nearD = 0;
      } else if (uint64_t{s.p} + base_ >= 16) {
        nearD = NearestCopy(source + s.p, c);
      }
      const bool cheap = nearD >= 0;

      Match next;
      if (!(avail <= 2 || (current.length != 0 && current.distance == 1))) {
        // (p + 2 lies within the source: its key is two source bytes.)
        index.InsertKeyed(s.p + 1, Load16(source + s.p + 1));
        // Most often the next look-ahead inserts p + 2.
        index.PrefetchHead(s.p + 2);
        // A current match good enough to be written is written unless the
        // next one gains more than `beat`, and then the next one is not
        // used: the look-ahead first asks only whether a gain above that
        // exists, which most often is settled at once, and searches in
        // full only where one may and the match it found may not be the
        // full search's.
        bool settled = false;
        if (current.length != 0 && current.gain >= (cheap ? 1 : 0)) {
          const int64_t beat = current.gain + (cheap ? 0 : 1);
          bool plain = false;
          next = index.Find(s.p + 1, avail - 1, out.lastOffset, &reachedLimit, beat, &plain);
          settled = next.length == 0 || plain;
        }
        if (!settled) {
          next = index.Find(s.p + 1, avail - 1, out.lastOffset, &reachedLimit);
          if (next.length == 0) {
            s.noneKnown = true;
            s.noneAt = s.p + 1;
            s.noneLimit = avail - 1;
            s.noneLastOffset = out.lastOffset;
            s.noneReachedLimit = reachedLimit;
          }
        }
      }

      bool single = true;
      if (current.length != 0) {
        if (next.length != 0 && next.gain > current.gain + (cheap ? 0 : 1)) {
          single = true;
        } else {
          single = current.gain < (cheap ? 1 : 0);
        }
      }
      if (single) {
        WriteSingle(out, c, nearD);
        s.advance = 1;
        s.carried = next;
        if (s.carried.length != 0) s.carried.gain += 1;
      } else {
        WriteMatch(out, current.distance, current.length);
        s.advance = current.length;
        s.carried = Match{};
      }

      if (!hooks.Coded(s.p, bitsAtTop)) {
        st_ = s;
        return kPackStopped;
      }
    } while (uint64_t{s.p} + s.advance <= last);
    st_ = s;
    return kRunDone;
  }

 private:
  // Passes that the bounds (or, without them, the chains) settle at once.
  // Where no position from p on to the one after a pass has a match the
  // cost rules can code, each of those passes finds nothing, writes its
  // byte as a single-byte code, inserts the next position and carries
  // nothing; the stretch check comes again only once the stretch exceeds
  // rawRunLength. Such passes, up to that one and while the look-ahead
  // stays in play (avail above 2) and the output limit cannot be reached,
  // are made here in one go: their insertions first (no search comes
  // between them), then their codes, each reported to the hooks as the pass
  // would (only counted where the stretch is then stored raw). This is most
  // of the work on data that does not compress. Returns the passes made
  // (0: none), or -1 where the hooks stop the encoder.
  template <class Hooks>
  int64_t CodeSingles(LoopState& s, Hooks& hooks, uint64_t bitsAtTop) {
    const uint32_t last = size_ - 1;
    // (With a length limit of 2 or less there is never a look-ahead.)
    if (uint64_t{s.p} + 3 > last || s.stretch > raw_ || lengthLimit_ <= 2) return 0;
    // Without bounds, where the data compresses p itself can most often be
    // coded: the chains are asked that first, before the batch is sized.
    const bool bounded = index_.Bounded();
    if (!bounded && index_.CodableAt(s.p)) return 0;
    uint64_t most = uint64_t{raw_} - s.stretch + 1;
    if (most > uint64_t{last} - 3 - s.p + 1) most = uint64_t{last} - 3 - s.p + 1;
    const uint64_t within = hooks.SinglesWithin(out_);
    if (most > within) most = within;
    if (most < 2) return 0;
    const uint32_t count = static_cast<uint32_t>(most) + 1;
    uint32_t passes;
    if (bounded) {
      const uint32_t clear = index_.NothingCodable(s.p, count);
      if (clear < 3) return 0;
      passes = clear - 1;
      index_.InsertRange(s.p + 1, passes);
    } else {
      // The chains are asked instead, and the positions inserted meanwhile.
      const uint32_t clear = index_.ProbeAndInsertAfter(s.p, count);
      if (clear < 2) return 0;
      passes = clear - 1;
    }
    // Near-byte codes from position 16 of the block's source on.
    const uint32_t nearFrom = base_ >= 16 ? 0 : 16 - base_;
    const uint32_t plain = s.p < nearFrom ? (nearFrom - s.p < passes ? nearFrom - s.p : passes) : 0;
    int8_t* const near = near_;
    if (plain < passes) NearestCopies(src_ + s.p + plain, passes - plain, near + plain);
    // Where the stretch check of the pass after these will store the
    // stretch raw, their codes are taken back at once: they are only
    // counted (7 bits for a near-byte code, 9 for a literal).
    // (The hooks that batch answer KeepCoding without side effects.)
    auto singleBits = [&](uint32_t j) -> uint32_t {
      return src_[s.p + j] == 0 || (j >= plain && near[j] >= 0) ? 7 : 9;
    };
    bool discarded = false;
    if (s.stretch + passes > raw_) {
      uint64_t bits = 0;
      for (uint32_t j = 0; j < passes; ++j) bits += singleBits(j);
      discarded = !hooks.KeepCoding(out_.bits() + bits, s.checkpointBits, raw_, s.p + passes);
      if (discarded) {
        if (!hooks.CodedRun(s.p, passes)) return -1;
        out_.Skip(bits);
      }
    }
    for (uint32_t j = 0; !discarded && j < passes; ++j) {
      const uint32_t x = s.p + j;
      const uint8_t c = src_[x];
      const int nearD = c == 0 ? 0 : j < plain ? -1 : near[j];
      if (j != 0) bitsAtTop = out_.bits();
      WriteSingle(out_, c, nearD);
      if (!hooks.Coded(x, bitsAtTop)) return -1;
    }
    s.p += passes - 1;
    s.stretch += passes - 1;
    s.advance = 1;
    s.carried = Match{};
    s.noneKnown = false;
    return passes;
  }

  const uint8_t* src_ = nullptr;
  uint32_t size_ = 0;
  uint32_t base_ = 0;
  uint32_t raw_ = 0;
  uint32_t lengthLimit_ = 0;
  MatchIndex index_;
  BitWriter out_{nullptr, 0, 0};
  LoopState st_;
  // CodeSingles' near-byte distances: a pass per byte of a stretch at most.
  int8_t near_[65536 + 1];
};

}  // namespace qlpack::encode
