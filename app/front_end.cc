// The back-end choice and the terminal front end's installation. See
// front_end.h.
#include "app/front_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/batch_observer.h"
#include "app/interrupt.h"
#include "app/terminal_front_end.h"
#include "platform/memory_window_system.h"
#ifdef QLPACK_HAVE_FLTK
#include "platform/fltk_window_system.h"
#endif

namespace qlpack {
namespace {

// Owned here because the window system and the batch observer are given only its raw pointer.
// Stays null when a display is used.
std::unique_ptr<TerminalFrontEnd> Terminal;

}  // namespace

bool UseDisplay(const FrontEndSwitches& switches) {
  if (switches.console) return false;
#ifdef QLPACK_HAVE_FLTK
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as no display. Each false return comes before SetWindowSystem, so the
  // caller can still install the in-memory back end.
  if (display == nullptr || display[0] == '\0') return false;
  WindowSystem* x11 = OpenFltkWindowSystem();
  if (x11 == nullptr) return false;
  SetWindowSystem(x11);
  return true;
#else
  return false;  // built without a display back end
#endif
}

void InstallFrontEnd(const FrontEndSwitches& switches) {
  // Installed before the back end is chosen, so Ctrl-C handling is in place for a display run too,
  // which returns on the next line.
  InstallInterruptHandler();
  if (UseDisplay(switches)) return;
  TerminalFrontEnd::Streams streams = {};
  streams.in = stdin;
  streams.out = stdout;
  streams.err = stderr;
  streams.inIsTerminal = isatty(fileno(stdin)) == 1;
  streams.errIsTerminal = isatty(fileno(stderr)) == 1;
  Terminal = std::make_unique<TerminalFrontEnd>(streams, switches.yes, switches.quiet);
  MemoryWindowSystem& system = DefaultMemoryWindowSystem();
  system.UseRealClock(true);
  system.SetResponder(Terminal.get());
  SetWindowSystem(&system);
  SetBatchObserver(Terminal.get());
}

void FinishFrontEnd() {
  // Null on a display run, where no terminal output needs ending.
  if (Terminal != nullptr) Terminal->Finish();
}

}  // namespace qlpack
