// --list and --test on the command line. See archive_tools.h.
#include "app/archive_tools.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/command_line.h"
#include "archive/archive_format.h"
#include "archive/listing.h"
#include "archive/verify.h"
#include "base/path_string.h"
#include "base/printable_text.h"

namespace qlpack {
namespace {

constexpr uint32_t kReasonSize = 192;

// The archive's path made absolute, so that a member named like the archive
// is recognised; false (with a message) when it does not fit.
bool ResolveArchive(const std::string& typed, FILE* err, PathString* path) {
  if (typed.empty() || !MakeAbsolutePath(typed.c_str(), path) || path->IsEmpty()) {
    fprintf(err, "qlpack: %s: the path cannot be used\n", PrintableName(typed.c_str()).c_str());
    return false;
  }
  return true;
}

void RefuseFor(const std::string& typed, const char* reason, FILE* err) {
  fprintf(err, "qlpack: %s: refused: %s\n", PrintableName(typed.c_str()).c_str(), reason);
}

void Refuse(const std::string& typed, const ArchiveListing& listing, FILE* err) {
  char reason[kReasonSize];
  DescribeArchiveFault(listing, reason, sizeof reason);
  RefuseFor(typed, reason, err);
}

// Why a test that failed tested no member: the directory was refused, or,
// when it was sound (or cut only further on) a moment before, the archive
// could not be opened again for its blocks: it was removed, replaced or
// made unreadable in between, or memory ran out. Only then is
// LastFileError() still the reopening's.
void RefuseUntested(const std::string& typed, const PathString& path, const ArchiveTest& test,
                    Status status, FILE* err) {
  const ArchiveFault fault = test.listing.fault;
  if (fault != ArchiveFault::kNone && fault != ArchiveFault::kCutBlock) {
    Refuse(typed, test.listing, err);
    return;
  }
  char reason[kReasonSize];
  DescribeReaderFailure(status, path, reason, sizeof reason);
  RefuseFor(typed, reason, err);
}

int Digits(uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void PrintTable(const std::string& typed, const ArchiveListing& listing, FILE* out) {
  // Every figure fits the columns: the totals are the largest.
  int width = Digits(listing.packedTotal > listing.sizeTotal ? listing.packedTotal
                                                             : listing.sizeTotal);
  if (width < 6) width = 6;  // "Packed"
  fprintf(out, "%s:\n", PrintableName(typed.c_str()).c_str());
  fprintf(out, "%*s  %*s  %s\n", width, "Packed", width, "Size", "Name");
  for (uint32_t i = 0; i < listing.count; ++i) {
    const ArchiveEntry& entry = listing.entries[i];
    fprintf(out, "%*" PRIu32 "  %*" PRIu32 "  %s\n", width, entry.packedSize, width,
            entry.fileSize, PrintableName(entry.name, kEntryNameSize).c_str());
  }
  fprintf(out, "%*" PRIu64 "  %*" PRIu64 "  (%" PRIu32 " member%s)\n", width,
          listing.packedTotal, width, listing.sizeTotal, listing.count,
          listing.count == 1 ? "" : "s");
}

}  // namespace

int ListArchives(const std::vector<std::string>& archives, FILE* out, FILE* err) {
  std::unique_ptr<ArchiveListing> listing(new (std::nothrow) ArchiveListing);
  if (listing == nullptr) {
    fputs("qlpack: there is not enough memory to list archives\n", err);
    return 1;
  }
  int result = 0;
  bool first = true;
  for (const std::string& typed : archives) {
    PathString path;
    if (!ResolveArchive(typed, err, &path)) {
      result = 1;
      continue;
    }
    if (ReadArchiveListing(path, listing.get()) != kOk) {
      Refuse(typed, *listing, err);
      result = 1;
      continue;
    }
    if (!first) fputc('\n', out);
    first = false;
    PrintTable(typed, *listing, out);
  }
  fflush(out);
  return result;
}

int TestArchives(const std::vector<std::string>& archives, bool quiet, FILE* out, FILE* err) {
  std::unique_ptr<ArchiveTest> test(new (std::nothrow) ArchiveTest);
  if (test == nullptr) {
    fputs("qlpack: there is not enough memory to test archives\n", err);
    return 1;
  }
  int result = 0;
  for (const std::string& typed : archives) {
    const std::string shown = PrintableName(typed.c_str());
    PathString path;
    if (!ResolveArchive(typed, err, &path)) {
      result = 1;
      continue;
    }
    const Status status = TestArchive(path, test.get());
    // Every failure that reaches a member prints a FAILED line for it; one
    // that reaches none says why here.
    if (status != kOk && test->tested == 0) {
      RefuseUntested(typed, path, *test, status, err);
      if (!quiet) fprintf(out, "%s: FAILED: the archive was refused\n", shown.c_str());
      result = 1;
      continue;
    }
    if (!quiet || status != kOk) fprintf(out, "%s:\n", shown.c_str());
    uint32_t checksummed = 0;
    for (uint32_t i = 0; i < test->tested; ++i) {
      const MemberVerdict& verdict = test->verdicts[i];
      std::string name = PrintableName(test->listing.entries[i].name, kEntryNameSize);
      // Only a cut member comes with a name unchecked; an empty one would
      // leave the line without its subject.
      if (name.empty()) name = "(member " + std::to_string(i + 1) + ", no name)";
      if (verdict.status == kOk) {
        if (verdict.checksummed) ++checksummed;
        if (!quiet) {
          fprintf(out, "OK      %s%s\n", name.c_str(),
                  verdict.checksummed ? " (checksums match)" : "");
        }
      } else {
        fprintf(out, "FAILED  %s: %s\n", name.c_str(), verdict.reason);
      }
    }
    const uint32_t count = test->listing.header.entryCount;
    if (status != kOk) result = 1;
    if (quiet) continue;
    if (status == kOk) {
      fprintf(out, "%s: OK, %" PRIu32 " member%s sound, %" PRIu32 " with checksums\n",
              shown.c_str(), count, count == 1 ? "" : "s", checksummed);
    } else {
      fprintf(out, "%s: FAILED, %" PRIu32 " of %" PRIu32 " member%s damaged", shown.c_str(),
              test->damaged, count, count == 1 ? "" : "s");
      if (test->tested < count) {
        fprintf(out, ", %" PRIu32 " not reached", count - test->tested);
      }
      fputc('\n', out);
    }
  }
  fflush(out);
  return result;
}

}  // namespace qlpack
