// Large zeroed blocks whose pages are all made present when allocated, in
// one call to the system, instead of one fault per page on first touch: for
// tables that are read and written all over within a short call. Nothing
// here is shared; the functions are thread-safe.
#pragma once

#include <cstddef>

namespace qlpack {

// A zeroed block of `bytes` bytes (above 0), or nullptr when the memory
// cannot be had. Release it with ReleasePresent and the same size.
void* AllocatePresent(size_t bytes);

// Gives back a block from AllocatePresent; nullptr is ignored.
void ReleasePresent(void* block, size_t bytes);

}  // namespace qlpack
