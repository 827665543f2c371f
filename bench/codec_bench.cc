// Throughput and compression of the packed-block codec against zlib -9,
// zstd -19, lz4 HC -9 and xz -6 on the files in bench/corpus/ (made by
// scripts/make_corpus.sh), plus synthetic inputs for the encoder's worst
// cases and the peak resident memory of packing 64 MiB. Each measurement is
// one whole-file call, repeated (--benchmark_repetitions, default 3); the
// summary at the end uses medians. Environment: QLPACK_CORPUS names another
// corpus folder, QLPACK_BENCH_BYTES cuts every file to that many bytes.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/encode/pack.h"
#include "codec/decode/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A codec under test: compress into *out (resized to the result), and
// decompress into exactly `size` bytes. Both return false on failure.
struct Codec {
  // Part of the benchmark name and so of the key in g_results. The summary and the alternating
  // comparison look for "qlpack" and "zlib-9" by this text, so a renamed codec must be renamed
  // there too.
  std::string name;
  std::function<bool(const Bytes& in, Bytes* out)> compress;
  std::function<bool(const Bytes& packed, uint8_t* out, size_t size)> decompress;
};

// Wraps the five libraries in one calling form. Each compress function first grows *out to that
// library's worst-case bound and then cuts it to the real size, so a second call with the same
// vector can reuse its memory.
std::vector<Codec> Codecs() {
  std::vector<Codec> codecs;
  codecs.push_back(
      {"qlpack",
       [](const Bytes& in, Bytes* out) {
         const uint32_t n = static_cast<uint32_t>(in.size());
         out->resize(qlpack::PackBound(n, qlpack::kArchiveRawRunLength));
         const int32_t r = qlpack::PackBlock(in.data(), out->data(), n, qlpack::kArchiveWindow,
                                             qlpack::kArchiveRawRunLength, false, nullptr);
         if (r < 0) return false;
         out->resize(static_cast<size_t>(r));
         return true;
       },
       [](const Bytes& packed, uint8_t* out, size_t size) {
         // Comparing the signed result with the expected size rejects an error code and a short
         // output in one test.
         return qlpack::UnpackBlock(packed.data(), static_cast<uint32_t>(packed.size()), out,
                                    static_cast<uint32_t>(size)) == static_cast<int32_t>(size);
       }});
  codecs.push_back({"zlib-9",
                    [](const Bytes& in, Bytes* out) {
                      uLongf n = compressBound(in.size());
                      out->resize(n);
                      // n goes in as the room available and comes back as the compressed size.
                      if (compress2(out->data(), &n, in.data(), in.size(), 9) != Z_OK) return false;
                      out->resize(n);
                      return true;
                    },
                    [](const Bytes& packed, uint8_t* out, size_t size) {
                      uLongf n = size;
                      // n == size is needed besides Z_OK, because a stream that unpacks to fewer
                      // bytes also returns Z_OK.
                      return uncompress(out, &n, packed.data(), packed.size()) == Z_OK && n == size;
                    }});
  codecs.push_back({"zstd-19",
                    [](const Bytes& in, Bytes* out) {
                      out->resize(ZSTD_compressBound(in.size()));
                      const size_t n =
                          ZSTD_compress(out->data(), out->size(), in.data(), in.size(), 19);
                      // zstd returns its errors in the same size_t as the size, so this test must
                      // come before the resize.
                      if (ZSTD_isError(n)) return false;
                      out->resize(n);
                      return true;
                    },
                    [](const Bytes& packed, uint8_t* out, size_t size) {
                      return ZSTD_decompress(out, size, packed.data(), packed.size()) == size;
                    }});
  codecs.push_back({"lz4hc-9",
                    [](const Bytes& in, Bytes* out) {
                      // LZ4 measures in int, hence the casts; inputs must stay below its limit of
                      // just under 2 GiB.
                      out->resize(LZ4_compressBound(static_cast<int>(in.size())));
                      const int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()),
                                                    reinterpret_cast<char*>(out->data()),
                                                    static_cast<int>(in.size()),
                                                    static_cast<int>(out->size()), 9);
                      // LZ4_compress_HC returns 0 on failure, so here zero is an error too.
                      if (n <= 0) return false;
                      out->resize(static_cast<size_t>(n));
                      return true;
                    },
                    [](const Bytes& packed, uint8_t* out, size_t size) {
                      return LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                                 reinterpret_cast<char*>(out),
                                                 static_cast<int>(packed.size()),
                                                 static_cast<int>(size)) == static_cast<int>(size);
                    }});
  codecs.push_back({"xz-6",
                    [](const Bytes& in, Bytes* out) {
                      out->resize(lzma_stream_buffer_bound(in.size()));
                      // Write position in the output: it starts at 0 and ends as the compressed
                      // size.
                      size_t pos = 0;
                      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(),
                                                  in.size(), out->data(), &pos,
                                                  out->size()) != LZMA_OK) {
                        return false;
                      }
                      out->resize(pos);
                      return true;
                    },
                    [](const Bytes& packed, uint8_t* out, size_t size) {
                      // UINT64_MAX lifts the decoder's memory limit. The limit and both positions
                      // are passed by address because the call may update them.
                      uint64_t memlimit = UINT64_MAX;
                      size_t inPos = 0;
                      size_t outPos = 0;
                      return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(),
                                                       &inPos, packed.size(), out, &outPos,
                                                       size) == LZMA_OK &&
                             outPos == size;
                    }});
  return codecs;
}

// One input under test. The name appears in benchmark names and in the keys of g_results, so it
// must be unique among the samples.
struct Sample {
  std::string name;
  Bytes data;
  bool peers;  // also run the peers (the other inputs compare ours with zlib-9 only)
};

// Calls per measurement: one for the large inputs, enough for about 4 MiB
// in all for the small ones, whose single calls are too short to time.
int64_t IterationsFor(const Sample& sample) {
  const size_t size = sample.data.size();
  // 64 KiB gives 4,194,304 / 65,536 = 64 calls and 300 KiB gives 13, rounded down. The test for 0
  // comes first and avoids a division by zero.
  return size == 0 || size >= (4u << 20) ? 1 : static_cast<int64_t>((4u << 20) / size);
}

// A file that cannot be opened gives an empty vector, not an error; callers test for that. A cap
// of 0 means no cut, and a cut happens only after the whole file has been read.
Bytes ReadFile(const std::filesystem::path& path, size_t cap) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (cap != 0 && bytes.size() > cap) bytes.resize(cap);
  return bytes;
}

// Fills n bytes by cycling through the pattern: n = 5 with {a, b} gives a b a b a. The pattern
// must not be empty, since its size is the divisor.
Bytes Repeat(size_t n, const Bytes& pattern) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = pattern[i % pattern.size()];
  return v;
}

// A xorshift generator: the same seed gives the same bytes on every run, so results stay
// comparable. The seed must not be 0, because the shifts and XORs would keep it at 0 and every
// byte would be 0.
Bytes Random(size_t n, uint64_t seed) {
  Bytes v(n);
  for (auto& b : v) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return v;
}

// Median seconds per call and the compressed size, by benchmark name.
struct Result {
  // One entry for each repetition, already divided by its iteration count.
  std::vector<double> seconds;
  // Compressed size over original size, so smaller is better; the last repetition read sets it.
  double ratio = 0;
};
// Keys look like "pack/text.xml/zlib-9". Collector fills the map while the benchmarks run, and the
// print functions read it afterwards.
std::map<std::string, Result> g_results;

// Passes everything to the console and keeps the per-repetition times.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as mean and median are skipped, as they would otherwise count as
      // further repetitions; failed runs carry no usable time.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // function_name is the name as registered, without the suffixes the library adds for
      // iterations or real time, so it matches the keys the summary builds.
      Result& r = g_results[run.run_name.function_name];
      // The accumulated time covers all iterations of the run, so the division gives seconds per
      // call.
      r.seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
      auto it = run.counters.find("ratio");
      if (it != run.counters.end()) r.ratio = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Sorts its own copy, so the caller's order is kept. Three values give the middle one (index 1);
// an even count gives the upper of the two middle values, and no values give 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Registers the pack and unpack benchmarks of one input and codec. The lambdas keep references to
// both, so the two objects must stay at the same address until the benchmarks have run: nothing
// may be added to the vectors that hold them after registration starts.
void RegisterPair(const Sample& sample, const Codec& codec) {
  const std::string base = sample.name + "/" + codec.name;
  benchmark::RegisterBenchmark(("pack/" + base).c_str(), [&sample, &codec](benchmark::State& state) {
    Bytes out;
    bool ok = true;
    // out lives across the iterations, so later calls can reuse the memory of the first. Only the
    // last result is checked.
    for (auto _ : state) ok = codec.compress(sample.data, &out);
    if (!ok) {
      state.SkipWithError("compression failed");
      return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.data.size()));
    state.counters["ratio"] =
        sample.data.empty() ? 0 : static_cast<double>(out.size()) / sample.data.size();
  })->Unit(benchmark::kMillisecond)->Iterations(IterationsFor(sample))->UseRealTime();
  benchmark::RegisterBenchmark(("unpack/" + base).c_str(), [&sample, &codec](benchmark::State& state) {
    Bytes packed;
    if (!codec.compress(sample.data, &packed)) {
      state.SkipWithError("compression failed");
      return;
    }
    Bytes back(sample.data.size());
    bool ok = true;
    for (auto _ : state) ok = codec.decompress(packed, back.data(), back.size());
    // The output is compared once, after the loop, so the check costs no measured time.
    if (!ok || back != sample.data) {
      state.SkipWithError("round trip failed");
      return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.data.size()));
  })->Unit(benchmark::kMillisecond)->Iterations(IterationsFor(sample))->UseRealTime();
}

// The process's resident size in MiB, from /proc/self/statm (0 where that
// cannot be read).
double ResidentMiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  // The second field of statm counts pages: 25,600 pages of 4,096 bytes give 100 MiB.
  return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0 : 0;
}

// Packs 64 MiB built from `parts` (repeated as needed) and prints the peak
// resident set of this process before and after the call. Run as a fresh
// process (--qlpack_peak_memory) so that nothing else is resident.
int MeasurePeakMemory(const std::vector<Bytes>& parts) {
  Bytes input;
  input.reserve(64u << 20);
  // Appends all parts in rounds until 64 MiB is reached. With no parts at all, random bytes fill
  // the input in one step. A list holding nothing but empty parts would never end the loop, which
  // is why main drops empty files first.
  while (input.size() < (64u << 20)) {
    for (const Bytes& part : parts) input.insert(input.end(), part.begin(), part.end());
    if (parts.empty()) input = Random(64u << 20, 5);
  }
  // The last round usually overshoots, so the input is cut to exactly 64 MiB.
  input.resize(64u << 20);
  // The vector writes zeros to its whole length, so these pages are already resident when the size
  // before the call is taken.
  Bytes out(qlpack::PackBound(static_cast<uint32_t>(input.size()), qlpack::kArchiveRawRunLength));
  // The resident size now, not the peak so far: building the input may
  // have passed through larger sizes, which would hide the call's own.
  const double before = ResidentMiB();
  const int32_t r = qlpack::PackBlock(input.data(), out.data(), static_cast<uint32_t>(input.size()),
                                      qlpack::kArchiveWindow, qlpack::kArchiveRawRunLength, false,
                                      nullptr);
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  // Linux reports ru_maxrss in KiB, so one division gives MiB.
  const double peak = after.ru_maxrss / 1024.0;
  std::printf(
      "Memory: packing 64 MiB: peak resident %.1f MiB, %.1f MiB resident before the call (the"
      " input and the zeroed destination); the call added %.1f MiB; the block is %.1f MiB"
      " (result %d)\n",
      peak, before, peak - before, r > 0 ? r / 1048576.0 : 0.0, r);
  return r > 0 ? 0 : 1;
}

// Runs this program again to measure the peak memory in a process of its own.
void ReportPeakMemory() {
  // The child prints to the same output. Text still in this process's buffer would otherwise
  // appear after the child's line when the output is a file or a pipe.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // execv takes pointers to non-const characters, hence arrays rather than string literals. The
    // link names the running program however it was started.
    char self[] = "/proc/self/exe";
    char flag[] = "--qlpack_peak_memory";
    char* args[] = {self, flag, nullptr};
    execv(self, args);
    // Reached only when execv fails. _exit skips the exit handlers and static destructors that the
    // child inherited from its parent.
    _exit(127);
  }
  int status = 0;
  // Waits so that the child's line is out before the program goes on. Nothing is waited for when
  // fork failed, and the child's exit status is not used.
  if (pid > 0) waitpid(pid, &status, 0);
}

void PrintSummary(const std::vector<Sample>& samples, const std::vector<Codec>& codecs) {
  std::printf("\nSummary (medians): size ratio, MB/s; ours as a multiple of each peer\n");
  std::printf("%-22s %-9s %7s %10s %10s %12s %12s\n", "input", "codec", "ratio", "pack", "unpack",
              "ours/pack", "ours/unpack");
  for (const Sample& s : samples) {
    // Millions of bytes, not MiB, to match the MB/s in the heading.
    const double mb = s.data.size() / 1e6;
    // Returns 0 when the pair has no times, for instance because a filter left it out or its run
    // failed; the ratios below test for that before dividing.
    auto speed = [&](const std::string& dir, const std::string& codec) {
      auto it = g_results.find(dir + "/" + s.name + "/" + codec);
      if (it == g_results.end() || it->second.seconds.empty()) return 0.0;
      return mb / Median(it->second.seconds);
    };
    const double ourPack = speed("pack", "qlpack");
    const double ourUnpack = speed("unpack", "qlpack");
    for (const Codec& c : codecs) {
      // Must match the condition in main that decides which pairs are registered, or rows without
      // measurements would appear.
      if (!s.peers && c.name != "qlpack" && c.name != "zlib-9") continue;
      auto it = g_results.find("pack/" + s.name + "/" + c.name);
      const double ratio = it == g_results.end() ? 0 : it->second.ratio;
      const double pack = speed("pack", c.name);
      const double unpack = speed("unpack", c.name);
      if (c.name == "qlpack") {
        std::printf("%-22s %-9s %7.4f %10.2f %10.1f\n", s.name.c_str(), c.name.c_str(), ratio, pack,
                    unpack);
      } else {
        // The last two columns divide our speed by the peer's, so 2.00 means ours is twice as
        // fast. They show 0 when the peer was not measured.
        std::printf("%-22s %-9s %7.4f %10.2f %10.1f %12.2f %12.2f\n", s.name.c_str(),
                    c.name.c_str(), ratio, pack, unpack, pack > 0 ? ourPack / pack : 0,
                    unpack > 0 ? ourUnpack / unpack : 0);
      }
    }
  }
  // The encoder's speed per byte on the synthetic inputs, against the text.
  auto packSpeed = [](const Sample& s) {
    auto it = g_results.find("pack/" + s.name + "/qlpack");
    return it == g_results.end() || it->second.seconds.empty()
               ? 0.0
               : s.data.size() / 1e6 / Median(it->second.seconds);
  };
  double text = 0;
  for (const Sample& s : samples) {
    if (s.name == "text.xml") text = packSpeed(s);
  }
  // text stays 0 when text.xml was absent or not measured; the whole comparison is then left out,
  // which also avoids dividing by zero.
  if (text > 0) {
    std::printf("\nEncoding speed as a multiple of text.xml's:");
    for (const Sample& s : samples) {
      // random-512k is named because it also runs the peers and would otherwise fall outside the
      // test for synthetic inputs.
      if (!s.peers || s.name == "random-512k") std::printf("  %s %.2f", s.name.c_str(), packSpeed(s) / text);
    }
    std::printf("\n");
  }
}

// Our decoder against zlib's uncompress with the calls alternating, so
// that both meet the same load on a shared machine: the separate
// benchmarks above time them seconds apart. Prints the median ratio of the
// two speeds over kRounds pairs of calls, for the inputs with peers that
// do not filter them out.
void PrintAlternatingDecode(const std::vector<Sample>& samples, const std::vector<Codec>& codecs) {
  // Odd, so that with all pairs valid Median returns the true middle, index 4 of 9.
  constexpr int kRounds = 9;
  const Codec* ours = nullptr;
  const Codec* zlib = nullptr;
  for (const Codec& c : codecs) {
    if (c.name == "qlpack") ours = &c;
    if (c.name == "zlib-9") zlib = &c;
  }
  if (ours == nullptr || zlib == nullptr) return;
  bool any = false;
  for (const Sample& s : samples) {
    // Having no entry for our unpack benchmark means that it was filtered out or failed, so this
    // input is skipped here as well.
    if (!s.peers || g_results.find("unpack/" + s.name + "/qlpack") == g_results.end()) continue;
    Bytes packedOurs;
    Bytes packedZlib;
    if (!ours->compress(s.data, &packedOurs) || !zlib->compress(s.data, &packedZlib)) continue;
    Bytes back(s.data.size());
    // Times one call and returns 0 for a failed one, which drops that pair below. Both codecs
    // write into the same buffer, so neither gains from fresher memory.
    auto seconds = [&](const Codec& c, const Bytes& packed) {
      const auto start = std::chrono::steady_clock::now();
      const bool ok = c.decompress(packed, back.data(), back.size());
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return ok ? t : 0.0;
    };
    (void)seconds(*ours, packedOurs);  // the output's pages, once
    std::vector<double> ratios;
    for (int i = 0; i < kRounds; ++i) {
      const double a = seconds(*ours, packedOurs);
      const double b = seconds(*zlib, packedZlib);
      // Speed is the inverse of time, so the quotient is turned round: 2 ms for ours and 6 ms for
      // zlib give 3.00.
      if (a > 0 && b > 0) ratios.push_back(b / a);
    }
    if (ratios.empty()) continue;
    // The heading waits for the first input with a result, so nothing is printed when there is
    // none.
    if (!any) std::printf("\nDecoding, ours and zlib-9's alternating (median of %d pairs): ours as a multiple of zlib-9:", kRounds);
    any = true;
    std::printf("  %s %.2f", s.name.c_str(), Median(ratios));
  }
  if (any) std::printf("\n");
}

}  // namespace

// Reads the three corpus files for the memory measurement. Files that are missing stay in the list
// as empty vectors, which the caller must filter out.
std::vector<Bytes> LoadCorpus(size_t cap) {
  const char* corpusEnv = std::getenv("QLPACK_CORPUS");
  const std::filesystem::path corpus =
      corpusEnv != nullptr ? corpusEnv : std::string(QLPACK_SOURCE_DIR) + "/bench/corpus";
  std::vector<Bytes> files;
  for (const char* name : {"text.xml", "binaries.bin", "compressed.gz"}) {
    files.push_back(ReadFile(corpus / name, cap));
  }
  return files;
}

int main(int argc, char** argv) {
  // The mode in which ReportPeakMemory starts the program again. It is handled before the
  // benchmark library is initialised and before the samples are built, so their memory does not
  // count.
  if (argc == 2 && std::strcmp(argv[1], "--qlpack_peak_memory") == 0) {
    std::vector<Bytes> parts;
    for (Bytes& part : LoadCorpus(0)) {
      if (!part.empty()) parts.push_back(std::move(part));
    }
    return MeasurePeakMemory(parts);
  }
  bool haveRepetitions = false;
  for (int i = 1; i < argc; ++i) {
    // Compares just the 23 characters of the flag's name, so any value after it matches and the
    // default of 3 is not added.
    if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) haveRepetitions = true;
  }
  std::vector<char*> args(argv, argv + argc);
  char defaultRepetitions[] = "--benchmark_repetitions=3";
  if (!haveRepetitions) args.push_back(defaultRepetitions);
  int count = static_cast<int>(args.size());
  // Takes the library's own flags out of args and lowers count to match.
  benchmark::Initialize(&count, args.data());

  const char* corpusEnv = std::getenv("QLPACK_CORPUS");
  const std::filesystem::path corpus =
      corpusEnv != nullptr ? corpusEnv : std::string(QLPACK_SOURCE_DIR) + "/bench/corpus";
  const char* capEnv = std::getenv("QLPACK_BENCH_BYTES");
  // Text that does not start with a number gives 0, which means no cut.
  const size_t cap = capEnv != nullptr ? std::strtoull(capEnv, nullptr, 10) : 0;

  static std::vector<Sample> samples;
  for (const char* name : {"text.xml", "binaries.bin", "compressed.gz", "mixed.all"}) {
    Bytes data = ReadFile(corpus / name, cap);
    // A missing or empty file is left out, and the run goes on with the inputs that remain.
    if (!data.empty()) samples.push_back({name, std::move(data), true});
  }
  if (samples.empty()) {
    std::fprintf(stderr, "no corpus in %s: run scripts/make_corpus.sh\n", corpus.c_str());
  }
  // The cap can only make the synthetic inputs smaller: 1 MiB gives 1 MiB, while 32 MiB still
  // gives 16 MiB.
  const size_t synthetic = cap != 0 && cap < (16u << 20) ? cap : (16u << 20);
  samples.push_back({"zeros", Bytes(synthetic, 0), false});
  samples.push_back({"period-2", Repeat(synthetic, Random(2, 1)), false});
  samples.push_back({"period-7", Repeat(synthetic, Random(7, 2)), false});
  // Random data larger than about 1 MiB does not fit the output limit.
  samples.push_back({"random-512k", Random(512 << 10, 3), true});
  // Archive members are mostly small files: the starts of the corpus files.
  for (const auto& [name, size] : {std::pair<const char*, size_t>{"text.xml", 4u << 10},
                                   {"text.xml", 64u << 10},
                                   {"text.xml", 300u << 10},
                                   {"binaries.bin", 64u << 10},
                                   {"binaries.bin", 300u << 10}}) {
    // listed is fixed before the loop, so the samples added inside it are not visited.
    for (size_t i = 0, listed = samples.size(); i < listed; ++i) {
      // Skips a file shorter than the wanted start, as can happen under a small cap; otherwise the
      // copy below would read past its end.
      if (samples[i].name != name || samples[i].data.size() < size) continue;
      const Bytes& whole = samples[i].data;
      // Copied before push_back, which may move the samples and leave the reference whole
      // dangling.
      Bytes start(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      samples.push_back({std::string(name) + "-" + std::to_string(size >> 10) + "k",
                         std::move(start), false});
    }
  }
  samples.push_back({"random-4k", Random(4 << 10, 4), false});

  static const std::vector<Codec> codecs = Codecs();
  // Registration comes after the last push_back because the benchmarks keep references to the
  // elements.
  for (const Sample& s : samples) {
    for (const Codec& c : codecs) {
      if (s.peers || c.name == "qlpack" || c.name == "zlib-9") RegisterPair(s, c);
    }
  }

  Collector collector;
  // Fills g_results through the collector, so it must run before the two print functions that read
  // it.
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintSummary(samples, codecs);
  PrintAlternatingDecode(samples, codecs);

  std::printf("\n");
  ReportPeakMemory();
  benchmark::Shutdown();
  return 0;
}
