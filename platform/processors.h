// The processors this process may run on. One call to the operating system
// (the process's CPU affinity), so that a process confined to a few
// processors (taskset, a container's CPU set) sizes its threads by those
// and not by the machine's. Thread-safe.
#pragma once

namespace qlpack::platform {

// The processors in this process's affinity set, or, when the system cannot
// tell, those the standard library reports; at least 1.
unsigned UsableProcessors();

}  // namespace qlpack::platform
