// Anonymous private mappings with a small cache of given-back ones. Each
// mapping starts with a header of one cache line that records its mapped
// size; the caller gets the bytes after it.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace qlpack {
namespace {

constexpr size_t kHeader = 64;
constexpr size_t kPage = 4096;

struct Kept {
  void* mapping = nullptr;
  size_t size = 0;
  size_t zeroed = 0;  // the first bytes after the header known to be 0
};

// The kept blocks, newest last.
struct Cache {
  std::mutex mutex;
  Kept blocks[kKeptBlocks];
  size_t count = 0;
  size_t bytes = 0;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: blocks may come back late
  return *cache;
}

size_t MappedSize(size_t bytes) { return (bytes + kHeader + kPage - 1) / kPage * kPage; }

// A kept mapping of at least `size` bytes and not much more, taken out of
// the cache, or nullptr; *zeroed tells how many of its bytes are known to
// be 0. Of the fitting ones, a request for `wantZeroed` zero bytes
// prefers one that has them (it needs no clearing), any other request one
// that has none (leaving the cleared ones for such requests); then the
// smallest.
void* TakeKept(size_t size, size_t wantZeroed, size_t* zeroed) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const size_t most = size + size / 4 + (size_t{64} << 10);
  size_t best = cache.count;
  auto suits = [&](const Kept& k) {
    return wantZeroed != 0 ? k.zeroed >= wantZeroed : k.zeroed == 0;
  };
  auto better = [&](const Kept& k, const Kept& than) {
    return suits(k) != suits(than) ? suits(k) : k.size < than.size;
  };
  for (size_t i = 0; i < cache.count; ++i) {
    const size_t s = cache.blocks[i].size;
    if (s >= size && s <= most && (best == cache.count || better(cache.blocks[i], cache.blocks[best]))) {
      best = i;
    }
  }
  if (best == cache.count) return nullptr;
  *zeroed = cache.blocks[best].zeroed;
  void* mapping = cache.blocks[best].mapping;
  cache.bytes -= cache.blocks[best].size;
  for (size_t i = best + 1; i < cache.count; ++i) cache.blocks[i - 1] = cache.blocks[i];
  --cache.count;
  return mapping;
}

void* Allocate(size_t bytes, bool zeroed) {
  if (bytes == 0 || bytes > SIZE_MAX - kHeader - kPage) return nullptr;
  const size_t size = MappedSize(bytes);
  size_t known = 0;
  uint8_t* mapping = static_cast<uint8_t*>(TakeKept(size, zeroed ? bytes : 0, &known));
  if (mapping != nullptr) {
    if (zeroed && known < bytes) std::memset(mapping + kHeader + known, 0, bytes - known);
  } else {
    void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (zeroed ? MAP_POPULATE : 0), -1, 0);
    if (fresh == MAP_FAILED) return nullptr;
    mapping = static_cast<uint8_t*>(fresh);
    std::memcpy(mapping, &size, sizeof size);
  }
  return mapping + kHeader;
}

}  // namespace

void* AllocatePresent(size_t bytes) { return Allocate(bytes, true); }

void* AllocateBlock(size_t bytes) { return Allocate(bytes, false); }

void ReleaseBlock(void* block) { ReleaseZeroedBlock(block, 0); }

void ReleaseZeroedBlock(void* block, size_t zeroed) {
  if (block == nullptr) return;
  uint8_t* mapping = static_cast<uint8_t*>(block) - kHeader;
  size_t size;
  std::memcpy(&size, mapping, sizeof size);
  if (zeroed > size - kHeader) zeroed = size - kHeader;
  // The block given back is kept in place of the oldest ones where the
  // limits require: a process that went on from large sources to smaller
  // ones would otherwise keep only blocks it no longer asks for, and map
  // every smaller one anew.
  Kept evicted[kKeptBlocks];
  size_t evictedCount = 0;
  bool kept = false;
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (size <= kKeptBytes) {
      size_t drop = 0;
      size_t bytes = cache.bytes;
      while (cache.count - drop == kKeptBlocks || bytes + size > kKeptBytes) {
        bytes -= cache.blocks[drop].size;
        evicted[evictedCount++] = cache.blocks[drop++];
      }
      for (size_t i = drop; i < cache.count; ++i) cache.blocks[i - drop] = cache.blocks[i];
      cache.count -= drop;
      cache.blocks[cache.count++] = Kept{mapping, size, zeroed};
      cache.bytes = bytes + size;
      kept = true;
    }
  }
  for (size_t i = 0; i < evictedCount; ++i) munmap(evicted[i].mapping, evicted[i].size);
  if (!kept) munmap(mapping, size);
}

void ReleaseKeptBlocks() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (size_t i = 0; i < cache.count; ++i) munmap(cache.blocks[i].mapping, cache.blocks[i].size);
  cache.count = 0;
  cache.bytes = 0;
}

size_t KeptBytes() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.bytes;
}

}  // namespace qlpack
