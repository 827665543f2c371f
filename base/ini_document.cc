// IniDocument: the name index with its node pool, the element arrays that
// both levels (sections, keys) share, the tolerant text parser of Load and
// the write-beside-then-rename Save. The text rules are written down in
// docs/ini_text.md. Single-threaded, as the header says.
#include "base/ini_document.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/file_replacement.h"

namespace qlpack {
namespace {

// Largest prime below 2^k for k = 5 .. 31: the bucket counts of a NameIndex.
constexpr uint32_t kBucketPrimes[] = {
    31,        61,        127,       251,        509,        1021,      2039,
    4093,      8191,      16381,     32749,      65521,      131071,    262139,
    524287,    1048573,   2097143,   4194301,    8388593,    16777213,  33554393,
    67108859,  134217689, 268435399, 536870909,  1073741789, 2147483647,
};

uint32_t NextBucketCount(uint32_t current) {
  for (uint32_t prime : kBucketPrimes) {
    if (prime > current) return prime;
  }
  return current;
}

bool SameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Grows a contiguous array of T to hold `needed` elements by the doubling
// rule, moving the elements into the new block. False (array unchanged)
// when memory runs out.
template <typename T>
bool GrowArray(T** data, int32_t count, int32_t* capacity, int32_t needed) {
  if (needed <= *capacity) return true;
  int64_t grown = 2 * static_cast<int64_t>(*capacity);
  if (grown < needed) grown = needed;
  if (grown > INT32_MAX) grown = needed;
  if (grown > INT32_MAX) return false;
  T* block = static_cast<T*>(std::malloc(static_cast<size_t>(grown) * sizeof(T)));
  if (block == nullptr) return false;
  for (int32_t i = 0; i < count; ++i) {
    new (block + i) T(std::move((*data)[i]));
    (*data)[i].~T();
  }
  std::free(*data);
  *data = block;
  *capacity = static_cast<int32_t>(grown);
  return true;
}

template <typename T>
void DestroyArray(T* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) data[i].~T();
  std::free(data);
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// ---------------------------------------------------------------------------
// NodePool

struct NodePool::Block {
  Block* next;
  NameNode nodes[kBlockNodes];
};

NodePool::~NodePool() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

NodePool::NodePool(NodePool&& other) noexcept : blocks_(other.blocks_), free_(other.free_) {
  other.blocks_ = nullptr;
  other.free_ = nullptr;
}

NodePool& NodePool::operator=(NodePool&& other) noexcept {
  if (&other != this) {
    std::swap(blocks_, other.blocks_);
    std::swap(free_, other.free_);
  }
  return *this;
}

NameNode* NodePool::Take() {
  if (free_ == nullptr) {
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    if (block == nullptr) return nullptr;
    block->next = blocks_;
    blocks_ = block;
    for (int i = kBlockNodes - 1; i >= 0; --i) {
      block->nodes[i].next = free_;
      free_ = &block->nodes[i];
    }
  }
  NameNode* node = free_;
  free_ = node->next;
  node->next = nullptr;
  return node;
}

void NodePool::Release(NameNode* node) {
  node->next = free_;
  free_ = node;
}

// ---------------------------------------------------------------------------
// NameIndex

NameIndex::~NameIndex() { std::free(buckets_); }

NameIndex::NameIndex(NameIndex&& other) noexcept
    : buckets_(other.buckets_),
      bucket_count_(other.bucket_count_),
      entries_(other.entries_),
      pool_(std::move(other.pool_)) {
  other.buckets_ = nullptr;
  other.bucket_count_ = 0;
  other.entries_ = 0;
}

NameIndex& NameIndex::operator=(NameIndex&& other) noexcept {
  if (&other != this) {
    std::swap(buckets_, other.buckets_);
    std::swap(bucket_count_, other.bucket_count_);
    std::swap(entries_, other.entries_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

uint32_t NameIndex::Hash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  }
  return h;
}

void NameIndex::Rebuild(uint32_t bucket_count) {
  NameNode** buckets = static_cast<NameNode**>(std::calloc(bucket_count, sizeof(NameNode*)));
  if (buckets == nullptr) return;  // keep the old table: longer chains, same answers
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    NameNode* node = buckets_[b];
    while (node != nullptr) {
      NameNode* next = node->next;
      uint32_t slot = Hash(node->name) % bucket_count;
      node->next = buckets[slot];
      buckets[slot] = node;
      node = next;
    }
  }
  std::free(buckets_);
  buckets_ = buckets;
  bucket_count_ = bucket_count;
}

Status NameIndex::Insert(const char* name, int32_t position) {
  if (bucket_count_ == 0) {
    Rebuild(kBucketPrimes[0]);
    if (bucket_count_ == 0) return kOutOfMemory;
  } else if (static_cast<uint64_t>(entries_) + 1 > 2 * static_cast<uint64_t>(bucket_count_)) {
    uint32_t next = NextBucketCount(bucket_count_);
    if (next != bucket_count_) Rebuild(next);
  }
  uint32_t slot = Hash(name) % bucket_count_;
  for (NameNode* node = buckets_[slot]; node != nullptr; node = node->next) {
    if (SameName(node->name, name)) {
      node->position = position;
      return kOk;
    }
  }
  NameNode* node = pool_.Take();
  if (node == nullptr) return kOutOfMemory;
  node->name = name;
  node->position = position;
  node->next = buckets_[slot];
  buckets_[slot] = node;
  ++entries_;
  return kOk;
}

int32_t NameIndex::Find(const char* name) const {
  if (bucket_count_ == 0) return -1;
  for (const NameNode* node = buckets_[Hash(name) % bucket_count_]; node != nullptr;
       node = node->next) {
    if (SameName(node->name, name)) return node->position;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// IniKey

Status IniKey::SetValueText(const char* text, int32_t length) {
  if (text == nullptr || length == 0) {
    value_.Clear();
    return kOk;
  }
  HeapString value;
  if (!value.SetText(text, length, 0)) return kOutOfMemory;
  value_.Swap(value);
  return kOk;
}

Status IniKey::SetValueNumber(int32_t number) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
  return SetValueText(text, n);
}

// ---------------------------------------------------------------------------
// IniElements: the array and index behind both levels of a document

template <typename T>
IniElements<T>::~IniElements() {
  DestroyArray(items_, count_);
}

template <typename T>
IniElements<T>::IniElements(IniElements&& other) noexcept
    : items_(other.items_),
      count_(other.count_),
      capacity_(other.capacity_),
      index_(std::move(other.index_)) {
  other.items_ = nullptr;
  other.count_ = 0;
  other.capacity_ = 0;
}

template <typename T>
Status IniElements<T>::Add(const char* name, uint32_t length, T** item) {
  *item = nullptr;
  if (!GrowArray(&items_, count_, &capacity_, count_ + 1)) return kOutOfMemory;
  T* added = new (items_ + count_) T();
  // The index keeps a pointer to the name's text, so it is indexed from the
  // element's own copy (which stays put when the array moves).
  if ((length > 0 && !added->name_.SetText(name, static_cast<int32_t>(length), 0)) ||
      index_.Insert(added->name_.CStr(), count_) != kOk) {
    added->~T();
    return kOutOfMemory;
  }
  ++count_;
  *item = added;
  return kOk;
}

template <typename T>
Status IniElements<T>::Add(const char* name, T** item) {
  if (name == nullptr) name = "";
  size_t length = std::strlen(name);
  if (length > INT32_MAX) {
    *item = nullptr;
    return kOutOfMemory;
  }
  return Add(name, static_cast<uint32_t>(length), item);
}

template <typename T>
Status IniElements<T>::Find(const char* name, T** item, bool create) {
  if (name == nullptr) name = "";
  int32_t position = index_.Find(name);
  if (position >= 0) {
    *item = items_ + position;
    return kOk;
  }
  if (create) return Add(name, item);
  *item = nullptr;
  return kRefused;
}

template class IniElements<IniKey>;
template class IniElements<IniSection>;

// ---------------------------------------------------------------------------
// IniSection and IniDocument: each level's calls are its elements' calls

Status IniSection::FindKey(const char* name, IniKey** key, bool create) {
  return keys_.Find(name, key, create);
}

Status IniSection::AddKey(const char* name, IniKey** key) { return keys_.Add(name, key); }

Status IniDocument::FindSection(const char* name, IniSection** section, bool create) {
  return sections_.Find(name, section, create);
}

Status IniDocument::AddSection(const char* name, IniSection** section) {
  return sections_.Add(name, section);
}

Status IniDocument::Load(const PathString& path, DiskFile* openFile) {
  DiskFile own(path);
  DiskFile* file = openFile;
  if (file != nullptr && file->IsOpen()) {
    if (file->Seek(0, DiskFile::kFromStart) != kOk) return kFileIoFailed;
  } else {
    if (own.Open(DiskFile::kRead, 0) != kOk) return kFileOpenFailed;
    file = &own;
  }
  uint32_t size = file->Size();
  if (size == 0) return kOk;
  if (size == 0xFFFFFFFFu) return kOutOfMemory;  // beyond what one buffer can hold
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (buffer == nullptr) return kOutOfMemory;
  uint32_t filled = 0;
  Status status = kOk;
  while (filled < size) {
    uint32_t count = size - filled;
    status = file->Read(&count, buffer + filled);
    if (status != kOk || count == 0) break;
    filled += count;
  }
  if (status == kOk) {
    buffer[filled] = '\0';
    // The text ends at the first NUL byte or at the end of the data.
    status = Parse(buffer, buffer + std::strlen(buffer));
  }
  std::free(buffer);
  return status;
}

// The rules below are numbered as in docs/ini_text.md.
Status IniDocument::Parse(const char* p, const char* end) {
  for (;;) {
    // Rule 1: outside sections.
    while (p < end && IsSpace(*p)) ++p;
    if (p == end) return kOk;
    if (*p != '[') {
      while (p < end && !IsLineEnd(*p)) ++p;
      if (p == end) return kIniMalformed;
      continue;
    }
    // Rule 2: a section header.
    const char* close = p + 1;
    while (close < end && *close != ']' && !IsLineEnd(*close)) ++close;
    if (close == end) return kIniMalformed;
    if (*close != ']') {
      p = close;  // no "]" on this line: the line is ignored
      continue;
    }
    IniSection* section = nullptr;
    Status status = sections_.Add(p + 1, static_cast<uint32_t>(close - p - 1), &section);
    if (status != kOk) return status;
    p = close + 1;
    while (p < end && !IsLineEnd(*p)) ++p;
    if (p == end) return kIniMalformed;
    // Rule 3: key lines, until the text ends or a "[" begins a token.
    for (;;) {
      while (p < end && IsSpace(*p)) ++p;
      if (p == end) return kOk;
      if (*p == '[') break;
      const char* name = p;
      while (p < end && !IsSpace(*p) && *p != '=') ++p;
      const char* name_end = p;
      if (p < end && IsLineEnd(*p)) {
        ++p;
        continue;
      }
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
      if (p == end) return kOk;
      if (*p != '=') {
        ++p;  // the scan resumes inside the same line
        continue;
      }
      while (p < end && (*p == ' ' || *p == '\t' || *p == '=')) ++p;
      if (p == end) return kOk;
      if (IsLineEnd(*p)) {
        ++p;  // a key without a value is not loaded
        continue;
      }
      const char* value = p;
      while (p < end && !IsLineEnd(*p)) ++p;
      IniKey* key = nullptr;
      if (section->keys_.Add(name, static_cast<uint32_t>(name_end - name), &key) != kOk ||
          key->SetValueText(value, static_cast<int32_t>(p - value)) != kOk) {
        return kOutOfMemory;
      }
      // Section pointers move when sections are added; none is added here.
    }
  }
}

namespace {

// Writes `size` bytes through `file`; the status of the write.
Status WritePiece(DiskFile* file, const char* data, uint32_t size) {
  if (size == 0) return kOk;
  uint32_t count = size;
  return file->Write(data, &count);
}

Status WriteText(DiskFile* file, const IniDocument& document) {
  static const char kLineEnd[] = "\r\n";
  Status status = kOk;
  for (int32_t s = 0; s < document.SectionCount() && status == kOk; ++s) {
    const IniSection* section = document.SectionAt(s);
    status = WritePiece(file, "[", 1);
    if (status == kOk) status = WritePiece(file, section->Name().CStr(), section->Name().Length());
    if (status == kOk) status = WritePiece(file, "]\r\n", 3);
    for (int32_t k = 0; k < section->KeyCount() && status == kOk; ++k) {
      const IniKey* key = section->KeyAt(k);
      status = WritePiece(file, key->Name().CStr(), key->Name().Length());
      if (status == kOk) status = WritePiece(file, "=", 1);
      if (status == kOk) status = WritePiece(file, key->Value().CStr(), key->Value().Length());
      if (status == kOk) status = WritePiece(file, kLineEnd, 2);
    }
  }
  if (status == kOk) status = WritePiece(file, kLineEnd, 2);
  return status;
}

}  // namespace

Status IniDocument::Save(const PathString& path, const PathString* permissionsOf) {
  // The new text goes to a temporary file beside the old one and replaces
  // it by rename once it is on the disk (FileReplacement): the old file stays
  // whole until then, whatever happens to this process.
  FileReplacement file;
  Status status = file.Begin(path, DiskFile::kDefaultBufferSize);
  if (status != kOk) return status;
  if (permissionsOf != nullptr) file.KeepPermissionsOf(*permissionsOf);
  status = WriteText(&file.File(), *this);
  if (status != kOk) return status;  // the temporary file goes with `file`
  return file.Commit();
}

}  // namespace qlpack
