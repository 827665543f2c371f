// Component registration: the sink's two interface tables, the fragment
// list, and loading a library to call its entry point.
#include "archive/registration.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dynamic_library.h"
#include "platform/file_system.h"

namespace qlpack {
namespace {

// Loads a component library, hands its entry point a reference-counted sink, and gathers what the
// library reports into a FragmentList. RegisterComponent drives the run: it creates the sink,
// loads the library, finds the export, attaches the list, calls the entry point and detaches the
// list again. Calls from the library arrive through one of two function tables, whose static
// functions turn the interface pointer back into the sink and forward to its methods. AddFragment
// then formats the class identifier as text and appends a record.
bool GuidEquals(const QlsGuid& a, const QlsGuid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// Copies at most capacity - 1 characters and terminates the result, so capacity must be at least
// 1. A null text gives an empty string; with a capacity of 64, a 70-character name keeps its first
// 63 characters.
void CopyCut(char* out, size_t capacity, const char* text) {
  size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n >= capacity) n = capacity - 1;
  if (n > 0) std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

// The two tables recover the object from the interface pointer they were
// called through: the main interface is the object's address, the base view
// sits one pointer further on.
struct SinkTables {
  static RegistrationSink* FromMain(QlsSink* self) {
    return reinterpret_cast<RegistrationSink*>(self);
  }
  // The pointer is the address of unknownTable_, so stepping back one table pointer gives the
  // object: with 8-byte pointers, a view at 0x1008 belongs to the sink at 0x1000.
  static RegistrationSink* FromUnknown(QlsSink* self) {
    return reinterpret_cast<RegistrationSink*>(reinterpret_cast<char*>(self) -
                                               sizeof(const QlsSinkTable*));
  }
  static int32_t MainQuery(QlsSink* self, const QlsGuid* iid, void** out) {
    return FromMain(self)->QueryInterface(iid, out);
  }
  static uint32_t MainAddRef(QlsSink* self) { return FromMain(self)->AddRef(); }
  static uint32_t MainRelease(QlsSink* self) { return FromMain(self)->Release(); }
  static int32_t MainAddFragment(QlsSink* self, const QlsGuid* classId, const char* name,
                                 void* /*reserved*/) {
    return FromMain(self)->AddFragment(classId, name);
  }
  static int32_t MainReserved(QlsSink* /*self*/, uintptr_t /*word*/) { return 0; }
  static int32_t UnknownQuery(QlsSink* self, const QlsGuid* iid, void** out) {
    return FromUnknown(self)->QueryInterface(iid, out);
  }
  static uint32_t UnknownAddRef(QlsSink* self) { return FromUnknown(self)->AddRef(); }
  static uint32_t UnknownRelease(QlsSink* self) { return FromUnknown(self)->Release(); }

  static const QlsSinkTable kMain;
  static const QlsUnknownTable kUnknown;
};

// The initializers are positional, so their order must follow the slots of QlsSinkTable.
const QlsSinkTable SinkTables::kMain = {&SinkTables::MainQuery, &SinkTables::MainAddRef,
                                        &SinkTables::MainRelease, &SinkTables::MainAddFragment,
                                        &SinkTables::MainReserved};
const QlsUnknownTable SinkTables::kUnknown = {&SinkTables::UnknownQuery,
                                              &SinkTables::UnknownAddRef,
                                              &SinkTables::UnknownRelease};

Status AppendFragment(FragmentList* list, const char* name, const char* classId) {
  if (list->count == list->capacity) {
    int64_t need = static_cast<int64_t>(list->count) + 1;
    int64_t grown = 2 * static_cast<int64_t>(list->capacity);
    // An empty list gives need 1 and grown 0, so the capacity becomes 1, then 2, 4, 8 as records
    // arrive. The 64-bit arithmetic keeps the doubling from overflowing before the limit is
    // checked.
    int64_t capacity = need > grown ? need : grown;
    // Keeps the whole array within INT32_MAX bytes: at 128 bytes a record, 16,777,215 records at
    // most.
    if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(FragmentRecord))) return kOutOfMemory;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated, and the list must go on owning it.
    void* block = std::realloc(list->items, static_cast<size_t>(capacity) * sizeof(FragmentRecord));
    if (block == nullptr) return kOutOfMemory;
    list->items = static_cast<FragmentRecord*>(block);
    list->capacity = static_cast<int32_t>(capacity);
  }
  FragmentRecord& record = list->items[list->count];
  CopyCut(record.name, sizeof record.name, name);
  CopyCut(record.classId, sizeof record.classId, classId);
  ++list->count;
  return kOk;
}

// Resetting all three fields keeps the list usable: a second call frees null, which does nothing,
// and a later append starts again from capacity 0.
void FreeFragments(FragmentList* list) {
  std::free(list->items);
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// Two braces, four hyphens and 32 digits make the 38 characters; zero padding keeps small values
// at full width. The first two bytes of data4 form the fourth group, the other six the fifth.
void GuidToText(const QlsGuid& id, char out[kGuidTextLength + 1]) {
  std::snprintf(out, kGuidTextLength + 1, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(id.data1), static_cast<unsigned>(id.data2),
                static_cast<unsigned>(id.data3), id.data4[0], id.data4[1], id.data4[2],
                id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
}

// The initial reference belongs to whoever called Create and is given up with Release.
RegistrationSink::RegistrationSink()
    : mainTable_(&SinkTables::kMain),
      unknownTable_(&SinkTables::kUnknown),
      fragments_(nullptr),
      refCount_(1) {}

RegistrationSink* RegistrationSink::Create() {
  // FromMain and FromUnknown depend on these two offsets, so a reordered field stops the build
  // here. The checks sit in a member function because the fields are private.
  static_assert(offsetof(RegistrationSink, mainTable_) == 0);
  static_assert(offsetof(RegistrationSink, unknownTable_) == sizeof(const QlsSinkTable*));
  return new (std::nothrow) RegistrationSink();
}

int32_t RegistrationSink::QueryInterface(const QlsGuid* iid, void** out) {
  if (out == nullptr) return QLS_NULL_POINTER;
  *out = nullptr;
  if (iid == nullptr) return QLS_NO_INTERFACE;
  // The base identifier yields the same UnknownView pointer whichever table the query came
  // through.
  if (GuidEquals(*iid, kUnknownInterfaceId)) {
    *out = UnknownView();
  } else if (GuidEquals(*iid, kSinkInterfaceId)) {
    *out = MainInterface();
  } else {
    return QLS_NO_INTERFACE;
  }
  // The pointer handed out carries its own reference, which the receiver must release.
  AddRef();
  return QLS_OK;
}

// A plain increment, not an atomic one: the count relies on the sink being used from one thread.
uint32_t RegistrationSink::AddRef() { return ++refCount_; }

uint32_t RegistrationSink::Release() {
  // The new count is kept in a local because refCount_ is gone once the object is deleted.
  uint32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

int32_t RegistrationSink::AddFragment(const QlsGuid* classId, const char* name) {
  if (fragments_ == nullptr) return QLS_OK;
  char text[kGuidTextLength + 1] = "";
  if (classId != nullptr) GuidToText(*classId, text);
  // A record that cannot be stored is lost; the library cannot act on it.
  (void)AppendFragment(fragments_, name != nullptr ? name : "", text);
  return QLS_OK;
}

Status LoadComponentLibrary(const PathString& path, void** handle) {
  *handle = nullptr;
  const PathString folder = FolderOf(path);
  // This changes the folder for the whole process; RegisterComponent saves the old one before
  // calling and puts it back.
  if (!folder.IsEmpty()) (void)platform::SetCurrentFolder(folder.CStr());
  // A name without a folder is looked up in the current folder, not along
  // the library search path.
  PathString target(path);
  if (std::strchr(path.CStr(), PathString::kSeparator) == nullptr) {
    target.Set("./");
    if (target.AppendComponent(path.CStr()) != kOk) return kRefused;
  }
  if (!platform::LoadLibraryFile(target.CStr(), handle)) return kRefused;
  return kOk;
}

Status FindExport(void* handle, const char* name, void** function) {
  *function = nullptr;
  return platform::FindLibrarySymbol(handle, name, function) ? kOk : kRefused;
}

Status RegisterComponent(const PathString& path, FragmentList* fragments) {
  RegistrationSink* sink = RegistrationSink::Create();
  if (sink == nullptr) return kOutOfMemory;
  // Comparing with this count at the end shows whether anything was stored, whichever step failed.
  int32_t before = fragments->count;
  // Loading moves to the library's folder so that its dependencies are found
  // there; the folder is put back afterwards, because the paths of the
  // files packed after the library may be relative.
  char previous[4096];
  bool restore = platform::GetCurrentFolder(previous, sizeof previous);
  void* library = nullptr;
  void* entry = nullptr;
  // The lookup runs only after a successful load, so it gets a real handle.
  if (LoadComponentLibrary(path, &library) == kOk &&
      FindExport(library, QLS_REGISTER_EXPORT, &entry) == kOk) {
    sink->SetFragments(fragments);
    QlsRegisterComponentFn call = reinterpret_cast<QlsRegisterComponentFn>(entry);
    (void)call(sink->MainInterface());
    // A library that took its own reference can keep the sink alive past the Release below; with
    // the list detached, a late report is ignored instead of reaching a list that may be gone.
    sink->SetFragments(nullptr);
  }
  if (restore) (void)platform::SetCurrentFolder(previous);
  Status status = kOk;
  if (fragments->count == before) {
    const char* name = path.FileName();
    status = AppendFragment(fragments, name != nullptr ? name : path.CStr(), "");
  }
  // Gives up the reference from Create, on the failure paths as well.
  sink->Release();
  return status;
}

}  // namespace qlpack
