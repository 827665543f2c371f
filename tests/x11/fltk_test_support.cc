// Shared pieces of the X11 back-end tests (see fltk_test_support.h).
#include "tests/x11/fltk_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/x11/xvfb_server.h"

namespace qlpack::x11test {
namespace {

// Runs the back end under test and looks at the result from outside it. Dialogs report to one
// recording procedure, which appends to a shared log that the Received functions search; being a
// plain function without access to the fixture, it reaches the window system through this pointer,
// which SetUp fills. Clicks and keys go from xdotool to the X server, and the pump carries the
// resulting messages through navigation, translation and dispatch. Pixels, titles and positions
// are read over a second X connection, so the back end's own display is synced before such a look.
WindowSystem* recording_system = nullptr;

}  // namespace

std::vector<WindowMessage>& ReceivedMessages() {
  static std::vector<WindowMessage> messages;
  return messages;
}

intptr_t RecordingProcedure(WindowHandle window, uint32_t message, uintptr_t first,
                            uintptr_t second) {
  ReceivedMessages().push_back(WindowMessage{window, message, first, second});
  if (message == kMsgPaint) {
    // Painting validates the update region, as a real handler would.
    Rect r{};
    const DcHandle dc = recording_system->BeginPaint(window, &r);
    recording_system->EndPaint(window, dc);
  }
  return 0;
}

bool Received(WindowHandle window, uint32_t number) {
  for (const WindowMessage& m : ReceivedMessages()) {
    if (m.window == window && m.number == number) return true;
  }
  return false;
}

bool Received(WindowHandle window, uint32_t number, uintptr_t first) {
  for (const WindowMessage& m : ReceivedMessages()) {
    if (m.window == window && m.number == number && m.first == first) return true;
  }
  return false;
}

// The title is pasted unescaped into a single-quoted regular expression, so it must hold no quote
// or pattern character. Exit status 3 reports a window that never came; the trailing separator
// lets callers append their own commands.
std::string WhenShownShell(const std::string& title) {
  return "w=; for i in $(seq 200); do "
         "w=$(xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1); "
         "[ -n \"$w\" ] && break; sleep 0.1; done; [ -n \"$w\" ] || exit 3; "
         "xdotool windowfocus --sync \"$w\" 2>/dev/null; ";
}

void FltkTest::SetUp() {
  X11Test::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
  // checked for here.
  if (IsSkipped() || HasFatalFailure()) return;
  ws_ = OpenFltkWindowSystem();
  ASSERT_NE(ws_, nullptr) << "the back end did not open " << SharedServer()->display();
  recording_system = ws_;
  display_ = XOpenDisplay(SharedServer()->display().c_str());
  ASSERT_NE(display_, nullptr);
  // Windows may vanish while they are looked at: such errors are answers,
  // not reasons to end the test program.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The log outlives the fixture; without this, messages of an earlier test would count in the
  // next one.
  ReceivedMessages().clear();
}

void FltkTest::TearDown() {
  if (ws_ != nullptr) {
    // A test may have destroyed some of these itself, so DestroyWindow can be given handles of
    // windows already gone.
    for (WindowHandle d : dialogs_) ws_->DestroyWindow(d);
    // Let the server see the windows go before the next test looks.
    FltkSyncDisplay();
  }
  if (display_ != nullptr) XCloseDisplay(display_);
}

WindowHandle FltkTest::MakeDialog(int x, int y, int width, int height, const char* title) {
  const WindowHandle d =
      ws_->CreateDialog(kNoWindow, kDialogStyle, 0, ws_->ProgramInstance(), RecordingProcedure);
  if (d == kNoWindow) return d;
  // Registered before the title step, which can fail, so that TearDown still destroys the dialog
  // when kNoWindow is returned.
  dialogs_.push_back(d);
  ws_->MoveWindow(d, x, y, width, height, true);
  if (!ws_->SetWindowText(d, title)) return kNoWindow;
  ws_->ShowWindow(d, true);
  return d;
}

WindowHandle FltkTest::MakeControl(WindowHandle dialog, const char* class_name, const char* text,
                                   uint32_t style, Rect rect, int32_t id) {
  const WindowHandle c =
      ws_->CreateControl(class_name, text, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, dialog, ws_->ProgramInstance());
  int32_t previous = 0;
  if (c != kNoWindow && !ws_->SetWindowId(c, id, &previous)) return kNoWindow;
  return c;
}

// Drains the whole queue before asking `done`, so the queue is worked through at least once even
// with a timeout of 0. An empty `done` makes it run for the full time and return false.
bool FltkTest::PumpUntil(WindowHandle dialog, const std::function<bool()>& done,
                         int timeout_ms) {
  const long long deadline = NowMs() + timeout_ms;
  for (;;) {
    WindowMessage m{};
    while (ws_->Peek(kNoWindow, true, &m)) {
      // A message that navigation takes is not dispatched as well.
      if (dialog != kNoWindow && ws_->HandleDialogNavigation(dialog, m)) continue;
      ws_->Translate(m);
      ws_->Dispatch(m);
    }
    if (done && done()) return true;
    const long long left = deadline - NowMs();
    if (left <= 0) return false;
    // Waiting in slices of at most 20 ms lets `done` be asked again even when no input arrives.
    ws_->WaitForInput(static_cast<int32_t>(left < 20 ? left : 20));
  }
}

void FltkTest::PumpFor(WindowHandle dialog, int ms) { PumpUntil(dialog, nullptr, ms); }

bool FltkTest::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult r = RunProgram(argv, 15000);
  return r.exitCode == 0;
}

bool FltkTest::ClickAt(WindowHandle dialog, int x, int y) {
  FltkSyncDisplay();
  const unsigned long xid = FltkNativeWindow(dialog);
  if (xid == 0) return false;
  // (--sync would wait for ever when the pointer is already there.)
  return Xdotool({"mousemove", "--window", std::to_string(xid), std::to_string(x),
                  std::to_string(y), "click", "1"});
}

uint32_t FltkTest::PixelAt(WindowHandle dialog, int x, int y) {
  FltkSyncDisplay();
  const unsigned long xid = FltkNativeWindow(dialog);
  // The failure value has bits above the 24 colour bits, so it equals no real pixel, not even
  // white.
  if (xid == 0) return 0xFFFFFFFFu;
  XImage* image = XGetImage(display_, xid, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFFu;
  const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::string XTitle(Display* display, unsigned long xid) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(display, xid, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

std::string FltkTest::XTitle(WindowHandle dialog) {
  FltkSyncDisplay();
  // The qualification is needed: the member of the same name hides the free function.
  return x11test::XTitle(display_, FltkNativeWindow(dialog));
}

Rect FltkTest::XClientOnScreen(WindowHandle dialog) {
  FltkSyncDisplay();
  const unsigned long xid = FltkNativeWindow(dialog);
  XWindowAttributes a{};
  if (xid == 0 || XGetWindowAttributes(display_, xid, &a) == 0) return Rect{0, 0, 0, 0};
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the client origin is translated to the root window instead.
  XTranslateCoordinates(display_, xid, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return Rect{x, y, x + a.width, y + a.height};
}

}  // namespace qlpack::x11test
