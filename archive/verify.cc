// Decoding every member in memory to test an archive. See verify.h.
#include "archive/verify.h"

#include <cstdio>
#include <cstring>

#include "archive/member_reader.h"
#include "codec/common/packed_block.h"

namespace qlpack {
namespace {

// Tests an archive by decoding its members in memory and recording a verdict for each one visited.
// TestArchive takes the member count from the listing, then walks the members with a MemberReader:
// Next, ReadBlock, DecodeBlock, in that order. When a decode fails, ExplainDecodeFailure turns the
// codec's result into a reason; it may decode the same block again, so the reader must still be at
// that member.
void SetReason(MemberVerdict* verdict, Status status, const char* text) {
  verdict->status = status;
  std::snprintf(verdict->reason, sizeof verdict->reason, "%s", text);
}

// Why a block that passed the first test did not decode.
void ExplainDecodeFailure(MemberReader* reader, const ArchiveEntry& entry, int32_t codecResult,
                          MemberVerdict* verdict) {
  char text[kVerdictReasonSize];
  switch (codecResult) {
    case kBadMagic:
      SetReason(verdict, kDataMismatch, "not a packed block (its magic bytes are swapped)");
      return;
    case kSizeMismatch:
      // The length is checked first because a block shorter than a header has no complete size
      // field to quote.
      if (entry.packedSize < kBlockHeaderSize) {
        std::snprintf(text, sizeof text, "its block of %u bytes is shorter than a block header",
                      entry.packedSize);
      } else {
        PackedBlockHeader header;
        ReadBlockHeader(reader->Block(), &header);
        std::snprintf(text, sizeof text, "wrong size: the entry says %u bytes, its block %u",
                      entry.fileSize, header.unpackedSize);
      }
      SetReason(verdict, kDataMismatch, text);
      return;
    case kStreamChecksumMismatch:
      SetReason(verdict, kDataMismatch, "stream checksum mismatch");
      return;
    default:
      break;
  }
  // The decoder answers alike for a corrupt stream and for bytes whose data
  // checksum differs; a stream that decodes once the checksum is left out
  // tells them apart.
  PackedBlockHeader header;
  ReadBlockHeader(reader->Block(), &header);
  // A field of 0 means no data checksum, so decoding again without it would tell nothing new.
  if (header.dataChecksum != 0) {
    reader->ForgetDataChecksum();
    if (reader->DecodeBlock(nullptr) == kOk) {
      SetReason(verdict, kDataMismatch, "data checksum mismatch");
      return;
    }
  }
  SetReason(verdict, kDataMismatch, "the packed stream is corrupt");
}

}  // namespace

Status TestArchive(const PathString& archive, ArchiveTest* result) {
  // Zeroing makes sound the default verdict: members that pass, and empty ones, never have their
  // status written.
  std::memset(result, 0, sizeof *result);
  const Status listed = ReadArchiveListing(archive, &result->listing);
  const ArchiveListing& listing = result->listing;
  // A cut block still leaves a listing to walk, so testing goes on; for another fault the function
  // returns with tested at 0.
  if (listed != kOk && listing.fault != ArchiveFault::kCutBlock) return listed;

  MemberReader reader;
  Status status = reader.Open(archive);
  if (status != kOk) return status;  // it was there a moment ago
  for (uint32_t i = 0; i < listing.count; ++i) {
    MemberVerdict* verdict = &result->verdicts[i];
    result->tested = i + 1;
    ArchiveEntry entry;
    if (reader.Next(&entry) != kOk) {
      SetReason(verdict, kFileIoFailed, "cut short: its block lies beyond the end of the file");
      // Counted here because the break skips the count at the loop's end. If the third of five
      // members is cut, tested is 3 and the last two verdicts stay zeroed.
      ++result->damaged;
      break;
    }
    if (entry.fileSize == 0) continue;  // no block, nothing to decode
    status = reader.ReadBlock();
    if (status == kNotPackedBlock) {
      SetReason(verdict, kNotPackedBlock, "not a packed block (no \"2J\" at its start)");
    } else if (status == kOutOfMemory) {
      SetReason(verdict, kOutOfMemory, "not enough memory to test it");
    } else if (status != kOk) {
      SetReason(verdict, kFileIoFailed, "its block cannot be read");
    } else {
      PackedBlockHeader header;
      const bool hasHeader = entry.packedSize >= kBlockHeaderSize;
      // Guarded because a shorter block would be read past its end; DecodeBlock then rejects such
      // a block.
      if (hasHeader) ReadBlockHeader(reader.Block(), &header);
      int32_t codecResult = kOk;
      status = reader.DecodeBlock(&codecResult);
      if (status == kOk) {
        verdict->checksummed =
            hasHeader && (header.streamChecksum != 0 || header.dataChecksum != 0);
      } else if (status == kOutOfMemory) {
        SetReason(verdict, kOutOfMemory, "not enough memory to test it");
      } else {
        ExplainDecodeFailure(&reader, entry, codecResult, verdict);
      }
    }
    if (verdict->status != kOk) ++result->damaged;
  }
  return result->damaged > 0 ? Status{kDataMismatch} : kOk;
}

}  // namespace qlpack
