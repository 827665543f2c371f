// DiskFile write-behind buffer: the same 16 MiB written as 64-byte pieces
// through a 64 KiB buffer, and as one large write. Buffered small pieces
// should reach at least half the throughput of the single write. The file
// is rewritten in place each iteration (page cache, no fsync in the loop).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/disk_file.h"

namespace qlpack {
namespace {

constexpr uint32_t kTotal = 16u << 20;

std::string BenchPath(const char* tag) {
  const char* base = getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/qlpack_disk_bench_" +
         std::to_string(getpid()) + "_" + tag;
}

void WriteBench(benchmark::State& state, uint32_t piece, uint32_t buffer_size, const char* tag) {
  std::string path = BenchPath(tag);
  std::remove(path.c_str());
  DiskFile file(PathString(path.c_str()));
  if (file.Create(0, 0) != kOk || file.Open(DiskFile::kWrite, buffer_size) != kOk) {
    state.SkipWithError("cannot open the bench file");
    return;
  }
  std::vector<char> data(kTotal);
  for (uint32_t i = 0; i < kTotal; ++i) data[i] = static_cast<char>(i * 131u);
  for (auto _ : state) {
    if (file.Seek(0, DiskFile::kFromStart) != kOk) state.SkipWithError("seek failed");
    for (uint32_t at = 0; at < kTotal; at += piece) {
      uint32_t count = piece;
      if (file.Write(data.data() + at, &count) != kOk) {
        state.SkipWithError("write failed");
        break;
      }
    }
    // Writes the buffer's tail out inside the timing.
    if (file.Seek(0, DiskFile::kFromCurrent) != kOk) state.SkipWithError("seek failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
  (void)file.Close();
  std::remove(path.c_str());
}

void BM_Buffered64BytePieces(benchmark::State& state) {
  WriteBench(state, 64, DiskFile::kDefaultBufferSize, "pieces");
}

void BM_OneLargeWrite(benchmark::State& state) {
  WriteBench(state, kTotal, DiskFile::kDefaultBufferSize, "large");
}

void BM_Unbuffered64BytePieces(benchmark::State& state) { WriteBench(state, 64, 0, "direct"); }

BENCHMARK(BM_Buffered64BytePieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLargeWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unbuffered64BytePieces)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qlpack

BENCHMARK_MAIN();
