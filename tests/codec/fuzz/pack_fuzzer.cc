// Fuzz target: every input packs to the same block as the reference
// encoder (searched with match bounds and without, with the bounds' usual
// reach or a shorter one, and coded by several encoders at once), or fails
// the same way, and every block unpacks to its input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/encode/pack.h"
#include "codec/decode/unpack.h"
#include "fuzz_input.h"
#include "reference_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const qlpack::fuzzing::EncoderCase c = qlpack::fuzzing::MakeEncoderCase(bytes, size);
  const uint32_t n = static_cast<uint32_t>(c.data.size());
  std::vector<uint8_t> block(qlpack::PackBound(n, c.rawRunLength));
  const bool checksums = size > 0 && (bytes[size - 1] & 1);
  const int32_t r = qlpack::PackBlock(c.data.data(), block.data(), n, c.window, c.rawRunLength,
                                      checksums, nullptr);
  // The reference is quadratic on long repetitive inputs; it checks the
  // smaller ones, where the search rules are just as exercised.
  if (n <= 20000) {
    qlpack::reference::Encoder ref(c.data.data(), n, c.window, c.rawRunLength, checksums, nullptr);
    if (ref.Run() != r) std::abort();
    if (r > 0 && !std::equal(ref.out().begin(), ref.out().end(), block.begin())) std::abort();
    // Small inputs are searched without match bounds; with them, the
    // block is the same, also where the bounds look back only part of a
    // window (chosen by the input's first byte).
    qlpack::PackTuning tuning;
    tuning.boundFrom = 0;
    tuning.textBoundFrom = 0;
    tuning.sparseBoundFrom = 0;
    // Bounds kept throughout, or given up where the cheap ones do not suffice.
    tuning.sparseOnlyBelow = size > 0 && (bytes[0] & 2) ? UINT32_MAX : 0;
    if (size > 0 && (bytes[0] & 1)) tuning.boundHistory = c.window / 2 + 1;
    std::vector<uint8_t> bounded(block.size());
    if (qlpack::PackBlockWithin(c.data.data(), bounded.data(),
                                qlpack::PackOutputLimit(n, c.rawRunLength), n, c.window,
                                c.rawRunLength, checksums, nullptr, tuning) != r) {
      std::abort();
    }
    if (r > 0 && !std::equal(ref.out().begin(), ref.out().end(), bounded.begin())) std::abort();
    // Coded by three encoders at once over a third each of what follows
    // the warm-up (the input's second byte picks it, from a few bytes to
    // twice the window), the block is the same.
    const uint64_t warmUp = size > 1 ? (uint64_t{c.window} * 2 * bytes[1] / 255 + 63) / 64 * 64 : 64;
    if (warmUp != 0 && n >= warmUp + 3 * 192) {
      qlpack::PackTuning split;
      split.splitJobs = 3;
      split.splitWarmUp = static_cast<uint32_t>(warmUp);
      split.splitChunk = static_cast<uint32_t>((n - warmUp) / 3 / 64 * 64);
      std::vector<uint8_t> joined(block.size());
      if (qlpack::PackBlockWithin(c.data.data(), joined.data(),
                                  qlpack::PackOutputLimit(n, c.rawRunLength), n, c.window,
                                  c.rawRunLength, checksums, nullptr, split) != r) {
        std::abort();
      }
      if (r > 0 && !std::equal(ref.out().begin(), ref.out().end(), joined.begin())) std::abort();
    }
  }
  if (r > 0) {
    std::vector<uint8_t> back(n);
    if (qlpack::UnpackBlock(block.data(), static_cast<uint32_t>(r), back.data(), n) !=
        static_cast<int32_t>(n)) {
      std::abort();
    }
    if (back != c.data) std::abort();
  } else if (r != qlpack::kPackFailed) {
    std::abort();
  }
  return 0;
}
