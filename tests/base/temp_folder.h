// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the object goes. Test-only helper.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace qlpack::testing {

class TempFolder {
 public:
  TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qlpack_base_XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
  }
  ~TempFolder() {
    if (!path_.empty()) {
      nftw(path_.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to the file `name` in the folder; returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string full = File(name);
    FILE* f = std::fopen(full.c_str(), "wb");
    EXPECT_NE(f, nullptr) << full;
    if (f) {
      EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
      std::fclose(f);
    }
    return full;
  }

  static std::string Read(const std::string& full) {
    std::string bytes;
    FILE* f = std::fopen(full.c_str(), "rb");
    if (!f) return "<missing>";
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
  }

 private:
  static int RemoveOne(const char* p, const struct stat*, int, struct FTW*) {
    return ::remove(p);
  }
  std::string path_;
};

// Restores the current folder a test changes.
class CurrentFolderGuard {
 public:
  CurrentFolderGuard() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) saved_ = buffer;
  }
  ~CurrentFolderGuard() {
    if (!saved_.empty() && chdir(saved_.c_str()) != 0) std::perror("chdir");
  }

 private:
  std::string saved_;
};

}  // namespace qlpack::testing
