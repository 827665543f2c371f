// Ctrl-C from the terminal during a batch: the first interrupt is kept as a
// pending stop for the progress dialog to act on as if "Stop" were pressed;
// the handler then steps aside, so a second interrupt ends the program.
// The flag is set from a signal handler and read on the user-interface
// thread.
#pragma once

namespace qlpack {

// Catches the interrupt signal (once; see above).
void InstallInterruptHandler();
// Puts the default handling back and forgets a pending interrupt.
void RemoveInterruptHandler();
// True once for an interrupt received since the last call.
bool TakeInterrupt();
// Marks an interrupt as received, as the signal handler does.
void NoteInterrupt();

}  // namespace qlpack
