// The choice of where this run's windows live and who answers for the user:
// real windows on a display, or the in-memory window back end with the
// terminal front end. Made once at start-up, before the toolkit starts.
// User-interface thread only.
#pragma once

#include "app/command_text.h"

namespace qlpack {

// Whether this run shows real windows: true when the X11 back end is built
// in, DISPLAY names a display and it can be opened (the back end is then
// installed with SetWindowSystem); false with --console, without a display,
// or without the back end. The one place where a display back end is chosen.
bool UseDisplay(const FrontEndSwitches& switches);

// Installs the back end and front end for this run (UseDisplay, else the
// in-memory back end on the real clock with the terminal front end as its
// responder and batch observer), and the Ctrl-C handling that acts as
// "Stop".
void InstallFrontEnd(const FrontEndSwitches& switches);

// Ends the front end's output (an open progress line) before the program
// prints its closing lines.
void FinishFrontEnd();

}  // namespace qlpack
