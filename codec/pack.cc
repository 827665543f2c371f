// The packed-block encoder (docs/packed_block.md, "Encoder").
//
// The algorithm and its output are fixed; this file computes the same blocks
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
// - The node at the repeated offset is looked up and weighed on its own, so
//   that its lower cost does not hold `useful` down for the whole walk.
// - The walk stops when no farther node can gain more at the limit length,
//   and as soon as `useful` exceeds the longest match that any earlier live
//   position can have (codec/previous_match.h).
// - Once `useful` is 3 or more, the rest of the walk is usually settled from
//   a suffix array of the source around p (the same one the bounds come
//   from): the positions sharing `useful` bytes with p lie next to it there,
//   with their lengths. Within each distance class of the cost rules the
//   cost depends only on the length, so the walk over a class ends with
//   the nearest of its longest nodes; weighing those per class, in order of
//   distance, gives the walk's result without visiting the chain.
// - An empty look-ahead is not searched again at the next position.
// The encoder runs on the caller's thread; up to three helper threads compute
// the suffix arrays of the segments ahead (BoundHelpers). All memory is the
// index and the match bounds, allocated per call and sized by the window
// (nothing grows with the input).
#include "codec/pack.h"

#include "codec/common_length.h"
#include "codec/previous_match.h"
#include "platform/memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace qlpack {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxMatchLength = 16384;
constexpr uint32_t kProgressPeriod = 96;
// The length of the first segment of match bounds; the next ones double.
constexpr uint32_t kFirstSegment = 1u << 17;

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t LoadBigEndian64(const uint8_t* p) { return __builtin_bswap64(Load64(p)); }

void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 2 * floor(log2(x + 2)): the length of the gamma code of x + 2.
int32_t G(uint32_t x) { return 2 * (31 - __builtin_clz(x + 2)); }

constexpr int32_t kUndefined = -1;

// The least cost of any match: an offset part of at least 4 bits (the
// repeated offset) and a length part of at least 2, or 11 bits for a
// short match.
constexpr int64_t kLeastCost = 6;

// Estimated bits of a match; kUndefined where no match of that length can
// be coded at that distance.
int32_t Cost(uint32_t distance, uint32_t length, uint32_t lastOffset) {
  if (distance > 640) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance > 14336) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance > 65536) {
    if (length < 3) return kUndefined;
    length -= 1;
  }
  if (distance <= 255 && length <= 5) return 11;
  const int32_t offsetPart = distance == lastOffset ? 4 : G(distance / 256 + 1) + 10;
  if (distance <= 255) length -= 4;
  return offsetPart + G(length - 2);
}

// The largest gain any match of exactly `length` bytes at a distance above
// `minDistance` can have. Within each of the distance bands that the cost
// rules distinguish, the cost does not fall as the distance grows, so the
// nearest distance of each band (and the repeated offset) bound it.
int64_t MaxGainBeyond(uint32_t minDistance, uint32_t length, uint32_t lastOffset) {
  int64_t best = INT64_MIN;
  const uint32_t starts[] = {minDistance + 1, 256, 641, 14337, 65537};
  for (uint32_t d : starts) {
    if (d <= minDistance) continue;
    const int32_t cost = Cost(d, length, kNone);
    if (cost != kUndefined && 8 * int64_t{length} - cost > best) best = 8 * int64_t{length} - cost;
  }
  if (lastOffset > minDistance && lastOffset != kNone) {
    const int32_t cost = Cost(lastOffset, length, lastOffset);
    if (cost != kUndefined && 8 * int64_t{length} - cost > best) best = 8 * int64_t{length} - cost;
  }
  return best;
}

// Marks (with bit 7) exactly the zero bytes of x.
uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The least d in 1..15 with at[-d] == c, or -1; at[-16] must be readable.
int NearestCopy(const uint8_t* at, uint8_t c) {
  const uint64_t pattern = 0x0101010101010101ull * c;
  // Byte i of `near` is at[i - 8]; byte i of `far` is at[i - 16].
  const uint64_t near = ZeroBytes(Load64(at - 8) ^ pattern);
  if (near != 0) return 8 - ((63 - __builtin_clzll(near)) >> 3);
  const uint64_t far = ZeroBytes(Load64(at - 16) ^ pattern) & ~uint64_t{0x80};
  if (far != 0) return 16 - ((63 - __builtin_clzll(far)) >> 3);
  return -1;
}

// Threads that compute the match bounds of the segments ahead while the
// encoder works: sorting suffixes costs about as much as the rest of the
// encoder, and the blocks do not depend on who computes them. Up to three,
// leaving a processor for the encoder; QLPACK_ENCODER_HELPERS (0 to 8)
// sets the number.
unsigned BoundHelpers() {
  if (const char* text = std::getenv("QLPACK_ENCODER_HELPERS")) {
    if (text[0] >= '0' && text[0] <= '8' && text[1] == '\0') return static_cast<unsigned>(text[0] - '0');
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 0 : processors - 1 < 3 ? processors - 1 : 3;
}

struct Match {
  uint32_t distance = 0;
  uint32_t length = 0;  // 0: no match
  int64_t gain = 0;
};

// The distance classes of the cost rules: two distances of one class cost
// the same at every length (away from the repeated offset). A class is
// numbered by the gamma length of the distance's offset part and by how
// many of the thresholds 255, 640, 14336 and 65536 it exceeds, so that the
// numbers rise with the distance.
uint32_t DistanceClass(uint32_t distance) {
  const uint32_t offsetBits = 31 - static_cast<uint32_t>(__builtin_clz(distance / 256 + 3));
  const uint32_t band = (distance > 255) + (distance > 640) + (distance > 14336) + (distance > 65536);
  return offsetBits * 8 + band;
}

// The first place above `order.rank` whose suffix shares fewer than `need`
// bytes with p (or the end of the order), or -1 where more than `most`
// places lie between. Blocks whose least common length is at least `need`
// are passed over whole.
int32_t BoundaryAbove(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const int64_t last = int64_t{order.rank} + most;  // the farthest place allowed in between
  int32_t i = order.rank + 1;
  while (i < order.size) {
    if ((i & (kBlock - 1)) == 0 && order.blockLeast[i >> kShift] >= need) {
      i += kBlock;
    } else if (order.common[i] < need) {
      return i;
    } else {
      ++i;
    }
    if (i - 1 > last) return -1;
  }
  return order.size - 1 > last ? -1 : order.size;
}

// The last place at or below `order.rank` where the suffix before shares
// fewer than `need` bytes with p (0 where there is none), or -1 where more
// than `most` places lie between.
int32_t BoundaryBelow(const PreviousMatchBound::Order& order, int32_t need, int32_t most) {
  constexpr int kShift = PreviousMatchBound::kBlockShift;
  constexpr int32_t kBlock = int32_t{1} << kShift;
  const int64_t first = int64_t{order.rank} - most;
  int32_t i = order.rank;
  while (i > 0) {
    if ((i & (kBlock - 1)) == kBlock - 1 && order.blockLeast[i >> kShift] >= need) {
      i -= kBlock;
    } else if (order.common[i] < need) {
      return i;
    } else {
      --i;
    }
    if (i < first) return -1;
  }
  return 0;
}

// Classes split at the repeated offset: 2 * class, plus 1 beyond it.
constexpr uint32_t kSplitClasses = 2 * (24 * 8);

// The ring of `window` nodes with the two-byte chains and the run chains
// (keyed by a byte b and the exact length r >= 2 of the run of b that
// starts at the position, and the run pair chains, keyed by b, r and the
// two bytes after the run; both hashed), and the suffix order that lists
// the earlier positions sharing more bytes with a position. Links and
// positions are stored plus one, so that zeroed memory (which the
// allocator hands out lazily) means "none".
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
 public:
  MatchIndex() = default;
  MatchIndex(const MatchIndex&) = delete;
  MatchIndex& operator=(const MatchIndex&) = delete;
  ~MatchIndex() {
    ReleaseBlock(nodes_);
    ReleaseBlock(head_);
    ReleaseBlock(inChain_);
    std::free(live_);
    for (int j = 0; j < kChains; ++j) {
      std::free(chainHead_[j]);
      std::free(chainNodes_[j]);
    }
  }

  // A source shorter than the window never fills the ring: at most `size`
  // insertions are live at any time, so a ring of size + 1 nodes behaves
  // exactly as one of `window` nodes (it never wraps, and its last node is
  // never used, as Withdraw expects of the node before the first).
  [[nodiscard]] bool Allocate(const uint8_t* source, uint32_t size, uint32_t window,
                              const PackTuning& tuning) {
    src_ = source;
    size_ = size;
    if (window > size) window = size + 1;
    window_ = window;
    // The tables every source uses all over (the node ring is used up to
    // its end by every source of a window or more) come with their pages
    // present, mostly as blocks a call before gave back and cleared again:
    // faulting them in one at a time costs more than the work for a source
    // of a few kilobytes.
    nodes_ = static_cast<Node*>(AllocatePresent(size_t{window} * sizeof(Node)));
    head_ = static_cast<Head*>(AllocatePresent(65536 * sizeof(Head)));
    inChain_ = static_cast<uint8_t*>(AllocatePresent(window));
    if (nodes_ == nullptr || head_ == nullptr || inChain_ == nullptr) return false;
    // Run chain tables of at most half as many entries as nodes (and at
    // least 1024), so that a small source clears no more than it can use.
    runHashBits_ = kRunHashBits;
    while (runHashBits_ > 10 && (uint64_t{1} << (runHashBits_ + 1)) > window) --runHashBits_;
    for (int j = 0; j < kChains; ++j) {
      chainHead_[j] = static_cast<uint32_t*>(std::calloc(size_t{1} << runHashBits_, sizeof(uint32_t)));
      chainNodes_[j] = static_cast<ChainNode*>(std::calloc(window, sizeof(ChainNode)));
      if (chainHead_[j] == nullptr || chainNodes_[j] == nullptr) return false;
    }
    cursor_ = window - 1;
    // The live bits, over four windows of positions. Without them (no
    // memory) the repeated offset is weighed as any other node and the
    // suffix order is not used; the blocks stay the same.
    liveBits_ = 64;
    while (liveBits_ < 4 * uint64_t{window}) liveBits_ *= 2;
    live_ = static_cast<uint64_t*>(std::calloc(liveBits_ / 64, sizeof(uint64_t)));
    // Segments of twice the window, each seen with somewhat more than a
    // window before it: the live nodes reach back past one window only
    // where positions were left out. Without the memory the walks simply
    // go on to the end of their chains. Small sources (below
    // PackTuning::boundFrom) go without them, and so do sizes too large for
    // the bounds' 32-bit positions.
    const uint64_t history = tuning.boundHistory != 0 ? tuning.boundHistory
                                                      : uint64_t{window} + window / 4 + 256;
    const uint64_t segment = 2 * uint64_t{window} + 256;
    if (live_ != nullptr && size >= tuning.boundFrom && history + segment <= 0x7FFFFFFFu) {
      // The first segments are short, so that the encoder, who computes
      // the first, is soon ahead of nothing but helpers.
      (void)bound_.Init(source, size, static_cast<uint32_t>(history),
                        static_cast<uint32_t>(segment), BoundHelpers(), kFirstSegment);
    }
    return true;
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
    if (inChain_[n]) {
      liveFrom_ = node.pos1;  // every live position is later
      SetLive(node.pos1 - 1, false);
    }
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
    // record counts only while its position is the node's own.
    // A run of two or more starts with a key of two equal bytes.
    if ((key & 0xFF) == (key >> 8)) {
      const uint32_t run = RunAt(p);
      if (run >= 2) {
        Link(kRunChain, n, RunHash(src_[p], run, 0), run);
        if (uint64_t{p} + run + 2 <= size_) {
          Link(kRunPairChain, n, RunHash(src_[p], run, 0x10000u | Load16(src_ + p + run)), run + 2);
        }
      }
    }
    inChain_[n] = 1;
    SetLive(p, true);
  }

  // Fetches the chain head of position p early (p + 1 within the source).
  void PrefetchHead(uint32_t p) const { __builtin_prefetch(&head_[Key(p)], 1); }

  // Inserts first, first + 1, ..., first + count - 1 (within the source).
  // Below the last position a key is two source bytes, read as one; the
  // last position's key has a byte that lies beyond the source. The chain
  // heads a few positions ahead are fetched early, since they lie anywhere
  // in a table too large for the nearest cache.
  void InsertRange(uint32_t first, uint32_t count) {
    constexpr uint32_t kAhead = 8;
    const uint32_t end = first + count;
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
      if (node.pos1 == 0) return;
      if (inChain_[cursor_]) {
        // The head moves to the older neighbour only over a live link: a
        // stale one may point at a node that was reused, or withdrawn, since.
        uint32_t older = node.older;
        if (older != 0 && !(inChain_[older - 1] && nodes_[older - 1].pos1 == node.olderPos1)) {
          older = 0;
        }
        head_[Key(node.pos1 - 1)] = older == 0 ? Head{} : Head{older, node.olderPos1};
        uint32_t older2;
        for (int j = 0; j < kChains; ++j) {
          const ChainNode* nodes = chainNodes_[j];
          const ChainNode& cn = nodes[cursor_];
          if (!HasRecord(nodes, cursor_)) continue;
          older2 = cn.older;
          if (older2 != 0 && !(inChain_[older2 - 1] && HasRecord(nodes, older2 - 1) &&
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
  // It then finds nothing where the plain walk's candidate gains `floor`
  // or less: the first node that lifts the plain walk above `floor` is one
  // it takes too, unless it has taken one before.
  //
  // The searches that the bound settles at once (most of them, on data that
  // does not compress) are answered here, inline; the walk is FindWalk.
  __attribute__((always_inline)) Match Find(uint32_t p, uint32_t limit, uint32_t lastOffset,
                                            bool* reachedLimit, int64_t floor = -1) {
    *reachedLimit = false;
    // No earlier live position shares more than `most` bytes with p.
    const uint32_t most = bound_.At(p, liveFrom_);
    if (most < 2) return Match{};
    // No match of L bytes gains more than 8 L - kLeastCost.
    if (8 * int64_t{most < limit ? most : limit} - kLeastCost <= floor) {
      *reachedLimit = most >= limit;
      return Match{};
    }
    if (most == 2) return FindPair(p, lastOffset, floor);
    return FindWalk(p, limit, lastOffset, reachedLimit, floor, most);
  }

 private:
  // Find's walk, where earlier positions may share `most` (3 or more) bytes
  // with p.
  Match FindWalk(uint32_t p, uint32_t limit, uint32_t lastOffset, bool* reachedLimit,
                 int64_t floor, uint32_t most) {
    Walk walk;
    walk.bestGain = floor;
    uint32_t useful = 2;
    // Where the walk may hand over to the suffix order, its place there is
    // fetched while the chain is walked, and so is that of the position
    // after it, which is most often searched next.
    bound_.PrefetchOrder(p);
    bound_.PrefetchOrder(p + 1);
    const uint8_t* const at = src_ + p;
    const uint32_t key = Key(p);
    // Bytes 2..5 of p, when they all lie before the last byte.
    const bool haveTail = uint64_t{p} + 6 <= size_ && limit >= 6;
    const uint32_t tail = haveTail ? Load32(at + 2) : 0;
    // The length of the run at p, counted within the limit.
    const uint32_t run = limit >= 2 ? 1 + CommonLength(at + 1, at, limit - 1) : 1;
    // The chain walked: -1 for the two-byte chain, else an index of
    // chainNodes_, its key (plus one), key length and the tail after it.
    int chain = -1;
    uint32_t chainKey = 0;
    uint32_t keyLength = 2;
    bool haveChainTail = false;
    uint32_t chainTail = 0;
    uint32_t recheck = 0;
    // Node visits so far, and when the walk tries the suffix order again.
    uint32_t visits = 0;
    uint32_t tryAgainAt = 0;
    uint32_t triedUseful = 0;
    // The node at the repeated offset costs less than any other, which would
    // keep `useful` low until the walk passes it. It is looked up directly
    // instead and weighed when the walk reaches its distance; the bound then
    // leaves it out. Where the lookup cannot tell, the walk weighs it as any
    // other node and the bound keeps it in.
    uint32_t boundOffset = lastOffset;
    bool repeatPending = false;
    uint32_t repeatLength = 0;
    if (lastOffset != 0 && lastOffset != kNone && lastOffset <= p) {
      const uint32_t qr = p - lastOffset;
      if (Key(qr) != key) {
        boundOffset = kNone;  // not in this chain, whether present or not
      } else {
        const Presence presence = PresenceAt(qr, p);
        if (presence != Presence::kUnknown) boundOffset = kNone;
        if (presence == Presence::kPresent) {
          repeatPending = true;
          repeatLength = limit <= 2 ? 2 : 2 + CommonLength(src_ + qr + 2, at + 2, limit - 2);
        }
      }
    }
    // Weighs the repeated-offset node; false when the walk must stop there.
    auto weighRepeat = [&]() {
      repeatPending = false;
      if (repeatLength == limit) *reachedLimit = true;
      if (!walk.Weigh(lastOffset, repeatLength, lastOffset)) return true;
      recheck = 0;
      return !(lastOffset == 1 && repeatLength > 64);
    };
    // The live node the walk stands on, plus one, and its position plus one.
    uint32_t n1, q1;
    if (!LiveHead(key, &n1, &q1)) {
      if (repeatPending) weighRepeat();
      return walk.best;
    }
    bool stopped = false;  // by the early stop at distance 1
    for (;;) {
      const uint32_t n = n1 - 1;
      const uint32_t q = q1 - 1;
      ++visits;
      if (q < p) {
        const uint8_t* const from = src_ + q;
        const uint32_t distance = p - q;
        if (repeatPending && distance >= lastOffset) {
          if (!weighRepeat()) {
            stopped = true;
            break;
          }
          if (distance == lastOffset) {
            if (recheck == 0) recheck = 1;
            goto step;
          }
        }
        {
          uint32_t length = 0;
          if (chain < 0) {
            const Node& node = nodes_[n];
            if (haveTail && node.tail != tail) {
              // Settled from the copy of bytes 2..5 in the node.
              length = 2 + (static_cast<uint32_t>(__builtin_ctz(node.tail ^ tail)) >> 3);
            } else if (useful <= 2 || from[useful - 1] == at[useful - 1]) {
              length = limit <= 2 ? 2 : 2 + CommonLength(from + 2, at + 2, limit - 2);
            }
          } else {
            const uint32_t nodeTail = chainNodes_[chain][n].tail;
            // Were the keys equal, the length would be the key length plus the
            // common bytes of the tails; below `useful` it is rejected either way.
            const bool settled =
                haveChainTail && nodeTail != chainTail &&
                keyLength + (static_cast<uint32_t>(__builtin_ctz(nodeTail ^ chainTail)) >> 3) < useful;
            if (!settled && from[useful - 1] == at[useful - 1]) {
              // A run chain is hashed and may hold other keys: compare from
              // the first byte.
              length = CommonLength(from, at, limit);
            }
          }
          if (length == limit) *reachedLimit = true;
          if (length >= useful && walk.Weigh(distance, length, lastOffset)) {
            if (distance == 1 && length > 64) {
              stopped = true;
              break;
            }
            recheck = 0;
          }
        }
        if (recheck == 0) {
          recheck = 16;
          // No shorter node can gain more than the best: see kLeastCost.
          useful = walk.bestLength < 2 ? 2 : walk.bestLength;
          if (walk.bestGain + kLeastCost >= 8 * int64_t{useful}) {
            useful = static_cast<uint32_t>((walk.bestGain + kLeastCost) / 8 + 1);
          }
          while (useful <= limit && MaxGainBeyond(distance, useful, boundOffset) <= walk.bestGain) {
            ++useful;
          }
          if (useful > limit) {
            *reachedLimit = true;
            break;
          }
          // No farther node is that long (and `most` < limit: a larger
          // limit would change nothing).
          if (useful > most) break;
          if (useful >= kOrderFrom && boundOffset == kNone &&
              (useful > triedUseful || visits >= tryAgainAt)) {
            const uint64_t most = uint64_t{kScanPerVisit} * visits;
            if (Settle(p, limit, lastOffset, distance, useful,
                       static_cast<int32_t>(most > kSettleMost ? (most < 0x7FFFFFFF ? most : 0x7FFFFFFF) : kSettleMost),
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
          int target = -1;
          uint32_t targetLength = 2;
          if (run >= 2 && useful > run) {
            target = kRunChain;
            targetLength = run;
          }
          if (run >= 2 && useful >= run + 2) {
            target = kRunPairChain;
            targetLength = run + 2;
          }
          if (target > chain) {
            chain = target;
            keyLength = targetLength;
            chainKey = 1 + (chain == kRunChain ? RunHash(at[0], run, 0)
                                               : RunHash(at[0], run, 0x10000u | Load16(at + run)));
            haveChainTail = uint64_t{keyLength} + 4 <= limit;
            chainTail = haveChainTail ? Load32(at + keyLength) : 0;
            // Continue on that chain with its first node below q: from q's
            // own node when it is on that chain, else from the head.
            const ChainNode* nodes = chainNodes_[chain];
            uint32_t c = n1;
            if (nodes[n].key1 != chainKey || nodes[n].pos1 != q1) {
              c = chainHead_[chain][chainKey - 1];
              if (c == 0 || nodes[c - 1].key1 != chainKey || !HasRecord(nodes, c - 1)) break;
            }
            uint32_t cq1 = nodes[c - 1].pos1;
            while (cq1 > q) {
              const uint32_t next = nodes[c - 1].older;
              if (next == 0 || nodes[next - 1].key1 != chainKey || nodes[next - 1].pos1 >= cq1 ||
                  nodes[next - 1].pos1 <= liveFrom_) {
                c = 0;
                break;
              }
              c = next;
              cq1 = nodes[c - 1].pos1;
            }
            if (c == 0) break;
            n1 = c;
            q1 = cq1;
            --recheck;
            continue;
          }
        }
        --recheck;
      }
    step:
      // Step to the next older live node.
      if (chain < 0) {
        const Node& node = nodes_[n];
        const uint32_t next = node.older;
        if (next == 0) break;
        if (nodes_[next - 1].pos1 != node.olderPos1) break;
        n1 = next;
        q1 = node.olderPos1;
      } else {
        const ChainNode* nodes = chainNodes_[chain];
        const uint32_t next = nodes[n].older;
        if (next == 0) break;
        const ChainNode& b = nodes[next - 1];
        if (b.pos1 >= q1 || b.pos1 <= liveFrom_ || b.key1 != chainKey) break;
        n1 = next;
        q1 = b.pos1;
      }
    }
    if (repeatPending && !stopped) weighRepeat();
    return walk.best;
  }

  // The newest node of `key` and its position, both plus one; false where
  // the chain is empty (its head was left behind by a reused node).
  bool LiveHead(uint32_t key, uint32_t* n1, uint32_t* q1) const {
    const Head head = head_[key];
    if (head.node1 == 0 || nodes_[head.node1 - 1].pos1 != head.pos1) return false;
    *n1 = head.node1;
    *q1 = head.pos1;
    return true;
  }

  // The walk where no earlier position shares more than two bytes with p:
  // every node is two bytes long, and beyond distance 640 that cannot be
  // coded, so the nodes up to there are weighed in order and no other is
  // read. The limit (at least 2) cannot matter.
  __attribute__((always_inline)) Match FindPair(uint32_t p, uint32_t lastOffset,
                                                int64_t floor) const {
    Walk walk;
    walk.bestGain = floor;
    uint32_t n1, q1;
    if (!LiveHead(Key(p), &n1, &q1)) return walk.best;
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
    return walk.best;
  }

  // The walk's best candidate so far.
  struct Walk {
    Match best;
    uint32_t bestLength = 1;
    int64_t bestGain = -1;

    // Weighs a node as the walk does; true when it becomes the candidate.
    bool Weigh(uint32_t distance, uint32_t length, uint32_t lastOffset) {
      if (length < bestLength) return false;
      const int32_t cost = Cost(distance, length, lastOffset);
      if (cost == kUndefined || 8 * int64_t{length} - cost <= bestGain) return false;
      bestLength = length;
      bestGain = 8 * int64_t{length} - cost;
      best = Match{distance, length, bestGain};
      return true;
    }
  };

  // The walk hands over to the suffix order once it needs this many bytes
  // and the positions sharing them are few enough: the order lists them
  // side by side, where the chain costs a cache miss per node, but it also
  // lists positions that the walk need not look at (later ones, ones that
  // left the ring), so for short common strings the walk may end sooner.
  // "Few enough" is kSettleMost, or kScanPerVisit per node the walk has
  // visited so far: a long walk is likely to go on. After a try fails, the
  // next waits for a longer useful length or twice the visits.
  static constexpr uint32_t kOrderFrom = 3;
  static constexpr uint32_t kSettleMost = 48;
  static constexpr uint32_t kScanPerVisit = 10;

  // Ends a walk that has weighed every node up to distance `walked` and
  // needs at least `useful` bytes of every node beyond, from the suffix
  // order: the positions sharing at least `useful` bytes with p lie next to
  // it there, and the bytes each shares is the least common length along
  // the way. Within one distance class the cost depends only on the length
  // and the gain rises with it, so of a class's nodes the walk ends up with
  // the nearest of the longest, if any; the classes are then weighed in
  // order of distance, the repeated-offset node (which has its own cost) in
  // its place. False, with nothing changed, where the order does not cover
  // every live position or lists more than `most` positions sharing
  // `useful` bytes with p.
  bool Settle(uint32_t p, uint32_t limit, uint32_t lastOffset, uint32_t walked, uint32_t useful,
              int32_t most, bool repeatPending, uint32_t repeatLength, Walk& walk,
              bool* reachedLimit) {
    PreviousMatchBound::Order order;
    if (live_ == nullptr || !bound_.OrderAt(p, &order) || liveFrom_ < order.start ||
        p - liveFrom_ >= liveBits_) {
      return false;
    }
    // Bytes from p to the end of the buffer: common lengths within the
    // buffer are the true ones cut to that, so a cut buffer can tell
    // which positions share `useful` bytes only when that many remain.
    const int32_t room = order.size - static_cast<int32_t>(p - order.start);
    if (order.cut && static_cast<int32_t>(useful) > room) return false;
    const uint8_t* const at = src_ + p;
    const uint32_t farEnd = p - walked;  // nodes below it are not weighed yet
    uint64_t touched[kSplitClasses / 64] = {};
    bool repeatFound = repeatPending;
    bool limitSeen = false;
    // Weighs a live position q beyond the walk that shares `common` bytes.
    auto weigh = [&](uint32_t q, int32_t common) {
      const uint32_t distance = p - q;
      uint32_t length = static_cast<uint32_t>(common);
      if (order.cut && common >= room) {
        length = limit <= 2 ? 2 : 2 + CommonLength(src_ + q + 2, at + 2, limit - 2);
      }
      if (length >= limit) {
        length = limit;
        limitSeen = true;
      }
      // The repeated-offset node is weighed with its own cost, in its place.
      if (distance == lastOffset) return;
      const uint32_t c = 2 * DistanceClass(distance) + (distance > lastOffset ? 1 : 0);
      const uint64_t bit = uint64_t{1} << (c % 64);
      if (!(touched[c / 64] & bit)) {
        touched[c / 64] |= bit;
        classLength_[c] = length;
        classPosition_[c] = q;
      } else if (length > classLength_[c] || (length == classLength_[c] && q > classPosition_[c])) {
        classLength_[c] = length;
        classPosition_[c] = q;
      }
    };
    // The positions sharing `useful` bytes with p lie around its place in
    // order; where there are too many, the walk is the cheaper way on.
    const int32_t need = static_cast<int32_t>(useful);
    const int32_t up = BoundaryAbove(order, need, most);
    if (up < 0) return false;
    const int32_t down = BoundaryBelow(order, need, most - (up - 1 - order.rank));
    if (down < 0) return false;
    // The order also lists later positions, earlier ones that left the
    // ring and positions left out: those are dropped without branches, a
    // few dozen at a time, and the rest weighed.
    const uint32_t span = farEnd > liveFrom_ ? farEnd - liveFrom_ : 0;
    constexpr int kGather = 64;
    uint32_t gathered[kGather];
    int32_t gatheredCommon[kGather];
    int count = 0;
    auto gather = [&](int32_t s, int32_t common) {
      const uint32_t q = order.start + static_cast<uint32_t>(s);
      gathered[count] = q;
      gatheredCommon[count] = common;
      count += static_cast<int>((q - liveFrom_ < span) & IsLive(q));
      if (count == kGather) {
        for (int i = 0; i < count; ++i) weigh(gathered[i], gatheredCommon[i]);
        count = 0;
      }
    };
    int32_t common = 0x7FFFFFFF;
    for (int32_t r = order.rank + 1; r < up; ++r) {
      if (order.common[r] < common) common = order.common[r];
      if (common < need) break;
      gather(order.suffixes[r], common);
    }
    common = 0x7FFFFFFF;
    for (int32_t r = order.rank; r > down; --r) {
      if (order.common[r] < common) common = order.common[r];
      if (common < need) break;
      gather(order.suffixes[r - 1], common);
    }
    for (int i = 0; i < count; ++i) weigh(gathered[i], gatheredCommon[i]);
    if (limitSeen) *reachedLimit = true;
    const uint32_t repeatAfter = 2 * DistanceClass(lastOffset);
    auto weighRepeat = [&]() {
      repeatFound = false;
      if (repeatLength == limit) *reachedLimit = true;
      (void)walk.Weigh(lastOffset, repeatLength, lastOffset);
    };
    for (uint32_t word = 0; word < kSplitClasses / 64; ++word) {
      for (uint64_t bits = touched[word]; bits != 0; bits &= bits - 1) {
        const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        if (repeatFound && c > repeatAfter) weighRepeat();
        (void)walk.Weigh(p - classPosition_[c], classLength_[c], lastOffset);
      }
    }
    if (repeatFound) weighRepeat();
    return true;
  }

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

  // The same node in a run chain: its record there, which counts while
  // `pos1` is the node's own position (HasRecord). A node that joins no
  // run chain leaves its old record in place, so a link that reaches one
  // must also check that the position it names is still live (above
  // liveFrom_: nothing links to a withdrawn node, and nodes leave the ring
  // in order of position).
  struct ChainNode {
    uint32_t older;
    uint32_t key1;  // hash + 1; 0: never in this kind of chain
    uint32_t pos1;
    uint32_t tail;  // the 4 bytes after the key (0 where they reach the end)
  };

  bool HasRecord(const ChainNode* nodes, uint32_t n) const {
    return nodes[n].key1 != 0 && nodes[n].pos1 == nodes_[n].pos1;
  }

  // The key of a run chain: the byte, the run's length and, for the run
  // pair chains, the two bytes after the run (with bit 16 set).
  uint32_t RunHash(uint8_t byte, uint32_t run, uint32_t after) const {
    uint64_t h = ((uint64_t{after} << 32) | (uint64_t{run} << 8) | byte) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> (64 - runHashBits_));
  }

  // Links node n into a run chain under `hash`, its key being `keyLength`
  // bytes long.
  void Link(int chain, uint32_t n, uint32_t hash, uint32_t keyLength) {
    ChainNode& cn = chainNodes_[chain][n];
    uint32_t& head = chainHead_[chain][hash];
    const uint32_t p = nodes_[n].pos1 - 1;
    cn.key1 = hash + 1;
    cn.pos1 = p + 1;
    cn.tail = uint64_t{p} + keyLength + 4 <= size_ ? Load32(src_ + p + keyLength) : 0;
    cn.older = head == n + 1 ? 0 : head;
    head = n + 1;
  }

  // The number of bytes equal to src_[p] from p on, at most kMaxRun. Runs
  // are measured once and remembered, so that inserting every position of
  // a run costs constant time each.
  uint32_t RunAt(uint32_t p) {
    if (!(p >= runStart_ && p < runEnd_)) {
      uint32_t e = p + 1;
      while (e < size_ && src_[e] == src_[p]) ++e;
      runStart_ = p;
      runEnd_ = e;
    }
    const uint32_t r = runEnd_ - p;
    return r < kMaxRun ? r : kMaxRun;
  }

  // Longer than any match, so that a capped run never equals the run at p.
  static constexpr uint32_t kMaxRun = kMaxMatchLength + 1;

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

  const uint8_t* src_ = nullptr;
  uint32_t size_ = 0;
  uint32_t window_ = 0;
  uint32_t cursor_ = 0;
  uint32_t liveFrom_ = 0;  // no live node holds a lower position
  PreviousMatchBound bound_;
  Node* nodes_ = nullptr;
  Head* head_ = nullptr;
  uint8_t* inChain_ = nullptr;  // 0: never inserted or withdrawn
  uint64_t* live_ = nullptr;    // one bit per position, modulo liveBits_
  uint32_t* chainHead_[kChains] = {};
  ChainNode* chainNodes_[kChains] = {};
  int runHashBits_ = kRunHashBits;  // at most kRunHashBits
  uint32_t runStart_ = 0;
  uint32_t runEnd_ = 0;
  uint64_t liveBits_ = 0;
  // Per distance class during Settle: the longest length and the nearest
  // position with it.
  uint32_t classLength_[kSplitClasses] = {};
  uint32_t classPosition_[kSplitClasses] = {};
};

// Writes bits most significant first. Up to 31 bits wait in the
// accumulator and go out four bytes at a time; position() counts the bytes
// completed so far, whether stored yet or not. Stores stop at `capacity`;
// the position keeps counting, and the caller's limit check (below the
// capacity) turns any such block into a failure before a checkpoint could
// bring the position back.
class BitWriter {
 public:
  BitWriter(uint8_t* destination, uint64_t capacity) : dst_(destination), capacity_(capacity) {}

  // n is at most 13.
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

  void Gamma(uint32_t v) {
    const int k = 31 - __builtin_clz(v);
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

  void Restore() {
    pos_ = savedPos_;
    acc_ = savedAcc_;
    count_ = savedCount_;
  }

  uint64_t position() const { return pos_ + count_ / 8; }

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
  uint64_t pos_ = kBlockHeaderSize;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
  uint64_t savedPos_ = kBlockHeaderSize;
  uint64_t savedAcc_ = 0;
  unsigned savedCount_ = 0;
};

void WriteMatch(BitWriter& out, uint32_t distance, uint32_t length) {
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

}  // namespace

int32_t PackBlock(const uint8_t* source, uint8_t* destination, uint32_t sourceSize,
                  uint32_t window, uint16_t rawRunLength, bool withChecksums,
                  const ProgressCallback& progress) {
  return PackBlockWithin(source, destination, PackOutputLimit(sourceSize, rawRunLength),
                         sourceSize, window, rawRunLength, withChecksums, progress);
}

int32_t PackBlockWithin(const uint8_t* source, uint8_t* destination, uint64_t outputLimit,
                        uint32_t sourceSize, uint32_t window, uint16_t rawRunLength,
                        bool withChecksums, const ProgressCallback& progress) {
  return PackBlockWithin(source, destination, outputLimit, sourceSize, window, rawRunLength,
                         withChecksums, progress, PackTuning{});
}

int32_t PackBlockWithin(const uint8_t* source, uint8_t* destination, uint64_t outputLimit,
                        uint32_t sourceSize, uint32_t window, uint16_t rawRunLength,
                        bool withChecksums, const ProgressCallback& progress,
                        const PackTuning& tuning) {
  // A window of no nodes has no index; raw blocks of no bytes would never
  // move the encoder past a badly compressing stretch.
  if (window == 0 || rawRunLength == 0) return kPackFailed;
  MatchIndex index;
  if (!index.Allocate(source, sourceSize, window, tuning)) return kPackFailed;

  const uint32_t raw = rawRunLength;
  // The writer's slack beyond the limit is what PackBound allows beyond
  // PackOutputLimit.
  BitWriter out(destination, outputLimit + 16);
  const uint32_t last = sourceSize - 1;  // used only when sourceSize > 0
  const uint32_t lengthLimit = window < kMaxMatchLength ? window : kMaxMatchLength;

  if (sourceSize != 0) {
    index.Insert(0);
    out.Checkpoint();
    uint32_t checkpointSource = 0;
    uint64_t checkpointBytes = 0;
    uint64_t stretch = 0;
    bool escapeNeeded = true;
    uint32_t advance = 0;
    Match carried;
    uint32_t counter = 0;
    uint32_t p = 0;
    // What the last look-ahead learnt when it found no match.
    bool noneKnown = false;
    uint32_t noneAt = 0;
    uint32_t noneLimit = 0;
    uint32_t noneLastOffset = 0;
    bool noneReachedLimit = false;
    do {
      if (out.position() >= outputLimit) return kPackFailed;
      if (advance > 0) {
        stretch += advance;
        p += 1;
        if (advance > 1) index.InsertRange(p + 1, advance - 1);
        p += advance - 1;
      }
      if (stretch > raw) {
        if (out.position() - checkpointBytes < raw) {
          out.Checkpoint();
          escapeNeeded = true;
        } else {
          // Store the stretch's first rawRunLength bytes raw and code the
          // rest again.
          index.Withdraw(stretch - raw);
          noneKnown = false;
          out.Restore();
          if (escapeNeeded) {
            out.Bits(1u << 8, 9);
          } else {
            out.Bit(1);
          }
          p = checkpointSource;
          out.RawBytes(source + p, raw);
          p += raw;
          escapeNeeded = false;
          out.Checkpoint();
          out.Bit(0);
          carried = Match{};
          out.lastOffset = kNone;
        }
        stretch = 0;
        checkpointSource = p;
        checkpointBytes = out.position();
      }
      uint32_t avail = last - p;
      if (avail <= 2) avail = 0;
      if (avail > lengthLimit) avail = lengthLimit;

      Match current = carried;
      bool reachedLimit;
      if (current.length == 0 && avail > 1) {
        // The look-ahead of the previous pass may have searched this very
        // position with nothing inserted since and found nothing.
        const bool known = noneKnown && p == noneAt && out.lastOffset == noneLastOffset &&
                           (avail == noneLimit || !noneReachedLimit);
        if (!known) current = index.Find(p, avail, out.lastOffset, &reachedLimit);
      }
      noneKnown = false;

      const uint8_t c = source[p];
      int nearD = -1;
      if (c == 0) {
        nearD = 0;
      } else if (p >= 16) {
        nearD = NearestCopy(source + p, c);
      }
      const bool cheap = nearD >= 0;

      Match next;
      if (!(avail <= 2 || (current.length != 0 && current.distance == 1))) {
        index.InsertKeyed(p + 1, index.Key(p + 1));
        // Most often the next look-ahead inserts p + 2.
        index.PrefetchHead(p + 2);
        // A current match good enough to be written is written unless the
        // next one gains more than `beat`, and then the next one is not
        // used: the look-ahead first asks only whether a gain above that
        // exists, which most often is settled at once, and searches in
        // full only where one may.
        bool settled = false;
        if (current.length != 0 && current.gain >= (cheap ? 1 : 0)) {
          const int64_t beat = current.gain + (cheap ? 0 : 1);
          settled = index.Find(p + 1, avail - 1, out.lastOffset, &reachedLimit, beat).length == 0;
        }
        if (!settled) {
          next = index.Find(p + 1, avail - 1, out.lastOffset, &reachedLimit);
          if (next.length == 0) {
            noneKnown = true;
            noneAt = p + 1;
            noneLimit = avail - 1;
            noneLastOffset = out.lastOffset;
            noneReachedLimit = reachedLimit;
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
        if (cheap) {
          out.Bits(0x10u | static_cast<uint32_t>(nearD), 7);  // prefix 001, then d
        } else {
          out.Bits(0x100u | c, 9);
        }
        advance = 1;
        carried = next;
        if (carried.length != 0) carried.gain += 1;
      } else {
        WriteMatch(out, current.distance, current.length);
        advance = current.length;
        carried = Match{};
      }

      counter += 1;
      if (counter == kProgressPeriod && progress) {
        counter = 0;
        if (!progress(source, source + last, source + p)) return kPackStopped;
      }
    } while (uint64_t{p} + advance <= last);
  }

  if (out.position() >= outputLimit) return kPackFailed;
  out.Bits(0, 13);  // end marker: a short match with offset 0
  out.Flush();
  const uint64_t total = out.position();
  if (total > 0x7FFFFFFFu) return kPackFailed;
  PackedBlockHeader header{};
  header.magic = kBlockMagic;
  header.rawRunLength = rawRunLength;
  header.unpackedSize = sourceSize;
  header.packedSize = static_cast<uint32_t>(total);
  if (withChecksums) {
    header.streamChecksum = BlockChecksum(destination + kBlockHeaderSize,
                                          static_cast<uint32_t>(total - kBlockHeaderSize));
    header.dataChecksum = BlockChecksum(source, sourceSize);
  }
  WriteBlockHeader(header, destination);
  if (progress) {
    // An empty source has no last byte; it reports its start instead.
    const uint8_t* lastByte = sourceSize == 0 ? source : source + last;
    (void)progress(source, lastByte, lastByte);
  }
  return static_cast<int32_t>(total);
}

}  // namespace qlpack
