// The interrupt flag and its signal handler. See interrupt.h.
#include "app/interrupt.h"

#include <csignal>

namespace qlpack {
namespace {

volatile std::sig_atomic_t PendingInterrupt = 0;

void OnInterrupt(int) { PendingInterrupt = 1; }

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Back to the default after the first one, so a second Ctrl-C ends the
  // program. No restart: a prompt waiting for a line sees the interrupt.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

void RemoveInterruptHandler() {
  std::signal(SIGINT, SIG_DFL);
  PendingInterrupt = 0;
}

bool TakeInterrupt() {
  if (PendingInterrupt == 0) return false;
  PendingInterrupt = 0;
  return true;
}

void NoteInterrupt() { PendingInterrupt = 1; }

}  // namespace qlpack
