// The single-encoder path (codec/encode/single_encoder.h).
#include "codec/encode/single_encoder.h"

#include <memory>
#include <new>

#include "codec/encode/encoder.h"
#include "codec/encode/thread_budget.h"

namespace qlpack::encode {

namespace {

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

}  // namespace

// The single encoder over the whole source.
int64_t PackSingle(const uint8_t* source, uint8_t* destination, uint64_t outputLimit,
                   uint32_t sourceSize, uint32_t window, uint16_t rawRunLength,
                   const ProgressCallback& progress, const PackTuning& tuning) {
  uint64_t end = kBlockHeaderSize * 8;
  if (sourceSize != 0) {
    // Its helpers are threads of the process's budget (held until they
    // are joined, with the encoder).
    const HelperTokens helpers(BoundHelpers());
    // (Not value-initialized: its buffers need no clearing.)
    std::unique_ptr<Encoder> encoder(new (std::nothrow) Encoder);
    // The writer's slack beyond the limit is what PackBound allows beyond
    // PackOutputLimit.
    if (encoder == nullptr ||
        !encoder->Init(source, sourceSize, 0, window, rawRunLength, tuning, helpers.count(),
                       destination, outputLimit + 16, kBlockHeaderSize)) {
      return kPackFailed;
    }
    SingleHooks hooks{outputLimit, &progress, source, sourceSize - 1};
    const int32_t r = encoder->Run(hooks);
    if (r < 0) return r;
    encoder->out().Materialize();
    end = encoder->out().bits();
  }
  return static_cast<int64_t>(end);
}

}  // namespace qlpack::encode
