// Fuzz target: any bytes given to IniDocument::Load get a status, never a
// crash, and what was loaded survives Save and a second Load unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/ini_document.h"

namespace {

// Flattens the document in index order, so comparing two dumps checks section names, key names,
// values and their order at once.
std::string Dump(const qlpack::IniDocument& doc) {
  std::string out;
  for (int32_t s = 0; s < doc.SectionCount(); ++s) {
    const qlpack::IniSection* section = doc.SectionAt(s);
    out += "[" + std::string(section->Name().CStr()) + "]";
    for (int32_t k = 0; k < section->KeyCount(); ++k) {
      out += std::string(section->KeyAt(k)->Name().CStr()) + "=" + section->KeyAt(k)->Value().CStr() + "\n";
    }
  }
  return out;
}

std::string TempPath(const char* tag) {
  const char* base = getenv("TMPDIR");
  // The process id keeps fuzzer processes that run side by side from overwriting each other's
  // files.
  return std::string(base && *base ? base : "/tmp") + "/qlpack_ini_fuzz_" + std::to_string(getpid()) +
         "_" + tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process; each later input overwrites the same two files.
  static const std::string input = TempPath("in");
  static const std::string output = TempPath("out");
  FILE* f = std::fopen(input.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  qlpack::IniDocument doc;
  qlpack::Status status = doc.Load(qlpack::PathString(input.c_str()));
  if (status != qlpack::kOk && status != qlpack::kIniMalformed) abort();
  // A malformed input is saved too, so whatever Load kept from it must be writable.
  if (doc.Save(qlpack::PathString(output.c_str())) != qlpack::kOk) abort();
  qlpack::IniDocument again;
  // The second Load is held to kOk alone: text written by Save has to parse cleanly even when the
  // input did not.
  if (again.Load(qlpack::PathString(output.c_str())) != qlpack::kOk) abort();
  if (Dump(doc) != Dump(again)) abort();
  std::remove(input.c_str());
  std::remove(output.c_str());
  return 0;
}
