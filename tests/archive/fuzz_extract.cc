// Feeds arbitrary bytes as an archive to the tester and the extractor in a
// scratch folder. Besides the sanitizers' checks: no file may ever appear
// outside the destination folder, every listed path lies inside it and is
// no writer's temporary name, and an archive the tester finds sound unpacks
// whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/extract.h"
#include "archive/verify.h"
#include "base/file_replacement.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/qlpack-extract-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    root = made;
    folder = root + "/out";
    fs::create_directory(folder);
    archive = folder + "/input.qlz";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root;
  std::string folder;
  std::string archive;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = TheScratch();
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static qlpack::ArchiveTest test;
  const bool sound = qlpack::TestArchive(qlpack::PathString(s.archive.c_str()), &test) == 0;
  qlpack::PathString* written = nullptr;
  int32_t count = -1;
  const qlpack::Status extracted = qlpack::ExtractArchive(qlpack::PathString(s.archive.c_str()),
                               qlpack::PathString(s.folder.c_str()), &written, &count);
  if (count < 0 || (count == 0) != (written == nullptr)) std::abort();
  if (sound && extracted != 0) std::abort();
  const std::string prefix = s.folder + "/";
  for (int32_t i = 0; i < count; ++i) {
    const char* path = written[i].CStr();
    if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0) std::abort();
    if (std::strchr(path + prefix.size(), '/') != nullptr) std::abort();
    // A name like a writer's temporary file would be removed as left over.
    if (qlpack::IsReplacementName(path + prefix.size())) std::abort();
  }
  delete[] written;
  // The root holds only the destination folder, and the folder only files.
  for (const auto& entry : fs::directory_iterator(s.root)) {
    if (entry.path() != fs::path(s.folder)) std::abort();
  }
  for (const auto& entry : fs::directory_iterator(s.folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) std::abort();
    if (entry.path() != fs::path(s.archive)) fs::remove(entry.path());
  }
  return 0;
}
