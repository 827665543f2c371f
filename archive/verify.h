// Testing an archive without unpacking it: the directory is judged as a
// listing judges it, then every member is decoded in memory, as unpacking
// would decode it, and checked against its entry's size and against the
// checksums its block carries. Writes nothing. Thread-compatible: the
// result belongs to its caller.
#pragma once

#include <cstdint>

#include "archive/listing.h"
#include "base/path_string.h"
#include "base/status.h"
#include "codec/common/codec_status.h"

namespace qlpack {

inline constexpr uint32_t kVerdictReasonSize = 96;

// The outcome for one member.
struct MemberVerdict {
  Status status;        // 0: sound; else why not (kDataMismatch, kNotPackedBlock, ...)
  bool checksummed;     // its block carries a checksum, and every one it carries matched
  char reason[kVerdictReasonSize];  // "" when sound, else e.g. "stream checksum mismatch"
};

// A plain value (about 36 KiB): give it a home on the heap or in a static.
struct ArchiveTest {
  ArchiveListing listing;
  // One per member of listing.entries (listing.count of them); empty when
  // the directory itself was refused (listing.fault other than kCutBlock).
  uint32_t tested;
  MemberVerdict verdicts[kMaxArchiveEntries];
  uint32_t damaged;  // members whose verdict is not sound
};

// Tests `archive` into *result. Returns 0 when the directory and every
// member are sound; kDataMismatch (-3) when a member is damaged (a cut
// block counts as one); otherwise ReadArchiveListing's status for a refused
// directory (result->tested is then 0).
[[nodiscard]] Status TestArchive(const PathString& archive, ArchiveTest* result);

}  // namespace qlpack
