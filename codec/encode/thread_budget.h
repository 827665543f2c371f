// The encoder's thread budget: how many helper threads compute match
// bounds ahead of an encoder, and how many encoders a split parse runs at
// once, from the process's thread budget (base/thread_budget.h: the
// processors unless QLPACK_THREADS says otherwise) and the environment;
// and the tokens of that budget its helpers hold while they run.
// Thread-safe.
#pragma once

namespace qlpack::encode {

// The threads that may work at once: the process's thread budget.
unsigned Processors();

// Bound helpers per encoder: QLPACK_ENCODER_HELPERS (0 to 8), or up to
// three, leaving a processor for the encoder.
unsigned BoundHelpers();

// Encoders at once in a split parse: QLPACK_ENCODER_JOBS (1 to 8), or one
// per three processors, at most five; 1 means no split.
unsigned SplitJobs();

// Tokens of the process's thread budget for the helpers of one call, held
// from construction to destruction: up to `wanted` of those free, or all
// `wanted` when QLPACK_ENCODER_HELPERS asked for them, so that encoders
// running at once on several members do not start more threads than the
// budget. The blocks do not depend on how many helpers there are.
class HelperTokens {
 public:
  explicit HelperTokens(unsigned wanted);
  ~HelperTokens();
  HelperTokens(const HelperTokens&) = delete;
  HelperTokens& operator=(const HelperTokens&) = delete;
  unsigned count() const { return count_; }

 private:
  unsigned count_;
};

}  // namespace qlpack::encode
