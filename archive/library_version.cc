// Product version of a library: the version resource's first translation
// selects the string table whose "ProductVersion" is parsed.
#include "archive/library_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pe_version.h"

namespace qlpack {
namespace {

constexpr size_t kVersionTextCapacity = 128;
// A part of this many characters or more ends the conversion.
constexpr size_t kLongPart = 6;

// UTF-16 text to 8 bits: characters above 255 become '?'. Stops at a NUL or
// after `bytes`; always terminates `out`.
void NarrowText(const uint8_t* value, uint32_t bytes, char* out, size_t capacity) {
  size_t n = 0;
  for (uint32_t i = 0; i + 1 < bytes && n + 1 < capacity; i += 2) {
    uint32_t unit = static_cast<uint32_t>(value[i]) | (static_cast<uint32_t>(value[i + 1]) << 8);
    if (unit == 0) break;
    out[n++] = unit < 256 ? static_cast<char>(unit) : '?';
  }
  out[n] = '\0';
}

}  // namespace

uint32_t ParseVersionText(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    value <<= 8;
    size_t run = std::strcspn(p, ",.");
    if (run >= kLongPart) return value;
    char piece[kLongPart];
    std::memcpy(piece, p, run);
    piece[run] = '\0';
    value |= static_cast<uint32_t>(std::atoi(piece));
    p += run;
    if (*p != '\0') ++p;  // past the separator; at the end, parts stay 0
  }
  return value;
}

uint32_t GetLibraryVersion(const PathString& path) {
  uint32_t size = platform::GetVersionInfoSize(path.CStr());
  if (size == 0) return 0;
  uint8_t* info = static_cast<uint8_t*>(std::malloc(size + 1));
  if (info == nullptr) return 0;
  uint32_t version = 0;
  const uint8_t* value = nullptr;
  uint32_t valueSize = 0;
  bool isText = false;
  if (platform::GetVersionInfo(path.CStr(), info, size)) {
    info[size] = 0;
    if (platform::QueryVersionValue(info, size, "\\VarFileInfo\\Translation", &value, &valueSize,
                                    &isText) &&
        valueSize >= 4) {
      unsigned language = static_cast<unsigned>(value[0] | (value[1] << 8));
      unsigned codePage = static_cast<unsigned>(value[2] | (value[3] << 8));
      char query[64];
      std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\ProductVersion", language,
                    codePage);
      if (platform::QueryVersionValue(info, size, query, &value, &valueSize, &isText)) {
        char text[kVersionTextCapacity];
        NarrowText(value, valueSize, text, sizeof text);
        version = ParseVersionText(text);
      }
    }
  }
  std::free(info);
  return version;
}

}  // namespace qlpack
