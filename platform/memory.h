// Large blocks straight from the system, for the tables that one call of
// the encoder reads and writes all over and gives back at its end.
//
// Blocks given back are kept, up to kKeptBlocks of them and kKeptBytes in
// all, for the next call in the same process: a kept block is handed out
// again for a request of about its size (at most a quarter and 64 KiB
// more), cleared where it must be. Mapping a block anew costs a page fault,
// or a clear and a mapping, per page, and giving it back flushes the
// address translations of every thread; for a source of a few hundred
// kilobytes that is a fifth of the work. The limits hold most of what four
// encoders at once use for an archive window. Beyond the limits, the
// blocks kept longest go back to the system, so that what is kept follows
// what the process asks for now. Thread-safe.
#pragma once

#include <cstddef>

namespace qlpack {

constexpr size_t kKeptBlocks = 64;
constexpr size_t kKeptBytes = size_t{320} << 20;

// A zeroed block of `bytes` bytes (above 0) with all its pages present, or
// nullptr when the memory cannot be had. Give it back with ReleaseBlock.
void* AllocatePresent(size_t bytes);

// A block of `bytes` bytes (above 0) whose contents are undefined, or
// nullptr. Its pages are made present as they are first touched, by
// whichever thread touches them. Give it back with ReleaseBlock.
void* AllocateBlock(size_t bytes);

// Gives back a block from AllocatePresent or AllocateBlock, to be kept or
// unmapped; nullptr is ignored.
void ReleaseBlock(void* block);

// ReleaseBlock for a block whose first `zeroed` bytes the caller has left
// all 0: AllocatePresent hands it out again without clearing them. A
// caller that dirties few places of a large table clears just those.
void ReleaseZeroedBlock(void* block, size_t zeroed);

// Unmaps every kept block (for tests, and for callers that are done).
void ReleaseKeptBlocks();

// The bytes kept for later calls.
size_t KeptBytes();

}  // namespace qlpack
