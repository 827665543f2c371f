// Anonymous private mappings, populated when made (MAP_POPULATE): the
// kernel clears and maps every page in the one call.
#include "platform/memory.h"

#include <sys/mman.h>

namespace qlpack {

void* AllocatePresent(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void ReleasePresent(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

}  // namespace qlpack
