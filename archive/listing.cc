// Reading and judging an archive's directory for a listing. See listing.h.
#include "archive/listing.h"

#include <cstdio>
#include <cstring>

#include "archive/member_reader.h"
#include "base/file_replacement.h"

namespace qlpack {
namespace {

// Why MemberOutputPath refused the member `entry`.
ArchiveFault RefusedNameFault(const ArchiveEntry& entry) {
  // MemberOutputPath has already refused this entry, so a name that passes the safety test leaves
  // the clash with the archive itself as the reason.
  if (MemberNameIsSafe(entry.name)) return ArchiveFault::kNamesArchive;
  // IsReplacementName gets no length, so it is asked only once a NUL is found within the field; an
  // unterminated name is reported as kUnsafeName.
  const bool terminated = std::memchr(entry.name, '\0', kEntryNameSize) != nullptr;
  return terminated && IsReplacementName(entry.name) ? ArchiveFault::kReservedName
                                                     : ArchiveFault::kUnsafeName;
}

}  // namespace

Status ReadArchiveListing(const PathString& archive, ArchiveListing* listing) {
  // Every early return below relies on this: count, both totals and openError stay zero, and fault
  // stays kNone, unless set on the way.
  std::memset(listing, 0, sizeof *listing);
  // Reading a FIFO or device could wait for ever or never end.
  if (archive.IsSpecialFile()) {
    listing->fault = ArchiveFault::kNotRegularFile;
    return kFileOpenFailed;
  }
  MemberReader reader;
  Status status = reader.Open(archive);
  if (status != kOk) {
    // kBadHeader is the catch-all: any status not named here ends up there.
    listing->fault = status == kFileOpenFailed ? ArchiveFault::kCannotOpen
                     : status == kRefused      ? ArchiveFault::kTooManyMembers
                     : status == kOutOfMemory  ? ArchiveFault::kOutOfMemory
                                               : ArchiveFault::kBadHeader;
    // Taken at once, because a later file failure on this thread would replace the recorded one.
    if (status == kFileOpenFailed) listing->openError = LastFileError();
    return status;
  }
  listing->header = reader.header();
  // The folder unpacking would write to, for the test that no member
  // replaces the archive itself.
  const PathString folder = FolderOf(archive);
  // The loop does not check count against the kMaxArchiveEntries slots of entries; it relies on
  // Open having refused a header that claims more.
  for (uint32_t i = 0; i < reader.Count(); ++i) {
    ArchiveEntry entry;
    if (reader.Next(&entry) != kOk) {
      listing->faultMember = i;
      // Only a member whose block is cut comes back with its entry (and a
      // member with a block has a size).
      if (entry.fileSize > 0) {
        listing->entries[listing->count++] = entry;
        listing->fault = ArchiveFault::kCutBlock;
      } else {
        listing->fault = ArchiveFault::kCutDirectory;
      }
      return kFileIoFailed;
    }
    listing->entries[listing->count++] = entry;
    // Added only after Next succeeds, so a member whose block is cut appears in entries but not in
    // the two sums.
    listing->packedTotal += entry.packedSize;
    listing->sizeTotal += entry.fileSize;
    PathString path;
    // The path itself is not used, only the verdict. The entry is stored before this test, so a
    // refused member is still listed: if the third one is refused, count is 3, faultMember is 2
    // and the message says "member 3".
    if (MemberOutputPath(folder, entry, archive, &path) == kRefused) {
      listing->faultMember = i;
      listing->fault = RefusedNameFault(entry);
      return kRefused;
    }
  }
  return kOk;
}

void DescribeArchiveFault(const ArchiveListing& listing, char* out, uint32_t capacity) {
  // With no room even for the NUL, the writes to out[0] below would overrun the buffer.
  if (capacity == 0) return;
  const unsigned member = listing.faultMember + 1;
  switch (listing.fault) {
    case ArchiveFault::kNone:
      out[0] = '\0';
      return;
    case ArchiveFault::kCannotOpen:
      // An open can fail with no operation recorded, and then only the general sentence can be
      // given.
      if (listing.openError.operation != FileOperation::kNone) {
        DescribeFileError(listing.openError, out, capacity);
      } else {
        std::snprintf(out, capacity, "the file cannot be opened");
      }
      return;
    case ArchiveFault::kNotRegularFile:
      std::snprintf(out, capacity, "not a regular file (a FIFO, socket or device)");
      return;
    case ArchiveFault::kBadHeader:
      std::snprintf(out, capacity, "no archive header (too short, or an unknown entry kind)");
      return;
    case ArchiveFault::kTooManyMembers:
      std::snprintf(out, capacity, "the header claims more than %u members",
                    static_cast<unsigned>(kMaxArchiveEntries));
      return;
    case ArchiveFault::kCutDirectory:
      std::snprintf(out, capacity,
                    "directory entry %u lies beyond the end of the file: the archive is cut "
                    "short",
                    member);
      return;
    case ArchiveFault::kCutBlock:
      std::snprintf(out, capacity,
                    "member %u lies beyond the end of the file: the archive is cut short", member);
      return;
    case ArchiveFault::kUnsafeName:
      std::snprintf(out, capacity,
                    "member %u has a name no file may have (empty, unterminated, \".\", \"..\", "
                    "or holding '/', '\\' or ':')",
                    member);
      return;
    case ArchiveFault::kReservedName:
      std::snprintf(out, capacity,
                    "member %u is named like an unfinished file of this program (\".~...part\")",
                    member);
      return;
    case ArchiveFault::kNamesArchive:
      std::snprintf(out, capacity, "member %u would replace the archive itself", member);
      return;
    case ArchiveFault::kOutOfMemory:
      std::snprintf(out, capacity, "there is not enough memory to read it");
      return;
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here; out must
  // still be terminated for it.
  out[0] = '\0';
}

}  // namespace qlpack
