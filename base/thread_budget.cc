// The thread budget: one counter of held tokens against the total. See
// thread_budget.h.
#include "base/thread_budget.h"

#include <atomic>
#include <cstdlib>

#include "platform/processors.h"

namespace qlpack {
namespace {

std::atomic<unsigned> TotalSet{0};  // 0: from the environment or the processors
std::atomic<unsigned> Held{0};

// QLPACK_THREADS as a number from 1 to kMaxThreadTotal, or 0 when it is
// unset or holds anything else (a sign, a suffix, an empty text).
unsigned FromEnvironment() {
  const char* text = std::getenv("QLPACK_THREADS");
  if (text == nullptr || text[0] == '\0') return 0;
  unsigned value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > kMaxThreadTotal) return 0;
  }
  return value;
}

}  // namespace

unsigned ThreadTotal() {
  const unsigned set = TotalSet.load(std::memory_order_relaxed);
  if (set != 0) return set;
  // Read each time: tests change the environment between builds.
  const unsigned fromEnvironment = FromEnvironment();
  if (fromEnvironment != 0) return fromEnvironment;
  static const unsigned processors = platform::UsableProcessors();
  return processors > kMaxThreadTotal ? kMaxThreadTotal : processors;
}

void SetThreadTotal(unsigned total) {
  TotalSet.store(total > kMaxThreadTotal ? kMaxThreadTotal : total, std::memory_order_relaxed);
}

unsigned TakeThreads(unsigned wanted) {
  const unsigned total = ThreadTotal();
  unsigned held = Held.load(std::memory_order_relaxed);
  for (;;) {
    const unsigned free = held < total ? total - held : 0;
    const unsigned take = wanted < free ? wanted : free;
    if (take == 0) return 0;
    if (Held.compare_exchange_weak(held, held + take, std::memory_order_relaxed)) return take;
  }
}

void HoldThreads(unsigned count) { Held.fetch_add(count, std::memory_order_relaxed); }

void GiveThreads(unsigned count) { Held.fetch_sub(count, std::memory_order_relaxed); }

unsigned ThreadsHeld() { return Held.load(std::memory_order_relaxed); }

}  // namespace qlpack
