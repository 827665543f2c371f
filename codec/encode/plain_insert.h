// Bulk insertion into the match index where its ring is longer than the
// source: runs of positions go into nodes never used before in loops that
// keep their state in registers (ProbeAndInsertUnwrapped, InsertPlain,
// InsertRun). The general insertion and withdrawal are in
// codec/encode/match_index.h. Members of MatchIndex; one index per encoder.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/common/loads.h"
#include "codec/encode/match_index.h"
#include "codec/encode/quad_chains.h"

namespace qlpack::encode {

// ProbeAndInsert's loop from p + 1 on (p itself found uncodable) where the
// ring is longer than the source: no node that holds a position is ever
// taken for another, and an insertion unlinks nothing. InsertPlain makes
// most of them; the others (a run starts there, or the node was used
// before) go the general way.
inline uint32_t MatchIndex::ProbeAndInsertUnwrapped(uint32_t p, uint32_t count) {
  // Positions from `probed` on count as codable, as Codable has it (their
  // five bytes reach the end of the source).
  const uint32_t probed = size_ >= 6 ? size_ - 5 : 0;
  const uint32_t end = p < probed ? (probed - p < count ? probed - p : count) : 1;
  // Most often the next position is codable: that settles it without
  // InsertPlain's set-up.
  if (end <= 1 || Codable(p + 1, Load16(src_ + p + 1))) return 1;
  uint32_t clear = 1;
  while (clear < end) {
    clear = InsertPlainLinked<true>(p, clear, end);
    if (clear == end) break;
    const uint32_t x = p + clear;
    const uint32_t key = Load16(src_ + x);
    if (Codable(x, key)) break;
    InsertKeyed(x, key);
    ++clear;
  }
  return clear;
}

// Inserts p + clear, p + clear + 1, ... up to p + end - 1 (all below the
// source's last five positions) into nodes never used before, while, where
// kProbe, each has a key of two different bytes (no run starts there) and
// is uncodable as Codable has it: then nothing is unlinked, and nothing
// linked but the chain heads and the node's links to the heads before.
// Returns the `clear` of the first position it left (at once where the
// next node was used before, after a withdrawal). The ring being longer
// than the source, it never wraps here, and every position's live bit is
// its own. The loop keeps what it changes in locals (stores through the
// tables could alias the fields) and calls nothing but InsertRun (out of line), so that it
// all stays in registers. Where a chain is empty, its head alone settles
// the position: most of them on small sources. On larger ones most chains
// hold a node or two, and the loop goes on past them instead of handing
// each to the general path. Without kProbe, the positions where a run
// starts are linked into the run chains here too, as LinkRuns does.
// With kQuads, the positions of keys of two different bytes join the
// quad chains as well (as QuadChains::LinkQuad links them), and all of
// them the long chains where those are built (QuadChains::LinkLongs,
// after the loop). The chain heads are not fetched ahead:
// nothing in the loop waits on them (each position's stores depend only
// on its own head), so the processor overlaps their misses by itself,
// and the fetches cost more than they saved, from 4 KiB to 300 KiB.
template <bool kProbe, class Link>
uint32_t MatchIndex::InsertPlain(uint32_t p, uint32_t clear, uint32_t end) {
  constexpr bool kQuads = !std::is_void_v<Link>;
  const uint32_t stop = p + end;
  uint32_t x = p + clear;
  uint32_t n = cursor_;
  if (n + 1 < highWater_ || uint64_t{n} + (stop - x) + 1 >= window_) return clear;
  const uint8_t* const src = src_;
  Head* const heads = head_;
  Node* const nodes = nodes_;
  uint8_t* const states = inChain_;
  Link* const quadHeads = static_cast<Link*>(quads_.QuadHeads());
  Link* const quadOlder = static_cast<Link*>(quads_.QuadOlder());
  const int quadShift = quads_.Shift();
  const uint32_t first = x;
  // Links position x (not a run start) in front of its chain.
  auto link = [&](uint32_t key, Head head) __attribute__((always_inline)) {
    ++n;
    LinkNode(&nodes[n], x, head, src);
    heads[key] = Head{n + 1, x + 1};
    states[n] = kInChain;
    if constexpr (kQuads) {
      // (x lies below the last five positions.)
      Link& quadHead = quadHeads[QuadChains::QuadHashOf(Load32(src + x), quadShift)];
      quadOlder[x] = quadHead;
      quadHead = static_cast<Link>(x + 1);
    }
  };
  if constexpr (kProbe) {
    for (; x < stop; ++x) {
      const uint32_t key = Load16(src + x);
      if ((key & 0xFF) == (key >> 8)) break;
      // (An empty chain's head is all 0, and so is then the new node's link.)
      const Head head = heads[key];
      if (head.node1 != 0 && nodes[head.node1 - 1].pos1 == head.pos1 &&
          CodableFrom(nodes, x, Load32(src + x + 2) & 0xFFFFFF, head.node1, head.pos1)) {
        break;
      }
      link(key, head);
    }
  } else {
    while (x < stop) {
      // The positions up to the next run start, in a loop without calls,
      // so that its values can stay in registers.
      uint32_t key = Load16(src + x);
      while ((key & 0xFF) != (key >> 8)) {
        link(key, heads[key]);
        if (++x == stop) break;
        key = Load16(src + x);
      }
      if (x == stop) break;
      // (One node per position.)
      const uint32_t inserted = InsertRun(x, stop, key, n);
      x += inserted;
      n += inserted;
    }
  }
  if (x == first) return clear;
  if (kQuads && quads_.HasLongs()) quads_.LinkLongs(first, x);
  // The positions' live bits, all at once.
  SetLiveRange(first, x);
  cursor_ = n;
  highWater_ = n + 1;
  return x - p;
}

// Makes `node` hold position x (below the last five) in front of the
// chain whose head was `head`. Field by field: as one struct the compiler
// assembles it in a vector register first.
__attribute__((always_inline)) inline void MatchIndex::LinkNode(Node* node, uint32_t x, Head head,
                                                                const uint8_t* src) {
  node->pos1 = x + 1;
  node->older = head.node1;
  node->olderPos1 = head.pos1;
  node->tail = Load32(src + x + 2);
}

// InsertPlain's part where a run of two or more starts at x (key being
// its two bytes): inserts x and the positions after it, below `stop`, up
// to the run's last but one, into the nodes after n (never used before).
// Each also joins the run chain of its run length and the run pair chain
// of that and the two bytes after the run, as LinkRuns does. Returns how
// many it inserted. Out of line, so that InsertPlain's loop keeps its
// values in registers.
uint32_t MatchIndex::InsertRun(uint32_t x, uint32_t stop, uint32_t key, uint32_t n) {
  (void)RunAt(x);
  const uint32_t runEnd = runEnd_;
  const uint32_t upTo = runEnd - 1 < stop ? runEnd - 1 : stop;
  const uint8_t* const src = src_;
  const uint32_t size = size_;
  const uint8_t byte = src[x];
  Head head = head_[key];
  Node* const nodes = nodes_;
  uint8_t* const states = inChain_;
  uint32_t* const runHeads = chainHead_[kRunChain];
  uint32_t* const pairHeads = chainHead_[kRunPairChain];
  ChainNode* const runNodes = chainNodes_[kRunChain];
  ChainNode* const pairNodes = chainNodes_[kRunPairChain];
  const uint32_t from = x;
  uint32_t m = n;
  // RunHashOf's shift, read once: the stores below could alias the member.
  const int runShift = 64 - runHashBits_;
  // Links position x into node m, given the products of its run chain
  // keys (RunProduct) and the bytes after the keys (the stores could
  // alias the source), and whether the key has two bytes after it
  // (havePair).
  auto link = [&](uint64_t runProduct, uint32_t runTail, bool havePair, uint64_t pairProduct,
                  uint32_t pairTail) __attribute__((always_inline)) {
    ++m;
    LinkNode(&nodes[m], x, head, src);
    head = Head{m + 1, x + 1};
    // Node m's record in a run chain of `records` and `heads`. (Field by
    // field: as one struct the compiler assembles it in a vector
    // register first.)
    auto record = [&](ChainNode* records, uint32_t* heads, uint64_t product, uint32_t tail)
                      __attribute__((always_inline)) {
      const uint32_t hash = static_cast<uint32_t>(product >> runShift);
      ChainNode& cn = records[m];
      cn.older = heads[hash];
      cn.key1 = hash + 1;
      cn.pos1 = x + 1;
      cn.tail = tail;
      heads[hash] = m + 1;
    };
    record(runNodes, runHeads, runProduct, runTail);
    uint8_t state = kInChain | RecordBit(kRunChain);
    if (havePair) {
      record(pairNodes, pairHeads, pairProduct, pairTail);
      state |= RecordBit(kRunPairChain);
    }
    states[m] = state;
  };
  // Where the run is longer than kMaxRun, the first positions' keys end
  // before the run does.
  for (; x < upTo && runEnd - x > kMaxRun; ++x) {
    const uint32_t keyEnd = x + kMaxRun;
    const bool havePair = uint64_t{keyEnd} + 2 <= size;
    link(RunProduct(byte, kMaxRun, 0), uint64_t{keyEnd} + 4 <= size ? Load32(src + keyEnd) : 0,
         havePair, RunProduct(byte, kMaxRun, havePair ? 0x10000u | Load16(src + keyEnd) : 0),
         uint64_t{keyEnd} + 6 <= size ? Load32(src + keyEnd + 2) : 0);
  }
  // The others' keys all end where the run does.
  const bool havePair = uint64_t{runEnd} + 2 <= size;
  const uint32_t runTail = uint64_t{runEnd} + 4 <= size ? Load32(src + runEnd) : 0;
  const uint32_t after = havePair ? 0x10000u | Load16(src + runEnd) : 0;
  const uint32_t pairTail = uint64_t{runEnd} + 6 <= size ? Load32(src + runEnd + 2) : 0;
  // Each position's run is one shorter than the one before.
  uint64_t runProduct = RunProduct(byte, runEnd - x, 0);
  uint64_t pairProduct = RunProduct(byte, runEnd - x, after);
  for (; x < upTo; ++x) {
    link(runProduct, runTail, havePair, pairProduct, pairTail);
    runProduct -= kRunStep;
    pairProduct -= kRunStep;
  }
  head_[key] = head;
  return x - from;
}

}  // namespace qlpack::encode
