// Component registration: loading a component library, calling its
// registration entry point with a RegistrationSink, and collecting the
// fragments it reports. Loaded libraries are never unloaded.
// Single-threaded: libraries must not use the sink from other threads.
#pragma once

#include <cstdint>

#include "archive/component_abi.h"
#include "base/path_string.h"
#include "base/status.h"

namespace qlpack {

inline constexpr uint32_t kFragmentNameSize = 64;     // 63 characters and a NUL
inline constexpr uint32_t kFragmentClassIdSize = 64;  // 38 characters and a NUL
inline constexpr uint32_t kGuidTextLength = 38;

// The interface identifier of the sink, {DFDA1301-69F2-11D4-8EA9-0001031CB0AB}.
inline constexpr QlsGuid kSinkInterfaceId = {
    0xDFDA1301u, 0x69F2u, 0x11D4u, {0x8E, 0xA9, 0x00, 0x01, 0x03, 0x1C, 0xB0, 0xAB}};
// The base interface identifier, {00000000-0000-0000-C000-000000000046}.
inline constexpr QlsGuid kUnknownInterfaceId = {
    0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One reported fragment. Both texts are NUL-terminated; `classId` is empty
// when the library reported none. A name too long for the field is cut.
struct FragmentRecord {
  char name[kFragmentNameSize];
  char classId[kFragmentClassIdSize];
};
static_assert(sizeof(FragmentRecord) == 128);

// A growable array of FragmentRecord owned by its user; grows to the larger
// of the needed count and twice the capacity. Invariant: 0 <= count <=
// capacity; items is null exactly when capacity is 0.
struct FragmentList {
  FragmentRecord* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

// Appends a record. Returns 0 or kOutOfMemory (-108, list unchanged).
[[nodiscard]] Status AppendFragment(FragmentList* list, const char* name, const char* classId);
// Frees the storage; the list becomes empty.
void FreeFragments(FragmentList* list);

// Writes the registry form of `id` into `out`: braces, 8-4-4-4-12 upper-case
// hex digits, 38 characters and a NUL (`out` must have 39 bytes).
void GuidToText(const QlsGuid& id, char out[kGuidTextLength + 1]);

// The reference-counted object handed to a library's entry point. Its
// address is the main interface (QlsSink); a second table, reached through
// UnknownView(), serves the plain base-interface view of the same object.
// Invariants:
//  1. The object starts with the main table pointer, then the base view's.
//  2. It is destroyed when Release brings the count to 0.
//  3. AddFragment appends to the list given by SetFragments (none: ignored).
class RegistrationSink {
 public:
  // Creates a sink with a reference count of 1; null when memory runs out.
  static RegistrationSink* Create();

  QlsSink* MainInterface() { return reinterpret_cast<QlsSink*>(&mainTable_); }
  void* UnknownView() { return &unknownTable_; }
  void SetFragments(FragmentList* fragments) { fragments_ = fragments; }
  uint32_t ReferenceCount() const { return refCount_; }

  // The interface operations, as the tables call them.
  int32_t QueryInterface(const QlsGuid* iid, void** out);
  uint32_t AddRef();
  uint32_t Release();
  int32_t AddFragment(const QlsGuid* classId, const char* name);

 private:
  RegistrationSink();
  ~RegistrationSink() = default;

  const QlsSinkTable* mainTable_;
  const QlsUnknownTable* unknownTable_;
  FragmentList* fragments_;
  uint32_t refCount_;
};

// Makes the library's folder the current folder (so its dependencies are
// found beside it; not restored), then loads it. Returns 0 and the handle,
// or kRefused (-1001) and null. A file that is no loadable library here (a
// PE image) fails this way.
[[nodiscard]] Status LoadComponentLibrary(const PathString& path, void** handle);

// Looks up the export `name`. Returns 0 and its address, or kRefused (-1001);
// *function is set to null first.
[[nodiscard]] Status FindExport(void* handle, const char* name, void** function);

// Loads the library at `path`, calls its "QLSRegisterComponent" with a sink
// appending to `fragments`, and, when nothing was appended (no library, no
// entry point, or nothing reported), appends one record named after the
// file with an empty class identifier. The current folder is the library's
// while it loads and runs its entry point, and is put back afterwards.
// Returns 0, or kOutOfMemory (-108) when the sink cannot be created
// (nothing is recorded).
[[nodiscard]] Status RegisterComponent(const PathString& path, FragmentList* fragments);

}  // namespace qlpack
