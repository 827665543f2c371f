// The binary interface between this program and component libraries: the
// registration entry point a library exports and the sink it receives.
// Plain C-compatible declarations only, so stand-in libraries can include
// this header alone. The layout is fixed: libraries are built elsewhere.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A 16-byte class or interface identifier: one 32-bit field, two 16-bit
// fields and eight bytes, in the platform's byte order.
typedef struct QlsGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} QlsGuid;

// Results of QueryInterface.
#define QLS_OK 0
#define QLS_NO_INTERFACE (-1000)
#define QLS_NULL_POINTER (-1002)

struct QlsSink;

// The sink's main interface table, in this order.
typedef struct QlsSinkTable {
  int32_t (*QueryInterface)(struct QlsSink* self, const QlsGuid* iid, void** out);
  uint32_t (*AddRef)(struct QlsSink* self);
  uint32_t (*Release)(struct QlsSink* self);
  // Records one fragment: `classId` points to 16 bytes, `name` to a
  // NUL-terminated text; `reserved` is not used. Returns 0.
  int32_t (*AddFragment)(struct QlsSink* self, const QlsGuid* classId, const char* name,
                         void* reserved);
  int32_t (*Reserved)(struct QlsSink* self, uintptr_t word);
} QlsSinkTable;

// The three-entry table of the plain base-interface view of the same object.
typedef struct QlsUnknownTable {
  int32_t (*QueryInterface)(struct QlsSink* self, const QlsGuid* iid, void** out);
  uint32_t (*AddRef)(struct QlsSink* self);
  uint32_t (*Release)(struct QlsSink* self);
} QlsUnknownTable;

// What a library receives: a pointer to an object whose first word points
// to the main interface table.
typedef struct QlsSink {
  const QlsSinkTable* table;
} QlsSink;

// The entry point a component library exports under this name. Its result
// is ignored.
#define QLS_REGISTER_EXPORT "QLSRegisterComponent"
typedef int32_t (*QlsRegisterComponentFn)(QlsSink* sink);

#ifdef __cplusplus
}  // extern "C"
#endif
