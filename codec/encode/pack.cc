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
//   position can have (codec/encode/previous_match.h).
// - Once `useful` is 3 or more, the rest of the walk is usually settled from
//   a suffix array of the source around p (the same one the bounds come
//   from): the positions sharing `useful` bytes with p lie next to it there,
//   with their lengths. Within each distance class of the cost rules the
//   cost depends only on the length, so the walk over a class ends with
//   the nearest of its longest nodes; weighing those per class, in order of
//   distance, gives the walk's result without visiting the chain.
// - An empty look-ahead is not searched again at the next position.
// The encoder runs on the caller's thread; up to three helper threads compute
// the suffix arrays of the segments ahead (BoundHelpers). Sources of several
// windows are split into chunks coded by encoders at once, whose outputs are
// joined where their states agree (see "The split parse" below). Memory is
// the indexes and the match bounds, allocated per call and sized by the
// window, and per chunk encoder its output and a log of its passes, sized by
// its chunk (at most 4 MiB).
#include "codec/encode/pack.h"

#include "codec/common/common_length.h"
#include "codec/encode/previous_match.h"
#include "platform/memory.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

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

// 2 * floor(log2(x + 2)): the length of the gamma code of x + 2.
constexpr int32_t G(uint32_t x) { return 2 * (31 - __builtin_clz(x + 2)); }

constexpr int32_t kUndefined = -1;

// The least cost of any match: an offset part of at least 4 bits (the
// repeated offset) and a length part of at least 2, or 11 bits for a
// short match.
constexpr int64_t kLeastCost = 6;

// Estimated bits of a match; kUndefined where no match of that length can
// be coded at that distance.
constexpr int32_t Cost(uint32_t distance, uint32_t length, uint32_t lastOffset) {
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

// The match bounds of data that does not compress know how far back a match
// of two, three, four and five bytes can be coded.
static_assert(Cost(PreviousMatchBound::kPairReach, 2, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kPairReach + 1, 2, kNone) == kUndefined &&
              Cost(PreviousMatchBound::kTripleReach, 3, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kTripleReach + 1, 3, kNone) == kUndefined &&
              Cost(PreviousMatchBound::kQuadReach, 4, kNone) != kUndefined &&
              Cost(PreviousMatchBound::kQuadReach + 1, 4, kNone) == kUndefined &&
              Cost(0xFFFFFFF0u, 5, kNone) != kUndefined);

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

// NearestCopy for `count` bytes from `at` on, into d[] (at[-15] must be
// readable): sixteen at a time where the processor compares sixteen bytes
// at once.
void NearestCopies(const uint8_t* at, uint32_t count, int8_t* d) {
  uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    // Distances from 15 down to 1, each replacing the one before where its
    // byte matches: what is left is the least, or -1.
    __m128i found = _mm_set1_epi8(-1);
    for (int k = 15; k >= 1; --k) {
      const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i - k));
      const __m128i same = _mm_cmpeq_epi8(bytes, back);
      found = _mm_or_si128(_mm_andnot_si128(same, found),
                           _mm_and_si128(same, _mm_set1_epi8(static_cast<char>(k))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), found);
  }
  // The rest as the last sixteen, some of them again.
  if (i < count && count >= 16) {
    NearestCopies(at + count - 16, 16, d + count - 16);
    return;
  }
#endif
  for (; i < count; ++i) d[i] = static_cast<int8_t>(NearestCopy(at + i, at[i]));
}

// The processors reported, asked once: the answer is read from a file.
unsigned Processors() {
  static const unsigned processors = std::thread::hardware_concurrency();
  return processors;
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
  const unsigned processors = Processors();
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
      for (uint32_t p = 0; p < paired; ++p) heads[Load16(src + p)] = Head{};
      heads[Key(paired)] = Head{};
      ReleaseZeroedBlock(head_, 65536 * sizeof(Head));
      head_ = nullptr;
    }
    ReleaseBlock(head_);
    ReleaseBlock(inChain_);
    ReleaseBlock(live_);
    for (int j = 0; j < kChains; ++j) {
      ReleaseBlock(chainHead_[j]);
      ReleaseBlock(chainNodes_[j]);
    }
  }

  // A source shorter than the window never fills the ring: at most `size`
  // insertions are live at any time, so a ring of size + 1 nodes behaves
  // exactly as one of `window` nodes (it never wraps, and its last node is
  // never used, as Withdraw expects of the node before the first).
  // Searches start at `begin`: the positions before it are only inserted.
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
    // Segments of twice the window, each seen with somewhat more than a
    // window before it: the live nodes reach back past one window only
    // where positions were left out. Without the memory the walks simply
    // go on to the end of their chains. Small sources (below
    // PackTuning::boundFrom) go without them: they have too few passes to
    // repay a suffix sort, and the chains tell which passes can be made in
    // a batch as cheaply as any bounds could. So do sources up to
    // PackTuning::sparseBoundFrom that look already compressed: their
    // chains are short, and their bounds, cheap as they are, cost about as
    // much as the chain probes. Sizes too large for the bounds' 32-bit
    // positions go without them too.
    const uint64_t history = tuning.boundHistory != 0 ? tuning.boundHistory
                                                      : uint64_t{window} + window / 4 + 256;
    const uint64_t segment = 2 * uint64_t{window} + 256;
    if (size < tuning.boundFrom) return true;
    const uint32_t searched = size - begin;
    const uint32_t start = searched < kFirstSegment ? searched : kFirstSegment;
    const bool sparse = ByteEntropy(source + begin, start) > kSparseEntropy;
    if (sparse && size < tuning.sparseBoundFrom) return true;
    // Up to PackTuning::sparseOnlyBelow, such a source keeps its bounds
    // only while the cheap ones suffice: from the first segment with many
    // codable positions (copies of compressed files, say) on, sorting costs
    // more than asking the chains does.
    const bool onlySparse = sparse && size < tuning.sparseOnlyBelow;
    if (live_ != nullptr && history + segment <= 0x7FFFFFFFu) {
      // The first segments are short, so that the encoder, who computes
      // the first, is soon ahead of nothing but helpers. Where the data
      // does not compress, its bounds cost little to compute, but every
      // segment's buffer starts at the source's start until a window is
      // behind: four short segments then keep the encoder from waiting for
      // the second. The encoder computes the first itself, while the
      // helpers start on the next ones. So does an encoder that starts
      // searching after `begin` insertions: its first segment's buffer
      // reaches back a window, and it would only wait for a helper's.
      const uint32_t even = sparse ? 4 : 1;
      // A source of one first segment or less is cut in two, so that a
      // helper sorts the second half while the encoder sorts and codes the
      // first. One that does not compress, of up to four first segments,
      // is cut in four, in segments of at most half a first segment (the
      // last ones longer): the encoder then waits for a short segment only,
      // and three helpers take the next ones at once.
      uint32_t first = kFirstSegment;
      if (!sparse && searched <= kFirstSegment) {
        first = searched / 2 < 8192 ? 8192 : searched / 2;
      } else if (sparse && searched / 4 <= kFirstSegment) {
        const uint32_t quarter = searched / 4 < 8192 ? 8192 : searched / 4;
        first = quarter < kFirstSegment / 2 ? quarter : kFirstSegment / 2;
      }
      bounded_ = bound_.Init(source, size, static_cast<uint32_t>(history),
                        static_cast<uint32_t>(segment), helpers, first, even, even > 1 || begin > 0,
                        onlySparse, begin);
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
    if ((key & 0xFF) == (key >> 8)) LinkRuns(p, n);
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
    constexpr uint32_t kAhead = 8;
    // (p + count lies below the last position: every key is two bytes.)
    const uint8_t* const src = src_;
    if (count == 0 || Codable(p, Load16(src + p))) return 0;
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
  // ProbeAndInsert's loop from p + 1 on (p itself found uncodable) where the
  // ring is longer than the source: no node that holds a position is ever
  // taken for another, and an insertion unlinks nothing. InsertPlain makes
  // most of them; the others (a run starts there, or the node was used
  // before) go the general way.
  uint32_t ProbeAndInsertUnwrapped(uint32_t p, uint32_t count) {
    // Positions from `probed` on count as codable, as Codable has it (their
    // five bytes reach the end of the source).
    const uint32_t probed = size_ >= 6 ? size_ - 5 : 0;
    const uint32_t end = p < probed ? (probed - p < count ? probed - p : count) : 1;
    uint32_t clear = 1;
    while (clear < end) {
      clear = InsertPlain<true>(p, clear, end);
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
  // source's last five positions) while each has a key of two different
  // bytes (no run starts there) and, where kProbe, is uncodable as Codable
  // has it, into nodes never used before: then nothing is unlinked, and
  // nothing linked but the chain head and the node's link to the head
  // before. Returns the `clear` of the first position it left (at once
  // where the next node was used before, after a withdrawal). The ring
  // being longer than the source, it never wraps here, and every
  // position's live bit is its own. The loop keeps what it changes in
  // locals (stores through the tables could alias the fields) and calls
  // nothing, so that it all stays in registers. Where a chain is empty, its
  // head alone settles the position: most of them on small sources. On
  // larger ones most chains hold a node or two, and the loop goes on past
  // them instead of handing each to the general path.
  template <bool kProbe>
  __attribute__((noinline)) uint32_t InsertPlain(uint32_t p, uint32_t clear, uint32_t end) {
    constexpr uint32_t kAhead = 8;
    const uint32_t stop = p + end;
    uint32_t x = p + clear;
    uint32_t n = cursor_;
    if (n + 1 < highWater_ || uint64_t{n} + (stop - x) + 1 >= window_) return clear;
    const uint8_t* const src = src_;
    Head* const heads = head_;
    Node* const nodes = nodes_;
    const uint32_t first = x;
    for (; x < stop; ++x) {
      if (x + kAhead < stop) __builtin_prefetch(&heads[Load16(src + x + kAhead)], 1);
      const uint32_t key = Load16(src + x);
      if ((key & 0xFF) == (key >> 8)) break;
      // (An empty chain's head is all 0, and so is then the new node's link.)
      const Head head = heads[key];
      if (kProbe && head.node1 != 0 && nodes[head.node1 - 1].pos1 == head.pos1 &&
          CodableFrom(nodes, x, Load32(src + x + 2) & 0xFFFFFF, head.node1, head.pos1)) {
        break;
      }
      ++n;
      nodes[n] = Node{x + 1, head.node1, head.pos1, Load32(src + x + 2)};
      heads[key] = Head{n + 1, x + 1};
    }
    if (x == first) return clear;
    // The nodes' states and the positions' live bits, all at once.
    std::memset(inChain_ + (cursor_ + 1), kInChain, x - first);
    SetLiveRange(first, x);
    cursor_ = n;
    highWater_ = n + 1;
    return x - p;
  }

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
  // than the source, InsertPlain makes most of the insertions.
  void InsertRange(uint32_t first, uint32_t count) {
    constexpr uint32_t kAhead = 8;
    const uint32_t end = first + count;
    if (window_ > size_ && live_ != nullptr) {
      const uint32_t probed = size_ >= 6 ? size_ - 5 : 0;
      const uint32_t plainEnd = end < probed ? end : probed;
      while (first < plainEnd) {
        first += InsertPlain<false>(first, 0, plainEnd - first);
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
    const uint32_t most = bounded_ ? bound_.At(p, liveFrom_) : PreviousMatchBound::kUnbounded;
    if (most < 2) return Match{};
    // No match of L bytes gains more than 8 L - kLeastCost.
    if (8 * int64_t{most < limit ? most : limit} - kLeastCost <= floor) {
      *reachedLimit = most >= limit;
      return Match{};
    }
    if (most == 2) return FindPair(p, lastOffset, floor);
    if (!AnyBefore(p)) return Match{};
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
            if (!HasRecord(chain, n) || nodes[n].key1 != chainKey) {
              c = chainHead_[chain][chainKey - 1];
              if (c == 0 || nodes[c - 1].key1 != chainKey || !HasRecord(chain, c - 1)) break;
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

  // Whether some live position q below p, in the chain of p's key (given),
  // has a match with p that the cost rules can code at some length: two
  // bytes up to kPairReach back, three up to kTripleReach, four up to
  // kQuadReach, five anywhere. True also where that is not worth settling:
  // after kLongestLook nodes, and near the end of the source.
  bool Codable(uint32_t p, uint32_t key) const {
    if (uint64_t{p} + 6 > size_) return true;
    uint32_t n1, q1;
    if (!LiveHead(key, &n1, &q1)) return false;
    // Bytes 2, 3 and 4 of p, as the nodes hold them.
    return CodableFrom(nodes_, p, Load32(src_ + p + 2) & 0xFFFFFF, n1, q1);
  }

  // Codable's walk from the live node n1 - 1 (holding q1 - 1) of p's chain
  // on, `tail` being bytes 2, 3 and 4 of p.
  static bool CodableFrom(const Node* nodes, uint32_t p, uint32_t tail, uint32_t n1, uint32_t q1) {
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

  // Whether the chain of p's key holds any node below p. Only its head can
  // lie at p or later (the index holds no position beyond p + 1 when p is
  // searched), so at most two nodes are read. Without bounds (small
  // sources), most chains are empty or hold only p itself.
  bool AnyBefore(uint32_t p) const {
    uint32_t n1, q1;
    if (!LiveHead(Key(p), &n1, &q1)) return false;
    if (q1 - 1 < p) return true;
    const Node& node = nodes_[n1 - 1];
    return node.older != 0 && nodes_[node.older - 1].pos1 == node.olderPos1;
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

  const uint8_t* src_ = nullptr;
  uint32_t size_ = 0;
  uint32_t window_ = 0;
  uint32_t cursor_ = 0;
  uint32_t liveFrom_ = 0;  // no live node holds a lower position
  PreviousMatchBound bound_;
  bool bounded_ = false;  // bound_ was prepared (else it answers kUnbounded)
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
  // Writing starts at byte `start` of the destination.
  BitWriter(uint8_t* destination, uint64_t capacity, uint64_t start = kBlockHeaderSize)
      : dst_(destination), capacity_(capacity), pos_(start), savedPos_(start) {}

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
void WriteSingle(BitWriter& out, uint8_t c, int nearD) {
  if (nearD >= 0) {
    out.Bits(0x10u | static_cast<uint32_t>(nearD), 7);  // prefix 001, then d
  } else {
    out.Bits(0x100u | c, 9);
  }
}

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
// PackBlock runs one over the whole source; a split parse (below) runs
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
        index.InsertKeyed(s.p + 1, index.Key(s.p + 1));
        // Most often the next look-ahead inserts p + 2.
        index.PrefetchHead(s.p + 2);
        // A current match good enough to be written is written unless the
        // next one gains more than `beat`, and then the next one is not
        // used: the look-ahead first asks only whether a gain above that
        // exists, which most often is settled at once, and searches in
        // full only where one may.
        bool settled = false;
        if (current.length != 0 && current.gain >= (cheap ? 1 : 0)) {
          const int64_t beat = current.gain + (cheap ? 0 : 1);
          settled = index.Find(s.p + 1, avail - 1, out.lastOffset, &reachedLimit, beat).length == 0;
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
    uint64_t most = uint64_t{raw_} - s.stretch + 1;
    if (most > uint64_t{last} - 3 - s.p + 1) most = uint64_t{last} - 3 - s.p + 1;
    const uint64_t within = hooks.SinglesWithin(out_);
    if (most > within) most = within;
    if (most < 2) return 0;
    const uint32_t count = static_cast<uint32_t>(most) + 1;
    uint32_t passes;
    if (index_.Bounded()) {
      const uint32_t clear = index_.NothingCodable(s.p, count);
      if (clear < 3) return 0;
      passes = clear - 1;
      index_.InsertRange(s.p + 1, passes);
    } else {
      // The chains are asked instead, and the positions inserted meanwhile.
      const uint32_t clear = index_.ProbeAndInsert(s.p, count);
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

// The hooks of the single encoder: the output limit, and progress after
// every kProgressPeriod codes.
struct SingleHooks {
  uint64_t outputLimit;
  const ProgressCallback* progress;
  const uint8_t* source;
  uint32_t last;
  uint32_t counter = 0;

  bool Full(const BitWriter& out) const { return out.position() >= outputLimit; }
  // Passes of single-byte codes (at most 9 bits each) can be made in one
  // go: up to this many, none of them but the first could find the output
  // full at its start.
  static constexpr bool kBatches = true;
  uint64_t SinglesWithin(const BitWriter& out) const {
    const uint64_t bits = out.bits();
    return bits < 8 * outputLimit ? (8 * outputLimit - bits - 1) / 9 + 1 : 0;
  }
  bool Continue(uint64_t, BitWriter&) const { return true; }
  static bool KeepCoding(uint64_t now, uint64_t checkpointBits, uint32_t raw, uint32_t) {
    return (now >> 3) - (checkpointBits >> 3) < raw;
  }
  void AtCheckpoint(const Encoder&, const LoopState&) const {}
  bool Coded(uint32_t p, uint64_t) {
    counter += 1;
    if (counter == kProgressPeriod && *progress) {
      counter = 0;
      if (!(*progress)(source, source + last, source + p)) return false;
    }
    return true;
  }
  // Coded for the passes at p, p + 1, ..., p + count - 1 (their bits are
  // not needed here), with the same progress calls.
  bool CodedRun(uint32_t p, uint32_t count) {
    if (!*progress) {
      counter += count;
      return true;
    }
    // (With a callback the counter stays below kProgressPeriod.)
    uint32_t done = 0;
    while (count - done >= kProgressPeriod - counter) {
      done += kProgressPeriod - counter;
      counter = 0;
      if (!(*progress)(source, source + last, source + p + done - 1)) return false;
    }
    counter += count - done;
    return true;
  }
};

// Writes the end marker at bit `end` of the destination and pads its last
// byte; returns the block's size in bytes.
uint64_t EndBlock(uint8_t* destination, uint64_t end) {
  const uint64_t total = (end + 13 + 7) / 8;
  if (end % 8 != 0) destination[end / 8] &= static_cast<uint8_t>(0xFF00u >> (end % 8));
  for (uint64_t i = (end + 7) / 8; i < total; ++i) destination[i] = 0;
  return total;
}

// Fills in the header (and the checksums), makes the last progress call
// and returns the block's size.
int32_t FinishBlock(const uint8_t* source, uint8_t* destination, uint32_t sourceSize,
                    uint16_t rawRunLength, bool withChecksums, const ProgressCallback& progress,
                    uint64_t total) {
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
    const uint8_t* lastByte = sourceSize == 0 ? source : source + (sourceSize - 1);
    (void)progress(source, lastByte, lastByte);
  }
  return static_cast<int32_t>(total);
}

// The single encoder over the whole source.
int32_t PackSingle(const uint8_t* source, uint8_t* destination, uint64_t outputLimit,
                   uint32_t sourceSize, uint32_t window, uint16_t rawRunLength,
                   bool withChecksums, const ProgressCallback& progress,
                   const PackTuning& tuning) {
  uint64_t end = kBlockHeaderSize * 8;
  if (sourceSize != 0) {
    // (Not value-initialized: its buffers need no clearing.)
    std::unique_ptr<Encoder> encoder(new (std::nothrow) Encoder);
    // The writer's slack beyond the limit is what PackBound allows beyond
    // PackOutputLimit.
    if (encoder == nullptr ||
        !encoder->Init(source, sourceSize, 0, window, rawRunLength, tuning, BoundHelpers(),
                       destination, outputLimit + 16, kBlockHeaderSize)) {
      return kPackFailed;
    }
    SingleHooks hooks{outputLimit, &progress, source, sourceSize - 1};
    const int32_t r = encoder->Run(hooks);
    if (r < 0) return r;
    encoder->out().Materialize();
    end = encoder->out().bits();
  }
  if (end / 8 >= outputLimit) return kPackFailed;
  return FinishBlock(source, destination, sourceSize, rawRunLength, withChecksums, progress,
                     EndBlock(destination, end));
}

// ---------------------------------------------------------------------------
// The split parse.
//
// A source many windows long is coded by several encoders at once, each
// over a chunk of it. The encoder of chunk 0 is the single encoder itself.
// The encoder of a later chunk (a job) starts `warmUp` bytes before its
// chunk: it inserts the first of them into its index without coding them
// (all but the last window), then codes from there with the state of a
// block's start, and cannot know the state the single encoder will be in
// when it gets to the chunk. But a
// greedy parse soon forgets where it started: once both stand at the same
// stretch start with the same carried match, repeated offset, escape state
// and the same positions in their indexes, every later decision is the
// same, with one exception below. The jobs record that state at agreed
// places (the first stretch start at or after each target) near the start
// of each chunk; the coordinator, on the calling thread, compares the
// records of the encoder whose output is known to be the single encoder's
// (the truth) with those of the job of the next chunk, and where two agree
// it takes the truth's bits up to there and the job's from there on, the
// job becoming the truth. Where none agree, the truth goes on through the
// next chunk itself. So the block is always the single encoder's.
//
// The exception: whether a stretch is stored raw depends on the bytes its
// codes completed, which depends on where in a byte the stretch began.
// A job learns that alignment when it becomes the truth. Until then, among
// its chunk's targets, it decides such tests as if its own alignment were
// right and logs those where the alignment could matter; the coordinator
// splices only after the last wrong guess. Beyond the targets, early in its
// chunk, a job guesses the first such test too, and the coordinator starts
// a second job of the chunk (a twin) that answers it the other way: at the
// splice, whichever agrees with the truth goes on. At a later such test, a
// job answers at once where the alignments its guess left agree, takes the
// likelier answer where a wrong one costs less on average than waiting,
// and else waits until it knows.
//
// Each job also logs, per pass, the position coded and the bits written at
// the pass's start, from which the coordinator makes the progress calls
// and the output-limit checks of the single encoder, in the same order.

// What an encoder records at a stretch start near a chunk's beginning.
struct SyncRecord {
  uint32_t target = 0;   // the latest target at or below p
  uint32_t p = 0;        // in the whole source
  uint64_t pass = 0;     // passes before the current one
  uint64_t savedBits = 0;  // the writer's checkpoint, in the encoder's own bits
  uint64_t afterSaved = 0;  // bits written since the checkpoint
  uint32_t lastOffset = 0;
  Match carried;
  bool escapeNeeded = false;
  uint32_t oldest = 0;  // the lowest position in the index, in the whole source
  std::vector<uint64_t> live;  // the positions in the index (MatchIndex::LiveSet)
};

bool SameState(const SyncRecord& a, const SyncRecord& b) {
  return a.p == b.p && a.afterSaved == b.afterSaved && a.lastOffset == b.lastOffset &&
         a.carried.distance == b.carried.distance && a.carried.length == b.carried.length &&
         a.carried.gain == b.carried.gain && a.escapeNeeded == b.escapeNeeded &&
         a.oldest == b.oldest && a.live == b.live;
}

// A raw-run test whose answer depends on the alignment: the bits written
// from the stretch start (`checkpointBits`) to `now`, and the answer taken.
struct NearEvent {
  uint64_t pass;
  uint64_t checkpointBits;
  uint64_t now;
  bool keep;
};

bool KeepCodingAt(uint64_t now, uint64_t checkpointBits, uint32_t phase, uint32_t raw) {
  return ((now + phase) >> 3) - ((checkpointBits + phase) >> 3) < raw;
}

// Per pass of a job: the position coded and the low 32 bits of the bit
// count at the pass's start. Written by the job, read by the coordinator up
// to the count published; entries live in blocks that never move.
class PassLog {
 public:
  struct Entry {
    uint32_t p;
    uint32_t bits;
  };
  static constexpr int kShift = 16;

  PassLog() = default;
  PassLog(const PassLog&) = delete;
  PassLog& operator=(const PassLog&) = delete;
  ~PassLog() {
    for (size_t i = 0; i < blockCount_; ++i) std::free(blocks_[i]);
  }

  // Frees the blocks whose entries all lie below `read` (the reader's:
  // the writer touches only its last block).
  void Release(uint64_t read) {
    for (; released_ < (read >> kShift); ++released_) {
      std::free(blocks_[released_]);
      blocks_[released_] = nullptr;
    }
  }

  [[nodiscard]] bool Init(uint64_t maxEntries) {
    maxBlocks_ = static_cast<size_t>((maxEntries >> kShift) + 1);
    blocks_.reset(new (std::nothrow) Entry*[maxBlocks_]);
    return blocks_ != nullptr;
  }

  [[nodiscard]] bool Append(uint32_t p, uint32_t bits) {
    const uint64_t i = count_ & ((uint64_t{1} << kShift) - 1);
    if (i == 0) {
      if (blockCount_ == maxBlocks_) return false;
      Entry* block = static_cast<Entry*>(std::malloc(sizeof(Entry) << kShift));
      if (block == nullptr) return false;
      blocks_[blockCount_++] = block;
    }
    blocks_[blockCount_ - 1][i] = Entry{p, bits};
    ++count_;
    if ((count_ & 4095) == 0) Publish();
    return true;
  }

  void Publish() { published_.store(count_, std::memory_order_release); }
  uint64_t Published() const { return published_.load(std::memory_order_acquire); }
  Entry At(uint64_t i) const { return blocks_[i >> kShift][i & ((uint64_t{1} << kShift) - 1)]; }

 private:
  std::unique_ptr<Entry*[]> blocks_;
  size_t maxBlocks_ = 0;
  size_t blockCount_ = 0;
  size_t released_ = 0;  // the reader's
  uint64_t count_ = 0;
  std::atomic<uint64_t> published_{0};
};

// The plan of a split parse: chunk j covers [starts[j], starts[j + 1]) of
// the source; its job starts warmUp bytes earlier (chunk 0 at 0) and goes
// on `overlap` bytes into the next chunk, recording at the targets
// starts[j] + i * (overlap / kTargetsPerOverlap).
struct SplitPlan {
  static constexpr uint32_t kTargetsPerOverlap = 8;
  std::vector<uint32_t> starts;  // starts[0] = 0, and the source size last
  uint32_t warmUp = 0;
  // Per chunk: the first positions of its warm-up that its encoder only
  // inserts (the rest, at least a window, it codes); 0 for the first.
  std::vector<uint32_t> prefills;
  uint32_t overlap = 0;
  unsigned jobs = 0;     // encoders running at once
  unsigned helpers = 0;  // bound helpers per encoder
  std::vector<uint32_t> targets;  // increasing

  uint32_t chunks() const { return static_cast<uint32_t>(starts.size() - 1); }
  uint32_t JobStart(uint32_t j) const { return j == 0 ? 0 : starts[j] - warmUp; }
  // The end of the targets at the start of chunk j (j above 0).
  uint64_t TargetsEnd(uint32_t j) const { return uint64_t{starts[j]} + overlap; }
  // Where chunk j's job stops guessing beyond its targets: a quarter of
  // the chunk further on.
  uint64_t GuessesEnd(uint32_t j) const {
    return TargetsEnd(j) + (uint64_t{starts[j + 1]} - starts[j]) / 4;
  }
  // Where chunk j's encoder pauses: the next code at or beyond it.
  uint64_t StopOf(uint32_t j) const {
    return j + 1 < chunks() ? uint64_t{starts[j + 1]} + overlap : UINT64_MAX;
  }
};

class SplitParse;

// One encoder of a split parse and what it shares with the coordinator.
// `chunk` and `base` are fixed; the fields from `state` to `capacity` are
// guarded by SplitParse::mutex_, and the coordinator reads the buffer only
// while the job is paused or has ended; `passes` is published (PassLog);
// the fields from `offset` on are the coordinator's own.
struct Job {
  enum class State { kRunning, kPaused, kDone, kFailed, kCancelled };
  uint32_t chunk = 0;
  uint32_t base = 0;  // its first position
  State state = State::kRunning;
  uint64_t stopAt = 0;
  bool phaseKnown = false;
  uint32_t phase = 0;
  uint64_t bits = 0;  // bits written, once paused or ended
  uint32_t reached = 0;  // the latest target it has passed
  std::vector<SyncRecord> records;
  std::vector<NearEvent> near;
  uint8_t* buffer = nullptr;  // chunk 0 writes into the destination
  uint64_t capacity = 0;
  std::atomic<bool> cancel{false};
  // The first raw-run test beyond the targets whose answer depends on the
  // alignment: a job guesses it instead of waiting, and a second job of
  // the chunk (`forkPass` set) takes the other answer there.
  bool guessed = false;
  uint64_t guessPass = 0;
  bool guessKeep = false;
  uint64_t forkPass = UINT64_MAX;  // fixed when the job is made
  bool forkKeep = false;
  PassLog passes;
  std::thread thread;
  // The coordinator's: how the job's bits and passes map to the block's.
  int64_t offset = 0;       // block bit = job bit + offset
  uint64_t copiedFrom = 0;  // job bits from here on are still to be copied
  uint64_t replayed = 0;    // job passes replayed
  uint64_t lastBits = 0;    // the bit count of the last pass replayed
  bool skipTop = false;     // the next pass's top was checked as the truth's
  ~Job() {
    if (chunk != 0) std::free(buffer);
  }
};

// Copies `count` bits, most significant first, from bit `from` of `src` to
// bit `to` of `dst`, leaving the other bits of dst's first and last byte
// as they are. Reads only the bytes that hold the bits.
void CopyBits(uint8_t* dst, uint64_t to, const uint8_t* src, uint64_t from, uint64_t count) {
  auto bitAt = [&](uint64_t i) { return (src[i / 8] >> (7 - i % 8)) & 1; };
  auto put = [&](uint64_t i, unsigned bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i % 8));
    dst[i / 8] = static_cast<uint8_t>(bit ? dst[i / 8] | mask : dst[i / 8] & ~mask);
  };
  while (count > 0 && to % 8 != 0) {
    put(to++, bitAt(from++));
    --count;
  }
  const unsigned shift = static_cast<unsigned>(from % 8);
  const uint8_t* s = src + from / 8;
  uint8_t* d = dst + to / 8;
  const uint64_t whole = count / 8;
  if (shift == 0) {
    std::memcpy(d, s, whole);
  } else {
    for (uint64_t i = 0; i < whole; ++i) {
      d[i] = static_cast<uint8_t>((s[i] << shift) | (s[i + 1] >> (8 - shift)));
    }
  }
  to += whole * 8;
  from += whole * 8;
  count -= whole * 8;
  while (count > 0) {
    put(to++, bitAt(from++));
    --count;
  }
}

// Runs a split parse: the jobs on threads of their own, the coordinator on
// the caller's.
class SplitParse {
 public:
  SplitParse(const uint8_t* source, uint8_t* destination, uint64_t outputLimit, uint32_t size,
             uint32_t window, uint16_t rawRunLength, const ProgressCallback& progress,
             const PackTuning& tuning, SplitPlan plan)
      : source_(source), destination_(destination), outputLimit_(outputLimit), size_(size),
        window_(window), raw_(rawRunLength), progress_(progress), tuning_(tuning),
        plan_(std::move(plan)) {}
  SplitParse(const SplitParse&) = delete;
  SplitParse& operator=(const SplitParse&) = delete;
  ~SplitParse() {
    for (auto& job : jobs_) {
      if (job != nullptr) Release(job);
    }
    for (auto& job : twins_) {
      if (job != nullptr) Release(job);
    }
  }

  // The bit at which the end marker goes, or kPackFailed / kPackStopped.
  int64_t Run();

 private:
  friend struct JobHooks;

  void Start(uint32_t chunk);
  // Makes a job of `chunk` and starts it; `forkPass` as in Job.
  std::unique_ptr<Job> MakeJob(uint32_t chunk, uint64_t forkPass, bool forkKeep);
  // Starts the second job of each chunk from `from` on whose job guessed.
  void StartTwins(uint32_t from);
  void JobMain(Job* job);
  // Stops a job and frees it.
  void Release(std::unique_ptr<Job>& job);
  // Progress calls and limit checks for the truth's passes, up to the
  // first that codes at or beyond `beforeP` or, with `throughPass`, up to
  // that pass (its top checked). 0 or kPackFailed / kPackStopped.
  int32_t Replay(Job& truth, uint64_t beforeP, uint64_t throughPass = UINT64_MAX);
  int32_t ReplayPasses(Job& truth, uint64_t beforeP, uint64_t throughPass);
  // The first place where the truth and `next` agree and every test
  // `next` guessed from there on was guessed right: the records there and
  // the alignment of `next`; false where there is none.
  bool FindAgreement(const Job& truth, const Job& next, const SyncRecord** a,
                     const SyncRecord** b, uint32_t* phase) const;
  // Copies the truth's bits up to job bit `end` into the block.
  void CopyOut(Job& truth, uint64_t end);

  const uint8_t* source_;
  uint8_t* destination_;
  uint64_t outputLimit_;
  uint32_t size_;
  uint32_t window_;
  uint32_t raw_;
  const ProgressCallback& progress_;
  const PackTuning& tuning_;
  SplitPlan plan_;
  std::vector<std::unique_ptr<Job>> jobs_;  // per chunk; null: not started or released
  std::vector<std::unique_ptr<Job>> twins_;  // per chunk: the second job, if any
  uint32_t started_ = 0;                    // chunks whose jobs have been started
  uint64_t blockPasses_ = 0;                // passes replayed, in the block's count
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The hooks of a job.
struct JobHooks {
  // Every pass is made on its own: a job may pause or be joined at any.
  static constexpr bool kBatches = false;
  Encoder* encoder;
  SplitParse* split;
  Job* job;
  uint32_t base;
  uint64_t outputLimit;  // chunk 0 only: the block's limit; else none
  uint64_t stopAt;
  bool phaseKnown;
  uint32_t phase;
  size_t nextTarget = 0;
  uint64_t passes = 0;
  // The alignments (bit 0 to 7) that the answers given so far beyond the
  // targets hold for.
  uint32_t alignments = 0xFF;

  bool Full(BitWriter& out) {
    if (job->chunk == 0) return out.position() >= outputLimit;
    // A job's own buffer grows as needed: no pass writes more than a raw
    // block and a few codes.
    const uint64_t room = uint64_t{split->raw_} + 4096;
    if (out.position() + room > out.capacity()) {
      const uint64_t capacity = 2 * out.capacity() + room;
      uint8_t* grown = static_cast<uint8_t*>(std::malloc(capacity));
      if (grown == nullptr) return true;
      out.Materialize();
      std::memcpy(grown, out.data(), out.position() + 1 <= out.capacity() ? out.position() + 1
                                                                           : out.capacity());
      std::lock_guard<std::mutex> lock(split->mutex_);
      std::free(job->buffer);
      job->buffer = grown;
      job->capacity = capacity;
      out.MoveTo(grown, capacity);
    }
    return false;
  }

  // Pauses once the next code lies at or beyond the stop; false when the
  // job is to end.
  bool Continue(uint64_t next, BitWriter& out) {
    next += base;
    if (next < stopAt && !job->cancel.load(std::memory_order_relaxed)) return true;
    out.Materialize();
    job->passes.Publish();
    std::unique_lock<std::mutex> lock(split->mutex_);
    for (;;) {
      if (job->cancel.load(std::memory_order_relaxed)) return false;
      if (next < job->stopAt) break;
      job->bits = out.bits();
      job->state = Job::State::kPaused;
      split->changed_.notify_all();
      split->changed_.wait(lock);
    }
    job->state = Job::State::kRunning;
    stopAt = job->stopAt;
    phaseKnown = job->phaseKnown;
    phase = job->phase;
    encoder->SearchUpTo(stopAt);
    return true;
  }

  bool KeepCoding(uint64_t now, uint64_t checkpointBits, uint32_t raw, uint32_t p) {
    if (phaseKnown) return KeepCodingAt(now, checkpointBits, phase, raw);
    const uint64_t n = now - checkpointBits;
    if (n / 8 + 1 < raw) return true;
    if (n / 8 >= raw) return false;
    if (n % 8 == 0) return true;
    // The answer depends on the alignment. Up to the end of its chunk's
    // targets a job guesses its own and logs the test, so that the
    // coordinator can splice after any wrong guess; beyond, it waits until
    // it is the truth and knows (or is cancelled, and the answer does not
    // matter).
    std::unique_lock<std::mutex> lock(split->mutex_);
    if (!job->phaseKnown && uint64_t{p} + base >= split->plan_.TargetsEnd(job->chunk)) {
      // The first such test is guessed, and answered the other way by a
      // second job of the chunk that the coordinator starts; the test is
      // logged as those among the targets are, so that only the job whose
      // answer was right agrees with the truth. The second job codes the
      // chunk from its start again, so this is done only early in the
      // chunk, where it soon catches up. A guess leaves the alignments
      // that give its answer (where it was wrong, the job is dropped
      // anyway), and later tests are answered for those.
      uint32_t keepers = 0;
      for (uint32_t a = 0; a < 8; ++a) keepers |= uint32_t{KeepCodingAt(now, checkpointBits, a, raw)} << a;
      bool keep;
      bool decided = false;
      if (passes == job->forkPass) {
        keep = job->forkKeep;
        decided = true;
      } else if (!job->guessed && job->forkPass == UINT64_MAX &&
                 uint64_t{p} + base < split->plan_.GuessesEnd(job->chunk)) {
        keep = (keepers >> phase) & 1;
        job->guessed = true;
        job->guessPass = passes;
        job->guessKeep = keep;
        split->changed_.notify_all();
        decided = true;
      } else {
        // A later test: answered at once where every alignment left
        // answers it alike. Else the likelier answer is taken where that
        // costs less, on average, than waiting: a wrong answer costs the
        // chunk (the job is dropped, and the one before codes it), waiting
        // costs the rest of it (coded only once this job is joined).
        const uint32_t in = static_cast<uint32_t>(__builtin_popcount(alignments & keepers));
        const uint32_t out = static_cast<uint32_t>(__builtin_popcount(alignments & ~keepers & 0xFF));
        const uint64_t at = uint64_t{p} + base;
        const uint64_t chunkStart = split->plan_.starts[job->chunk];
        const uint64_t chunkEnd = split->plan_.starts[job->chunk + 1];
        const uint64_t rest = at < chunkEnd ? chunkEnd - at : 0;
        const uint64_t wrong = in < out ? in : out;
        if (wrong == 0 || wrong * (chunkEnd - chunkStart) < rest * (in + out)) {
          keep = in >= out;
          decided = true;
        }
      }
      if (decided) {
        alignments &= keep ? keepers : ~keepers;
        job->near.push_back(NearEvent{passes, checkpointBits, now, keep});
        return keep;
      }
      job->state = Job::State::kPaused;
      split->changed_.notify_all();
      split->changed_.wait(lock, [&] {
        return job->phaseKnown || job->cancel.load(std::memory_order_relaxed);
      });
      job->state = Job::State::kRunning;
    }
    phaseKnown = job->phaseKnown;
    phase = job->phase;
    const bool keep = KeepCodingAt(now, checkpointBits, phase, raw);
    if (!phaseKnown) job->near.push_back(NearEvent{passes, checkpointBits, now, keep});
    return keep;
  }

  void AtCheckpoint(const Encoder& encoder, const LoopState& s) {
    const std::vector<uint32_t>& targets = split->plan_.targets;
    const uint64_t p = uint64_t{s.p} + base;
    if (nextTarget >= targets.size() || p < targets[nextTarget]) return;
    while (nextTarget + 1 < targets.size() && targets[nextTarget + 1] <= p) ++nextTarget;
    SyncRecord record;
    record.target = targets[nextTarget++];
    record.p = static_cast<uint32_t>(p);
    record.pass = passes;
    const BitWriter& out = encoder.out();
    record.savedBits = out.savedBits();
    record.afterSaved = out.bits() - out.savedBits();
    record.lastOffset = out.lastOffset;
    record.carried = s.carried;
    record.escapeNeeded = s.escapeNeeded;
    uint32_t oldest = 0;
    const bool known = encoder.index().LiveSet(s.p, &oldest, &record.live);
    record.oldest = oldest + base;
    std::lock_guard<std::mutex> lock(split->mutex_);
    job->reached = record.target;
    if (known) job->records.push_back(std::move(record));
    split->changed_.notify_all();
  }

  bool Coded(uint32_t p, uint64_t bitsAtTop) {
    ++passes;
    return job->passes.Append(p + base, static_cast<uint32_t>(bitsAtTop));
  }
};

void SplitParse::Start(uint32_t chunk) {
  jobs_[chunk] = MakeJob(chunk, UINT64_MAX, false);
  started_ = chunk + 1;
}

void SplitParse::StartTwins(uint32_t from) {
  for (uint32_t j = from; j < jobs_.size(); ++j) {
    if (jobs_[j] == nullptr || twins_[j] != nullptr) continue;
    uint64_t pass;
    bool keep;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!jobs_[j]->guessed) continue;
      pass = jobs_[j]->guessPass;
      keep = jobs_[j]->guessKeep;
    }
    twins_[j] = MakeJob(j, pass, !keep);
  }
}

std::unique_ptr<Job> SplitParse::MakeJob(uint32_t chunk, uint64_t forkPass, bool forkKeep) {
  auto job = std::make_unique<Job>();
  job->chunk = chunk;
  job->forkPass = forkPass;
  job->forkKeep = forkKeep;
  job->base = plan_.JobStart(chunk);
  job->stopAt = plan_.StopOf(chunk);
  const uint64_t length = size_ - job->base;
  bool ok = job->passes.Init(2 * length + 1024);
  if (chunk == 0) {
    job->buffer = destination_;
    job->capacity = outputLimit_ + 16;
    job->phaseKnown = true;
  } else {
    const uint64_t span = (job->stopAt < size_ ? job->stopAt : size_) - job->base;
    job->capacity = span + span / 4 + 2 * uint64_t{raw_} + 4096;
    job->buffer = static_cast<uint8_t*>(std::malloc(job->capacity));
    ok = ok && job->buffer != nullptr;
  }
  if (ok) {
    try {
      job->thread = std::thread(&SplitParse::JobMain, this, job.get());
      return job;
    } catch (const std::system_error&) {
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->state = Job::State::kFailed;
  return job;
}

void SplitParse::JobMain(Job* job) {
  int32_t r = kPackFailed;
  uint64_t bits = 0;
  {
    std::unique_ptr<Encoder> encoder(new (std::nothrow) Encoder);
    uint8_t* buffer;
    uint64_t capacity;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      buffer = job->buffer;
      capacity = job->capacity;
    }
    const uint64_t start = job->chunk == 0 ? kBlockHeaderSize : 0;
    if (encoder != nullptr &&
        encoder->Init(source_ + job->base, size_ - job->base, job->base, window_,
                      static_cast<uint16_t>(raw_), tuning_, plan_.helpers, buffer, capacity, start,
                      plan_.prefills[job->chunk])) {
      JobHooks hooks{encoder.get(), this, job, job->base, outputLimit_, job->stopAt,
                     job->chunk == 0, 0};
      encoder->SearchUpTo(job->stopAt);
      // The records' memory is the only memory taken while coding; without
      // it the job fails, and the others go on without it.
      try {
        r = encoder->Run(hooks);
      } catch (const std::bad_alloc&) {
        r = kPackFailed;
      }
      if (r != kRunCancelled) encoder->out().Materialize();
      bits = encoder->out().bits();
    }
    job->passes.Publish();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->bits = bits;
  job->state = r == kRunDone        ? Job::State::kDone
               : r == kRunCancelled ? Job::State::kCancelled
                                    : Job::State::kFailed;
  changed_.notify_all();
}

void SplitParse::Release(std::unique_ptr<Job>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job->cancel.store(true, std::memory_order_relaxed);
    changed_.notify_all();
  }
  if (job->thread.joinable()) job->thread.join();
  job.reset();
}

int32_t SplitParse::Replay(Job& truth, uint64_t beforeP, uint64_t throughPass) {
  const int32_t r = ReplayPasses(truth, beforeP, throughPass);
  truth.passes.Release(truth.replayed);
  return r;
}

int32_t SplitParse::ReplayPasses(Job& truth, uint64_t beforeP, uint64_t throughPass) {
  const uint64_t published = truth.passes.Published();
  const uint32_t last = size_ - 1;
  while (truth.replayed < published) {
    const PassLog::Entry e = truth.passes.At(truth.replayed);
    if (throughPass == UINT64_MAX && e.p >= beforeP) return 0;
    // The bit count at the pass's top, from its low 32 bits.
    const uint64_t bits = truth.lastBits + static_cast<uint64_t>(static_cast<int64_t>(
                                               static_cast<int32_t>(e.bits - static_cast<uint32_t>(truth.lastBits))));
    truth.lastBits = bits;
    if (!truth.skipTop) {
      const int64_t block = static_cast<int64_t>(bits) + truth.offset;
      if (block >= 0 && static_cast<uint64_t>(block) / 8 >= outputLimit_) return kPackFailed;
    }
    truth.skipTop = false;
    if (truth.replayed == throughPass) return 0;
    ++truth.replayed;
    ++blockPasses_;
    if (blockPasses_ % kProgressPeriod == 0 && progress_) {
      if (!progress_(source_, source_ + last, source_ + e.p)) return kPackStopped;
    }
  }
  return 0;
}

bool SplitParse::FindAgreement(const Job& truth, const Job& next, const SyncRecord** a,
                               const SyncRecord** b, uint32_t* phase) const {
  const uint64_t from = plan_.starts[next.chunk];
  for (const SyncRecord& r : next.records) {
    if (r.target < from) continue;
    if (r.target >= plan_.TargetsEnd(next.chunk)) break;
    for (const SyncRecord& t : truth.records) {
      if (t.target != r.target) continue;
      if (!SameState(t, r)) break;
      const int64_t offset = static_cast<int64_t>(t.savedBits) + truth.offset -
                             static_cast<int64_t>(r.savedBits);
      const uint32_t alignment = static_cast<uint32_t>(((offset % 8) + 8) % 8);
      bool right = true;
      for (const NearEvent& e : next.near) {
        if (e.pass >= r.pass && KeepCodingAt(e.now, e.checkpointBits, alignment, raw_) != e.keep) {
          right = false;
        }
      }
      if (!right) break;
      *a = &t;
      *b = &r;
      *phase = alignment;
      return true;
    }
  }
  return false;
}

void SplitParse::CopyOut(Job& truth, uint64_t end) {
  if (truth.chunk != 0 && end > truth.copiedFrom) {
    CopyBits(destination_, static_cast<uint64_t>(static_cast<int64_t>(truth.copiedFrom) + truth.offset),
             truth.buffer, truth.copiedFrom, end - truth.copiedFrom);
  }
  truth.copiedFrom = end;
}

int64_t SplitParse::Run() {
  const uint32_t chunks = plan_.chunks();
  jobs_.resize(chunks);
  twins_.resize(chunks);
  auto alive = [&]() {
    unsigned n = 0;
    for (auto& job : jobs_) n += job != nullptr;
    return n;
  };
  auto startMore = [&]() {
    while (started_ < chunks && alive() < plan_.jobs) Start(started_);
  };
  Start(0);
  startMore();
  uint32_t truth = 0;
  uint32_t candidate = 1;
  Job* t = jobs_[0].get();
  t->lastBits = kBlockHeaderSize * 8;
  for (;;) {
    // Wait for the truth to pause or end, making its progress calls.
    const uint64_t beforeP = candidate < chunks ? plan_.starts[candidate] : UINT64_MAX;
    Job::State state;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (t->state == Job::State::kRunning) {
          changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        state = t->state;
      }
      const int32_t r = Replay(*t, beforeP);
      if (r != 0) return r;
      StartTwins(candidate);
      if (state != Job::State::kRunning && (state != Job::State::kPaused || candidate < chunks)) break;
    }
    if (state == Job::State::kDone) {
      const int32_t r = Replay(*t, UINT64_MAX);
      if (r != 0) return r;
      CopyOut(*t, t->bits);
      return static_cast<int64_t>(t->bits) + t->offset;
    }
    if (state != Job::State::kPaused) {
      // Out of memory or at the output limit: the single encoder would
      // have failed there too (the limit is checked per pass above).
      const int32_t r = Replay(*t, UINT64_MAX);
      if (r != 0) return r;
      return kPackFailed;
    }
    // Paused at the start of the candidate's chunk: wait for the
    // candidate's records there, then look for agreement.
    Job* c = jobs_[candidate].get();
    bool spliced = false;
    bool twinWins = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Its last target there.
      const uint64_t wanted = uint64_t{plan_.starts[candidate]} + plan_.overlap -
                              plan_.overlap / SplitPlan::kTargetsPerOverlap;
      changed_.wait(lock, [&] { return c->state != Job::State::kRunning || c->reached >= wanted; });
      const SyncRecord* a;
      const SyncRecord* b;
      uint32_t phase;
      bool agreed = c->state != Job::State::kFailed && FindAgreement(*t, *c, &a, &b, &phase);
      if (!agreed && twins_[candidate] != nullptr) {
        // Its guess beyond the targets may have been the wrong one: the
        // second job, which took the other answer, goes on in its place.
        Job* w = twins_[candidate].get();
        changed_.wait(lock, [&] { return w->state != Job::State::kRunning || w->reached >= wanted; });
        if (w->state != Job::State::kFailed && FindAgreement(*t, *w, &a, &b, &phase)) {
          agreed = true;
          twinWins = true;
          c = w;
        }
      }
      if (agreed) {
        const int64_t offset = static_cast<int64_t>(a->savedBits) + t->offset -
                               static_cast<int64_t>(b->savedBits);
        {
          // A job waiting for its alignment goes on; one paused at its
          // stop pauses again.
          c->phaseKnown = true;
          if (c->state == Job::State::kPaused) c->state = Job::State::kRunning;
          changed_.notify_all();
          c->phase = phase;
          c->offset = offset;
          c->copiedFrom = b->savedBits;
          c->replayed = b->pass;
          c->lastBits = b->savedBits;
          spliced = true;
          const uint64_t throughPass = a->pass;
          const uint64_t savedBits = a->savedBits;
          lock.unlock();
          const int32_t r = Replay(*t, UINT64_MAX, throughPass);
          if (r != 0) return r;
          c->skipTop = true;
          CopyOut(*t, savedBits);
        }
      }
    }
    if (twinWins) std::swap(jobs_[candidate], twins_[candidate]);
    if (twins_[candidate] != nullptr) Release(twins_[candidate]);
    if (spliced) {
      Release(jobs_[truth]);
      truth = candidate;
      t = jobs_[truth].get();
    } else {
      Release(jobs_[candidate]);
      std::lock_guard<std::mutex> lock(mutex_);
      t->stopAt = plan_.StopOf(candidate);
      t->state = Job::State::kRunning;
      changed_.notify_all();
    }
    ++candidate;
    startMore();
    if (candidate < chunks && jobs_[candidate] == nullptr) Start(candidate);
  }
}

// Encoders at once in a split parse: QLPACK_ENCODER_JOBS (1 to 8) or, by
// default, one per three processors (an encoder and its two bound
// helpers), at most five; 1 means no split. They all share the memory's
// bandwidth, so more encoders than that do not pay.
unsigned SplitJobs() {
  if (const char* text = std::getenv("QLPACK_ENCODER_JOBS")) {
    if (text[0] >= '1' && text[0] <= '8' && text[1] == '\0') return static_cast<unsigned>(text[0] - '0');
  }
  const unsigned processors = Processors();
  const unsigned jobs = processors / 3;
  return jobs < 1 ? 1 : jobs > 5 ? 5 : jobs;
}

// Where data does not compress, its stretches are all stored raw, in
// blocks laid out from wherever the encoder began storing raw; two encoders
// that began at different places then seldom stand at one stretch start,
// and a later chunk's encoder would only take processors from the one
// before. Boundaries where the bytes before look like that are dropped.
constexpr double kSplitEntropyMost = kSparseEntropy;
constexpr uint64_t kEntropySample = uint64_t{256} << 10;
// Below this (bits per byte), the bytes of a warm-up are one long
// repetition: no prefill (see PlanSplit).
constexpr double kPrefillEntropyLeast = 3.0;

// The plan for a source, or one of no chunks where it is not worth
// splitting: each chunk after the first must be long enough to pay for
// its warm-up.
SplitPlan PlanSplit(const uint8_t* source, uint32_t size, uint32_t window,
                    const PackTuning& tuning) {
  SplitPlan plan;
  const unsigned jobs = tuning.splitJobs != 0 ? tuning.splitJobs : SplitJobs();
  if (jobs < 2) return plan;
  auto round64 = [](uint64_t x) { return (x + 63) / 64 * 64; };
  // A later chunk's encoder finds what the single encoder finds once its
  // index holds a window; the positions it left out differently before
  // that leave the index a window later. So it codes the last window of
  // its warm-up and only inserts the positions before (the prefill):
  // inserting costs a fraction of coding, and the positions the single
  // encoder left out there have left both indexes by the chunk's start.
  // Except where the bytes there are one long repetition (few and
  // repetitive, as a run or a short period): the single encoder's passes
  // then lie a longest match apart from where the repetition began, and
  // an encoder that starts with an empty index lies on the same grid where
  // it starts a multiple of the longest match from there, which the
  // chunks' lengths make so for a repetition from the source's start. One
  // whose index is full from the start finds the match at once and lies
  // on another grid.
  const uint64_t warmUp = round64(tuning.splitWarmUp != 0 ? tuning.splitWarmUp
                                                          : 2 * uint64_t{window});
  const uint64_t least = tuning.splitChunk != 0 ? tuning.splitChunk : uint64_t{1} << 20;
  const uint64_t most = tuning.splitChunk != 0 ? tuning.splitChunk : uint64_t{4} << 20;
  if (size < warmUp + 2 * least) return plan;
  const uint64_t rest = size - warmUp;
  uint64_t chunks = rest / least;
  if (chunks > jobs) chunks = jobs;
  if (rest / chunks > most) chunks = (rest + most - 1) / most;
  const uint64_t chunk = tuning.splitChunk != 0
                             ? round64(rest / chunks)
                             : (rest / chunks + kMaxMatchLength - 1) / kMaxMatchLength * kMaxMatchLength;
  // The targets lie within `overlap` of a chunk's start: the encoders
  // most often agree at the first.
  const uint64_t overlap = round64(chunk / 8 < (uint64_t{64} << 10) ? chunk / 8 : uint64_t{64} << 10);
  plan.warmUp = static_cast<uint32_t>(warmUp);
  const uint32_t prefill = warmUp > window ? static_cast<uint32_t>(warmUp - window) : 0;
  plan.overlap = static_cast<uint32_t>(overlap);
  plan.jobs = jobs;
  const unsigned helpers = BoundHelpers();
  plan.helpers = helpers < 2 ? helpers : 2;
  plan.starts.push_back(0);
  plan.prefills.push_back(0);
  for (uint64_t j = 1; j < chunks; ++j) {
    const uint64_t start = warmUp + j * chunk;
    if (start + overlap >= size) break;
    if (tuning.splitChunk == 0 &&
        ByteEntropy(source + (start - kEntropySample), static_cast<uint32_t>(kEntropySample)) >
            kSplitEntropyMost) {
      continue;
    }
    plan.starts.push_back(static_cast<uint32_t>(start));
    const uint32_t sample = prefill < kEntropySample ? prefill : static_cast<uint32_t>(kEntropySample);
    const bool repetitive = ByteEntropy(source + (start - warmUp), sample) < kPrefillEntropyLeast;
    plan.prefills.push_back(repetitive ? 0 : prefill);
    for (uint32_t i = 0; i < SplitPlan::kTargetsPerOverlap; ++i) {
      plan.targets.push_back(static_cast<uint32_t>(start + i * (overlap / SplitPlan::kTargetsPerOverlap)));
    }
  }
  plan.starts.push_back(size);
  if (plan.starts.size() < 3) plan.starts.clear();
  return plan;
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
  SplitPlan plan = PlanSplit(source, sourceSize, window, tuning);
  if (plan.starts.empty()) {
    return PackSingle(source, destination, outputLimit, sourceSize, window, rawRunLength,
                      withChecksums, progress, tuning);
  }
  int64_t end = kPackFailed;
  try {
    SplitParse split(source, destination, outputLimit, sourceSize, window, rawRunLength, progress,
                     tuning, std::move(plan));
    end = split.Run();
  } catch (const std::bad_alloc&) {
    // The coordinator's own bookkeeping: as when the index cannot be had.
  }
  if (end < 0) return static_cast<int32_t>(end);
  if (static_cast<uint64_t>(end) / 8 >= outputLimit) return kPackFailed;
  return FinishBlock(source, destination, sourceSize, rawRunLength, withChecksums, progress,
                     EndBlock(destination, static_cast<uint64_t>(end)));
}

}  // namespace qlpack
