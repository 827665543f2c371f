// The X11 back end of the window-system interface, built on FLTK 1.3: real
// top-level windows with FLTK widgets as controls, input turned into the
// interface's messages, immediate drawing into the windows through Xft fonts,
// message boxes and the desktop's file chooser. Only this header is public;
// nothing of FLTK or Xlib shows through it.
// Threading: the user-interface thread only; FLTK keeps one display per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/window_system.h"

namespace qlpack {

// Opens the display named by DISPLAY (once per process) and returns the X11
// back end, or null when no display can be opened. Later calls return the
// same object, which lives until the process ends; callers install it with
// SetWindowSystem. Never exits the process on a missing display.
[[nodiscard]] WindowSystem* OpenFltkWindowSystem();

// The X window id that shows `window` (a dialog, or the dialog a control lies
// on), 0 when it is not a window of the X11 back end or is not shown. For test
// and screenshot tools that look at the display directly.
[[nodiscard]] unsigned long FltkNativeWindow(WindowHandle window);

// Lets FLTK draw what is pending and waits until the X server has carried
// out every request sent so far, so that another connection sees the result
// (tests reading pixels back, screenshots). Does nothing without a display.
void FltkSyncDisplay();

// --- Shared by the back end's own files (window_system_*fltk.cc and
// dialogs_fltk.cc); not for other callers. -------------------------------

// Where a modal box belongs: the owner's X window (0 for none) and its client
// rectangle in screen coordinates, over which the box is centred.
struct FltkDialogOwner {
  unsigned long native;
  Rect client;
};

// Shows a modal message box without icon and returns the button chosen;
// `while_open` runs after every batch of events, so that owners repaint.
[[nodiscard]] MessageBoxAnswer RunFltkMessageBox(const FltkDialogOwner& owner, const char* text,
                                                 const char* title, MessageBoxButtons buttons,
                                                 const std::function<void()>& while_open);

// Shows the desktop's file chooser for opening (save false) or saving a file,
// with the request's title, filters and default extension; `path` holds the
// initial text and receives the choice. False on cancel, on failure, or when
// the choice does not fit into `capacity` bytes (path then keeps its text).
[[nodiscard]] bool RunFltkFileDialog(const FileDialogRequest& request, bool save, char* path,
                                     size_t capacity);

}  // namespace qlpack
