// The cheap bounds of data that looks already compressed: without a suffix
// array, from the nearest earlier position of each two-byte key and a hash
// partition of the four-byte strings, each position gets 1 where no
// earlier position of the buffer forms a match the encoder can code, 2
// where only near pairs can, and kUnbounded elsewhere. Runs on the thread
// that computes the segment (the caller's or a helper's).
#include "codec/encode/previous_match.h"

#include <cstring>

#include "codec/common/loads.h"

namespace qlpack {

bool PreviousMatchBound::ComputeSparse(uint32_t start, uint32_t end, uint32_t bufferStart,
                                       Segment* out, Scratch* scratch, bool* enough) const {
  // Without its tables, the segment is sorted instead.
  if (!AllocateCleared(scratch)) return false;
  const uint32_t length = end - start;
  const uint32_t offset = start - bufferStart;
  const uint32_t n = end - bufferStart;
  const uint8_t* const t = source_ + bufferStart;
  // Buffer positions whose five bytes all lie within the source (they may
  // lie beyond the buffer); the few after them stay unbounded.
  const uint32_t room = size_ - bufferStart;
  const uint32_t whole = room < 5 ? 0 : room - 4 < n ? room - 4 : n;
  uint16_t* const bound = out->bound;
  for (uint32_t i = 0; i < length; ++i) bound[i] = 1;
  for (uint32_t i = whole > offset ? whole : offset; i < n; ++i) bound[i - offset] = kUnbounded;
  uint32_t unbounded = n - (whole > offset ? whole : offset);
  const uint32_t most = length / 2;
  if (unbounded > most) return false;
  // With few positions unbounded, the segment goes without its suffix
  // order; else these bounds still serve where they are 1 or 2.
  auto finish = [&] {
    *enough = unbounded <= length / 32;
    if (!*enough) return true;
    out->start = start;
    out->length = length;
    out->bufferStart = bufferStart;
    out->bufferLength = n;
    out->cut = end < size_;
    out->sparse = true;
    return true;
  };

  if (!SparsePairs(t, offset, whole, out, scratch, most, &unbounded)) return false;
  // In a buffer no longer than kTripleReach + 1, every earlier position
  // lies within the three-byte reach: a match of four or five bytes starts
  // with three that the pass above has found.
  if (n <= kTripleReach + 1) {
    return finish();
  }

  if (!SparseQuads(t, offset, whole, out, scratch, most, &unbounded)) return false;
  return finish();
}

bool PreviousMatchBound::SparsePairs(const uint8_t* t, uint32_t offset, uint32_t whole,
                                     Segment* out, Scratch* scratch, uint32_t most,
                                     uint32_t* unbounded) const {
  uint16_t* const bound = out->bound;
  // Two and three bytes: for the segment and the kTripleReach positions
  // before it, the distance to the nearest earlier position with the same
  // two bytes, up to kTripleReach (0: none that near). A pair up to
  // kPairReach back can be coded, and so can three bytes up to kTripleReach
  // back, which lie along those distances.
  uint16_t* const nearest = out->common;  // by buffer position
  uint32_t* const lastPair = scratch->lastPair;
  const uint32_t from = offset > kTripleReach ? offset - kTripleReach : 0;
  // First the distances alone, without branches, listing the segment's
  // positions that have one (in the rank array, unused by a sparse
  // segment); then the listed positions look for a third equal byte along
  // them.
  uint32_t* const paired = reinterpret_cast<uint32_t*>(out->rank);
  uint32_t pairedCount = 0;
  for (uint32_t i = from; i < whole; ++i) {
    const uint32_t key = t[i] | uint32_t{t[i + 1]} << 8;
    const uint32_t previous = lastPair[key];
    lastPair[key] = i + 1;
    const uint32_t gap = i - (previous - 1);
    const uint32_t d = previous != 0 && gap <= kTripleReach ? gap : 0;
    nearest[i] = static_cast<uint16_t>(d);
    paired[pairedCount] = i;
    pairedCount += static_cast<uint32_t>(i >= offset) & static_cast<uint32_t>(d != 0);
  }
  bool tooMany = false;
  for (uint32_t j = 0; j < pairedCount && !tooMany; ++j) {
    const uint32_t i = paired[j];
    const uint32_t d = nearest[i];
    uint16_t& b = bound[i - offset];
    if (d <= kPairReach) b = 2;
    for (uint32_t q = i - d;;) {
      if (t[q + 2] == t[i + 2]) {
        b = kUnbounded;
        tooMany = ++*unbounded > most;
        break;
      }
      const uint32_t step = nearest[q];
      if (step == 0 || i - (q - step) > kTripleReach) break;
      q -= step;
    }
  }
  // lastPair goes back to 0: key by key where few were written, else whole.
  if (whole <= from || whole - from <= 65536 / 8) {
    for (uint32_t j = from; j < whole; ++j) lastPair[t[j] | uint32_t{t[j + 1]} << 8] = 0;
  } else {
    std::memset(lastPair, 0, 65536 * sizeof(uint32_t));
  }
  return !tooMany;
}

bool PreviousMatchBound::SparseQuads(const uint8_t* t, uint32_t offset, uint32_t whole,
                                     Segment* out, Scratch* scratch, uint32_t most,
                                     uint32_t* unbounded) const {
  // Four bytes up to kQuadReach back, and five anywhere: the positions are
  // partitioned by a hash of their four bytes (one pass, in order of
  // position), and each partition goes through a small hash table of its
  // strings that holds the newest position of each, linked to the earlier
  // ones. Strings of four bytes seldom repeat here: a string that repeats
  // often leaves its positions unbounded, and a partition too large for
  // the table ends the attempt.
  uint32_t* const where = reinterpret_cast<uint32_t*>(scratch->common);
  uint32_t* const keys = reinterpret_cast<uint32_t*>(out->suffixes);
  // Positions before the segment count here only as earlier strings for
  // the segment's own, and one whose four bytes no segment position has
  // cannot be that. Where the history is long, a bitset of the segment's
  // strings (by a hash) passes over most of it: only the positions whose
  // bit is set take part.
  const uint32_t looked = offset < whole ? offset : whole;  // first position looked up
  const uint64_t* filter = nullptr;
  int filterShift = 32;
  auto filterBit = [&](uint32_t key) { return (key * 0xC2B2AE3Du) >> filterShift; };
  if (looked >= kFilterFrom && uint64_t{looked} * 8 >= whole - looked) {
    uint32_t bits = 1u << 16;
    while (bits < kFilterBits && bits < 8 * uint64_t{whole - looked}) bits *= 2;
    filterShift = 32 - __builtin_ctz(bits);
    uint64_t* const set = scratch->filter;
    std::memset(set, 0, bits / 8);
    for (uint32_t i = looked; i < whole; ++i) {
      const uint32_t h = filterBit(Load32(t + i));
      set[h / 64] |= uint64_t{1} << (h % 64);
    }
    filter = set;
  }
  auto filterHas = [&](uint32_t key) {
    const uint32_t h = filterBit(key);
    return static_cast<uint32_t>(filter[h / 64] >> (h % 64)) & 1;
  };
  // The history positions that take part, in order: listed without
  // branches in the segment's rank array (unused by a sparse segment once
  // its paired positions above are done with, and never shorter than a
  // history), then the segment's own positions.
  uint32_t* const listed = reinterpret_cast<uint32_t*>(out->rank);
  const uint32_t rankRoom = segment_ < size_ ? segment_ : size_;
  const bool isListed = filter != nullptr && looked <= rankRoom;
  uint32_t historyTaking = looked;  // without the filter: all, in place
  if (isListed) {
    historyTaking = 0;
    for (uint32_t i = 0; i < looked; ++i) {
      listed[historyTaking] = i;
      historyTaking += filterHas(Load32(t + i));
    }
  }
  auto takesPart = [&](uint32_t i, uint32_t key) {
    return i >= looked || filter == nullptr || filterHas(key) != 0;
  };
  // Calls visit(position, key) for each position that takes part, in order.
  auto forEach = [&](auto&& visit) {
    if (isListed) {
      for (uint32_t j = 0; j < historyTaking; ++j) visit(listed[j], Load32(t + listed[j]));
      for (uint32_t i = looked; i < whole; ++i) visit(i, Load32(t + i));
    } else {
      for (uint32_t i = 0; i < whole; ++i) {
        const uint32_t key = Load32(t + i);
        if (takesPart(i, key)) visit(i, key);
      }
    }
  };
  auto partition = [](uint32_t key) { return (key * 0x9E3779B1u) >> 24; };
  uint32_t starts[257] = {};
  uint32_t taking = whole;  // positions that take part
  if (isListed) {
    taking = historyTaking + (whole - looked);
  } else if (filter != nullptr) {
    taking = 0;
    forEach([&](uint32_t, uint32_t) { ++taking; });
  }
  // As many as fit the table whole are one partition.
  const int partitions = taking <= kLocalMost ? 1 : 256;
  if (partitions == 1) {
    starts[1] = taking;
    uint32_t e = 0;
    forEach([&](uint32_t i, uint32_t key) {
      where[e] = i;
      keys[e] = key;
      ++e;
    });
  } else {
    forEach([&](uint32_t, uint32_t key) { ++starts[partition(key) + 1]; });
    for (int b = 1; b <= 256; ++b) starts[b] += starts[b - 1];
    uint32_t fill[256];
    std::memcpy(fill, starts, sizeof(fill));
    forEach([&](uint32_t i, uint32_t key) {
      const uint32_t e = fill[partition(key)]++;
      where[e] = i;
      keys[e] = key;
    });
  }
  for (int b = 0; b < partitions; ++b) {
    const uint32_t first = starts[b];
    const uint32_t count = starts[b + 1] - first;
    if (count > kLocalMost) return false;
    if (!BoundQuadPartition(t, offset, first, count, where, keys, out->bound, scratch, most,
                            unbounded)) {
      return false;
    }
  }
  return true;
}

bool PreviousMatchBound::BoundQuadPartition(const uint8_t* t, uint32_t offset, uint32_t first,
                                            uint32_t count, const uint32_t* where,
                                            const uint32_t* keys, uint16_t* bound,
                                            Scratch* scratch, uint32_t most,
                                            uint32_t* unbounded) const {
  constexpr uint32_t kLongestLook = 16;
  uint32_t* const table = scratch->table;
  uint32_t* const link = scratch->link;
  // At most a quarter of the slots in use (half for the largest
  // partitions), so that a probe seldom meets another string.
  uint32_t slots = 64;
  while (slots < 4 * count && slots < 2 * kLocalMost) slots *= 2;
  // A slot holds the partition's tag and the newest place + 1 of a
  // string (counted from `first`); slots of other tags are empty, so the
  // table is cleared only when the tags wrap.
  if (++scratch->tag == kTags) {
    std::memset(table, 0, size_t{scratch->tableUsed} * sizeof(uint32_t));
    scratch->tableUsed = 0;
    scratch->tag = 1;
  }
  if (slots > scratch->tableUsed) scratch->tableUsed = slots;
  const uint32_t tag = scratch->tag << kPlaceBits;
  for (uint32_t e = first; e < first + count; ++e) {
    const uint32_t key = keys[e];
    uint32_t slot = (key * 0x85EBCA77u) >> 16 & (slots - 1);
    uint32_t earlier = 0;  // element + 1, or 0
    for (;;) {
      const uint32_t held = table[slot];
      if ((held & ~kPlaceMask) != tag) break;
      if (keys[first + (held & kPlaceMask) - 1] == key) {
        earlier = first + (held & kPlaceMask);
        break;
      }
      slot = (slot + 1) & (slots - 1);
    }
    link[e - first] = earlier;
    table[slot] = tag | (e - first + 1);
    if (earlier == 0) continue;
    const uint32_t x = where[e];
    if (x < offset || bound[x - offset] == kUnbounded) continue;
    bool codable = false;
    uint32_t walked = 0;
    for (uint32_t j = earlier; j != 0 && !codable; j = link[j - 1 - first]) {
      const uint32_t q = where[j - 1];
      codable = ++walked > kLongestLook || x - q <= kQuadReach || t[q + 4] == t[x + 4];
    }
    if (codable) {
      bound[x - offset] = kUnbounded;
      if (++*unbounded > most) return false;
    }
  }
  return true;
}

}  // namespace qlpack
