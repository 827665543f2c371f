// Helpers for the archive tests: a scratch folder per test, whole-file
// reads and writes, and little-endian record builders for crafted archives.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qlpack::testing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qlpack-archive-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = ::mkdtemp(buffer.data());
    path_ = made != nullptr ? made : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  Bytes b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline void Append32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A directory entry of kind 0 (40 bytes) or, with `kind1`, 56 bytes.
inline void AppendEntry(Bytes& out, const std::string& name, uint32_t packedSize,
                        uint32_t fileSize, bool kind1 = false, uint32_t trailing = 0) {
  Bytes field(32, 0);
  std::memcpy(field.data(), name.data(), name.size() < 32 ? name.size() : 32);
  out.insert(out.end(), field.begin(), field.end());
  Append32(out, packedSize);
  Append32(out, fileSize);
  if (kind1) {
    Append32(out, trailing);
    out.insert(out.end(), 12, 0);
  }
}

// The packed block of eight bytes 0x61 ("aaaaaaaa"), without checksums.
inline Bytes EightAsBlock() {
  return Bytes{0x32, 0x4A, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xB0, 0x01, 0x61, 0x00, 0x00};
}

// A deterministic sample of mixed text and noise, compressible in parts.
inline Bytes SampleBytes(size_t size, uint32_t seed) {
  Bytes out;
  out.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  const char* words[] = {"scene ", "media ", "frame ", "layer ", "0123 ", "\r\n"};
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % 3 == 0) {
      out.push_back(static_cast<uint8_t>(x >> 8));
    } else {
      const char* w = words[(x >> 4) % 6];
      for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<uint8_t>(*p));
    }
  }
  return out;
}

}  // namespace qlpack::testing
