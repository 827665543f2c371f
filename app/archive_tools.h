// The archive tools of the command line: --list prints each archive's
// members with their sizes, --test decodes every member in memory and says
// which are sound. Both refuse damaged and hostile directories, write no
// file and show no window. User-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qlpack {

// Lists every archive of `archives` (paths as typed) on `out`, one table
// each: a line per member with its packed size, its size and its name, then
// a total line; columns are aligned and also split on whitespace (the name,
// which may hold spaces, comes last). Refusals go to `err` with the reason.
// Returns 0 when every archive was listed, 1 when any was refused.
int ListArchives(const std::vector<std::string>& archives, FILE* out, FILE* err);

// Tests every archive of `archives`: prints each member as OK or FAILED
// with the reason, and a summary line per archive, on `out`; refused
// directories, and archives that cannot be opened again for their blocks,
// go to `err` with the reason. With `quiet` only the FAILED lines (each after
// its archive's path) and the refusals are printed. Returns 0 when
// everything is sound, else 1.
int TestArchives(const std::vector<std::string>& archives, bool quiet, FILE* out, FILE* err);

}  // namespace qlpack
