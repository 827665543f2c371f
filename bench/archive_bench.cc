// What the container costs over the bare codec: packing the codec corpus
// as archive members (files read, blocks written, directory kept) against
// PackBlock on the same bytes in memory, and extracting the archive against
// UnpackBlock. Compare bytes_per_second of each pair; the machine is shared,
// so run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/build.h"
#include "archive/extract.h"
#include "base/disk_file.h"
#include "codec/encode/pack.h"
#include "codec/decode/unpack.h"
#include "tests/codec/test_corpus.h"

namespace qlpack {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The size asked of each generator below, 262,144 bytes. The bare benchmarks size one output
// buffer from it and reuse that buffer for each file in turn, so a file larger than kPiece would
// need those buffers changed too.
constexpr size_t kPiece = 256 * 1024;

// The shared input of the benchmarks here: the same five byte sequences as vectors, as files on
// disk, as one archive and as separately packed blocks. The constructor makes all four forms and
// aborts when adding, building or packing fails, so no benchmark runs on half a corpus.
struct Corpus {
  Corpus() {
    files = {{"text.txt", testing::Text(kPiece, 1)},
             {"random.bin", testing::RandomBytes(kPiece, 2)},
             {"periodic.bin", testing::Periodic(kPiece, 300, 3)},
             {"sparse.bin", testing::Sparse(kPiece, 40, 4)},
             {"mixed.bin", testing::Alternating(kPiece, 4096, 5)}};
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array; root
    // takes a copy of the finished name.
    char pattern[] = "/tmp/qlpack-archive-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    // Target of BM_ExtractArchive and BM_WriteMembersOnly, kept apart from the input files in
    // root, which BM_BuildArchive reads again in its loop.
    fs::create_directory(root + "/out");
    for (const auto& [name, bytes] : files) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before BuildArchive reads the file.
      std::ofstream(root + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      total += bytes.size();
      if (!list.Add(PathString((root + "/" + name).c_str()))) std::abort();
    }
    archive = root + "/corpus.qlj";
    if (BuildArchive(list, PathString(archive.c_str()), PathString(), false, nullptr) != kOk) {
      std::abort();
    }
    for (const auto& [name, bytes] : files) {
      // Allocated for the bound that PackBound gives and cut to the real length below, because
      // BM_UnpackBlockBare passes block.size() as the packed length.
      Bytes block(PackBound(static_cast<uint32_t>(bytes.size()), kArchiveRawRunLength));
      int32_t n = PackBlock(bytes.data(), block.data(), static_cast<uint32_t>(bytes.size()),
                            kArchiveWindow, kArchiveRawRunLength, false, nullptr);
      if (n <= 0) std::abort();
      block.resize(static_cast<size_t>(n));
      blocks.push_back(std::move(block));
    }
  }
  // Runs at normal exit, since the corpus is a static object. The error_code overload reports
  // failure without throwing, which matters in a destructor: an exception leaving it would end the
  // program.
  ~Corpus() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<Bytes> blocks;
  std::string root;
  std::string archive;
  PathList list;
  // Unpacked bytes of all files together. Each benchmark reports iterations * total, the packing
  // ones and the unpacking ones alike, so their bytes_per_second can be compared directly.
  size_t total = 0;
};

// Built on the first call and shared from then on. Each benchmark calls it ahead of its timing
// loop, so the set-up is not measured, even when a filter selects a single benchmark.
Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void BM_PackBlockBare(benchmark::State& state) {
  Corpus& c = TheCorpus();
  Bytes out(PackBound(kPiece, kArchiveRawRunLength));
  for (auto _ : state) {
    for (const auto& [name, bytes] : c.files) {
      benchmark::DoNotOptimize(PackBlock(bytes.data(), out.data(), static_cast<uint32_t>(bytes.size()),
                                         kArchiveWindow, kArchiveRawRunLength, false, nullptr));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_PackBlockBare)->Unit(benchmark::kMillisecond);

// The same with a progress function like the builder's workers' in place
// (it publishes the position and reads the stop flag).
void BM_PackBlockWithProgress(benchmark::State& state) {
  Corpus& c = TheCorpus();
  Bytes out(PackBound(kPiece, kArchiveRawRunLength));
  std::atomic<uint32_t> done{0};
  std::atomic<bool> stop{false};
  // stop stays false here, so each call returns true; the difference from BM_PackBlockBare is the
  // cost of the calls with their one store and one load.
  const ProgressCallback progress = [&](const uint8_t* start, const uint8_t*,
                                        const uint8_t* current) {
    done.store(static_cast<uint32_t>(current - start), std::memory_order_relaxed);
    return !stop.load(std::memory_order_relaxed);
  };
  for (auto _ : state) {
    for (const auto& [name, bytes] : c.files) {
      benchmark::DoNotOptimize(PackBlock(bytes.data(), out.data(), static_cast<uint32_t>(bytes.size()),
                                         kArchiveWindow, kArchiveRawRunLength, false, progress));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_PackBlockWithProgress)->Unit(benchmark::kMillisecond);

void BM_BuildArchive(benchmark::State& state) {
  Corpus& c = TheCorpus();
  // A name other than corpus.qlj, so that building does not replace the archive that
  // BM_ExtractArchive reads.
  PathString archive((c.root + "/built.qlj").c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildArchive(c.list, archive, PathString(), false, nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_BuildArchive)->Unit(benchmark::kMillisecond);

void BM_UnpackBlockBare(benchmark::State& state) {
  Corpus& c = TheCorpus();
  Bytes out(kPiece);
  for (auto _ : state) {
    for (const Bytes& block : c.blocks) {
      benchmark::DoNotOptimize(UnpackBlock(block.data(), static_cast<uint32_t>(block.size()),
                                           out.data(), kPiece));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_UnpackBlockBare)->Unit(benchmark::kMillisecond);

void BM_ExtractArchive(benchmark::State& state) {
  Corpus& c = TheCorpus();
  PathString archive(c.archive.c_str());
  PathString folder((c.root + "/out").c_str());
  for (auto _ : state) {
    // Reset in each iteration: the array handed back through this pointer is freed below, and
    // delete[] on a null pointer does nothing.
    PathString* written = nullptr;
    int32_t count = 0;
    benchmark::DoNotOptimize(ExtractArchive(archive, folder, &written, &count));
    delete[] written;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_ExtractArchive)->Unit(benchmark::kMillisecond);

// The output side of extraction alone: replacing the same files through the
// file layer (delete, create, open, write, close), without any decoding.
// ExtractArchive - (UnpackBlockBare + WriteMembersOnly) is what the
// container itself costs.
void BM_WriteMembersOnly(benchmark::State& state) {
  Corpus& c = TheCorpus();
  for (auto _ : state) {
    for (const auto& [name, bytes] : c.files) {
      DiskFile file(PathString((c.root + "/out/" + name).c_str()));
      (void)file.Delete();
      if (file.Create(0, 0) != kOk || file.Open(DiskFile::kWrite, DiskFile::kDefaultBufferSize) != kOk) {
        state.SkipWithError("cannot write");
        return;
      }
      // Passed to Write by address, so it is set afresh for each file.
      uint32_t count = static_cast<uint32_t>(bytes.size());
      benchmark::DoNotOptimize(file.Write(bytes.data(), &count));
      // Closing is part of the measured work, since a buffered file may still hold bytes to write
      // at this point.
      benchmark::DoNotOptimize(file.Close());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.total));
}
BENCHMARK(BM_WriteMembersOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlpack

// Stands outside the namespaces because it defines main, which must be a global function.
BENCHMARK_MAIN();
