// Unaligned loads and stores of 16, 32 and 64 bits in the machine's order,
// and 64 bits most significant byte first: the codec's readers of bytes
// and bits. Each reads or writes exactly the bytes its name says. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <cstring>

namespace qlpack {

// The two bytes at p, in the machine's order.
inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The four bytes at p, in the machine's order.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The eight bytes at p, in the machine's order.
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The eight bytes at p, the first the most significant.
inline uint64_t LoadBigEndian64(const uint8_t* p) { return __builtin_bswap64(Load64(p)); }

// Stores v at p, the most significant byte first.
inline void StoreBigEndian64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace qlpack
