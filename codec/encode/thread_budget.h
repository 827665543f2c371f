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

// True when QLPACK_ENCODER_HELPERS sets the number of bound helpers: every
// call then has that many, whatever the budget holds.
bool BoundHelpersAsked();

// Encoders at once in a split parse: QLPACK_ENCODER_JOBS (1 to 8), or one
// per three processors, at most five; 1 means no split.
unsigned SplitJobs();

// Bound helpers for each of `jobs` encoders of a split parse: the share of
// the processors each leaves beside itself (at least two), at most
// BoundHelpers().
unsigned SplitHelpers(unsigned jobs);

// Tokens of the process's thread budget for the helpers of one call, held
// from construction to destruction: up to `wanted` of those free, or all
// `wanted` when QLPACK_ENCODER_HELPERS asked for them, so that encoders
// running at once on several members do not start more threads than the
// budget. While the calling thread lends tokens (LentHelperTokens), up to
// `wanted` of those lent instead, and none of the budget's. The blocks do
// not depend on how many helpers there are.
class HelperTokens {
 public:
  explicit HelperTokens(unsigned wanted);
  ~HelperTokens();
  HelperTokens(const HelperTokens&) = delete;
  HelperTokens& operator=(const HelperTokens&) = delete;
  unsigned count() const { return count_; }

 private:
  unsigned count_;
  bool lent_ = false;
};

// Tokens of the process's budget that the calling thread already holds and
// lends, from construction to destruction, to the helpers of the encoder
// calls it makes meanwhile: they take up to `count` of them (each call's
// HelperTokens, one after another) and no others, so that whoever holds
// the tokens decides how many helpers its calls have. The lender took the
// tokens and gives them back; QLPACK_ENCODER_HELPERS, when set, still
// decides. One per thread at a time.
class LentHelperTokens {
 public:
  explicit LentHelperTokens(unsigned count);
  ~LentHelperTokens();
  LentHelperTokens(const LentHelperTokens&) = delete;
  LentHelperTokens& operator=(const LentHelperTokens&) = delete;
};

}  // namespace qlpack::encode
