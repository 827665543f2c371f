// Packs files into an archive (one packed block per member) and, for
// component archives, keeps the version list beside it up to date.
// One build at a time, from one thread: its members are packed at once on
// worker threads (member_packer.h), but its progress callback runs on the
// calling thread only, and must not start another build.
#pragma once

#include <cstdint>
#include <string>

#include "archive/member_packer.h"
#include "base/lists.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// Name of the version list kept beside component archives.
inline constexpr const char kVersionListName[] = "UpdateVersionList_v2.txt";

// True when `name` is one of the four special component libraries
// (compared without regard to ASCII case).
[[nodiscard]] bool IsSpecialLibrary(const char* name);

// Member name of a file `name` of product version `version`: for a special
// library, "_" and eight upper-case hex digits go before its extension
// (NPQuillon3.dll of 1.2.3.4 -> NPQuillon3_01020304.dll); other names are
// copied. Writes at most `capacity` bytes, NUL included. Returns 0, or
// kRefused (-1001) when the result does not fit (out is then empty).
[[nodiscard]] Status MakeMemberName(const char* name, uint32_t version, char* out,
                                    uint32_t capacity);

// Packs every file of `files`, in order, into a new archive at `archive`
// (an existing file there is replaced once the new one is complete). With
// `updateVersionList`, the version list at `versionList` is taken before
// anything is written (waiting up to 10 s for another build holding it),
// every ".dll" packed is recorded in it, and it is replaced whole after the
// archive is complete. Members are packed at once, as many as the thread
// budget and the memory budget allow (MemberPackLimits), and written in list
// order: the archive is the same for any number of workers. `progress` (may
// be null) runs on this thread.
// Returns 0, or:
//   kFileOpenFailed (-41) the version list stays taken by another build, the
//                         archive cannot be opened, or a file cannot be opened;
//   kFileIoFailed (-44)   the archive cannot be created, written (a full disk)
//                         or renamed over an existing file, a file cannot be
//                         read, or the version list cannot be written back
//                         (the old list then stays whole);
//   kOutOfMemory (-108);
//   kRefused (-1001)      the encoder failed or was stopped, or, before
//                         anything is written: more than 255 files, a file of
//                         4 GiB or more, a member name longer than 31
//                         characters, one that readers would refuse
//                         (holding '\\' or ':'), two files whose member
//                         names differ in letter case at most, or an
//                         `archive` that names no file (ends in '/').
// On failure LastBuildError() tells why. The archive is written under a
// temporary name beside `archive` (FileReplacement) that takes the final
// name only once complete: a failed or stopped build removes it and leaves
// whatever was at `archive` as it was, and the version list unchanged. Only
// a failure to write the version list back comes after the new archive has
// taken its name; it then stays.
[[nodiscard]] Status BuildArchive(const PathList& files, const PathString& archive,
                                  const PathString& versionList, bool updateVersionList,
                                  BuildProgress progress);

// The checks BuildArchive makes on `files` before it writes anything (its
// kRefused cases but the encoder's), for a caller that would rather refuse
// the build before it asks for the archive's name. Returns 0, or kRefused
// with LastBuildError() telling why.
[[nodiscard]] Status CheckArchiveFiles(const PathList& files);

// Packs `path` and the `extraCount` paths of `extras` (may be null when 0)
// into an archive beside `path`: a scene file (".xml" or ".qlx", any case)
// into its name with ".qlz" in place of its extension; any other file into
// its name with "_Win.qlj" in place of its extension, with the version list
// "UpdateVersionList_v2.txt" in the same folder kept up to date.
// Returns BuildArchive's status, or kPathTooLong (-44) when the archive's
// path does not fit.
[[nodiscard]] Status PackSingleFile(const PathString& path, const PathString* extras,
                                    int32_t extraCount, BuildProgress progress);

// Packs each file of `files` alone into the archive at the same index of
// `archives` (no version list), as BuildArchive would one at a time, but
// with their members packed at once (member_packer.h); each archive is
// written whole as its member comes back, in list order. For each, the
// same index of `statuses` gets BuildArchive's status and `errors` its
// LastBuildError text ("" on success); a failure ends that archive only. A
// stop seen by `progress` ends them all: those not yet written get kRefused
// ("Packing was stopped.") and are not written; those written stay.
// `archives`, `statuses` and `errors` hold files.Count() elements each.
void BuildSingleArchives(const PathList& files, const PathString* archives, Status* statuses,
                         std::string* errors, BuildProgress progress);

// Whether the members of later builds carry both checksums in their block
// headers, which every reader that checks them (UnpackBlock among them)
// verifies. Off at start-up: the blocks are then exactly as they always
// were. For the whole process; set it before a build starts.
void SetMemberChecksums(bool on);

// Text telling why the last BuildArchive (or PackSingleFile) on this
// process failed, fit to show to the user, e.g. "The file name
// 'averyveryverylongname.dll' is longer than 31 characters."; "" after a
// success. Valid until the next build starts. Never null.
const char* LastBuildError();

}  // namespace qlpack
