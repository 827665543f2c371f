// Common lengths of neighbouring suffixes in a suffix array (the LCP
// array): all of them in linear time by Kasai's method, or, where few
// neighbours share many bytes, the short ones counted directly and only
// the long ones by Kasai's method; the first in passes whose parts can run
// on several threads. Pure functions; thread-safe.
#pragma once

#include <cstdint>

namespace qlpack::encode {

// Common lengths of neighbours in suffix order: counted directly up to
// kDirect bytes, beyond which a neighbour shares "many".
constexpr int32_t kDirect = 16;

// The bytes t + a and t + b share (both within the n bytes at t), counted
// up to kDirect.
int32_t DirectCommon(const uint8_t* t, int32_t n, int32_t a, int32_t b);

// Whether fewer than two in five neighbours in order share kDirect bytes
// or more, from every 64th place of the n suffixes.
bool FewShareMany(const uint8_t* t, int32_t n, const int32_t* suffixes);

// All common lengths by Kasai's method: ordered[r] gets the bytes the
// suffix at place r shares with the one before it (0 for the first), at
// most 0xFFFF. common[] (n entries) is working memory.
void CountAllCommon(const uint8_t* t, int32_t n, const int32_t* suffixes, int32_t* common,
                    uint16_t* ordered);

// CountAllCommon's three passes, each over a part of its range (places
// from..to - 1 in order, or positions from..to - 1): the parts of one pass
// may run at once, each pass once the one before is done everywhere.
// Links each suffix to the one before it in order, in common[];
void LinkInOrder(const int32_t* suffixes, int32_t n, int32_t* common, int32_t from, int32_t to);
// counts the common lengths in text order, in common[];
void CountInTextOrder(const uint8_t* t, int32_t n, int32_t* common, int32_t from, int32_t to);
// and copies them into ordered[], in order.
void CopyInOrder(const int32_t* suffixes, int32_t n, const int32_t* common, uint16_t* ordered,
                 int32_t from, int32_t to);

// The lengths below kDirect counted directly into ordered[]; the places
// with more get kDirect there, and their suffix i its length in common[i]
// (Kasai's method over those alone). longBits (a bit per position) is
// working memory.
void CountFewCommon(const uint8_t* t, int32_t n, const int32_t* suffixes, int32_t* common,
                    uint64_t* longBits, uint16_t* ordered);

}  // namespace qlpack::encode
