// IniDocument: an INI-style text held in memory as ordered sections of
// ordered keys with text values; names are compared exactly, duplicates are
// allowed (lookups find the newest), and there is no comment syntax. The
// text rules of Load and Save are written down in docs/ini_text.md.
// Not thread-safe: each document is used by one thread.
#pragma once

#include <cstdint>

#include "base/disk_file.h"
#include "base/heap_string.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

// A node of a NameIndex chain: the name text lives in the element's
// HeapString, which does not move when the element array is reallocated.
struct NameNode {
  NameNode* next;
  const char* name;
  int32_t position;
};

// Hands out NameNodes from blocks of 32; released nodes go on a free list.
// Blocks are freed with the pool.
class NodePool {
 public:
  static constexpr int kBlockNodes = 32;
  NodePool() : blocks_(nullptr), free_(nullptr) {}
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  NodePool(NodePool&& other) noexcept;
  NodePool& operator=(NodePool&& other) noexcept;

  // A node, or null when memory runs out.
  NameNode* Take();
  void Release(NameNode* node);

 private:
  struct Block;
  Block* blocks_;
  NameNode* free_;
};

// Chained hash table from name to element position. Hash: h = h * 33 + b
// over the name's bytes taken as signed, in 32-bit arithmetic; bucket =
// h mod bucket count. Bucket counts are the largest primes below 2^k,
// k = 5..31; the table is rebuilt with the next one when entries + 1 would
// exceed twice the bucket count.
//
// Invariants:
//  1. Each distinct name has at most one node; it holds the newest position.
//  2. entries_ counts the nodes; buckets_ is null exactly when
//     bucket_count_ is 0 (nothing inserted yet).
class NameIndex {
 public:
  NameIndex() : buckets_(nullptr), bucket_count_(0), entries_(0) {}
  ~NameIndex();
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;
  NameIndex(NameIndex&& other) noexcept;
  NameIndex& operator=(NameIndex&& other) noexcept;

  static uint32_t Hash(const char* name);

  // Points `name` at `position` (re-pointing an indexed name). `name` must
  // stay valid and unchanged while indexed. kOutOfMemory (-108) when no
  // node can be had (index unchanged).
  [[nodiscard]] Status Insert(const char* name, int32_t position);
  // The newest position indexed under `name`, or -1.
  int32_t Find(const char* name) const;
  uint32_t BucketCount() const { return bucket_count_; }
  uint32_t Entries() const { return entries_; }

 private:
  void Rebuild(uint32_t bucket_count);

  NameNode** buckets_;
  uint32_t bucket_count_;
  uint32_t entries_;
  NodePool pool_;
};

// The elements of one level of a document, the keys of a section or the
// sections of a document: a contiguous array in order of addition and a
// NameIndex over the element names. T keeps its name in a HeapString
// member `name_` and makes this class a friend. Pointers to elements are
// valid only until the next Add (the array may move).
//
// Invariants:
//  1. items_[0, count_) are live, count_ <= capacity_, and items_ is null
//     exactly when capacity_ is 0.
//  2. index_ leads every name of those elements to its newest position.
//  3. A failed Add leaves the elements and the answers of the index as they
//     were (the array may have grown, and so moved, before the failure).
template <typename T>
class IniElements {
 public:
  IniElements() : items_(nullptr), count_(0), capacity_(0) {}
  ~IniElements();
  IniElements(const IniElements&) = delete;
  IniElements& operator=(const IniElements&) = delete;
  IniElements(IniElements&& other) noexcept;
  IniElements& operator=(IniElements&&) = delete;

  int32_t Count() const { return count_; }
  T* At(int32_t index) { return items_ + index; }
  const T* At(int32_t index) const { return items_ + index; }

  // 0 and a new element named by the first `length` bytes of `name` at the
  // end (even when the name exists); kOutOfMemory (-108), *item = nullptr
  // and nothing added.
  [[nodiscard]] Status Add(const char* name, uint32_t length, T** item);
  // As above for a NUL-terminated name; null stands for the empty name.
  [[nodiscard]] Status Add(const char* name, T** item);
  // 0 and the newest element of that name (null: the empty name). None:
  // with `create`, as Add; without, kRefused (-1001) and *item = nullptr.
  [[nodiscard]] Status Find(const char* name, T** item, bool create);

 private:
  T* items_;
  int32_t count_;
  int32_t capacity_;
  NameIndex index_;
};

class IniKey {
 public:
  IniKey() = default;
  const HeapString& Name() const { return name_; }
  const HeapString& Value() const { return value_; }
  // Sets the value to the first `length` characters of text (-1: up to its
  // NUL). 0, or kOutOfMemory (-108) with the value unchanged.
  [[nodiscard]] Status SetValueText(const char* text, int32_t length);
  // Sets the value to the decimal text of number ("%d"). 0 or -108.
  [[nodiscard]] Status SetValueNumber(int32_t number);

 private:
  template <typename T>
  friend class IniElements;
  HeapString name_;
  HeapString value_;
};

// Elements stay in order of addition. Pointers to keys are valid only until
// the next key is added to the same section.
class IniSection {
 public:
  IniSection() = default;
  IniSection(const IniSection&) = delete;
  IniSection& operator=(const IniSection&) = delete;
  IniSection(IniSection&& other) noexcept = default;

  const HeapString& Name() const { return name_; }
  int32_t KeyCount() const { return keys_.Count(); }
  IniKey* KeyAt(int32_t index) { return keys_.At(index); }
  const IniKey* KeyAt(int32_t index) const { return keys_.At(index); }

  // 0 and the newest key of that name. None: with `create`, as AddKey;
  // without, kRefused (-1001) and *key = nullptr.
  [[nodiscard]] Status FindKey(const char* name, IniKey** key, bool create);
  // 0 and a new key with an empty value at the end (even when the name
  // exists); kOutOfMemory (-108), *key = nullptr and nothing added.
  [[nodiscard]] Status AddKey(const char* name, IniKey** key);

 private:
  template <typename T>
  friend class IniElements;
  friend class IniDocument;  // Load adds keys by length

  HeapString name_;
  IniElements<IniKey> keys_;
};

// States: empty -> filled by Load and additions -> optionally saved ->
// destroyed. Nothing is ever removed. Pointers to sections are valid only
// until the next section is added.
class IniDocument {
 public:
  IniDocument() = default;
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  int32_t SectionCount() const { return sections_.Count(); }
  IniSection* SectionAt(int32_t index) { return sections_.At(index); }
  const IniSection* SectionAt(int32_t index) const { return sections_.At(index); }

  // Adds the sections and keys of the file to the document. Reads through
  // `openFile` when it is given and open (from its start; it stays open),
  // else opens `path` in mode 1 and closes it again. kFileOpenFailed (-41):
  // cannot be opened (document unchanged); kFileIoFailed (-44): cannot be
  // read; kOutOfMemory (-108); kIniMalformed (-42): a structural fault, what
  // was parsed before it stays. 0 for an empty file.
  [[nodiscard]] Status Load(const PathString& path, DiskFile* openFile = nullptr);

  // Replaces the file at `path` with the document's text. The text is
  // written to a new file beside it, which is renamed over the old one
  // once complete: on any failure the old file is left as it was, the new
  // one is removed and the status returned. The new file takes the
  // permission bits of the file at `permissionsOf` when given (for a text
  // written beside the file it will replace later), else of the one at
  // `path` (FileReplacement::Commit).
  [[nodiscard]] Status Save(const PathString& path, const PathString* permissionsOf = nullptr);

  // 0 and the newest section of that name. None: with `create`, as
  // AddSection; without, kRefused (-1001) and *section = nullptr.
  [[nodiscard]] Status FindSection(const char* name, IniSection** section, bool create);
  // 0 and a new empty section at the end (even when the name exists);
  // kOutOfMemory (-108), *section = nullptr and nothing added.
  [[nodiscard]] Status AddSection(const char* name, IniSection** section);

 private:
  Status Parse(const char* text, const char* end);

  IniElements<IniSection> sections_;
};

}  // namespace qlpack
