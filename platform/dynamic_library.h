// Loading shared libraries and looking up their exports, over dlopen/dlsym.
// Libraries are never unloaded. (The current folder, which decides where a
// library's dependencies are found, is changed through file_system.h.)
// Thread-safe as dlopen is.
#pragma once

namespace qlpack::platform {

// An opaque handle on a loaded library; null means none.
using LibraryHandle = void*;

// Loads the shared library at `path` with immediate binding and local symbols.
// Stores the handle in *handle (null on failure). Returns true on success.
bool LoadLibraryFile(const char* path, LibraryHandle* handle);

// Looks up the exported symbol `name` in `handle`. Stores its address in
// *address (null when missing). Returns true when found.
bool FindLibrarySymbol(LibraryHandle handle, const char* name, void** address);

}  // namespace qlpack::platform
