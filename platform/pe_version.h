// Version resources of PE images (32- and 64-bit): finds the first version
// resource through the section table and the resource directory, and looks
// values up in it by a backslash path the way version queries do.
// Does not load or run the image. Every offset and length read from the
// file is bounds-checked; a damaged image reads as having no version.
// Thread-safe: no shared state.
#pragma once

#include <cstdint>

namespace qlpack::platform {

// The version resource's root block stores its length in 16 bits, so no
// resource is larger than this.
inline constexpr uint32_t kMaxVersionInfoSize = 0xFFFF;

// Size in bytes of the version resource of the PE file at `path`; 0 when the
// file cannot be read, is no PE image, has no version resource or is damaged.
[[nodiscard]] uint32_t GetVersionInfoSize(const char* path);

// Copies the version resource of the PE file at `path` into `buffer`, which
// has room for `size` bytes (a value from GetVersionInfoSize). Returns false,
// with the buffer's contents undefined, when the resource cannot be read or
// does not fit. Never writes beyond buffer + size.
[[nodiscard]] bool GetVersionInfo(const char* path, uint8_t* buffer, uint32_t size);

// Finds the version resource within an image held in memory. On success
// stores its position and size within `image` and returns true.
[[nodiscard]] bool FindVersionResource(const uint8_t* image, uint64_t imageSize,
                                       uint64_t* offset, uint32_t* size);

// Looks up `subBlock` in the version resource `info` (`size` bytes): "\\"
// for the root value, "\\VarFileInfo\\Translation", or
// "\\StringFileInfo\\040904B0\\ProductVersion". Keys compare without regard
// to ASCII case. On success stores a pointer into `info` to the value and its
// length in bytes (clipped to the block), and whether the value is text
// (UTF-16). Returns false when the path is not found or the block is damaged.
[[nodiscard]] bool QueryVersionValue(const uint8_t* info, uint32_t size, const char* subBlock,
                                     const uint8_t** value, uint32_t* valueSize, bool* isText);

}  // namespace qlpack::platform
