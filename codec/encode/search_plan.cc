// The search plan (codec/encode/search_plan.h).
#include "codec/encode/search_plan.h"

#include <cstring>

#include "codec/encode/byte_entropy.h"

namespace qlpack::encode {

namespace {

// The length of the first segment of match bounds; the next ones double.
constexpr uint32_t kFirstSegment = 1u << 17;
// The shortest segment a source of one segment is cut into for helpers.
constexpr uint32_t kLeastPiece = 8192;
// The longest first segment of a source that compresses that the encoder
// searches without bounds while the helpers compute the next ones.
constexpr uint32_t kLeadMost = 16384;

// Below this many bits per byte, data is taken to be of a few letters.
constexpr double kFewLettersEntropy = 3.0;

// Whether at most one in kZeroShare of the `size` bytes at `source` is 0.
constexpr uint32_t kZeroShare = 256;
// (Text has none, and one look through the bytes tells; binaries have
// many soon.)
bool FewZeros(const uint8_t* source, uint32_t size) {
  const uint8_t* at = source;
  const uint8_t* const end = source + size;
  uint32_t left = size / kZeroShare;
  while (at < end) {
    const void* const zero = std::memchr(at, 0, static_cast<size_t>(end - at));
    if (zero == nullptr) return true;
    if (left-- == 0) return false;
    at = static_cast<const uint8_t*>(zero) + 1;
  }
  return true;
}

}  // namespace

SearchPlan PlanSearch(const uint8_t* source, uint32_t size, uint32_t begin, uint32_t window,
                      const PackTuning& tuning, unsigned helpers) {
  SearchPlan plan;
  // Segments of twice the window, each seen with somewhat more than a
  // window before it: the live nodes reach back past one window only
  // where positions were left out. Without the memory the walks simply
  // go on to the end of their chains. Small sources (below
  // PackTuning::boundFrom) go without them: they have too few passes to
  // repay a suffix sort, and the chains tell which passes can be made in
  // a batch as cheaply as any bounds could. (Where their walks turn out
  // long after all, the index prepares bounds midway: MatchIndex::BoundsDue.)
  // So do sources up to
  // PackTuning::sparseBoundFrom that look already compressed: their
  // chains are short, and their bounds, cheap as they are, cost about as
  // much as the chain probes. Sizes too large for the bounds' 32-bit
  // positions go without them too.
  const uint64_t history = tuning.boundHistory != 0 ? tuning.boundHistory
                                                    : uint64_t{window} + window / 4 + 256;
  const uint64_t segment = 2 * uint64_t{window} + 256;
  if (size < tuning.boundFrom) return plan;
  const uint32_t searched = size - begin;
  const uint32_t start = searched < kFirstSegment ? searched : kFirstSegment;
  const double entropy = ByteEntropy(source + begin, start);
  const bool sparse = entropy > kSparseEntropy;
  if (sparse && size < tuning.sparseBoundFrom) return plan;
  // Text up to PackTuning::textBoundFrom goes without them, searched with
  // the quad and long chains (the ring never wraps). Not so binaries: zero
  // bytes mark their long equal stretches (padding, tables), whose nodes a
  // walk without bounds compares in full. Nor data of a few letters, whose
  // walks turn out long: it is sorted from the start, with the helpers.
  if (!sparse && begin == 0 && size < tuning.textBoundFrom && window > size &&
      entropy >= kFewLettersEntropy && FewZeros(source, size)) {
    return plan;
  }
  // Up to PackTuning::sparseOnlyBelow, such a source keeps its bounds
  // only while the cheap ones suffice: from the first segment with many
  // codable positions (copies of compressed files, say) on, sorting costs
  // more than asking the chains does.
  const bool onlySparse = sparse && size < tuning.sparseOnlyBelow;
  if (history + segment > 0x7FFFFFFFu) return plan;
  // The first segments are short, so that the encoder, who computes
  // the first, is soon ahead of nothing but helpers. Where the data
  // does not compress, its bounds cost little to compute, but every
  // segment's buffer starts at the source's start until a window is
  // behind: four short segments then keep the encoder from waiting for
  // the second. The encoder computes the first itself, while the
  // helpers start on the next ones. So does an encoder that starts
  // searching after `begin` insertions: its first segment's buffer
  // reaches back a window, and it would only wait for a helper's.
  uint32_t even = sparse ? 4 : 1;
  // A source of one segment or less that compresses is cut into as many
  // equal segments as there are threads for it, the encoder's and one
  // per helper (each at least kLeastPiece bytes, and two at least). The
  // encoder computes the first, while the helpers sort the others at
  // once, each with all the bytes before it: a buffer costs about as long
  // per byte to sort as the search takes to code it, so the helpers'
  // segments are ready about when the encoder reaches them, and the
  // encoder waits only for its own short first one. One that does not
  // compress, of up to four first segments, is cut in four, in segments
  // of at most half a first segment (the last ones longer): the encoder
  // then waits for a short segment only, and three helpers take the next
  // ones at once.
  uint32_t first = kFirstSegment;
  if (!sparse && searched <= segment) {
    uint32_t pieces = helpers + 1;
    if (pieces > searched / kLeastPiece) pieces = searched / kLeastPiece;
    if (pieces < 2) pieces = 2;
    first = (searched + pieces - 1) / pieces;
    even = pieces;
  } else if (sparse && searched / 4 <= kFirstSegment) {
    const uint32_t quarter = searched / 4 < 8192 ? 8192 : searched / 4;
    first = quarter < kFirstSegment / 2 ? quarter : kFirstSegment / 2;
  }
  // Short first segments pay only where helpers sort the next ones
  // meanwhile: every segment's buffer reaches back over the ones before
  // it, so that without helpers they would only sort those bytes again
  // (half as much again as the source, for one of a first segment).
  if (helpers == 0) {
    first = 0;
    even = 1;
  }
  plan.bounds = true;
  plan.history = static_cast<uint32_t>(history);
  plan.segment = static_cast<uint32_t>(segment);
  plan.firstSegment = first;
  plan.evenSegments = even;
  plan.callerFirst = even > 1 || begin > 0;
  plan.onlySparse = onlySparse;
  // With helpers, the encoder does not wait for a segment that is not
  // ready: it searches without bounds meanwhile, and reads them from the
  // first pass whose searches all lie in segments computed by then. That
  // pays where searching without bounds costs little: on data that looks
  // already compressed, and in a first segment of text of up to kLeadMost
  // bytes, which then needs no sorting at all (its searches have little
  // behind them). Where later walks take long, the bounds go on too
  // slowly, and longer sources wait for theirs as before.
  plan.whereReady = helpers > 0 && begin == 0 && !onlySparse && searched <= segment &&
                    (sparse || (even > 1 && first <= kLeadMost));
  return plan;
}

}  // namespace qlpack::encode
