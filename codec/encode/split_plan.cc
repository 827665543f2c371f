// The split plan (codec/encode/split_plan.h).
#include "codec/encode/split_plan.h"

#include "codec/encode/byte_entropy.h"
#include "codec/encode/cost_model.h"
#include "codec/encode/thread_budget.h"

namespace qlpack::encode {

namespace {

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
// The shortest chunk of the default plan. A later chunk's encoder codes a
// window more than its chunk and first fills its index with another
// window, which costs it a fixed 20 to 30 ms: two encoders take 0.7 to 0.9
// of one encoder's time on 2 MiB, but seldom gain anything on 1.2 MiB.
constexpr uint64_t kLeastChunk = uint64_t{640} << 10;
// Beyond two chunks, chunks are at least this long: more encoders on
// shorter chunks cost more processor time (each codes a window more) and
// did not end sooner (3 MiB in four chunks against two: 1.6x the time of
// the processors, the same wall time).
constexpr uint64_t kUsualChunk = uint64_t{1} << 20;

}  // namespace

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
  // chunks' lengths make so for a repetition from the source's start
  // (where the window, the coded part of the warm-up, is such a multiple,
  // as the archive's is). One whose index is full from the start finds
  // the match at once and lies on another grid.
  const uint64_t warmUpAsked = round64(tuning.splitWarmUp != 0 ? tuning.splitWarmUp
                                                               : 2 * uint64_t{window});
  // The coded part of a warm-up: the last window of it (or all of it,
  // where it is shorter). Chunk 0's encoder codes that much less than the
  // others before its chunk ends, so it gets that much more of the source:
  // chunk j starts at coded + j * chunk.
  const uint64_t coded = warmUpAsked > window ? window : warmUpAsked;
  const uint64_t least = tuning.splitChunk != 0 ? tuning.splitChunk : kLeastChunk;
  const uint64_t most = tuning.splitChunk != 0 ? tuning.splitChunk : uint64_t{4} << 20;
  if (size < coded + 2 * least) return plan;
  const uint64_t rest = size - coded;
  uint64_t chunks = rest / (tuning.splitChunk != 0 ? least : kUsualChunk);
  if (chunks < 2) chunks = 2;
  if (chunks > jobs) chunks = jobs;
  if (rest / chunks > most) chunks = (rest + most - 1) / most;
  const uint64_t chunk = tuning.splitChunk != 0
                             ? round64(rest / chunks)
                             : (rest / chunks + kMaxMatchLength - 1) / kMaxMatchLength * kMaxMatchLength;
  // The targets lie within `overlap` of a chunk's start: the encoders
  // most often agree at the first.
  const uint64_t overlap = round64(chunk / 8 < (uint64_t{64} << 10) ? chunk / 8 : uint64_t{64} << 10);
  // A job starts no earlier than the source: where the first chunk is
  // shorter than the warm-up asked for, the prefill is cut (the job then
  // inserts every position before the coded part).
  const uint64_t firstStart = coded + chunk;
  const uint64_t warmUp = warmUpAsked < firstStart ? warmUpAsked : firstStart;
  plan.warmUp = static_cast<uint32_t>(warmUp);
  const uint32_t prefill = static_cast<uint32_t>(warmUp - coded);
  plan.overlap = static_cast<uint32_t>(overlap);
  // No more encoders at once than chunks, and each with the bound helpers
  // that the processors leave it: two where every encoder runs (one per
  // three processors), up to the single encoder's three where there are
  // fewer chunks than that (a source of a few windows).
  plan.jobs = chunks < jobs ? static_cast<unsigned>(chunks) : jobs;
  plan.helpers = SplitHelpers(plan.jobs);
  plan.starts.push_back(0);
  plan.prefills.push_back(0);
  for (uint64_t j = 1; j < chunks; ++j) {
    const uint64_t start = coded + j * chunk;
    if (start + overlap >= size) break;
    if (tuning.splitChunk == 0 &&
        ByteEntropy(source + (start - kEntropySample), static_cast<uint32_t>(kEntropySample)) >
            kSplitEntropyMost) {
      continue;
    }
    plan.starts.push_back(static_cast<uint32_t>(start));
    const uint32_t sample = prefill < kEntropySample ? prefill : static_cast<uint32_t>(kEntropySample);
    const bool repetitive =
        sample != 0 && ByteEntropy(source + (start - warmUp), sample) < kPrefillEntropyLeast;
    plan.prefills.push_back(repetitive ? 0 : prefill);
    for (uint32_t i = 0; i < SplitPlan::kTargetsPerOverlap; ++i) {
      plan.targets.push_back(static_cast<uint32_t>(start + i * (overlap / SplitPlan::kTargetsPerOverlap)));
    }
  }
  plan.starts.push_back(size);
  if (plan.starts.size() < 3) plan.starts.clear();
  return plan;
}

}  // namespace qlpack::encode
