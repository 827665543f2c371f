// IniDocument at the sizes of a large version list: loading, saving and
// looking up every section of a file of N sections with four keys each.
// The "per_section" counter is the time per section; it should stay flat
// from 10,000 to 100,000 sections.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "base/ini_document.h"

namespace qlpack {
namespace {

// For i = 3 the name is "Fragment23757". MakeList and the lookup benchmark both take their names
// from here, so the names searched for are the ones stored.
std::string SectionName(int i) { return "Fragment" + std::to_string(i * 7919); }

// Writes a version-list-like file of `sections` sections; returns its path.
std::string MakeList(int sections) {
  // An unset or empty TMPDIR falls back to /tmp. The process id and the section count in the name
  // keep parallel runs and different sizes from sharing a file.
  const char* base = getenv("TMPDIR");
  std::string path = std::string(base && *base ? base : "/tmp") + "/qlpack_ini_bench_" +
                     std::to_string(getpid()) + "_" + std::to_string(sections) + ".txt";
  IniDocument doc;
  for (int i = 0; i < sections; ++i) {
    IniSection* s = nullptr;
    if (doc.AddSection(SectionName(i).c_str(), &s) != kOk) std::abort();
    IniKey* k = nullptr;
    if (s->AddKey("FragmentFileName", &k) != kOk || k->SetValueText("Player.dll", -1) != kOk) std::abort();
    // The number differs from section to section: 16909060 for i = 0, 16909061 for i = 1.
    if (s->AddKey("FragmentVersion_Win", &k) != kOk || k->SetValueNumber(16909060 + i) != kOk) std::abort();
    if (s->AddKey("DownloadFileName_Win", &k) != kOk || k->SetValueText("Player_Win.qlj", -1) != kOk) std::abort();
    if (s->AddKey("FragmentClassID", &k) != kOk ||
        k->SetValueText("{01234567-89AB-CDEF-0123-456789ABCDEF}", -1) != kOk) {
      std::abort();
    }
  }
  if (doc.Save(PathString(path.c_str())) != kOk) std::abort();
  return path;
}

// The flags turn the count into sections * iterations / time and then invert it, which leaves
// seconds per section. For example, 10,000 sections loaded 10 times in 0.5 s give 2,000,000 per
// second, shown as 500 ns.
void PerSection(benchmark::State& state, int sections) {
  state.counters["per_section"] = benchmark::Counter(
      sections, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IniLoad(benchmark::State& state) {
  int sections = static_cast<int>(state.range(0));
  std::string path = MakeList(sections);
  for (auto _ : state) {
    // Declared inside the loop so that each load starts from an empty document; its construction
    // and destruction are therefore timed as well.
    IniDocument doc;
    if (doc.Load(PathString(path.c_str())) != kOk) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc.SectionCount());
  }
  PerSection(state, sections);
  std::remove(path.c_str());
}

void BM_IniSave(benchmark::State& state) {
  int sections = static_cast<int>(state.range(0));
  std::string path = MakeList(sections);
  IniDocument doc;
  // Loaded once, before the timing; the loop then writes the same document over the same file.
  if (doc.Load(PathString(path.c_str())) != kOk) std::abort();
  for (auto _ : state) {
    if (doc.Save(PathString(path.c_str())) != kOk) state.SkipWithError("save failed");
  }
  PerSection(state, sections);
  std::remove(path.c_str());
}

void BM_IniFindEverySection(benchmark::State& state) {
  int sections = static_cast<int>(state.range(0));
  std::string path = MakeList(sections);
  IniDocument doc;
  if (doc.Load(PathString(path.c_str())) != kOk) std::abort();
  std::string names;  // all names, NUL-separated, built outside the timing
  // Adding the character '\0' really appends a NUL byte; adding the literal "\0" would append
  // nothing and run the names together.
  for (int i = 0; i < sections; ++i) names += SectionName(i) + '\0';
  for (auto _ : state) {
    // Steps over a name and its NUL: "Fragment0" has 9 characters, so the next name begins at
    // offset 10. No string is built inside the timing.
    for (const char* name = names.data(); name < names.data() + names.size();
         name += std::char_traits<char>::length(name) + 1) {
      IniSection* s = nullptr;
      IniKey* k = nullptr;
      // The || keeps s from being used when the section was not found, as s is still null then.
      if (doc.FindSection(name, &s, false) != kOk || s->FindKey("FragmentVersion_Win", &k, false) != kOk) {
        state.SkipWithError("lookup failed");
        break;
      }
      benchmark::DoNotOptimize(k);
    }
  }
  PerSection(state, sections);
  std::remove(path.c_str());
}

// Each Arg is a section count, read back through state.range(0).
BENCHMARK(BM_IniLoad)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSave)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniFindEverySection)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlpack

BENCHMARK_MAIN();
