// Packs the members of one archive at once on worker threads, within the
// thread budget (base/thread_budget.h) and a memory budget, and hands their
// blocks back in list order on the calling thread, which also makes every
// progress report. Not the archive's layout: the writer it is given puts
// the blocks where they go. Threading: PackMembers runs on one (calling)
// thread; its workers touch only their own member and the packer's
// counters under its lock; the callbacks run on the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/lists.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// One progress report of a build, made on the thread that called it.
struct BuildReport {
  uint32_t done;               // position reached in `current`'s file (from 0)
  int32_t total;               // position of its last byte: its size - 1
  const PathString* current;   // the caller's element: the earliest member
                               // still being packed, in list order
  uint32_t advance;            // positions packed by all of the build's
                               // members since the build's previous report
};

// Progress of the running build; true to go on, false to stop it. Over one
// build the advances add up to the sum of (size - 1) of its members that are
// not empty, and the last report of each such member, made in list order,
// has done == total.
using BuildProgress = bool (*)(const BuildReport& report);

// A member handed back: its block (null and 0 for an empty file) and the
// size of the file it was packed from; or, when `status` is not 0, why it
// could not be packed (`error`, fit to show to the user; no block).
struct PackedMember {
  const uint8_t* block;
  uint32_t length;
  uint32_t fileSize;
  Status status;
  const char* error;
};

// Takes each member in list order on the calling thread; returns kOk to go
// on, or a status that ends the packing (PackMembers returns it).
using MemberWriter = std::function<Status(int32_t index, const PackedMember& member)>;

struct MemberPackLimits {
  // Members packed at once; 0: the thread budget's total.
  unsigned workers = 0;
  // Estimated bytes that the members in flight, and the blocks waiting to
  // be written, may hold together; 0: kMemberMemoryBudget. A member that
  // needs more than this alone is packed while no other is.
  uint64_t memory = 0;
  // Blocks carry both checksums in their headers.
  bool checksums = false;
};

// The default memory budget: with the process's own memory (and the blocks
// the encoder keeps for later calls) this keeps a batch of files of up to a
// few megabytes within half a gigabyte; measured, the 240-file folder of the
// whole-batch benchmark peaks at 340 to 360 MiB on 15 processors.
inline constexpr uint64_t kMemberMemoryBudget = uint64_t{256} << 20;

// What packing a member of `size` bytes is estimated to hold at its
// height: its bytes, its packed buffer and the encoder's index, with
// `encoders` encoders at once over it, and the segments and scratch of
// `helpers` bound helpers in all.
[[nodiscard]] uint64_t MemberMemory(uint32_t size, unsigned encoders, unsigned helpers = 0);

// How many of the members of `sizes` (largest first) have the tokens they
// ask for beyond their workers' own (`tokens`: their extra encoders and
// bound helpers) set aside for them, out of `threads` threads, when the
// packer starts: each member, from the largest on, that has match bounds
// and is larger than the whole folder's share of one thread (which makes it
// the one the others would wait for), while the tokens set aside stay
// within half of the threads. Their workers start with those tokens; the
// others have the tokens that are free when they start.
[[nodiscard]] size_t MembersGivenHelpers(const uint32_t* sizes, const unsigned* tokens,
                                         size_t count, unsigned threads);

// Packs every file of `files` (each read whole, packed as one block with
// the archive's parameters) and calls `write` for each, in list order, on
// this thread; a member whose file cannot be opened, read, held in memory
// or packed is handed to `write` with its status. While members are packed
// `progress` (may be null) is called here every few milliseconds, and at
// least twice for each member that is not empty: when it becomes the
// earliest not written, and when it is done. A stop seen by `progress` at
// any report ends the packing at once with kRefused, *error then saying
// "Packing was stopped."; a status other than 0 from `write` ends it with
// that status. Every worker has ended when this returns.
// Returns kOk, kRefused (stopped) or what `write` returned.
[[nodiscard]] Status PackMembers(const PathList& files, BuildProgress progress,
                                 const MemberWriter& write, const MemberPackLimits& limits,
                                 std::string* error);

}  // namespace qlpack
