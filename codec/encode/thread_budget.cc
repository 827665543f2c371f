// The encoder's thread budget (codec/encode/thread_budget.h).
#include "codec/encode/thread_budget.h"

#include <cstdlib>

#include "base/thread_budget.h"

namespace qlpack::encode {

unsigned Processors() { return ThreadTotal(); }

namespace {

// The tokens this thread lends (LentHelperTokens) and those of them not
// used by a call now; lending is off while `Lending` is false.
thread_local bool Lending = false;
thread_local unsigned LentFree = 0;

// QLPACK_ENCODER_HELPERS's number (0 to 8), or -1 where it is not set to one.
int HelpersAsked() {
  const char* text = std::getenv("QLPACK_ENCODER_HELPERS");
  return text != nullptr && text[0] >= '0' && text[0] <= '8' && text[1] == '\0' ? text[0] - '0' : -1;
}

}  // namespace

bool BoundHelpersAsked() { return HelpersAsked() >= 0; }

// Threads that compute the match bounds of the segments ahead while the
// encoder works: sorting suffixes costs about as much as the rest of the
// encoder, and the blocks do not depend on who computes them. Up to three,
// leaving a processor for the encoder; QLPACK_ENCODER_HELPERS (0 to 8)
// sets the number.
unsigned BoundHelpers() {
  if (const int asked = HelpersAsked(); asked >= 0) return static_cast<unsigned>(asked);
  const unsigned processors = Processors();
  return processors <= 1 ? 0 : processors - 1 < 3 ? processors - 1 : 3;
}

// Encoders at once in a split parse: QLPACK_ENCODER_JOBS (1 to 8) or, by
// default, one per three processors (an encoder and its two bound
// helpers), at most five; 1 means no split. They all share the memory's
// bandwidth, so more encoders than that do not pay.
unsigned SplitJobs() {
  if (const char* text = std::getenv("QLPACK_ENCODER_JOBS")) {
    if (text[0] >= '1' && text[0] <= '8' && text[1] == '\0') return static_cast<unsigned>(text[0] - '0');
  }
  const unsigned processors = Processors();
  const unsigned jobs = processors / 3;
  return jobs < 1 ? 1 : jobs > 5 ? 5 : jobs;
}

unsigned SplitHelpers(unsigned jobs) {
  const unsigned helpers = BoundHelpers();
  const unsigned share = Processors() / (jobs < 1 ? 1 : jobs);
  const unsigned room = share > 3 ? share - 1 : 2;
  return helpers < room ? helpers : room;
}

HelperTokens::HelperTokens(unsigned wanted) {
  if (BoundHelpersAsked()) {
    HoldThreads(wanted);
    count_ = wanted;
  } else if (Lending) {
    count_ = wanted < LentFree ? wanted : LentFree;
    LentFree -= count_;
    lent_ = true;
  } else {
    count_ = TakeThreads(wanted);
  }
}

HelperTokens::~HelperTokens() {
  if (lent_) {
    LentFree += count_;
  } else {
    GiveThreads(count_);
  }
}

LentHelperTokens::LentHelperTokens(unsigned count) {
  Lending = true;
  LentFree = count;
}

LentHelperTokens::~LentHelperTokens() {
  Lending = false;
  LentFree = 0;
}

}  // namespace qlpack::encode
