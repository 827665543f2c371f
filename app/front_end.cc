// The back-end choice and the terminal front end's installation. See
// front_end.h.
#include "app/front_end.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/batch_observer.h"
#include "app/interrupt.h"
#include "app/terminal_front_end.h"
#include "platform/memory_window_system.h"

namespace qlpack {
namespace {

std::unique_ptr<TerminalFrontEnd> Terminal;

}  // namespace

bool UseDisplay(const FrontEndSwitches& switches) {
  if (switches.console) return false;
  // No display back end is built in yet: every run uses the terminal.
  return false;
}

void InstallFrontEnd(const FrontEndSwitches& switches) {
  InstallInterruptHandler();
  if (UseDisplay(switches)) return;
  TerminalFrontEnd::Streams streams = {};
  streams.in = stdin;
  streams.out = stdout;
  streams.err = stderr;
  streams.inIsTerminal = isatty(fileno(stdin)) == 1;
  streams.errIsTerminal = isatty(fileno(stderr)) == 1;
  Terminal = std::make_unique<TerminalFrontEnd>(streams, switches.yes);
  MemoryWindowSystem& system = DefaultMemoryWindowSystem();
  system.UseRealClock(true);
  system.SetResponder(Terminal.get());
  SetWindowSystem(&system);
  SetBatchObserver(Terminal.get());
}

void FinishFrontEnd() {
  if (Terminal != nullptr) Terminal->Finish();
}

}  // namespace qlpack
