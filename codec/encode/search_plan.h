// The search plan: whether an encoder's match index prepares match bounds
// for a source, and in what segments (the bound policy), from the source's
// size, where its search begins, the window and whether it looks already
// compressed. Changes the encoder's speed, never its blocks. Pure;
// thread-safe.
#pragma once

#include <cstdint>

#include "codec/encode/pack.h"

namespace qlpack::encode {

// How the bounds of codec/encode/previous_match.h are prepared (the
// arguments of PreviousMatchBound::Init); `bounds` false: none.
struct SearchPlan {
  bool bounds = false;
  uint32_t history = 0;
  uint32_t segment = 0;
  uint32_t firstSegment = 0;
  uint32_t evenSegments = 1;
  bool callerFirst = false;
  bool onlySparse = false;
  // Whether the encoder reads the bounds only where they have been
  // computed by then, searching without them elsewhere instead of waiting
  // (and never computing the first segment itself, unless its walks turn
  // out long).
  bool whereReady = false;
};

// The plan for `size` bytes at `source` searched from `begin` on, with a
// ring of `window` nodes (already cut to size + 1 for a short source) and
// `helpers` threads to compute bounds ahead of the encoder.
SearchPlan PlanSearch(const uint8_t* source, uint32_t size, uint32_t begin, uint32_t window,
                      const PackTuning& tuning, unsigned helpers);

}  // namespace qlpack::encode
