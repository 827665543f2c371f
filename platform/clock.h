// The monotonic millisecond clock that real window-system back ends report,
// and a sleep. Does not wrap-correct anything: readings wrap at 2^32 ms and
// callers subtract in unsigned arithmetic. Thread-safe.
#pragma once

#include <cstdint>

namespace qlpack {

// Milliseconds of the system's monotonic clock, truncated to 32 bits.
uint32_t MonotonicMilliseconds();

// CPU time this process has used so far, in microseconds (for benchmarks).
uint64_t ProcessCpuMicroseconds();

}  // namespace qlpack
