// An archive's directory as a listing shows it: every member's name and
// sizes, read with the member walk that unpacking uses, and the refusal of
// an archive that is damaged (a header or directory that cannot be read, a
// block beyond the end) or hostile (a member name unpacking would refuse).
// Reads the directory only: decodes no block and writes nothing.
// Thread-compatible: the listing belongs to its caller.
#pragma once

#include <cstdint>

#include "archive/archive_format.h"
#include "base/file_error.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// Why an archive is refused.
enum class ArchiveFault {
  kNone,
  kCannotOpen,      // the file cannot be opened
  kNotRegularFile,  // a FIFO, socket or device: never opened
  kBadHeader,       // the header cannot be read whole, or its entry kind is unknown
  kTooManyMembers,  // more members than an archive may hold
  kCutDirectory,    // a directory entry lies beyond the end of the file
  kCutBlock,        // a member's block lies (partly) beyond the end of the file
  kUnsafeName,      // a name unpacking refuses: empty, no NUL, '/', '\\', ':', "." or ".."
  kReservedName,    // a name shaped like a writer's temporary file, which unpacking refuses
  kNamesArchive,    // a member would replace the archive itself when unpacked
  kOutOfMemory,
};

// A plain value (about 11 KiB): give it a home on the heap or in a static.
struct ArchiveListing {
  ArchiveHeader header;
  // Entries read, in member order. When fault is kCutBlock, the last of
  // them is the member whose block is cut.
  uint32_t count;
  ArchiveEntry entries[kMaxArchiveEntries];
  uint64_t packedTotal;  // sums over the members listed
  uint64_t sizeTotal;
  ArchiveFault fault;
  uint32_t faultMember;  // index of the member at fault (kCut*, k*Name, kNamesArchive)
  FileErrorDetail openError;  // kCannotOpen: what the system said
};

// Reads the directory of `archive` into *listing, walking the members as
// unpacking does. Returns 0 when the archive is sound, else the status of
// the failure with listing->fault telling which: kFileOpenFailed (-41)
// kCannotOpen, kNotRegularFile; kFileIoFailed (-44) kBadHeader, kCutDirectory, kCutBlock;
// kRefused (-1001) kTooManyMembers, kUnsafeName, kReservedName, kNamesArchive;
// kOutOfMemory (-108). The listing holds what was read up to the fault.
[[nodiscard]] Status ReadArchiveListing(const PathString& archive, ArchiveListing* listing);

// A sentence telling why `listing` was refused ("member 3 lies beyond the
// end of the file: the archive is cut short"), members counted from 1.
// Writes at most `capacity` bytes, NUL included; "" when it is sound.
void DescribeArchiveFault(const ArchiveListing& listing, char* out, uint32_t capacity);

}  // namespace qlpack
