// The encoder's thread budget: how many helper threads compute match
// bounds ahead of an encoder, and how many encoders a split parse runs at
// once, from the processors and the environment. Read-only; thread-safe.
#pragma once

namespace qlpack::encode {

// The processors reported, asked once.
unsigned Processors();

// Bound helpers per encoder: QLPACK_ENCODER_HELPERS (0 to 8), or up to
// three, leaving a processor for the encoder.
unsigned BoundHelpers();

// Encoders at once in a split parse: QLPACK_ENCODER_JOBS (1 to 8), or one
// per three processors, at most five; 1 means no split.
unsigned SplitJobs();

}  // namespace qlpack::encode
