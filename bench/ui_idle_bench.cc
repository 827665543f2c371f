// What an open, idle modal dialog costs: RunModal on a dialog with a 10 ms
// tick for two seconds of waiting, on the in-memory window system with its
// real clock (waits really block). Reports the process CPU time as a share of
// the wall time, and the spacing of the ticks. The "polling" case runs the
// same rounds with idle steps that never wait, as a loop does that polls
// while a tick is registered: the cost this loop avoids.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/memory_window_system.h"
#include "ui/toolkit.h"
#include "ui/window_manager.h"

namespace qlpack {
namespace {

constexpr uint32_t kIdleMilliseconds = 2000;
constexpr int32_t kTickPeriod = 10;

std::vector<uint32_t> g_tick_times;
uint32_t g_start = 0;

uint8_t IdleHandler(WindowHandle window, int32_t code, EventRecord*) {
  WindowManager* manager = WindowManager::Existing();
  if (code == EventCode::Tick) {
    const uint32_t now = CurrentWindowSystem().Milliseconds();
    g_tick_times.push_back(now);
    if (now - g_start >= kIdleMilliseconds) manager->Unregister(window);
    return 0;
  }
  if (code == EventCode::Closed) manager->DestroyDialog(window);
  return 0;
}

void BM_IdleRunModal(benchmark::State& state) {
  const bool polling = state.range(0) != 0;
  MemoryWindowSystem ws;
  ws.UseRealClock(true);
  SetWindowSystem(&ws);
  StartToolkit(ws.ProgramInstance(), -1);
  WindowManager* manager = WindowManager::Obtain();
  double cpu_share = 0;
  std::vector<uint32_t> gaps;
  for (auto _ : state) {
    const WindowHandle dialog = manager->CreateDialogWindow(kNoWindow, 0, 0, 552, 403, 2);
    g_tick_times.clear();
    g_start = ws.Milliseconds();
    const uint64_t cpu0 = ProcessCpuMicroseconds();
    const uint32_t wall0 = MonotonicMilliseconds();
    manager->Register(dialog, kNoWindow, IdleHandler, 1, kTickPeriod, false, false);
    if (polling) {
      while (manager->IsRegistered(dialog)) {
        PumpMessages(dialog, true, true);
        PumpMessages(kNoWindow, false, false);
        manager->IdleStep(false);
      }
    } else {
      manager->RunModal(dialog);
    }
    const uint64_t cpu = ProcessCpuMicroseconds() - cpu0;
    const uint32_t wall = MonotonicMilliseconds() - wall0;
    cpu_share = 100.0 * static_cast<double>(cpu) / (1000.0 * std::max<uint32_t>(wall, 1));
    gaps.clear();
    for (size_t i = 1; i < g_tick_times.size(); ++i) {
      gaps.push_back(g_tick_times[i] - g_tick_times[i - 1]);
    }
  }
  std::sort(gaps.begin(), gaps.end());
  auto at = [&gaps](double q) {
    return gaps.empty() ? 0.0 : static_cast<double>(gaps[static_cast<size_t>(q * (gaps.size() - 1))]);
  };
  state.counters["cpu_percent"] = cpu_share;
  state.counters["ticks"] = static_cast<double>(g_tick_times.size());
  state.counters["tick_gap_median_ms"] = at(0.5);
  state.counters["tick_gap_p95_ms"] = at(0.95);
  state.counters["tick_gap_max_ms"] = at(1.0);
  SetWindowSystem(nullptr);
}

BENCHMARK(BM_IdleRunModal)
    ->ArgName("polling")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qlpack

BENCHMARK_MAIN();
