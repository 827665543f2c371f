// The quad and the long chains of a match index: the present positions
// linked, by position, into chains of a hash of their first four or
// sixteen bytes, built lazily at the walks' asks; linking and unlinking.
// Only for a source searched without bounds whose ring never wraps; the
// walks over them are in codec/encode/match_search.h.
// Owned by one MatchIndex; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/common/loads.h"
#include "platform/memory.h"

namespace qlpack::encode {

// The quad chains, of a source searched without bounds from the start
// whose ring never wraps: every present position q whose first two bytes
// differ and that has four bytes before the end is also in the chain of
// a hash of those four bytes, linked by position (quadHead_ by hash,
// quadOlder_ by position, both plus one, 0 for none). Nothing leaves the
// ring, and Withdraw takes positions back newest first, each then being
// the head of its quad chain: so every link is live, and a chain lists
// exactly the present positions of its hash, newest first (hashes
// collide: a walk compares the bytes). A walk whose key has two different
// bytes moves onto them once it needs four bytes (match_search.h): they
// hold every node of its two-byte chain that can still be long enough.
//
// The long chains are the same over a hash of the first kLongKey bytes,
// of every present position with that many before the end (runs
// included): once `useful` reaches kLongKey, a walk moves on to them from
// the quad chain, or from a run chain where its run is shorter. On text
// most of a walk's nodes come once it has found a long match and needs
// a longer one, where a quad chain still lists every node that shares
// four bytes.
class QuadChains {
 public:
  // A link of the quad and long chains: a position plus one. The
  // positions linked lie below the size less 3, so that sources of up to
  // kQuadLinkMost + 3 bytes have links of 16 bits, larger ones of 32
  // (WideLink, wideLinks_): the narrower links keep more of the chains in
  // the nearer caches.
  using QuadLink = uint16_t;
  using WideLink = uint32_t;

  static constexpr uint32_t kLongKey = 16;
  // Smaller sources go without the long chains: they have too few walks
  // that need kLongKey bytes to repay linking every position once more.
  static constexpr uint32_t kLongFrom = 16384;
  // What a node passed on a quad chain counts for in the index's walk
  // count (MatchIndex::BoundsDue). On data of a few letters a quad chain
  // holds about a quarter of the positions its two-byte chain does, and
  // every walk still goes to its end: counted as four, the walks ask for
  // bounds about as soon as they would without the quad chains. (On text
  // the walks stay far below.)
  static constexpr uint32_t kQuadVisitWeight = 4;

  QuadChains() = default;
  QuadChains(const QuadChains&) = delete;
  QuadChains& operator=(const QuadChains&) = delete;
  ~QuadChains() { Release(); }

  // For the source of `size` bytes at `source`, whose present positions
  // the index's live bits `live` tell (one bit per position: the ring
  // never wraps). `due`: the chains may be built at the walks' asks.
  void Init(const uint8_t* source, uint32_t size, const uint64_t* live, bool due) {
    src_ = source;
    size_ = size;
    live_ = live;
    wideLinks_ = size > kQuadLinkMost + 3;
    quadsDue_ = due;
  }

  // Gives the chains' blocks back (the index does so among its own).
  void Release() {
    ReleaseBlock(quadHead_);
    ReleaseBlock(quadOlder_);
    ReleaseBlock(longHead_);
    ReleaseBlock(longOlder_);
    quadHead_ = quadOlder_ = longHead_ = longOlder_ = nullptr;
  }

  // Whether the links are WideLink (else QuadLink).
  bool WideLinks() const { return wideLinks_; }
  // Whether the quad chains are built, and whether they are or may yet be.
  bool HasQuads() const { return quadHead_ != nullptr; }
  bool MayHaveQuads() const { return quadHead_ != nullptr || quadsDue_; }
  // Whether the long chains are built.
  bool HasLongs() const { return longHead_ != nullptr; }

  // The heads (by hash) and the links (by position) of the quad and the
  // long chains, of QuadLink or WideLink.
  void* QuadHeads() const { return quadHead_; }
  void* QuadOlder() const { return quadOlder_; }
  void* LongHeads() const { return longHead_; }
  void* LongOlder() const { return longOlder_; }
  // QuadHashOf's and LongHashOf's shift.
  int Shift() const { return 32 - quadBits_; }

  // Whether the quad chains are there for a walk at p that would move onto
  // them (an ask). They are built (BuildQuads) at the first ask that
  // follows kQuadAsksLeast asks or more, and one or more per kQuadAskSpan
  // positions on average: data that does not compress asks rarely, and
  // never inserts into them.
  __attribute__((always_inline)) bool QuadsReady(uint32_t p) {
    return quadHead_ != nullptr || (quadsDue_ && AskForQuads(p));
  }

  // Whether the long chains are there for a walk at p on a quad chain that
  // would move onto them. They are built as the quad chains are (on
  // sources of kLongFrom bytes or more), at the first ask that follows
  // kQuadAsksLeast asks or more, and one or more per kQuadAskSpan
  // positions: data whose walks seldom need that many bytes never inserts
  // into them.
  __attribute__((always_inline)) bool LongsReady(uint32_t p) {
    return longHead_ != nullptr || (longsDue_ && AskForLongs(p));
  }

  static uint32_t QuadHashOf(uint32_t bytes, int shift) { return (bytes * 0x9E3779B1u) >> shift; }
  uint32_t QuadHash(uint32_t bytes) const { return QuadHashOf(bytes, 32 - quadBits_); }
  // The hash of the kLongKey bytes at `at`, of as many bits as QuadHashOf's.
  static uint32_t LongHashOf(const uint8_t* at, int shift) {
    const uint64_t mixed = (Load64(at) * 0x9E3779B97F4A7C15ull) ^ Load64(at + 8);
    return static_cast<uint32_t>((mixed * 0xC2B2AE3D27D4EB4Full) >> 32) >> shift;
  }
  uint32_t LongHash(const uint8_t* at) const { return LongHashOf(at, 32 - quadBits_); }

  // Links position p (four bytes before the end, the first two different)
  // into its quad chain, and into its long chain where those are built and
  // p has kLongKey bytes before the end.
  void LinkQuad(uint32_t p) {
    Push(quadHead_, quadOlder_, QuadHash(Load32(src_ + p)), p);
    if (longHead_ != nullptr && uint64_t{p} + kLongKey <= size_) LinkLong(p);
  }

  // Links position p (kLongKey bytes before the end) into its long chain.
  void LinkLong(uint32_t p) { Push(longHead_, longOlder_, LongHash(src_ + p), p); }

  // Links the positions from..end - 1 into their long chains, where they
  // have kLongKey bytes before the end.
  __attribute__((noinline)) void LinkLongs(uint32_t from, uint32_t end) {
    const uint32_t last = size_ >= kLongKey ? size_ - kLongKey + 1 : 0;
    if (end > last) end = last;
    if (wideLinks_) {
      LinkLongsAs<WideLink>(from, end);
    } else {
      LinkLongsAs<QuadLink>(from, end);
    }
  }

  // Takes the newest position p out of its quad and long chains, where it
  // is in them.
  void UnlinkNewest(uint32_t p) {
    if (longHead_ != nullptr && uint64_t{p} + kLongKey <= size_) {
      Pop(longHead_, longOlder_, LongHash(src_ + p), p);
    }
    if (quadHead_ == nullptr || uint64_t{p} + 4 > size_ || src_[p] == src_[p + 1]) return;
    Pop(quadHead_, quadOlder_, QuadHash(Load32(src_ + p)), p);
  }

 private:
  static constexpr int kQuadBitsMost = 16;
  static constexpr uint32_t kQuadLinkMost = 0xFFFF;
  // Asks for them that come before the quad chains are built, at least.
  static constexpr uint32_t kQuadAsksLeast = 8;
  // And at least one ask per this many positions before the one searched.
  static constexpr uint32_t kQuadAskSpan = 32;

  // Counts an ask at p in *asks; whether the chains asked for are built now.
  static bool AskedEnough(uint32_t* asks, uint32_t p) {
    ++*asks;
    return *asks >= kQuadAsksLeast && uint64_t{*asks} * kQuadAskSpan >= p;
  }

  __attribute__((noinline)) bool AskForQuads(uint32_t p) {
    if (!AskedEnough(&quadAsks_, p)) return false;
    BuildQuads();
    return quadHead_ != nullptr;
  }

  __attribute__((noinline)) bool AskForLongs(uint32_t p) {
    if (!AskedEnough(&longAsks_, p)) return false;
    longsDue_ = false;
    AllocateChains(&longHead_, &longOlder_);
    if (longHead_ == nullptr) return false;
    if (size_ >= kLongKey) {
      ForEachPresentBelow(size_ - kLongKey + 1, [this](uint32_t q) { LinkLong(q); });
    }
    return true;
  }

  // Builds the quad chains from the positions present now, in order of
  // position (ForEachPresentBelow). Whether or not the memory can be had,
  // no further build comes.
  void BuildQuads() {
    quadsDue_ = false;
    AllocateQuads();
    if (quadHead_ == nullptr) return;
    longsDue_ = size_ >= kLongFrom;
    if (wideLinks_) {
      LinkPresentQuads<WideLink>();
    } else {
      LinkPresentQuads<QuadLink>();
    }
  }

  // Links the present positions with four bytes before the end whose first
  // two bytes differ into the quad chains (there are no long chains yet).
  template <class Link>
  void LinkPresentQuads() {
    ForEachPresentBelow(size_ - 3, [this](uint32_t q) {
      if (src_[q] != src_[q + 1]) {
        PushAs<Link>(quadHead_, quadOlder_, QuadHash(Load32(src_ + q)), q);
      }
    });
  }

  // Calls visit(q) for every present position q below `end`, in order of
  // position, which is the order they were inserted in: the live bits tell
  // them, each position having a bit of its own (the ring never wraps).
  template <class Visit>
  void ForEachPresentBelow(uint32_t end, Visit visit) const {
    for (uint32_t w = 0; uint64_t{w} * 64 < end; ++w) {
      for (uint64_t bits = live_[w]; bits != 0; bits &= bits - 1) {
        const uint32_t q = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        if (q >= end) break;
        visit(q);
      }
    }
  }

  void AllocateQuads() {
    quadBits_ = 9;
    while (quadBits_ < kQuadBitsMost && (uint32_t{2} << quadBits_) < size_) ++quadBits_;
    AllocateChains(&quadHead_, &quadOlder_);
  }

  // The heads and the links of one kind of position chain, or both nullptr.
  void AllocateChains(void** heads, void** older) const {
    const size_t link = wideLinks_ ? sizeof(WideLink) : sizeof(QuadLink);
    *heads = AllocatePresent((size_t{1} << quadBits_) * link);
    *older = AllocateBlock(size_t{size_} * link);
    if (*heads == nullptr || *older == nullptr) {
      ReleaseBlock(*heads);
      ReleaseBlock(*older);
      *heads = nullptr;
      *older = nullptr;
    }
  }

  // Makes position p the head of chain `hash` of the chains at heads and
  // older, or takes it (the head) back out.
  void Push(void* heads, void* older, uint32_t hash, uint32_t p) const {
    if (wideLinks_) {
      PushAs<WideLink>(heads, older, hash, p);
    } else {
      PushAs<QuadLink>(heads, older, hash, p);
    }
  }
  template <class Link>
  static void PushAs(void* heads, void* older, uint32_t hash, uint32_t p) {
    Link& head = static_cast<Link*>(heads)[hash];
    static_cast<Link*>(older)[p] = head;
    head = static_cast<Link>(p + 1);
  }
  void Pop(void* heads, const void* older, uint32_t hash, uint32_t p) const {
    if (wideLinks_) {
      static_cast<WideLink*>(heads)[hash] = static_cast<const WideLink*>(older)[p];
    } else {
      static_cast<QuadLink*>(heads)[hash] = static_cast<const QuadLink*>(older)[p];
    }
  }

  template <class Link>
  void LinkLongsAs(uint32_t from, uint32_t end) {
    const uint8_t* const src = src_;
    void* const heads = longHead_;
    void* const older = longOlder_;
    const int shift = 32 - quadBits_;
    for (uint32_t q = from; q < end; ++q) PushAs<Link>(heads, older, LongHashOf(src + q, shift), q);
  }

  const uint8_t* src_ = nullptr;
  uint32_t size_ = 0;
  const uint64_t* live_ = nullptr;  // the index's live bits
  // The quad chains (nullptr: none) and the long chains (with the quad
  // chains), of QuadLink or, with wideLinks_, WideLink.
  void* quadHead_ = nullptr;
  void* quadOlder_ = nullptr;
  void* longHead_ = nullptr;
  void* longOlder_ = nullptr;
  bool wideLinks_ = false;
  int quadBits_ = 0;
  bool quadsDue_ = false;  // BuildQuads is still to come
  uint32_t quadAsks_ = 0;
  bool longsDue_ = false;  // the long chains are still to come
  uint32_t longAsks_ = 0;
};

}  // namespace qlpack::encode
