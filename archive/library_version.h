// Product versions of library files, read from their version resource and
// packed into one number: a byte per part, major in the top byte
// (1.2.3.4 is 0x01020304). 0 means no version. Thread-safe.
#pragma once

#include <cstdint>

#include "base/path_string.h"

namespace qlpack {

// The product version of the PE file at `path` (the first translation's
// "ProductVersion" text, through ParseVersionText); 0 when the file has no
// readable version information.
[[nodiscard]] uint32_t GetLibraryVersion(const PathString& path);

// Packs a version text of up to four parts separated by ',' or '.'
// ("1, 2, 3, 4", "3.0.1.15") into a number. Each part is converted as a
// decimal prefix (leading blanks skipped); a part of 6 or more characters
// stops the conversion with the value reached so far. Missing parts are 0
// ("1.2" gives 0x01020000). A part above 255 overlaps the one before it.
// Null gives 0.
[[nodiscard]] uint32_t ParseVersionText(const char* text);

}  // namespace qlpack
