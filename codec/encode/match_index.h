// The match index: a ring of `window` nodes with the two-byte chains, the
// run chains and the run pair chains, the live bits, the quad and long
// chains of codec/encode/quad_chains.h and the match bounds of
// codec/encode/previous_match.h; insertion and withdrawal here, the search
// in codec/encode/match_search.h and codec/encode/suffix_settle.h.
// One index per encoder; not thread-safe (its bounds' helpers are its own).
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "codec/common/common_length.h"
#include "codec/common/loads.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/pack.h"
#include "codec/encode/previous_match.h"
#include "codec/encode/quad_chains.h"
#include "codec/encode/search_plan.h"
#include "platform/memory.h"

namespace qlpack::encode {

// The ring of `window` nodes with the two-byte chains and the run chains
// (keyed by a byte b and the exact length r >= 2 of the run of b that
// starts at the position, and the run pair chains, keyed by b, r and the
// two bytes after the run; both hashed), and the suffix order that lists
// the earlier positions sharing more bytes with a position. Links and
// positions are stored plus one, so that 0 (the chain heads start cleared)
// means "none".
//
// Chains are singly linked and never unlinked in place: a node that leaves
// the ring or is withdrawn leaves stale links behind, and a link is followed
// only while it is live: in the two-byte chains, while its target still
// holds the position it held when linked; in the run chains, while its
// target holds a lower position than the node it is reached from and has
// the same key. This lists exactly the
// nodes the doubly linked chains would: insertion order is position order,
// nodes leave the ring oldest first and are withdrawn newest first (each
// then being the head of its chain, which moves back to its older neighbour
// when that link is live, else to none), and a link never points at its own
// node, so a stale link always ends its chain (its target holds a higher
// position or another key, or can no longer be reached).
//
// Invariants: (1) following live links from a live head lists every present
// node of that key, newest first; (2) positions are inserted in increasing
// order except after Withdraw, which first removes every higher position;
// (3) bit q mod liveBits_ of live_ is set exactly for the present positions
// q, as long as they all lie within liveBits_ of each other.
class MatchIndex {
  // A node of the two-byte chains. `older` is the next older node of the
  // same key, plus one, and `olderPos1` the position it held then, plus
  // one: the link is live while that node still holds it. `tail` copies
  // bytes 2..5 of the position (0 where they reach the end), so that most
  // compares never touch the source.
  struct Node {
    uint32_t pos1;  // position + 1; 0: never held one
    uint32_t older;
    uint32_t olderPos1;
    uint32_t tail;
  };
  // A chain head: the newest node of a key, plus one, and its position
  // plus one, so that a head left behind by a reused node is told apart.
  struct Head {
    uint32_t node1;
    uint32_t pos1;
  };
  // The links of the quad and long chains (codec/encode/quad_chains.h).
  using QuadLink = QuadChains::QuadLink;
  using WideLink = QuadChains::WideLink;

 public:
  // Sources up to this size clear the chain heads they used at the end.
  static constexpr uint32_t kClearHeadsUpTo = 16384;

  MatchIndex() = default;
  MatchIndex(const MatchIndex&) = delete;
  MatchIndex& operator=(const MatchIndex&) = delete;
  ~MatchIndex() {
    ReleaseBlock(nodes_);
    // A small source dirties few chain heads: clearing just those (every
    // head set is that of some position's key) costs less than clearing the
    // whole table for the next call, and leaves the table in the caches.
    if (head_ != nullptr && size_ != 0 && size_ <= kClearHeadsUpTo) {
      Head* const heads = head_;
      const uint8_t* const src = src_;
      const uint32_t paired = size_ - 1;  // positions whose key is two source bytes
      // Eight keys from one load of the source where its bytes are there
      // (fewer instructions a head: the stores are most of the work). The
      // keys are Load16's, two bytes in the machine's order: so taken apart
      // only on a little-endian machine.
      uint32_t p = 0;
      for (; std::endian::native == std::endian::little && p + 8 <= paired; p += 8) {
        const uint64_t w = Load64(src + p);
        const uint32_t next = src[p + 8];
        heads[w & 0xFFFF] = Head{};
        heads[(w >> 8) & 0xFFFF] = Head{};
        heads[(w >> 16) & 0xFFFF] = Head{};
        heads[(w >> 24) & 0xFFFF] = Head{};
        heads[(w >> 32) & 0xFFFF] = Head{};
        heads[(w >> 40) & 0xFFFF] = Head{};
        heads[(w >> 48) & 0xFFFF] = Head{};
        heads[(w >> 56) | (next << 8)] = Head{};
      }
      for (; p < paired; ++p) heads[Load16(src + p)] = Head{};
      heads[Key(paired)] = Head{};
      ReleaseZeroedBlock(head_, 65536 * sizeof(Head));
      head_ = nullptr;
    }
    ReleaseBlock(head_);
    ReleaseBlock(inChain_);
    ReleaseBlock(live_);
    quads_.Release();
    for (int j = 0; j < kChains; ++j) {
      ReleaseBlock(chainHead_[j]);
      ReleaseBlock(chainNodes_[j]);
    }
  }

  // A source shorter than the window never fills the ring: at most `size`
  // insertions are live at any time, so a ring of size + 1 nodes behaves
  // A source shorter than the window never fills the ring: at most `size`
  // insertions are live at any time, so a ring of size + 1 nodes behaves
  // exactly as one of `window` nodes (it never wraps, and its last node is
  // never used, as Withdraw expects of the node before the first).
  // Searches start at `begin`: the positions before it are only inserted.
  // Whether and how match bounds are prepared is the search plan's
  // (codec/encode/search_plan.h).
  [[nodiscard]] bool Allocate(const uint8_t* source, uint32_t size, uint32_t begin,
                              uint32_t window, const PackTuning& tuning, unsigned helpers) {
    src_ = source;
    size_ = size;
    if (window > size) window = size + 1;
    window_ = window;
    // The tables every source uses all over come with their pages present,
    // mostly as blocks a call before gave back and cleared again: faulting
    // them in one at a time costs more than the work for a source of a few
    // kilobytes. The nodes, their states and their run chain records need
    // no clearing: nodes are first used in ring order, and a node is read
    // only once this call has written it (below highWater_), its records
    // only while its state says they are its own.
    nodes_ = static_cast<Node*>(AllocateBlock(size_t{window} * sizeof(Node)));
    head_ = static_cast<Head*>(AllocatePresent(65536 * sizeof(Head)));
    inChain_ = static_cast<uint8_t*>(AllocateBlock(window));
    if (nodes_ == nullptr || head_ == nullptr || inChain_ == nullptr) return false;
    // Run chain tables of at most half as many entries as nodes (and at
    // least 1024), so that a small source clears no more than it can use.
    // They and the live bits below are kept blocks too: from the C heap
    // they would be mapped, faulted in and unmapped on every call.
    runHashBits_ = kRunHashBits;
    while (runHashBits_ > 10 && (uint64_t{1} << (runHashBits_ + 1)) > window) --runHashBits_;
    for (int j = 0; j < kChains; ++j) {
      chainHead_[j] = static_cast<uint32_t*>(AllocatePresent((size_t{1} << runHashBits_) * sizeof(uint32_t)));
      chainNodes_[j] = static_cast<ChainNode*>(AllocateBlock(size_t{window} * sizeof(ChainNode)));
      if (chainHead_[j] == nullptr || chainNodes_[j] == nullptr) return false;
    }
    cursor_ = window - 1;
    // The live bits, over four windows of positions. Without them (no
    // memory) the repeated offset is weighed as any other node and the
    // suffix order is not used; the blocks stay the same.
    liveBits_ = 64;
    while (liveBits_ < 4 * uint64_t{window}) liveBits_ *= 2;
    live_ = static_cast<uint64_t*>(AllocatePresent(liveBits_ / 8));
    helpers_ = helpers;
    const SearchPlan plan = PlanSearch(source, size, begin, window, tuning, helpers);
    if (plan.bounds && live_ != nullptr) {
      const bool prepared =
          bound_.Init(source, size, plan.history, plan.segment, helpers, plan.firstSegment,
                      plan.evenSegments, plan.callerFirst, plan.onlySparse, begin);
      if (prepared && plan.whereReady && bound_.Helped()) {
        // The helpers compute the segments, and the encoder searches
        // without bounds wherever they are not ready yet (BoundsDue),
        // instead of waiting for them; it never computes one itself unless
        // its walks turn out long.
        whereReady_ = true;
        readyEnd_ = 0;
        walkedPerPosition_ = tuning.boundAfterWalks != 0 ? tuning.boundAfterWalks : kNeverWalked;
      } else {
        bounded_ = prepared;
      }
    } else if (live_ != nullptr && tuning.boundAfterWalks != 0) {
      // A source the plan leaves without bounds gets them once its walks
      // turn out long (BoundsDue).
      tuning_ = tuning;
      walkedPerPosition_ = tuning.boundAfterWalks;
    }
    // A source searched without bounds from the start, whose ring never
    // wraps, gets the quad chains once its walks ask for them often enough
    // (QuadChains::QuadsReady). Not one whose bounds are read only where
    // ready (whereReady_): its plan has bounds.
    quads_.Init(source, size, live_,
                !plan.bounds && window > size && size >= 8 && live_ != nullptr);
    walkShape_ = quads_.WideLinks()              ? WalkShape::kWideLongs
                 : size >= QuadChains::kLongFrom ? WalkShape::kQuadsLongs
                                                 : WalkShape::kQuads;
    return true;
  }

  // Whether BoundFrom is due at a pass that codes position p, `from` being
  // the lowest position still to be searched. For a source searched
  // without bounds so far: its walks have visited more than
  // PackTuning::boundAfterWalks nodes per position so far (and
  // kWalkedSlack more). Without bounds, a walk ends only at the end of
  // its chain or once nothing at the limit could gain more; on data of a
  // few letters, where every chain holds a fixed share of the positions,
  // that makes the search quadratic in the size. For one whose bounds are
  // read only where ready (whereReady_): that, or the pass may search
  // outside the stretch of segments known to be ready.
  bool BoundsDue(uint32_t p, uint32_t from) const {
    if (walkedPerPosition_ == 0) return false;
    if (walked_ > uint64_t{walkedPerPosition_} * p + kWalkedSlack) return true;
    // (Without whereReady_ the stretch of ready segments has no ends.)
    return whereReady_ && (from < readyFrom_ || uint64_t{p} + kReadyAhead >= readyEnd_);
  }

  // Only between passes, where BoundsDue says so: the walk, Settle and the
  // batch of CodeSingles read bounded_ anew each time. Bounds never change
  // what a search finds, only how soon it proves it, so the blocks stay
  // the same whenever they are read. Searches come at `begin` or later
  // from now on.
  // Where the bounds are read only where ready, turns them on for the
  // passes to come while their searches lie in segments computed by now,
  // and off elsewhere; once the walks turn out long, on for good (waiting
  // for the segments, or computing them, where they are not ready).
  // Otherwise prepares the bounds as the search plan would for a source
  // searched from `begin` on, with the helpers the index was given, unless
  // p is in the last quarter of a source whose ring never wraps; whether
  // or not they are prepared, BoundsDue is false from then on.
  void BoundFrom(uint32_t begin, uint32_t p) {
    if (whereReady_) {
      if (walked_ <= uint64_t{walkedPerPosition_} * p + kWalkedSlack) {
        const uint64_t ahead = uint64_t{p} + kReadyAhead;
        const uint32_t last = ahead < size_ ? static_cast<uint32_t>(ahead) : size_ - 1;
        uint32_t start = 0, end = 0;
        bounded_ = bound_.ReadyFor(begin, last, &start, &end);
        readyFrom_ = bounded_ ? start : 0;
        readyEnd_ = bounded_ ? end : 0;
        return;
      }
      whereReady_ = false;
      walkedPerPosition_ = 0;
      readyFrom_ = 0;
      readyEnd_ = kNowhere;
      bounded_ = true;
      return;
    }
    walkedPerPosition_ = 0;
    // Not where less than a quarter of a source whose ring never wraps is
    // left: the first segment the encoder then sorts itself takes in the
    // whole source before it, which costs more than the walks still to
    // come without bounds.
    if (window_ > size_ && 4 * uint64_t{size_ - p} < size_) return;
    PackTuning forced = tuning_;
    forced.boundFrom = 0;
    forced.sparseBoundFrom = 0;
    forced.textBoundFrom = 0;
    const SearchPlan plan = PlanSearch(src_, size_, begin, window_, forced, helpers_);
    if (!plan.bounds) return;
    bounded_ = bound_.Init(src_, size_, plan.history, plan.segment, helpers_, plan.firstSegment,
                           plan.evenSegments, plan.callerFirst, plan.onlySparse, begin);
  }


  uint32_t Key(uint32_t p) const {
    const uint32_t hi = p + 1 < size_ ? src_[p + 1] : 0;
    return src_[p] | (hi << 8);
  }

  void Insert(uint32_t p) { InsertKeyed(p, Key(p)); }

  // Insert with the key of p given. Inlined into the loops that insert
  // every position of a match, where it is most of the work.
  __attribute__((always_inline)) void InsertKeyed(uint32_t p, uint32_t key) {
    cursor_ = cursor_ + 1 == window_ ? 0 : cursor_ + 1;
    const uint32_t n = cursor_;
    const uint32_t n1 = n + 1;
    Node& node = nodes_[n];
    if (n >= highWater_) {
      highWater_ = n + 1;  // first used now
    } else if (inChain_[n] & kInChain) {
      liveFrom_ = node.pos1;  // every live position is later
      SetLive(node.pos1 - 1, false);
    }
    inChain_[n] = kInChain;
    node.pos1 = p + 1;
    Head& head = head_[key];
    node.tail = uint64_t{p} + 6 <= size_ ? Load32(src_ + p + 2) : 0;
    if (head.node1 == n1) {
      node.older = 0;
      node.olderPos1 = 0;
    } else {
      node.older = head.node1;
      node.olderPos1 = head.pos1;
    }
    head = Head{n1, p + 1};
    // A node outside a run chain keeps whatever record it had there: a
    // record counts only while the node's state says so (HasRecord).
    // A run of two or more starts with a key of two equal bytes.
    if ((key & 0xFF) == (key >> 8)) {
      LinkRuns(p, n);
      if (quads_.HasLongs() && uint64_t{p} + QuadChains::kLongKey <= size_) quads_.LinkLong(p);
    } else if (quads_.HasQuads() && uint64_t{p} + 4 <= size_) {
      quads_.LinkQuad(p);
    }
    SetLive(p, true);
  }

  // Links node n, just given position p, into the run chains where a run
  // of two or more starts at p.
  void LinkRuns(uint32_t p, uint32_t n) {
    const uint32_t run = RunAt(p);
    if (run >= 2) {
      Link(kRunChain, n, RunHash(src_[p], run, 0), run);
      if (uint64_t{p} + run + 2 <= size_) {
        Link(kRunPairChain, n, RunHash(src_[p], run, 0x10000u | Load16(src_ + p + run)), run + 2);
      }
    }
  }

  // The positions present in the index, all at or below p: `*oldest`, the
  // lowest, and in `words` one bit per position for the 64-position words
  // from the one holding *oldest to the one holding p (bit i of word w
  // standing for position 64 (w + *oldest / 64) + i; no bit outside the
  // two is set). Two indexes of one source and window that give the same
  // set evolve alike under the same insertions and withdrawals: the ring
  // then holds as many nodes, and reuses an empty one or drops the lowest
  // position alike. False where the live bits cannot tell.
  [[nodiscard]] bool LiveSet(uint32_t p, uint32_t* oldest, std::vector<uint64_t>* words) const {
    if (live_ == nullptr || p - liveFrom_ >= liveBits_ || liveFrom_ > p) return false;
    auto word = [&](uint64_t w) { return live_[(w * 64) % liveBits_ / 64]; };
    uint64_t w = liveFrom_ / 64;
    uint64_t bits = word(w) & (~uint64_t{0} << (liveFrom_ % 64));
    while (bits == 0) {
      if (++w > p / 64) return false;
      bits = word(w);
    }
    const uint64_t low = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
    if (low > p) return false;
    *oldest = static_cast<uint32_t>(low);
    words->clear();
    for (uint64_t v = low / 64; v <= p / 64; ++v) words->push_back(word(v));
    words->front() &= ~uint64_t{0} << (low % 64);
    if (p % 64 != 63) words->back() &= (uint64_t{2} << (p % 64)) - 1;
    return true;
  }

  // The bounds' helpers compute nothing for positions from `end` on.
  void SetBoundHorizon(uint32_t end) { bound_.SetHorizon(end); }

  // Whether the bounds were prepared (and not given up since): without them
  // nothing is known to be uncodable, and ProbeAndInsert asks the chains
  // instead of NothingCodable.
  bool Bounded() const { return bounded_ && !bound_.Failed(); }

  // How many positions from p on, up to `count`, no earlier live position
  // can be coded as a match for (the bounds tell: a search there finds
  // nothing, whatever the limit).
  uint32_t NothingCodable(uint32_t p, uint32_t count) {
    // Most often, where the data compresses, the first position settles it.
    if (count == 0 || bound_.At(p, liveFrom_) >= 2) return 0;
    return bound_.RunBelowTwo(p, liveFrom_, count);
  }

  // NothingCodable where there are no bounds, asking the chains instead.
  // Returns how many positions from p on, up to `count`, no match can be
  // coded for, the index holding no position beyond p; p + 1 up to the
  // last of those are then inserted (when there are two or more; else
  // nothing is). Each is looked up (Codable) just before it is inserted,
  // when its chain lists exactly the positions a search there would weigh.
  // On data that does not compress most chains are empty, and the chain
  // head read is the one the insertion needs.
  uint32_t ProbeAndInsert(uint32_t p, uint32_t count) {
    if (count == 0 || CodableAt(p)) return 0;
    return ProbeAndInsertAfter(p, count);
  }

  // Whether a match can be coded at p as ProbeAndInsert asks it (p + 1
  // lies below the last position).
  bool CodableAt(uint32_t p) const { return Codable(p, Load16(src_ + p)); }

  // ProbeAndInsert where p is known to have no codable match (CodableAt)
  // and count is 1 or more.
  uint32_t ProbeAndInsertAfter(uint32_t p, uint32_t count) {
    constexpr uint32_t kAhead = 8;
    // (p + count lies below the last position: every key is two bytes.)
    const uint8_t* const src = src_;
    if (window_ > size_ && live_ != nullptr) return ProbeAndInsertUnwrapped(p, count);
    uint32_t clear = 1;
    for (; clear < count; ++clear) {
      const uint32_t x = p + clear;
      if (clear + kAhead < count) __builtin_prefetch(&head_[Load16(src + x + kAhead)], 1);
      const uint32_t key = Load16(src + x);
      if (Codable(x, key)) break;
      InsertKeyed(x, key);
    }
    return clear;
  }

  // Fetches the chain head of position p early (p + 1 within the source).
  void PrefetchHead(uint32_t p) const { __builtin_prefetch(&head_[Key(p)], 1); }

 private:
  // Bulk insertion into nodes never used before, where the ring never
  // wraps (codec/encode/plain_insert.h).
  uint32_t ProbeAndInsertUnwrapped(uint32_t p, uint32_t count);
  template <bool kProbe, class Link>
  __attribute__((noinline)) inline uint32_t InsertPlain(uint32_t p, uint32_t clear, uint32_t end);
  __attribute__((always_inline)) static void LinkNode(Node* node, uint32_t x, Head head,
                                                      const uint8_t* src);
  __attribute__((noinline)) inline uint32_t InsertRun(uint32_t x, uint32_t stop, uint32_t key,
                                                     uint32_t n);

  // Sets the live bits of positions from..end - 1 (fewer than liveBits_).
  void SetLiveRange(uint32_t from, uint32_t end) {
    for (uint32_t q = from; q < end;) {
      const uint64_t i = q & (liveBits_ - 1);
      const uint32_t bits = 64 - static_cast<uint32_t>(i % 64);
      const uint32_t count = end - q < bits ? end - q : bits;
      const uint64_t ones = count == 64 ? ~uint64_t{0} : ((uint64_t{1} << count) - 1);
      live_[i / 64] |= ones << (i % 64);
      q += count;
    }
  }

 public:

  // Inserts first, first + 1, ..., first + count - 1 (within the source).
  // Below the last position a key is two source bytes, read as one; the
  // last position's key has a byte that lies beyond the source. The chain
  // heads a few positions ahead are fetched early, since they lie anywhere
  // in a table too large for the nearest cache. Where the ring is longer
  // than the source, InsertPlain makes most of the insertions of more than
  // kShortRange positions.
  void InsertRange(uint32_t first, uint32_t count) {
    constexpr uint32_t kAhead = 8;
    const uint32_t end = first + count;
    // A few positions (the rest of a short match) cost less one by one
    // than InsertPlain's set-up.
    constexpr uint32_t kShortRange = 3;
    if (window_ > size_ && live_ != nullptr && count > kShortRange) {
      const uint32_t probed = size_ >= 6 ? size_ - 5 : 0;
      const uint32_t plainEnd = end < probed ? end : probed;
      while (first < plainEnd) {
        first += InsertPlainLinked<false>(first, 0, plainEnd - first);
        if (first == plainEnd) break;
        InsertKeyed(first, Load16(src_ + first));
        ++first;
      }
      if (first >= end) return;
    }
    const uint32_t paired = end < size_ ? end : size_ - 1;  // keys of two source bytes
    for (uint32_t p = first; p < paired; ++p) {
      if (p + kAhead < paired) __builtin_prefetch(&head_[Load16(src_ + p + kAhead)], 1);
      InsertKeyed(p, Load16(src_ + p));
    }
    if (paired < end) Insert(paired);
  }

  // Takes back the newest k insertions (each is the head of its chain).
  void Withdraw(uint64_t k) {
    for (uint64_t i = 0; i < k; ++i) {
      Node& node = nodes_[cursor_];
      if (cursor_ >= highWater_) return;  // never held a position
      if (inChain_[cursor_] & kInChain) {
        // The head moves to the older neighbour only over a live link: a
        // stale one may point at a node that was reused, or withdrawn, since.
        uint32_t older = node.older;
        if (older != 0 && !((inChain_[older - 1] & kInChain) && nodes_[older - 1].pos1 == node.olderPos1)) {
          older = 0;
        }
        head_[Key(node.pos1 - 1)] = older == 0 ? Head{} : Head{older, node.olderPos1};
        quads_.UnlinkNewest(node.pos1 - 1);
        uint32_t older2;
        for (int j = 0; j < kChains; ++j) {
          const ChainNode* nodes = chainNodes_[j];
          const ChainNode& cn = nodes[cursor_];
          if (!HasRecord(j, cursor_)) continue;
          older2 = cn.older;
          if (older2 != 0 && !((inChain_[older2 - 1] & kInChain) && HasRecord(j, older2 - 1) &&
                               nodes[older2 - 1].pos1 < cn.pos1 && nodes[older2 - 1].key1 == cn.key1)) {
            older2 = 0;
          }
          chainHead_[j][cn.key1 - 1] = older2;
        }
        inChain_[cursor_] = 0;
        SetLive(node.pos1 - 1, false);
      }
      cursor_ = cursor_ == 0 ? window_ - 1 : cursor_ - 1;
    }
  }

  // The best earlier match for position p within `limit` bytes (2 or more,
  // with p + limit below the source's size), or one of length 0
  // (codec/encode/match_search.h). *reachedLimit tells whether the
  // limit mattered: false promises that the same search with a larger
  // limit gives the same result. With `floor` above -1 the search finds
  // nothing where the plain walk's candidate gains `floor` or less; where
  // it finds a match, *plain tells whether that is the plain walk's.
  __attribute__((always_inline)) Match Find(uint32_t p, uint32_t limit, uint32_t lastOffset,
                                            bool* reachedLimit, int64_t floor = -1,
                                            bool* plain = nullptr);

 private:
  struct Walk;
  // The parts of the search (codec/encode/match_search.h); `Link` is the
  // type of the quad chains' links; kLongs, whether the source may have
  // long chains; kBounded, whether it searches with bounds.
  template <class Link, bool kLongs, bool kBounded>
  Match FindWalk(uint32_t p, uint32_t limit, uint32_t lastOffset, bool* reachedLimit,
                 int64_t floor, uint32_t most, uint32_t* repeatFirst, uint32_t first1,
                 uint32_t firstPos1, uint32_t passed);
  // The run chain a walk has moved on to (chain -1: still the two-byte
  // chain): its key plus one, the key's length and the four bytes of p
  // after the key, where they lie within the limit.
  // On a quad or long chain, `older` is its links (QuadLink or WideLink).
  struct ChainCursor {
    int chain = -1;
    uint32_t key1 = 0;
    uint32_t keyLength = 2;
    bool haveTail = false;
    uint32_t tail = 0;
    const void* older = nullptr;
  };
  __attribute__((always_inline)) bool PassShort(uint32_t p, uint32_t tail, uint32_t useful,
                                                 uint32_t repeatFrom, uint32_t* recheck,
                                                 uint32_t* visits, uint32_t* n1,
                                                 uint32_t* q1) const;
  template <class Link>
  __attribute__((always_inline)) bool PassShortOnQuads(const ChainCursor& cursor, uint32_t p,
                                                        uint32_t useful, uint32_t repeatFrom,
                                                        uint32_t* recheck, uint32_t* visits,
                                                        uint32_t* n1, uint32_t* q1) const;
  template <class Link>
  bool EnterQuadChain(int target, const uint8_t* at, uint32_t below, ChainCursor* cursor,
                      uint32_t* n1, uint32_t* q1, uint32_t* visits) const;

  __attribute__((always_inline)) bool PassShortOnRunChain(uint32_t p, const ChainCursor& cursor,
                                                           uint32_t useful, uint32_t repeatFrom,
                                                           uint32_t* recheck, uint32_t* visits,
                                                           uint32_t* n1, uint32_t* q1) const;
  bool LookUpRepeat(uint32_t p, uint32_t key, uint32_t lastOffset, uint32_t limit,
                    uint32_t* boundOffset, uint32_t* repeatLength) const;
  __attribute__((always_inline)) uint32_t NodeLength(const ChainCursor& cursor, uint32_t n,
                                                     const uint8_t* from, const uint8_t* at,
                                                     uint32_t useful, uint32_t limit,
                                                     bool haveTail, uint32_t tail) const;
  __attribute__((always_inline)) static uint32_t RaiseUseful(const Walk& walk, uint32_t distance, uint32_t boundOffset,
                              uint32_t limit);
  bool EnterRunChain(int target, uint32_t targetLength, const uint8_t* at, uint32_t run,
                     uint32_t limit, uint32_t n, uint32_t q, ChainCursor* cursor, uint32_t* n1,
                     uint32_t* q1, uint32_t* visits) const;
  template <class Link = QuadLink>
  __attribute__((always_inline)) bool StepOlder(const ChainCursor& cursor, uint32_t n,
                                                uint32_t* n1, uint32_t* q1) const;
  bool LiveHead(uint32_t key, uint32_t* n1, uint32_t* q1) const;
  bool Codable(uint32_t p, uint32_t key) const;
  static bool CodableFrom(const Node* nodes, uint32_t p, uint32_t tail, uint32_t n1, uint32_t q1);
  __attribute__((always_inline)) bool FirstBefore(uint32_t p, uint32_t* n1, uint32_t* q1,
                                                  uint32_t* passed) const;
  __attribute__((always_inline)) Match FindPair(uint32_t p, uint32_t lastOffset,
                                                int64_t floor, uint32_t* repeatFirst) const;

  // The walk hands over to the suffix order once it needs this many bytes
  // and the positions sharing them are few enough: the order lists them
  // side by side, where the chain costs a cache miss per node, but it also
  // lists positions that the walk need not look at (later ones, ones that
  // left the ring), so for short common strings the walk may end sooner.
  // "Few enough" is kSettleMost, or kScanPerVisit per node the walk has
  // visited so far: a long walk is likely to go on. After a try fails, the
  // next waits for a longer useful length or twice the visits.
  static constexpr uint32_t kOrderFrom = 3;
  // A walk raises `useful` after each new candidate and every kRaiseEvery
  // nodes, where it may end there or hand over to the suffix order.
  // Without bounds it ends there only once `useful` exceeds the limit, and a
  // node short of a stale `useful` costs little more than one short of the
  // raised one (PassShort), so the raise between candidates comes less often.
  static constexpr uint32_t kRaiseEvery = 16;
  static constexpr uint32_t kRaiseEveryUnbounded = 64;
  static constexpr uint32_t kSettleMost = 48;
  static constexpr uint32_t kScanPerVisit = 10;

  // Settles a walk from the suffix order (codec/encode/suffix_settle.h).
  bool Settle(uint32_t p, uint32_t limit, uint32_t lastOffset, uint32_t walked, uint32_t useful,
              int32_t most, bool repeatPending, uint32_t repeatLength, Walk& walk,
              bool* reachedLimit);

  enum class Presence { kPresent, kAbsent, kUnknown };

  // Whether position q is in the index, for a search at p: the live bits
  // tell while every live position lies within liveBits_ of each other.
  Presence PresenceAt(uint32_t q, uint32_t p) const {
    if (q < liveFrom_) return Presence::kAbsent;
    if (live_ != nullptr && p - liveFrom_ < liveBits_) {
      return IsLive(q) ? Presence::kPresent : Presence::kAbsent;
    }
    return Presence::kUnknown;
  }

  void SetLive(uint32_t q, bool on) {
    if (live_ == nullptr) return;
    const uint64_t i = q & (liveBits_ - 1);
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (on) {
      live_[i / 64] |= bit;
    } else {
      live_[i / 64] &= ~bit;
    }
  }

  bool IsLive(uint32_t q) const {
    const uint64_t i = q & (liveBits_ - 1);
    return (live_[i / 64] >> (i % 64)) & 1;
  }

  static constexpr int kRunChain = 0;
  static constexpr int kRunPairChain = 1;
  static constexpr int kChains = 2;
  static constexpr int kRunHashBits = 17;

  // The same node in a run chain: its record there, which counts while the
  // node's state says so (HasRecord: set when linked, cleared when the node
  // takes another position or is withdrawn). A node that joins no run
  // chain leaves its old record in place, so a link that reaches one must
  // also check that the position it names is still live (above liveFrom_:
  // nothing links to a withdrawn node, and nodes leave the ring in order of
  // position). Links lead only to records written by this call.
  struct ChainNode {
    uint32_t older;
    uint32_t key1;  // hash + 1
    uint32_t pos1;
    uint32_t tail;  // the 4 bytes after the key (0 where they reach the end)
  };

  // A node's state bits: in its two-byte chain, and holding a record of
  // its current position in the run chain or in the run pair chain.
  static constexpr uint8_t kInChain = 1;
  static constexpr uint8_t RecordBit(int chain) { return static_cast<uint8_t>(2 << chain); }

  bool HasRecord(int chain, uint32_t n) const { return inChain_[n] & RecordBit(chain); }

  // The key of a run chain: the byte, the run's length and, for the run
  // pair chains, the two bytes after the run (with bit 16 set), hashed by
  // one multiplication (the top bits of the product). Keys that differ
  // only in the run (the positions of one run) differ by multiples of
  // kRunStep before the shift, so that InsertRun steps from one to the
  // next with a subtraction (RunHashOf).
  static constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;
  static constexpr uint64_t kRunStep = kHashFactor << 8;
  static uint64_t RunProduct(uint8_t byte, uint32_t run, uint32_t after) {
    return ((uint64_t{after} << 32) | (uint64_t{run} << 8) | byte) * kHashFactor;
  }
  uint32_t RunHashOf(uint64_t product) const {
    return static_cast<uint32_t>(product >> (64 - runHashBits_));
  }
  uint32_t RunHash(uint8_t byte, uint32_t run, uint32_t after) const {
    return RunHashOf(RunProduct(byte, run, after));
  }

  // Links node n into a run chain under `hash`, its key being `keyLength`
  // bytes long.
  void Link(int chain, uint32_t n, uint32_t hash, uint32_t keyLength) {
    ChainNode& cn = chainNodes_[chain][n];
    uint32_t& head = chainHead_[chain][hash];
    const uint32_t p = nodes_[n].pos1 - 1;
    cn.key1 = hash + 1;
    cn.pos1 = p + 1;
    inChain_[n] |= RecordBit(chain);
    cn.tail = uint64_t{p} + keyLength + 4 <= size_ ? Load32(src_ + p + keyLength) : 0;
    cn.older = head == n + 1 ? 0 : head;
    head = n + 1;
  }

  // The number of bytes equal to src_[p] from p on, at most kMaxRun. Runs
  // are measured once and remembered, so that inserting every position of
  // a run costs constant time each.
  uint32_t RunAt(uint32_t p) {
    if (!(p >= runStart_ && p < runEnd_)) {
      // (Eight bytes at a time: runs of zeros in binaries are long.)
      runStart_ = p;
      runEnd_ = p + 1 + CommonLength(src_ + p + 1, src_ + p, size_ - p - 1);
    }
    const uint32_t r = runEnd_ - p;
    return r < kMaxRun ? r : kMaxRun;
  }

  // Longer than any match, so that a capped run never equals the run at p.
  static constexpr uint32_t kMaxRun = kMaxMatchLength + 1;

  // The ChainCursor's chains on the quad and the long chains
  // (codec/encode/quad_chains.h).
  static constexpr int kQuadChain = kChains;
  static constexpr int kLongChain = kChains + 1;

  // InsertPlain with the quad chains' links, where there are any.
  template <bool kProbe>
  uint32_t InsertPlainLinked(uint32_t p, uint32_t clear, uint32_t end) {
    if (!quads_.HasQuads()) return InsertPlain<kProbe, void>(p, clear, end);
    return quads_.WideLinks() ? InsertPlain<kProbe, WideLink>(p, clear, end)
                              : InsertPlain<kProbe, QuadLink>(p, clear, end);
  }

  const uint8_t* src_ = nullptr;
  uint32_t size_ = 0;
  uint32_t window_ = 0;
  uint32_t cursor_ = 0;
  uint32_t liveFrom_ = 0;  // no live node holds a lower position
  PreviousMatchBound bound_;
  bool bounded_ = false;  // bound_ was prepared (else it answers kUnbounded)
  uint64_t walked_ = 0;   // nodes the walks (FindWalk) have visited in all
  // BoundsDue's threshold per position (0: bounds will not be prepared
  // later), and the tuning the plan had then.
  uint32_t walkedPerPosition_ = 0;
  PackTuning tuning_;
  unsigned helpers_ = 0;  // bound helpers the call has
  static constexpr uint64_t kWalkedSlack = 16384;
  // A threshold no walks reach.
  static constexpr uint32_t kNeverWalked = 0xFFFFFFFFu;
  // With whereReady_, bounded_ holds while the passes' searches lie in
  // readyFrom_ ... readyEnd_ - 1, segments computed in a row: while the
  // lowest position still to be searched is at least readyFrom_ and
  // p + kReadyAhead lies below readyEnd_ (a pass searches up to a raw run
  // and a few positions beyond p; where one searches farther, At waits
  // for the segment there). readyEnd_ 0: not now; kNowhere: no limit.
  static constexpr uint32_t kReadyAhead = 1024;
  static constexpr uint64_t kNowhere = uint64_t{1} << 40;
  bool whereReady_ = false;
  uint32_t readyFrom_ = 0;
  uint64_t readyEnd_ = kNowhere;
  Node* nodes_ = nullptr;
  Head* head_ = nullptr;
  uint8_t* inChain_ = nullptr;  // state bits per node (below highWater_)
  uint32_t highWater_ = 0;      // nodes from here on were never used
  uint64_t* live_ = nullptr;    // one bit per position, modulo liveBits_
  uint32_t* chainHead_[kChains] = {};
  ChainNode* chainNodes_[kChains] = {};
  int runHashBits_ = kRunHashBits;  // at most kRunHashBits
  uint32_t runStart_ = 0;
  uint32_t runEnd_ = 0;
  QuadChains quads_;
  // Which walk the source's chains call for (Find): the link width, and
  // whether it may have long chains (QuadChains::kLongFrom bytes or more).
  enum class WalkShape : uint8_t { kQuads, kQuadsLongs, kWideLongs };
  WalkShape walkShape_ = WalkShape::kQuads;
  uint64_t liveBits_ = 0;
  // Per distance class during Settle: the longest length and the nearest
  // position with it.
  uint32_t classLength_[kSplitClasses] = {};
  uint32_t classPosition_[kSplitClasses] = {};
};

}  // namespace qlpack::encode

// The bulk insertion's bodies, which the members above instantiate.
#include "codec/encode/plain_insert.h"
