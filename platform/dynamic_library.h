// Loading shared libraries and looking up their exports, over dlopen/dlsym.
// Libraries are never unloaded. Changing the current folder is offered here
// because a component library's dependencies are looked up beside it.
// Thread-compatible: the current folder is process-wide state.
#pragma once

namespace qlpack::platform {

// An opaque handle on a loaded library; null means none.
using LibraryHandle = void*;

// Makes `folder` (a NUL-terminated path) the process's current folder.
// Returns true on success.
bool SetCurrentFolder(const char* folder);

// Loads the shared library at `path` with immediate binding and local symbols.
// Stores the handle in *handle (null on failure). Returns true on success.
bool LoadLibraryFile(const char* path, LibraryHandle* handle);

// Looks up the exported symbol `name` in `handle`. Stores its address in
// *address (null when missing). Returns true when found.
bool FindLibrarySymbol(LibraryHandle handle, const char* name, void** address);

}  // namespace qlpack::platform
