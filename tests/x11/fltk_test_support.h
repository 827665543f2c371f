// Shared pieces of the X11 back-end tests: a fixture that opens the back end
// on the test program's Xvfb and a second, independent X connection for
// looking at the result (geometry, titles, pixels); a recording dialog
// procedure; a message pump shaped like the toolkit's; and xdotool.
// Single-threaded.
#ifndef QLPACK_TESTS_X11_FLTK_TEST_SUPPORT_H_
#define QLPACK_TESTS_X11_FLTK_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/fltk_window_system.h"
#include "platform/window_system.h"
#include "tests/x11/x11_fixture.h"

struct _XDisplay;  // Xlib's display, kept out of this header (its macros clash)

namespace qlpack::x11test {

// The frame style word of the program's dialogs: popup, clip siblings, clip
// children and a caption.
inline constexpr uint32_t kDialogStyle = 0x86C00000u;
inline constexpr uint32_t kButtonStyle = 0x50810000u;         // child, visible, border, tab stop
inline constexpr uint32_t kDefaultButtonStyle = 0x50810001u;  // ... the default push button
inline constexpr uint32_t kNotifyStaticStyle = 0x50000100u;
inline constexpr uint32_t kPlainStaticStyle = 0x50000000u;
inline constexpr uint32_t kListStyle = 0x50B10101u | 0x800u;  // extended selection

// Every message that reached RecordingProcedure, in order.
std::vector<WindowMessage>& ReceivedMessages();
intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                            uintptr_t second);
// Whether a message with this window and number (and, when given, first
// parameter) was received.
bool Received(WindowHandle window, uint32_t number);
bool Received(WindowHandle window, uint32_t number, uintptr_t first);

// A shell command that waits (at most 20 s) until a window titled exactly
// `title` is shown, leaves its id in $w and focuses it. Searching is retried
// because xdotool gives up when a window vanishes under its search (choosers
// make and drop helper windows).
std::string WhenShownShell(const std::string& title);

class FltkTest : public X11Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A shown dialog of client size width x height at (x, y) on the screen.
  WindowHandle MakeDialog(int x, int y, int width, int height, const char* title);
  WindowHandle MakeControl(WindowHandle dialog, const char* class_name, const char* text,
                           uint32_t style, Rect rect, int32_t id);

  // Runs the toolkit's kind of loop (navigation, translation, dispatch) for
  // `dialog` until `done` holds or timeout_ms pass; true when it held.
  bool PumpUntil(WindowHandle dialog, const std::function<bool()>& done, int timeout_ms);
  void PumpFor(WindowHandle dialog, int ms);

  // xdotool with the given arguments; true when it succeeded.
  bool Xdotool(const std::vector<std::string>& args);
  // A left click at client point (x, y) of the dialog.
  bool ClickAt(WindowHandle dialog, int x, int y);

  // What the X server shows: 0xRRGGBB at a client pixel of the dialog.
  uint32_t PixelAt(WindowHandle dialog, int x, int y);
  // The window's X name, client size and screen position of its client area.
  std::string XTitle(WindowHandle dialog);
  Rect XClientOnScreen(WindowHandle dialog);

  WindowSystem* ws_ = nullptr;
  _XDisplay* display_ = nullptr;  // the test's own connection
  std::vector<WindowHandle> dialogs_;
};

}  // namespace qlpack::x11test

#endif  // QLPACK_TESTS_X11_FLTK_TEST_SUPPORT_H_
