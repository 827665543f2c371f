// Monotonic clock and process CPU time on POSIX.
#include "platform/clock.h"

#include <time.h>

namespace qlpack {

// Both functions fold a POSIX timespec into one integer, in 64-bit arithmetic so that the
// multiplied seconds do not overflow.
uint32_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits: 4294967300 ms reads as 4.
  return static_cast<uint32_t>(ms);
}

uint64_t ProcessCpuMicroseconds() {
  timespec used{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<uint64_t>(used.tv_sec) * 1000000u +
         static_cast<uint64_t>(used.tv_nsec) / 1000u;
}

}  // namespace qlpack
