// A stand-in component library: exports the registration entry point and
// reports QLS_FRAGMENTS fragments (0, 1 or 2) through the sink it receives,
// and with QLS_HOSTILE also fragments with names that are not fit for the
// version list. Built without the entry point when QLS_NO_ENTRY is defined.
#include "archive/component_abi.h"

#ifndef QLS_NO_ENTRY

namespace {

const QlsGuid kSinkId = {0xDFDA1301u, 0x69F2u, 0x11D4u, {0x8E, 0xA9, 0x00, 0x01, 0x03, 0x1C, 0xB0, 0xAB}};
[[maybe_unused]] const QlsGuid kFirst = {0x12345678u, 0x9ABCu, 0xDEF0u, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
[[maybe_unused]] const QlsGuid kSecond = {0x0000000Au, 0x000Bu, 0x000Cu, {0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t QLSRegisterComponent(QlsSink* sink) {
  // Take and drop a reference through the sink's own interface, as a
  // library holding on to it would.
  void* again = nullptr;
  if (sink->table->QueryInterface(sink, &kSinkId, &again) != QLS_OK) return -1;
  QlsSink* view = static_cast<QlsSink*>(again);
  view->table->Release(view);
  (void)sink->table->Reserved(sink, 7);
#if QLS_FRAGMENTS >= 1
  sink->table->AddFragment(sink, &kFirst, "Viewer Fragment", nullptr);
#endif
#if QLS_FRAGMENTS >= 2
  sink->table->AddFragment(sink, &kSecond, "Viewer Extra", nullptr);
#endif
#ifdef QLS_HOSTILE
  // Names that would change the version list's structure, between two
  // that are fine.
  const char* const names[] = {"Before",     "Evil]\r\nFragmentFileName=pwn.dll",
                               "[Opened",    "Key=Value",
                               "Line\nBreak", "Tab\there",
                               "Bell\a",     "Delete\x7F",
                               "After"};
  for (const char* name : names) sink->table->AddFragment(sink, &kFirst, name, nullptr);
#endif
  return 0;
}

#else

extern "C" __attribute__((visibility("default"))) int32_t SomethingElse() { return 0; }

#endif
