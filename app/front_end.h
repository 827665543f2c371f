// The choice of where this run's windows live and who answers for the user:
// real windows on a display, or the in-memory window back end with the
// terminal front end. Made once at start-up, before the toolkit starts.
// User-interface thread only.
#pragma once

#include "app/command_text.h"

namespace qlpack {

// Whether this run shows real windows. False while no display back end is
// built in, and always with --console. The one place where a display back
// end is chosen: when it can be opened, it is installed here with
// SetWindowSystem and true is returned.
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
