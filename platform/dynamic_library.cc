// dlopen/dlsym behind the dynamic-library interface.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace qlpack::platform {

bool LoadLibraryFile(const char* path, LibraryHandle* handle) {
  *handle = nullptr;
  // A null path would make dlopen return a handle on the main program itself.
  if (path == nullptr || path[0] == '\0') return false;
  *handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return *handle != nullptr;
}

bool FindLibrarySymbol(LibraryHandle handle, const char* name, void** address) {
  *address = nullptr;
  // With glibc a null handle is RTLD_DEFAULT, so dlsym would search the whole process.
  if (handle == nullptr || name == nullptr) return false;
  ::dlerror();
  *address = ::dlsym(handle, name);
  return *address != nullptr;
}

}  // namespace qlpack::platform
