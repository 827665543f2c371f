// The process's thread budget: how many threads may work at once on packing
// (an archive's member jobs and the encoder's own threads together), and the
// tokens those threads hold while they work, so that together they stay
// within it. The total comes from SetThreadTotal, else the environment
// variable QLPACK_THREADS, else the processors this process may run on.
// Thread-safe.
#pragma once

namespace qlpack {

// Largest total accepted from QLPACK_THREADS or SetThreadTotal.
inline constexpr unsigned kMaxThreadTotal = 256;

// Threads that may work at once: SetThreadTotal's value when one is set,
// else QLPACK_THREADS when it holds a whole number from 1 to
// kMaxThreadTotal, else the processors this process may run on (its
// affinity set: under `taskset -c 0,1`, 2).
[[nodiscard]] unsigned ThreadTotal();

// Sets the total for this process (1 to kMaxThreadTotal; larger values are
// held at the top); 0 goes back to the environment and the processors.
// Meant for start-up and tests, not while threads hold tokens.
void SetThreadTotal(unsigned total);

// Takes up to `wanted` of the tokens not held now, without waiting, and
// returns how many it took (0 to `wanted`). Each must go back through
// GiveThreads.
[[nodiscard]] unsigned TakeThreads(unsigned wanted);

// Takes `count` tokens even where that goes over the total: for the one
// thread that must work for anything to move on at all.
void HoldThreads(unsigned count);

// Gives back `count` tokens taken by TakeThreads or HoldThreads.
void GiveThreads(unsigned count);

// Tokens held now (for tests and diagnostics).
[[nodiscard]] unsigned ThreadsHeld();

}  // namespace qlpack
