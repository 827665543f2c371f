// The packed-block encoder's entry points: the split plan decides between
// the single encoder and a split parse, and the block is finished here (end
// marker, header, checksums, the last progress call). How the encoder
// searches and how the split parse keeps its blocks the single encoder's:
// docs/encoder.md. Runs on the caller's thread; the encoders' helper
// threads and jobs are started and joined within each call.
#include "codec/encode/pack.h"

#include <new>
#include <utility>

#include "codec/encode/single_encoder.h"
#include "codec/encode/split_parse.h"
#include "codec/encode/split_plan.h"
#include "codec/encode/thread_budget.h"

namespace qlpack {
namespace {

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
  encode::SplitPlan plan = encode::PlanSplit(source, sourceSize, window, tuning);
  int64_t end = kPackFailed;
  if (plan.starts.empty()) {
    end = encode::PackSingle(source, destination, outputLimit, sourceSize, window, rawRunLength,
                             progress, tuning);
  } else {
    // The jobs' bound helpers are threads of the process's budget too.
    const encode::HelperTokens helpers(plan.jobs * plan.helpers);
    if (plan.jobs != 0) plan.helpers = helpers.count() / plan.jobs;
    try {
      encode::SplitParse split(source, destination, outputLimit, sourceSize, window,
                               rawRunLength, progress, tuning, std::move(plan));
      end = split.Run();
    } catch (const std::bad_alloc&) {
      // The coordinator's own bookkeeping: as when the index cannot be had.
    }
  }
  if (end < 0) return static_cast<int32_t>(end);
  if (static_cast<uint64_t>(end) / 8 >= outputLimit) return kPackFailed;
  return FinishBlock(source, destination, sourceSize, rawRunLength, withChecksums, progress,
                     EndBlock(destination, static_cast<uint64_t>(end)));
}

}  // namespace qlpack
