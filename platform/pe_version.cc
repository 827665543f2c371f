// PE version resource reader. Images are read through a small random-access
// source so that only the headers, the section table, the resource
// directory path and the resource itself are ever read from a file.
#include "platform/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qlpack::platform {
namespace {

// Offsets and values of the PE image layout.
constexpr uint32_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kDosLfanewOffset = 0x3C;    // u32: offset of "PE\0\0"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kOptionalMagicPe32 = 0x10B;
constexpr uint32_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxDirectoryEntries = 4096;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Random access to the bytes of an image.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly `count` bytes at `offset`; false when any lies outside.
  virtual bool ReadAt(uint64_t offset, uint32_t count, uint8_t* out) const = 0;
};

class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint32_t count, uint8_t* out) const override {
    if (offset > size_ || count > size_ - offset) return false;
    std::memcpy(out, data_ + offset, count);
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

class FileSource final : public Source {
 public:
  explicit FileSource(const char* path) {
    // Non-blocking, so that a named pipe is not waited on; it is then
    // turned away as not being a regular file.
    fd_ = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = static_cast<uint64_t>(st.st_size);
    }
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, uint32_t count, uint8_t* out) const override {
    if (fd_ < 0 || offset > size_ || count > size_ - offset) return false;
    uint32_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// Maps a relative virtual address to a file offset through the section table;
// `span` bytes from there must lie in the section's raw data.
bool RvaToOffset(const Section* sections, uint32_t count, uint32_t rva, uint32_t span,
                 uint64_t* offset) {
  for (uint32_t i = 0; i < count; ++i) {
    const Section& s = sections[i];
    uint64_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
    uint64_t within = rva - s.virtualAddress;
    if (within + span > s.rawSize) return false;
    *offset = static_cast<uint64_t>(s.rawOffset) + within;
    return true;
  }
  return false;
}

// Reads the resource directory at `dir` (offset within the resource section)
// and finds an entry: with `wantId` set, the ID entry equal to `id`; else the
// first entry of all. Stores the entry's OffsetToData word.
bool FindDirectoryEntry(const Source& src, uint64_t sectionStart, uint32_t dir, bool wantId,
                        uint32_t id, uint32_t* target) {
  uint8_t header[16];
  if (!src.ReadAt(sectionStart + dir, 16, header)) return false;
  uint32_t named = Le16(header + 12);
  uint32_t ids = Le16(header + 14);
  uint32_t total = named + ids;
  if (total == 0 || total > kMaxDirectoryEntries) return false;
  for (uint32_t i = 0; i < total; ++i) {
    uint8_t entry[8];
    if (!src.ReadAt(sectionStart + dir + 16 + 8ull * i, 8, entry)) return false;
    uint32_t name = Le32(entry);
    if (wantId && ((name & 0x80000000u) != 0 || name != id)) continue;
    *target = Le32(entry + 4);
    return true;
  }
  return false;
}

bool LocateVersionResource(const Source& src, uint64_t* offset, uint32_t* size) {
  uint8_t dos[64];
  if (!src.ReadAt(0, sizeof dos, dos) || Le16(dos) != kDosMagic) return false;
  uint64_t pe = Le32(dos + kDosLfanewOffset);
  uint8_t coff[4 + kCoffHeaderSize];
  if (!src.ReadAt(pe, sizeof coff, coff) || Le32(coff) != kPeSignature) return false;
  uint32_t sectionCount = Le16(coff + 4 + 2);
  uint32_t optionalSize = Le16(coff + 4 + 16);
  if (sectionCount == 0 || sectionCount > kMaxSections) return false;

  uint64_t optional = pe + 4 + kCoffHeaderSize;
  uint8_t magic[2];
  if (optionalSize < 2 || !src.ReadAt(optional, 2, magic)) return false;
  uint32_t countOffset;
  if (Le16(magic) == kOptionalMagicPe32) {
    countOffset = 92;
  } else if (Le16(magic) == kOptionalMagicPe32Plus) {
    countOffset = 108;
  } else {
    return false;
  }
  uint32_t dirOffset = countOffset + 4 + 8 * kResourceDirectoryIndex;
  if (optionalSize < dirOffset + 8) return false;
  uint8_t word[8];
  if (!src.ReadAt(optional + countOffset, 4, word)) return false;
  if (Le32(word) <= kResourceDirectoryIndex) return false;
  if (!src.ReadAt(optional + dirOffset, 8, word)) return false;
  uint32_t resourceRva = Le32(word);
  if (resourceRva == 0) return false;

  Section sections[kMaxSections];
  uint64_t table = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint8_t raw[kSectionHeaderSize];
    if (!src.ReadAt(table + kSectionHeaderSize * i, kSectionHeaderSize, raw)) return false;
    sections[i] = Section{Le32(raw + 12), Le32(raw + 8), Le32(raw + 16), Le32(raw + 20)};
  }
  uint64_t resourceStart;
  if (!RvaToOffset(sections, sectionCount, resourceRva, 16, &resourceStart)) return false;

  // Three levels: type (the version type), name (the first), language (the
  // first); the last leads to a data entry whose address is an RVA.
  uint32_t target;
  if (!FindDirectoryEntry(src, resourceStart, 0, true, kResourceTypeVersion, &target)) return false;
  for (int level = 0; level < 2; ++level) {
    if ((target & 0x80000000u) == 0) return false;
    if (!FindDirectoryEntry(src, resourceStart, target & 0x7FFFFFFFu, false, 0, &target)) {
      return false;
    }
  }
  if ((target & 0x80000000u) != 0) return false;
  uint8_t data[16];
  if (!src.ReadAt(resourceStart + target, 16, data)) return false;
  uint32_t dataRva = Le32(data);
  uint32_t dataSize = Le32(data + 4);
  if (dataSize == 0) return false;
  if (dataSize > kMaxVersionInfoSize) dataSize = kMaxVersionInfoSize;
  uint64_t dataOffset;
  if (!RvaToOffset(sections, sectionCount, dataRva, dataSize, &dataOffset)) return false;
  if (dataOffset > src.Size() || dataSize > src.Size() - dataOffset) return false;
  *offset = dataOffset;
  *size = dataSize;
  return true;
}

// One block of a version resource: length, value length, type, UTF-16 key,
// padding to 4, value, padding to 4, children.
struct Block {
  uint32_t start;       // offset of the block in the resource
  uint32_t end;         // start + length, clipped to the parent
  uint32_t keyStart;    // first UTF-16 unit of the key
  uint32_t keyUnits;    // units before the NUL
  uint32_t valueStart;
  uint32_t valueBytes;  // clipped to the block
  bool isText;
  uint32_t childrenStart;
};

uint32_t Align4(uint32_t v) { return (v + 3u) & ~3u; }

bool ParseBlock(const uint8_t* info, uint32_t start, uint32_t limit, Block* block) {
  if (start > limit || limit - start < 6) return false;
  uint32_t length = Le16(info + start);
  uint32_t valueLength = Le16(info + start + 2);
  uint32_t type = Le16(info + start + 4);
  if (length < 6) return false;
  if (length > limit - start) length = limit - start;  // lengths often overrun by padding
  block->start = start;
  block->end = start + length;
  block->keyStart = start + 6;
  uint32_t p = block->keyStart;
  while (true) {
    if (block->end - p < 2) return false;  // key without NUL
    if (Le16(info + p) == 0) break;
    p += 2;
  }
  block->keyUnits = (p - block->keyStart) / 2;
  uint32_t valueStart = Align4(p + 2);
  if (valueStart > block->end) valueStart = block->end;
  block->isText = type == 1;
  uint32_t bytes = block->isText ? valueLength * 2 : valueLength;
  if (bytes > block->end - valueStart) bytes = block->end - valueStart;
  block->valueStart = valueStart;
  block->valueBytes = bytes;
  uint32_t children = Align4(valueStart + bytes);
  block->childrenStart = children > block->end ? block->end : children;
  return true;
}

char FoldAscii(uint32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c < 0x80 ? static_cast<char>(c) : '\x7F';
}

bool KeyEquals(const uint8_t* info, const Block& block, const char* name, uint32_t nameLength) {
  if (block.keyUnits != nameLength) return false;
  for (uint32_t i = 0; i < nameLength; ++i) {
    uint32_t unit = Le16(info + block.keyStart + 2 * i);
    if (unit >= 0x80 || FoldAscii(unit) != FoldAscii(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FindVersionResource(const uint8_t* image, uint64_t imageSize, uint64_t* offset,
                         uint32_t* size) {
  *offset = 0;
  *size = 0;
  if (image == nullptr) return false;
  MemorySource src(image, imageSize);
  return LocateVersionResource(src, offset, size);
}

uint32_t GetVersionInfoSize(const char* path) {
  FileSource src(path);
  uint64_t offset;
  uint32_t size;
  if (!LocateVersionResource(src, &offset, &size)) return 0;
  return size;
}

bool GetVersionInfo(const char* path, uint8_t* buffer, uint32_t size) {
  FileSource src(path);
  uint64_t offset;
  uint32_t found;
  if (buffer == nullptr || !LocateVersionResource(src, &offset, &found) || found > size) {
    return false;
  }
  if (!src.ReadAt(offset, found, buffer)) return false;
  if (found < size) std::memset(buffer + found, 0, size - found);
  return true;
}

bool QueryVersionValue(const uint8_t* info, uint32_t size, const char* subBlock,
                       const uint8_t** value, uint32_t* valueSize, bool* isText) {
  *value = nullptr;
  *valueSize = 0;
  *isText = false;
  if (info == nullptr || subBlock == nullptr) return false;
  Block block;
  if (!ParseBlock(info, 0, size, &block)) return false;
  const char* p = subBlock;
  while (true) {
    while (*p == '\\') ++p;
    if (*p == '\0') break;
    const char* nameEnd = p;
    while (*nameEnd != '\0' && *nameEnd != '\\') ++nameEnd;
    uint32_t nameLength = static_cast<uint32_t>(nameEnd - p);
    uint32_t child = block.childrenStart;
    bool found = false;
    Block candidate;
    while (child < block.end && ParseBlock(info, child, block.end, &candidate)) {
      if (KeyEquals(info, candidate, p, nameLength)) {
        found = true;
        break;
      }
      child = Align4(candidate.end);
    }
    if (!found) return false;
    block = candidate;
    p = nameEnd;
  }
  *value = info + block.valueStart;
  *valueSize = block.valueBytes;
  *isText = block.isText;
  return true;
}

}  // namespace qlpack::platform
