// The match search: the best earlier match for a position, chosen exactly
// as the plain newest-to-oldest walk of its two-byte chain would, passing
// over the nodes that provably cannot become the candidate (the walk
// itself, the two-byte-only walk, and the codability probe). Part of
// MatchIndex (codec/encode/match_index.h); one index per encoder.
//
// The algorithm and its output are fixed; the search computes the same blocks
// as a plain walk of the two-byte chains would (tests/codec/reference_pack.h
// is that walk), faster, by passing over only nodes that provably cannot
// become the candidate:
// - `useful`, the least length that could still beat the best gain at any
//   farther distance under the cost rules, rises as the walk goes on; a node
//   is compared only when its byte at `useful` - 1 matches, eight bytes at a
//   time, and most compares are settled from bytes copied into the nodes.
// - Within a run of one byte, once `useful` exceeds the run, the walk moves
//   to a chain of the positions with exactly that run (and then to one of
//   those that also share the two bytes after it): the two-byte chain of a
//   run holds every position of every run at least as long.
// - Outside runs, on a small source without bounds, once `useful` reaches
//   four the walk moves to the chain of a hash of p's first four bytes
//   (the quad chains), which holds every node that can still be long
//   enough; a walk with a floor that needs four bytes starts there.
// - The node at the repeated offset is looked up and weighed on its own, so
//   that its lower cost does not hold `useful` down for the whole walk.
// - The walk stops when no farther node can gain more at the limit length,
//   and as soon as `useful` exceeds the longest match that any earlier live
//   position can have (codec/encode/previous_match.h).
// - Once `useful` is 3 or more, the rest of the walk is usually settled from
//   a suffix array of the source around p (the same one the bounds come
//   from): the positions sharing `useful` bytes with p lie next to it there,
//   with their lengths. Within each distance class of the cost rules the
//   cost depends only on the length, so the walk over a class ends with
//   the nearest of its longest nodes; weighing those per class, in order of
//   distance, gives the walk's result without visiting the chain.
// - An empty look-ahead is not searched again at the next position.
#pragma once

#include <cstdint>

#include "codec/common/common_length.h"
#include "codec/common/loads.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/match_index.h"
#include "codec/encode/previous_match.h"

namespace qlpack::encode {

// The walk's best candidate so far.
struct MatchIndex::Walk {
  Match best;
  uint32_t bestLength = 1;
  int64_t bestGain = -1;
  // The length of the first candidate where that was the node at the
  // repeated offset, else 0.
  uint32_t repeatFirst = 0;

  // Weighs a node as the walk does; true when it becomes the candidate.
  bool Weigh(uint32_t distance, uint32_t length, uint32_t lastOffset) {
    if (length < bestLength) return false;
    const int32_t cost = Cost(distance, length, lastOffset);
    if (cost == kUndefined || 8 * int64_t{length} - cost <= bestGain) return false;
    if (best.length == 0 && distance == lastOffset) repeatFirst = length;
    bestLength = length;
    bestGain = 8 * int64_t{length} - cost;
    best = Match{distance, length, bestGain};
    return true;
  }
};

// The best earlier match for position p within `limit` bytes, or one of
// length 0. Chooses exactly as the plain newest-to-oldest walk of the
// two-byte chain does. The walk passes over nodes shorter than `useful`,
// the least length that could still beat the best gain at any farther
// distance, and ends once `useful` exceeds the longest match that any
// earlier live position has. Once `useful` reaches kOrderFrom, the nodes
// farther back are weighed from the suffix order instead (Settle).
//
// *reachedLimit tells whether the limit mattered: false promises that the
// same walk with a larger limit gives the same result.
//
// With `floor` above -1 the walk starts as if a candidate of that gain
// (and length 1) had been found, which lets it pass over far more nodes.
// It finds a match wherever the plain walk's candidate gains more than
// `floor`: the first node that lifts the plain walk above `floor` is one
// it takes too, unless it has taken one before. (Where the plain walk's
// candidate gains `floor` or less, it may still find one, as below.)
// Where it finds a match, *plain (if given) tells whether that is the
// plain walk's candidate too. Up to its first candidate, every node it
// passed over gains `floor` or less, and so does the plain walk's
// candidate then. The plain walk rejects a node that gains more than its
// candidate only where the candidate is longer, and a longer match at most
// as far back gains more, except where the node is at the repeated offset,
// which costs less: so it takes the same first candidate, unless that is
// the repeated-offset node and some earlier position may be longer, or
// the plain walk ended before, at the node one back (more than 64 bytes
// long). From a candidate both take on, the two walks are the same.
//
// The searches that the bound settles at once (most of them, on data that
// does not compress) are answered here, inline; the walk is FindWalk.
__attribute__((always_inline)) inline Match MatchIndex::Find(uint32_t p, uint32_t limit,
                                                             uint32_t lastOffset,
                                                             bool* reachedLimit, int64_t floor,
                                                             bool* plain) {
  *reachedLimit = false;
  // No earlier live position shares more than `most` bytes with p.
  const uint32_t most = bounded_ ? bound_.At(p, liveFrom_) : PreviousMatchBound::kUnbounded;
  if (most < 2) return Match{};
  // No match of L bytes gains more than 8 L - kLeastCost.
  if (8 * int64_t{most < limit ? most : limit} - kLeastCost <= floor) {
    *reachedLimit = most >= limit;
    return Match{};
  }
  uint32_t repeatFirst = 0;
  Match found;
  if (most == 2) {
    found = FindPair(p, lastOffset, floor, &repeatFirst);
  } else {
    uint32_t n1, q1, passed;
    if (!FirstBefore(p, &n1, &q1, &passed)) return Match{};
    // A walk with bounds never moves onto the quad or long chains; one
    // without them, on a source too small for the long chains, walks
    // without their steps. (One call site: each would cost the encoder's
    // loop, into which Find is inlined, registers.)
    using WalkFn = Match (MatchIndex::*)(uint32_t, uint32_t, uint32_t, bool*, int64_t, uint32_t,
                                         uint32_t*, uint32_t, uint32_t, uint32_t);
    const WalkFn walkFn = bounded_ ? &MatchIndex::FindWalk<QuadLink, false, true>
                          : walkShape_ == WalkShape::kQuads
                              ? &MatchIndex::FindWalk<QuadLink, false, false>
                          : walkShape_ == WalkShape::kQuadsLongs
                              ? &MatchIndex::FindWalk<QuadLink, true, false>
                              : &MatchIndex::FindWalk<WideLink, true, false>;
    found = (this->*walkFn)(p, limit, lastOffset, reachedLimit, floor, most, &repeatFirst, n1, q1,
                            passed);
  }
  if (plain != nullptr && found.length != 0) {
    // Where no earlier position is longer than the repeated-offset node,
    // the plain walk takes it too. A plain walk that takes the node one
    // back with more than 64 bytes ends there, where one with a floor
    // may go on past it. (Counted to 65 bytes only: whether there are
    // more than 64 is all that matters.)
    *plain = (repeatFirst == 0 || repeatFirst >= most) &&
             !(p > 0 && src_[p - 1] == src_[p] && limit > 64 &&
               CommonLength(src_ + p - 1, src_ + p, 65) > 64);
  }
  return found;
}

// Find's walk, where earlier positions may share `most` (3 or more) bytes
// with p, from node first1 - 1 (holding firstPos1 - 1), the newest below
// p, past `passed` nodes. Each node it visits is measured (NodeLength) and
// weighed; every kRaiseEvery nodes, and after each new candidate, `useful`
// is raised (RaiseUseful), the rest may be settled from the suffix order
// (Settle), and the walk may move on to a run chain (EnterRunChain) or a
// quad chain (EnterQuadChain); then it steps to the next older node
// (StepOlder). Without kLongs (a source below QuadChains::kLongFrom bytes,
// which never has them) it has no steps onto the long chains. kBounded is
// bounded_, which holds for the whole walk: only a walk with bounds hands
// over to the suffix order, and only one without them moves onto the quad
// chains.
template <class Link, bool kLongs, bool kBounded>
inline Match MatchIndex::FindWalk(uint32_t p, uint32_t limit, uint32_t lastOffset,
                                  bool* reachedLimit, int64_t floor, uint32_t most,
                                  uint32_t* repeatFirst, uint32_t first1, uint32_t firstPos1,
                                  uint32_t passed) {
  Walk walk;
  walk.bestGain = floor;
  // Node visits so far (added to walked_ at the end).
  uint32_t visits = passed;
  // (The walk's result is its candidate at every return.)
  struct Report {
    const Walk& walk;
    uint32_t* repeatFirst;
    const uint32_t& visits;
    uint64_t* walked;
    ~Report() {
      *repeatFirst = walk.repeatFirst;
      *walked += visits;
    }
  } report{walk, repeatFirst, visits, &walked_};
  uint32_t useful = 2;
  // Where the walk may hand over to the suffix order, its place there is
  // fetched while the chain is walked, and so is that of the position
  // after it, which is most often searched next.
  if (kBounded) {
    bound_.PrefetchOrder(p);
    bound_.PrefetchOrder(p + 1);
  }
  const uint8_t* const at = src_ + p;
  const uint32_t key = Load16(at);  // (p + limit lies within the source)
  // Bytes 2..5 of p, when they all lie before the last byte.
  // (p + limit lies below the size: a limit of 6 or more says so.)
  const bool haveTail = limit >= 6;
  const uint32_t tail = haveTail ? Load32(at + 2) : 0;
  // The length of the run at p, counted within the limit.
  // (Most keys are two different bytes.)
  const uint32_t run =
      limit >= 2 && at[1] == at[0] ? 2 + CommonLength(at + 2, at + 1, limit - 2) : 1;
  ChainCursor cursor;
  uint32_t recheck = 0;
  const uint32_t raiseEvery = kBounded ? kRaiseEvery : kRaiseEveryUnbounded;
  // When the walk tries the suffix order again.
  uint32_t tryAgainAt = 0;
  uint32_t triedUseful = 0;
  uint32_t boundOffset = lastOffset;
  uint32_t repeatLength = 0;
  bool repeatPending = LookUpRepeat(p, key, lastOffset, limit, &boundOffset, &repeatLength);
  // Whether the walk may move onto the quad chains (p's first two bytes
  // differ: the key is no run).
  const bool quads = quads_.MayHaveQuads() && !kBounded && run == 1;
  // The `useful` from which it moves onto the long chains from a run
  // chain, if it may (kNone: not).
  constexpr uint32_t kLongKey = QuadChains::kLongKey;
  uint32_t longRunFrom =
      kLongs && quads_.HasLongs() && !kBounded && run >= 2 && run < kLongKey ? kLongKey : kNone;
  // The live node the walk stands on, plus one, and its position plus one.
  uint32_t n1, q1;
  n1 = first1;
  q1 = firstPos1;
  // Whether no node is left to walk.
  bool done = false;
  if (quads && floor > -1) {
    // With a floor, the length every node needs is known before any is
    // read; where that is four bytes or more, the walk starts on the quad
    // chain.
    useful = RaiseUseful(walk, 0, boundOffset, limit);
    if (useful > limit) {
      *reachedLimit = true;
      done = true;
    } else if (useful >= 4 && quads_.QuadsReady(p)) {
      done = !EnterQuadChain<Link>(
          kLongs && useful >= kLongKey && quads_.LongsReady(p) ? kLongChain : kQuadChain, at, p,
          &cursor, &n1, &q1, &visits);
      recheck = raiseEvery;
    }
  }
  bool stopped = false;  // by the early stop at distance 1
  while (!done) {
    if (recheck != 0) {
      const uint32_t repeatFrom = repeatPending ? lastOffset : kNone;
      if (cursor.chain < 0) {
        if (haveTail && !PassShort(p, tail, useful, repeatFrom, &recheck, &visits, &n1, &q1)) break;
      } else if (cursor.chain >= kQuadChain) {
        if (!PassShortOnQuads<Link>(cursor, p, useful, repeatFrom, &recheck, &visits, &n1, &q1)) {
          break;
        }
      } else if (!PassShortOnRunChain(p, cursor, useful, repeatFrom, &recheck, &visits, &n1, &q1)) {
        break;
      }
    }
    const uint32_t n = n1 - 1;
    const uint32_t q = q1 - 1;
    ++visits;
    // Whether this node is the repeated-offset one, already weighed.
    bool weighedAlready = false;
    if (q < p) {
      const uint32_t distance = p - q;
      if (repeatPending && distance >= lastOffset) {
        // The repeated-offset node is weighed where the walk reaches its
        // distance; the walk stops there as at any node one back of more
        // than 64 bytes.
        repeatPending = false;
        if (repeatLength == limit) *reachedLimit = true;
        if (walk.Weigh(lastOffset, repeatLength, lastOffset)) {
          recheck = 0;
          if (lastOffset == 1 && repeatLength > 64) {
            stopped = true;
            break;
          }
        }
        if (distance == lastOffset) {
          if (recheck == 0) recheck = 1;
          weighedAlready = true;
        }
      }
    }
    if (q < p && !weighedAlready) {
      const uint32_t distance = p - q;
      const uint32_t length = NodeLength(cursor, n, src_ + q, at, useful, limit, haveTail, tail);
      if (length == limit) *reachedLimit = true;
      if (length >= useful && walk.Weigh(distance, length, lastOffset)) {
        if (distance == 1 && length > 64) {
          stopped = true;
          break;
        }
        recheck = 0;
      }
      if (recheck == 0) {
        recheck = raiseEvery;
        useful = RaiseUseful(walk, distance, boundOffset, limit);
        if (useful > limit) {
          *reachedLimit = true;
          break;
        }
        // No farther node is that long (and `most` < limit: a larger
        // limit would change nothing).
        if (useful > most) break;
        if (kBounded && useful >= kOrderFrom && boundOffset == kNone &&
            (useful > triedUseful || visits >= tryAgainAt)) {
          // The most places the order may list between p and the ends.
          const uint64_t listed = uint64_t{kScanPerVisit} * visits;
          if (Settle(p, limit, lastOffset, distance, useful,
                     static_cast<int32_t>(listed > kSettleMost ? (listed < 0x7FFFFFFF ? listed : 0x7FFFFFFF) : kSettleMost),
                     repeatPending, repeatLength, walk, reachedLimit)) {
            return walk.best;
          }
          triedUseful = useful;
          tryAgainAt = 2 * visits + 16;
        }
        // Within a run the two-byte chain holds every position of the run
        // and of longer ones. Once `useful` exceeds the run, only nodes
        // with exactly that run can be long enough: the run chain holds
        // them, and the run pair chain those that also share the two
        // bytes after the run.
        if (run >= 2) {
          int target = -1;
          uint32_t targetLength = 2;
          if (useful > run) {
            target = kRunChain;
            targetLength = run;
          }
          if (useful >= run + 2) {
            target = kRunPairChain;
            targetLength = run + 2;
          }
          // A run shorter than kLongKey: once `useful` reaches kLongKey,
          // the long chain holds every node that can be long enough. (Only
          // where the walks outside runs had them built.)
          if (kLongs && useful >= longRunFrom) {
            longRunFrom = kNone;
            if (!EnterQuadChain<Link>(kLongChain, at, q, &cursor, &n1, &q1, &visits)) break;
            --recheck;
            continue;
          }
          if (target > cursor.chain) {
            // (Through copies: the call is out of line, and the walk's
            // cursor, node and visits stay in registers only where their
            // addresses are never passed.)
            ChainCursor entered = cursor;
            uint32_t enteredN1 = n1, enteredQ1 = q1, enteredVisits = visits;
            const bool more = EnterRunChain(target, targetLength, at, run, limit, n, q, &entered,
                                            &enteredN1, &enteredQ1, &enteredVisits);
            cursor = entered;
            n1 = enteredN1;
            q1 = enteredQ1;
            visits = enteredVisits;
            if (!more) break;
            --recheck;
            continue;
          }
        }
        // Outside runs, once `useful` reaches four bytes only the nodes
        // of p's quad chain can be long enough, and once it reaches
        // kLongKey, those of its long chain.
        if (quads && cursor.chain < (kLongs ? kLongChain : kQuadChain) && useful >= 4 &&
            quads_.QuadsReady(p)) {
          const int chain =
              kLongs && useful >= kLongKey && quads_.LongsReady(p) ? kLongChain : kQuadChain;
          if (chain > cursor.chain) {
            if (!EnterQuadChain<Link>(chain, at, q, &cursor, &n1, &q1, &visits)) break;
            --recheck;
            continue;
          }
        }
      }
      --recheck;
    }
    if (!StepOlder<Link>(cursor, n, &n1, &q1)) break;
  }
  // (Not reached yet: weighed as the walk would have at its distance.)
  if (repeatPending && !stopped) {
    if (repeatLength == limit) *reachedLimit = true;
    (void)walk.Weigh(lastOffset, repeatLength, lastOffset);
  }
  return walk.best;
}

// The walk's step over the nodes of the two-byte chain that are sure to be
// shorter than `useful` (1 or more of them due before `useful` is raised
// again, *recheck), from node *n1 - 1 (holding *q1 - 1) on, where p has
// bytes 2..5 (`tail`) before the last byte: the step the walk makes for
// each, made in a loop of its own. It stops at the first node that the
// walk must weigh (at p or later, at `repeatFrom` or beyond, or possibly
// long enough), or once `useful` is due to be raised, with *n1 and *q1 on
// that node; false where the chain ends first.
__attribute__((always_inline)) inline bool MatchIndex::PassShort(uint32_t p, uint32_t tail,
                                                                 uint32_t useful, uint32_t repeatFrom,
                                                                 uint32_t* recheck, uint32_t* visits,
                                                                 uint32_t* n1, uint32_t* q1) const {
  const Node* const nodes = nodes_;
  // The byte at `useful` - 1 of the node at position q is at from[q], and
  // p's is `last` (read only where bytes 2..5 agree, that is from useful 7 on).
  const uint8_t* const from = src_ + useful - 1;
  const uint8_t last = useful > 6 ? from[p] : 0;
  const uint32_t nearerThan = repeatFrom - 1;
  const Node* node = nodes + (*n1 - 1);
  uint32_t pos1 = *q1;
  uint32_t due = *recheck;
  bool more = true;
  for (;;) {
    // Distances 1 to repeatFrom - 1 only (a node at p or later has 0 or
    // one above every distance).
    if (p - pos1 >= nearerThan) break;
    // Its length, as NodeLength has it, below `useful`: from the copies of
    // bytes 2..5 where they differ (the node's are its own: it lies before
    // p), else from the byte at `useful` - 1.
    const uint32_t differ = node->tail ^ tail;
    if (differ != 0) {
      if (2 + (static_cast<uint32_t>(__builtin_ctz(differ)) >> 3) >= useful) break;
    } else if (useful <= 6 || from[pos1 - 1] == last) {
      break;
    }
    --due;
    const uint32_t next = node->older;
    const uint32_t nextPos1 = node->olderPos1;
    if (next == 0 || nodes[next - 1].pos1 != nextPos1) {
      more = false;
      break;
    }
    node = nodes + (next - 1);
    pos1 = nextPos1;
    if (due == 0) break;
  }
  *visits += *recheck - due;
  *n1 = static_cast<uint32_t>(node - nodes) + 1;
  *q1 = pos1;
  *recheck = due;
  return more;
}

// PassShort on the run chain the walk has moved on to (cursor), where
// nodes are settled short of `useful` as NodeLength has it there: from the
// copies of the four bytes after the key, or the byte at `useful` - 1.
__attribute__((always_inline)) inline bool MatchIndex::PassShortOnRunChain(
    uint32_t p, const ChainCursor& cursor, uint32_t useful, uint32_t repeatFrom,
    uint32_t* recheck, uint32_t* visits, uint32_t* n1, uint32_t* q1) const {
  const ChainNode* const nodes = chainNodes_[cursor.chain];
  const uint8_t* const from = src_ + useful - 1;
  const uint8_t last = from[p];
  const uint32_t nearerThan = repeatFrom - 1;
  const uint32_t key1 = cursor.key1;
  const uint32_t liveFrom = liveFrom_;
  const ChainNode* node = nodes + (*n1 - 1);
  uint32_t pos1 = *q1;
  uint32_t due = *recheck;
  bool more = true;
  for (;;) {
    if (p - pos1 >= nearerThan) break;
    const uint32_t differ = node->tail ^ cursor.tail;
    const bool settled =
        cursor.haveTail && differ != 0 &&
        cursor.keyLength + (static_cast<uint32_t>(__builtin_ctz(differ)) >> 3) < useful;
    if (!settled && from[pos1 - 1] == last) break;
    --due;
    const uint32_t next = node->older;
    if (next == 0) {
      more = false;
      break;
    }
    const ChainNode* const older = nodes + (next - 1);
    if (older->pos1 >= pos1 || older->pos1 <= liveFrom || older->key1 != key1) {
      more = false;
      break;
    }
    node = older;
    pos1 = older->pos1;
    if (due == 0) break;
  }
  *visits += *recheck - due;
  *n1 = static_cast<uint32_t>(node - nodes) + 1;
  *q1 = pos1;
  *recheck = due;
  return more;
}

// PassShort on the quad or long chains (cursor.chain kQuadChain or
// kLongChain, where nodes are positions), once `useful` is 4 or more: a node
// is settled short of it where its byte at `useful` - 1 differs from p's, or
// one of its first four does (another key of the same hash).
template <class Link>
__attribute__((always_inline)) inline bool MatchIndex::PassShortOnQuads(
    const ChainCursor& cursor, uint32_t p, uint32_t useful, uint32_t repeatFrom,
    uint32_t* recheck, uint32_t* visits, uint32_t* n1, uint32_t* q1) const {
  const uint8_t* const src = src_;
  const Link* const older = static_cast<const Link*>(cursor.older);
  const uint8_t* const from = src + useful - 1;
  const uint8_t last = from[p];
  const uint32_t head = Load32(src + p);
  const uint32_t nearerThan = repeatFrom - 1;
  uint32_t pos1 = *q1;
  uint32_t due = *recheck;
  bool more = true;
  for (;;) {
    if (p - pos1 >= nearerThan) break;
    if (from[pos1 - 1] == last && Load32(src + pos1 - 1) == head) break;
    --due;
    const uint32_t next = older[pos1 - 1];
    if (next == 0) {
      more = false;
      break;
    }
    pos1 = next;
    if (due == 0) break;
  }
  *visits += QuadChains::kQuadVisitWeight * (*recheck - due);
  *n1 = pos1;
  *q1 = pos1;
  *recheck = due;
  return more;
}

// Moves the walk onto the quad chain (`target` kQuadChain) or the long
// chain (kLongChain) of p (at `at`, with that key's bytes before the
// end), at its newest position below `below`; false where there is none.
template <class Link>
inline bool MatchIndex::EnterQuadChain(int target, const uint8_t* at, uint32_t below,
                                       ChainCursor* cursor, uint32_t* n1, uint32_t* q1,
                                       uint32_t* visits) const {
  const bool quad = target == kQuadChain;
  const Link* const older =
      static_cast<const Link*>(quad ? quads_.QuadOlder() : quads_.LongOlder());
  const Link* const heads =
      static_cast<const Link*>(quad ? quads_.QuadHeads() : quads_.LongHeads());
  uint32_t c = heads[quad ? quads_.QuadHash(Load32(at)) : quads_.LongHash(at)];
  while (c > below) {
    *visits += QuadChains::kQuadVisitWeight;
    c = older[c - 1];
  }
  if (c == 0) return false;
  cursor->chain = target;
  cursor->older = older;
  *n1 = c;
  *q1 = c;
  return true;
}

// The node at the repeated offset costs less than any other, which would
// keep `useful` low until the walk passes it. It is looked up directly
// instead and weighed when the walk reaches its distance; the bound then
// leaves it out (*boundOffset kNone). Where the lookup cannot tell, the
// walk weighs it as any other node and the bound keeps it in. True where
// the node is present, with its length in *repeatLength.
inline bool MatchIndex::LookUpRepeat(uint32_t p, uint32_t key, uint32_t lastOffset, uint32_t limit,
                                     uint32_t* boundOffset, uint32_t* repeatLength) const {
  // (Offsets 0 and kNone wrap round to p or above.)
  if (lastOffset - 1 >= p) return false;
  const uint32_t qr = p - lastOffset;
  if (Load16(src_ + qr) != key) {  // (qr lies below p)
    *boundOffset = kNone;  // not in this chain, whether present or not
    return false;
  }
  const Presence presence = PresenceAt(qr, p);
  if (presence != Presence::kUnknown) *boundOffset = kNone;
  if (presence != Presence::kPresent) return false;
  *repeatLength = limit <= 2 ? 2 : 2 + CommonLength(src_ + qr + 2, src_ + p + 2, limit - 2);
  return true;
}

// The bytes node n (holding the position at `from`) shares with p (at
// `at`), within the limit, or 0 where it is sure to be below `useful`.
__attribute__((always_inline)) inline uint32_t MatchIndex::NodeLength(
    const ChainCursor& cursor, uint32_t n, const uint8_t* from, const uint8_t* at,
    uint32_t useful, uint32_t limit, bool haveTail, uint32_t tail) const {
  if (cursor.chain < 0) {
    const Node& node = nodes_[n];
    if (haveTail && node.tail != tail) {
      // Settled from the copy of bytes 2..5 in the node.
      return 2 + (static_cast<uint32_t>(__builtin_ctz(node.tail ^ tail)) >> 3);
    }
    if (useful <= 2 || from[useful - 1] == at[useful - 1]) {
      return limit <= 2 ? 2 : 2 + CommonLength(from + 2, at + 2, limit - 2);
    }
    return 0;
  }
  if (cursor.chain >= kQuadChain) {
    // (`useful`, and so the limit, is 4 or more there.)
    if (from[useful - 1] != at[useful - 1] || Load32(from) != Load32(at)) return 0;
    return 4 + CommonLength(from + 4, at + 4, limit - 4);
  }
  const uint32_t nodeTail = chainNodes_[cursor.chain][n].tail;
  // Were the keys equal, the length would be the key length plus the
  // common bytes of the tails; below `useful` it is rejected either way.
  const bool settled =
      cursor.haveTail && nodeTail != cursor.tail &&
      cursor.keyLength + (static_cast<uint32_t>(__builtin_ctz(nodeTail ^ cursor.tail)) >> 3) < useful;
  if (settled || from[useful - 1] != at[useful - 1]) return 0;
  // A run chain is hashed and may hold other keys: compare from the first
  // byte.
  return CommonLength(from, at, limit);
}

// The least length any node beyond `distance` needs to gain more than the
// walk's best (above the limit where none can).
__attribute__((always_inline)) inline uint32_t MatchIndex::RaiseUseful(const Walk& walk,
                                                                       uint32_t distance,
                                                                       uint32_t boundOffset,
                                                                       uint32_t limit) {
  // No shorter node can gain more than the best: see kLeastCost.
  uint32_t useful = walk.bestLength < 2 ? 2 : walk.bestLength;
  if (walk.bestGain + kLeastCost >= 8 * int64_t{useful}) {
    useful = static_cast<uint32_t>((walk.bestGain + kLeastCost) / 8 + 1);
  }
  return useful > limit ? useful
                        : LeastLengthBeyond(distance, useful, limit, walk.bestGain, boundOffset);
}

// Moves the walk from node n (holding q) onto run chain `target`, whose
// key is `targetLength` bytes long, at its first node below q: from q's
// own node when it is on that chain, else from the head. False where that
// chain holds no such node (the walk ends).
inline bool MatchIndex::EnterRunChain(int target, uint32_t targetLength, const uint8_t* at,
                                      uint32_t run, uint32_t limit, uint32_t n, uint32_t q,
                                      ChainCursor* cursor, uint32_t* n1, uint32_t* q1,
                                      uint32_t* visits) const {
  cursor->chain = target;
  cursor->keyLength = targetLength;
  cursor->key1 = 1 + (target == kRunChain ? RunHash(at[0], run, 0)
                                          : RunHash(at[0], run, 0x10000u | Load16(at + run)));
  cursor->haveTail = uint64_t{targetLength} + 4 <= limit;
  cursor->tail = cursor->haveTail ? Load32(at + targetLength) : 0;
  const uint32_t chainKey = cursor->key1;
  const ChainNode* nodes = chainNodes_[target];
  uint32_t c = *n1;
  if (!HasRecord(target, n) || nodes[n].key1 != chainKey) {
    c = chainHead_[target][chainKey - 1];
    if (c == 0 || nodes[c - 1].key1 != chainKey || !HasRecord(target, c - 1)) return false;
  }
  uint32_t cq1 = nodes[c - 1].pos1;
  while (cq1 > q) {
    ++*visits;
    const uint32_t next = nodes[c - 1].older;
    if (next == 0 || nodes[next - 1].key1 != chainKey || nodes[next - 1].pos1 >= cq1 ||
        nodes[next - 1].pos1 <= liveFrom_) {
      return false;
    }
    c = next;
    cq1 = nodes[c - 1].pos1;
  }
  *n1 = c;
  *q1 = cq1;
  return true;
}

// Steps from node n to the next older live node of the chain walked;
// false where there is none.
template <class Link>
__attribute__((always_inline)) inline bool MatchIndex::StepOlder(const ChainCursor& cursor,
                                                                 uint32_t n, uint32_t* n1,
                                                                 uint32_t* q1) const {
  if (cursor.chain < 0) {
    const Node& node = nodes_[n];
    const uint32_t next = node.older;
    if (next == 0) return false;
    if (nodes_[next - 1].pos1 != node.olderPos1) return false;
    *n1 = next;
    *q1 = node.olderPos1;
    return true;
  }
  if (cursor.chain >= kQuadChain) {
    const uint32_t next = static_cast<const Link*>(cursor.older)[n];
    if (next == 0) return false;
    *n1 = next;
    *q1 = next;
    return true;
  }
  const ChainNode* nodes = chainNodes_[cursor.chain];
  const uint32_t next = nodes[n].older;
  if (next == 0) return false;
  const ChainNode& b = nodes[next - 1];
  if (b.pos1 >= *q1 || b.pos1 <= liveFrom_ || b.key1 != cursor.key1) return false;
  *n1 = next;
  *q1 = b.pos1;
  return true;
}

// The newest node of `key` and its position, both plus one; false where
// the chain is empty (its head was left behind by a reused node).
inline bool MatchIndex::LiveHead(uint32_t key, uint32_t* n1, uint32_t* q1) const {
  const Head head = head_[key];
  if (head.node1 == 0 || nodes_[head.node1 - 1].pos1 != head.pos1) return false;
  *n1 = head.node1;
  *q1 = head.pos1;
  return true;
}

// Whether some live position q below p, in the chain of p's key (given),
// has a match with p that the cost rules can code at some length: two
// bytes up to kPairReach back, three up to kTripleReach, four up to
// kQuadReach, five anywhere. True also where that is not worth settling:
// after kLongestLook nodes, and near the end of the source.
inline bool MatchIndex::Codable(uint32_t p, uint32_t key) const {
  if (uint64_t{p} + 6 > size_) return true;
  uint32_t n1, q1;
  if (!LiveHead(key, &n1, &q1)) return false;
  // Bytes 2, 3 and 4 of p, as the nodes hold them.
  return CodableFrom(nodes_, p, Load32(src_ + p + 2) & 0xFFFFFF, n1, q1);
}

// Codable's walk from the live node n1 - 1 (holding q1 - 1) of p's chain
// on, `tail` being bytes 2, 3 and 4 of p.
inline bool MatchIndex::CodableFrom(const Node* nodes, uint32_t p, uint32_t tail, uint32_t n1,
                                    uint32_t q1) {
  constexpr uint32_t kLongestLook = 16;
  for (uint32_t looked = 0;; ++looked) {
    if (looked == kLongestLook) return true;
    const Node& node = nodes[n1 - 1];
    if (q1 - 1 < p) {
      const uint32_t distance = p - (q1 - 1);
      const uint32_t differ = (node.tail & 0xFFFFFF) ^ tail;
      if (distance <= PreviousMatchBound::kPairReach) return true;
      if ((differ & 0xFF) == 0) {
        if (distance <= PreviousMatchBound::kTripleReach) return true;
        if ((differ & 0xFFFF) == 0 && (distance <= PreviousMatchBound::kQuadReach || differ == 0)) {
          return true;
        }
      }
    }
    const uint32_t next = node.older;
    if (next == 0 || nodes[next - 1].pos1 != node.olderPos1) return false;
    n1 = next;
    q1 = node.olderPos1;
  }
}

// The newest live node below p in the chain of p's key, plus one, in *n1
// and its position plus one in *q1, with the nodes passed over before it
// in *passed; false where there is none. Only the head can lie at p or
// later (the index holds no position beyond p + 1 when p is searched), so
// at most two nodes are read. Without bounds (small sources), most chains
// are empty or hold only p itself.
__attribute__((always_inline)) inline bool MatchIndex::FirstBefore(uint32_t p, uint32_t* n1,
                                                                   uint32_t* q1,
                                                                   uint32_t* passed) const {
  *passed = 0;
  if (!LiveHead(Load16(src_ + p), n1, q1)) return false;  // (as in Find)
  if (*q1 - 1 < p) return true;
  *passed = 1;
  return StepOlder(ChainCursor{}, *n1 - 1, n1, q1);
}

// The walk where no earlier position shares more than two bytes with p:
// every node is two bytes long, and beyond distance 640 that cannot be
// coded, so the nodes up to there are weighed in order and no other is
// read. The limit (at least 2) cannot matter.
__attribute__((always_inline)) inline Match MatchIndex::FindPair(uint32_t p, uint32_t lastOffset,
                                                                 int64_t floor,
                                                                 uint32_t* repeatFirst) const {
  Walk walk;
  walk.bestGain = floor;
  uint32_t n1, q1;
  if (!LiveHead(Load16(src_ + p), &n1, &q1)) return walk.best;  // (as in Find)
  for (;;) {
    if (q1 - 1 < p) {
      const uint32_t distance = p - (q1 - 1);
      if (distance > 640) break;
      (void)walk.Weigh(distance, 2, lastOffset);
    }
    const Node& node = nodes_[n1 - 1];
    const uint32_t next = node.older;
    if (next == 0 || p - (node.olderPos1 - 1) > 640 || nodes_[next - 1].pos1 != node.olderPos1) {
      break;
    }
    n1 = next;
    q1 = node.olderPos1;
  }
  *repeatFirst = walk.repeatFirst;
  return walk.best;
}

}  // namespace qlpack::encode
