// IniDocument: placeholder bodies; the parser and writer follow.
#include "base/ini_document.h"

namespace qlpack {

struct NodePool::Block {};
NodePool::~NodePool() {}
NodePool::NodePool(NodePool&& other) noexcept : blocks_(other.blocks_), free_(other.free_) {
  other.blocks_ = nullptr;
  other.free_ = nullptr;
}
NodePool& NodePool::operator=(NodePool&&) noexcept { return *this; }
NameNode* NodePool::Take() { return nullptr; }
void NodePool::Release(NameNode*) {}
NameIndex::~NameIndex() {}
NameIndex::NameIndex(NameIndex&& other) noexcept : NameIndex() { (void)other; }
NameIndex& NameIndex::operator=(NameIndex&&) noexcept { return *this; }
uint32_t NameIndex::Hash(const char*) { return 0; }
Status NameIndex::Insert(const char*, int32_t) { return kOutOfMemory; }
int32_t NameIndex::Find(const char*) const { return -1; }
void NameIndex::Rebuild(uint32_t) {}
Status IniKey::SetValueText(const char*, int32_t) { return kOutOfMemory; }
Status IniKey::SetValueNumber(int32_t) { return kOutOfMemory; }
IniSection::IniSection() : keys_(nullptr), key_count_(0), key_capacity_(0) {}
IniSection::~IniSection() {}
IniSection::IniSection(IniSection&&) noexcept : IniSection() {}
Status IniSection::FindKey(const char*, IniKey** key, bool) { *key = nullptr; return kRefused; }
Status IniSection::AddKey(const char*, IniKey** key) { *key = nullptr; return kOutOfMemory; }
IniDocument::IniDocument() : sections_(nullptr), section_count_(0), section_capacity_(0) {}
IniDocument::~IniDocument() {}
Status IniDocument::Load(const PathString&, DiskFile*) { return kFileOpenFailed; }
Status IniDocument::Save(const PathString&) { return kFileIoFailed; }
Status IniDocument::FindSection(const char*, IniSection** section, bool) { *section = nullptr; return kRefused; }
Status IniDocument::AddSection(const char*, IniSection** section) { *section = nullptr; return kOutOfMemory; }
Status IniDocument::Parse(const char*, const char*) { return kOk; }
Status IniDocument::AddSectionN(const char*, uint32_t, IniSection** section) { *section = nullptr; return kOutOfMemory; }

}  // namespace qlpack
