// Unpacks every member of an archive into files in a folder. Reports no
// progress and cannot be stopped; runs member by member, in memory: the
// working buffers grow to the largest member's packed and unpacked sizes
// and no further. Single-threaded.
#pragma once

#include <cstdint>

#include "base/path_string.h"
#include "base/status.h"
#include "codec/common/codec_status.h"

namespace qlpack {

// Unpacks `archive` into `folder`. Unsafe member names (see
// MemberNameIsSafe and MemberOutputPath) produce no file and delete nothing;
// existing files at safe output paths are replaced without asking. A member
// of 0 bytes is unpacked as an empty file.
//
// *written and *writtenCount are always set: a heap array (release it with
// delete[]) of the *writtenCount paths written, in member order, or null and
// 0 when none was written. "Partial" below means some members were unpacked
// and listed and at least one was not.
// Returns:
//   0                   every member was written;
//   kFileOpenFailed     the archive cannot be opened (nothing written);
//   kFileIoFailed       the header cannot be read or its entryKind is not 0
//                       or 1 (nothing written); or, partial: a directory
//                       entry or block could not be read whole, or an
//                       output file could not be written (the walk ends);
//   kRefused (-1001)    entryCount is above 255 (nothing written); or,
//                       partial: a member had an unsafe name or its output
//                       file could not be created (the walk goes on);
//   kDataMismatch (-3)  partial: a member did not decode or its size differs
//                       from the entry (no file for it; the walk goes on);
//   kOutOfMemory (-108) the output list cannot be allocated (outputs
//                       untouched); or, partial: a member's buffers could
//                       not be allocated (the walk goes on);
//   kNotPackedBlock     a block does not start with "2J" or "J2"; the walk
//                       ends, earlier files stay and are listed.
// With several partial failures the first one's status is returned.
// Never writes outside `folder`.
// Each member is written under a temporary name beside its output file and
// renamed over it only once whole on the disk: a failure or a crash leaves
// the old file (or none) there, never part of a member. What earlier, killed
// unpacks left in `folder` is removed first.
[[nodiscard]] Status ExtractArchive(const PathString& archive, const PathString& folder,
                                    PathString** written, int32_t* writtenCount);

// Why the last ExtractArchive on this thread did not unpack everything (its
// first failure), fit for the user: it names the file and the system's own
// reason ("cannot write /data/f.txt: No space left on device"). "" after a
// full success. Valid until the next ExtractArchive. Never null.
const char* LastExtractError();

}  // namespace qlpack
