// What the files of the X11 back end share and nothing else includes: its
// constants, the records of windows, drawing objects and device contexts, the
// FLTK widget classes and the back end's class. FLTK and Xlib show through
// here, so only the back end's own *_fltk.cc files include it.
// Threading: the user-interface thread only.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window_system.h"
#include "platform/window_system_shared.h"
#include "platform/window_tree.h"

namespace qlpack::fltk_back_end {

inline constexpr InstanceHandle kProgramInstance = 0x400000;
inline constexpr ColourWord kWhite = 0xFFFFFF;
// The system font: the desktop's sans-serif face at this pixel size, used by
// dialogs, controls and the stock font.
inline constexpr int kSystemFontSize = 13;
// Peek lets FLTK read the display at most this often (milliseconds), so that
// a batch that pumps after every block of work does not pay a system call
// each time.
inline constexpr uint32_t kPollInterval = 3;

inline Fl_Color ToFlColour(ColourWord c) {
  return fl_rgb_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                      static_cast<uchar>((c >> 16) & 0xFF));
}

inline void SetFlColour(ColourWord c) {
  fl_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
           static_cast<uchar>((c >> 16) & 0xFF));
}

using window_shared::CopyText;
using window_shared::Intersect;
using window_shared::Union;

inline bool IsInputMessage(uint32_t number) {
  return (number >= kMsgLeftDown && number <= kMsgMouseMove) ||
         (number >= kMsgKeyDown && number <= kMsgSystemKeyUp);
}

class FltkSystem;
// The one back end of the process (OpenFltkWindowSystem), null before.
extern FltkSystem* the_system;

// One window of the back end: the shared record and the FLTK object that
// shows it. Invariants: (1) `widget` is owned by FLTK's widget tree (a
// dialog's window owns its control widgets); (2) `place` is the client
// rectangle in screen coordinates for dialogs (there is no frame of our own,
// see ClientRect) and the outer rectangle in the parent's client coordinates
// for controls, and follows the widget when the window manager moves a dialog.
struct Win final : WindowNode {
  Fl_Widget* widget = nullptr;
};

// Controls with a border have a client area one pixel inside their outer
// rectangle on every side.
inline int BorderInset(const Win& w) {
  return w.kind != WindowKind::kDialog && (w.style & window_style::kBorder) != 0 ? 1 : 0;
}

// A drawing object. Stock objects are never deleted.
struct Obj {
  enum class Type : uint8_t { kBrush, kPen, kFont } type = Type::kBrush;
  bool stock = false;
  ColourWord colour = 0;
  int32_t width = 1;
  Fl_Font font = FL_HELVETICA;
  int font_size = kSystemFontSize;
  bool underline = false;
  bool strikeout = false;
  std::string face;
  FontRequest request{};
};

// A device context: what is selected, the text state, the current position,
// and for painting contexts the rectangle drawing is clipped to.
struct Dc {
  WindowHandle window = kNoWindow;
  bool painting = false;
  Rect clip{0, 0, 0, 0};  // client coordinates; only when painting
  GdiHandle pen = kNoObject;
  GdiHandle brush = kNoObject;
  GdiHandle font = kNoObject;
  ColourWord text_colour = 0;
  ColourWord back_colour = kWhite;
  bool transparent = false;
  Point position{0, 0};
};

// ---------------------------------------------------------------------------
// FLTK widgets. Each knows its handle and reports to the back end.

class DialogWidget final : public Fl_Window {
 public:
  explicit DialogWidget(WindowHandle handle) : Fl_Window(0, 0, 1, 1), handle_(handle) {
    end();
    box(FL_FLAT_BOX);
    color(FL_WHITE);
    resizable(nullptr);
    force_position(1);  // the program places its dialogs itself
  }
  void draw() override;
  void resize(int x, int y, int w, int h) override;
  int handle(int event) override;
  WindowHandle window_handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

class ButtonWidget final : public Fl_Button {
 public:
  ButtonWidget(WindowHandle handle, int x, int y, int w, int h)
      : Fl_Button(x, y, w, h), handle_(handle) {}
  void draw() override;
  int handle(int event) override;
  bool default_button = false;

 private:
  WindowHandle handle_;
};

class StaticWidget final : public Fl_Box {
 public:
  StaticWidget(WindowHandle handle, int x, int y, int w, int h)
      : Fl_Box(x, y, w, h), handle_(handle) {
    box(FL_FLAT_BOX);
  }
  void draw() override;
  int handle(int event) override;
  std::string text;
  bool notify = false;

 private:
  WindowHandle handle_;
};

class ListWidget final : public Fl_Browser {
 public:
  ListWidget(WindowHandle handle, int x, int y, int w, int h)
      : Fl_Browser(x, y, w, h), handle_(handle) {
    format_char(0);
    column_char(0);
  }
  int handle(int event) override;
  int full_width() const override { return std::max(Fl_Browser::full_width(), extent); }
  int extent = 0;
  bool notify = false;

 private:
  WindowHandle handle_;
};

// ---------------------------------------------------------------------------
// The back end. Invariants:
// (1) tree_ holds every live window; a dialog's FLTK window is deleted in
//     DestroyTree, after kMsgDestroy, together with its controls' widgets;
// (2) queue_ holds messages for live windows (or kNoWindow) only, in the
//     order FLTK reported the input; Translate's characters go in front;
// (3) focus_, mouse_capture_ and last_press_ name live windows or kNoWindow;
// (4) native_modal_depth_ > 0 exactly while a message box or file chooser
//     runs, and input for the program's dialogs is dropped meanwhile;
// (5) polling_ is set while FLTK reads the display (Fl::check / Fl::wait), so
//     that nothing re-enters it from inside an event.
// A dialog passes through: created hidden (CreateDialog, kMsgInitDialog
// sent) -> shown (ShowWindow: mapped, kMsgActivate, focus placed) -> hidden
// or destroyed (DestroyWindow).
class FltkSystem final : public WindowSystem {
 public:
  FltkSystem();
  ~FltkSystem() override = default;

  // Called from the widgets and the event hook.
  void NoteFocus(WindowHandle window);
  void NoteDrawn(WindowHandle dialog, const Rect& rect);
  void NoteMovedOrSized(WindowHandle dialog, int x, int y, int w, int h);
  void PostCommand(WindowHandle control, uint32_t notification);
  int HandleEvent(int event, Fl_Window* window);
  bool InputAllowed(WindowHandle window);
  void BeginNativeModal() { ++native_modal_depth_; }
  void EndNativeModal() { --native_modal_depth_; }
  void DispatchPendingPaints();
  Win* Find(WindowHandle window) const;
  unsigned long NativeWindow(WindowHandle window) const;

  // --- WindowSystem ------------------------------------------------------
  InstanceHandle ProgramInstance() override { return kProgramInstance; }
  Extent ScreenSize() override;
  uint32_t Milliseconds() override { return MonotonicMilliseconds(); }
  WindowHandle CreateDialog(WindowHandle parent, uint32_t style, uint32_t extended_style,
                            InstanceHandle instance, WindowProcedure procedure) override;
  WindowHandle CreateControl(const char* class_name, const char* text, uint32_t style,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             WindowHandle parent, InstanceHandle instance) override;
  bool DestroyWindow(WindowHandle window) override;
  bool IsWindow(WindowHandle window) override { return Find(window) != nullptr; }
  WindowHandle Parent(WindowHandle window) override;
  size_t ClassName(WindowHandle window, char* name, size_t capacity) override;
  InstanceHandle InstanceOf(WindowHandle window) override;
  uint32_t Style(WindowHandle window) override;
  uint32_t ExtendedStyle(WindowHandle window) override;
  bool HasMenu(WindowHandle) override { return false; }
  int32_t WindowId(WindowHandle window) override;
  [[nodiscard]] bool SetWindowId(WindowHandle window, int32_t id, int32_t* previous) override;
  [[nodiscard]] bool SetWindowText(WindowHandle window, const char* text) override;
  size_t WindowText(WindowHandle window, char* text, size_t capacity) override;
  bool ClientRect(WindowHandle window, Rect* rect) override;
  bool OuterRect(WindowHandle window, Rect* rect) override;
  bool ClientToScreen(WindowHandle window, Point* point) override;
  bool ScreenToClient(WindowHandle window, Point* point) override;
  bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                  bool repaint) override;
  bool AdjustOuterRect(Rect* rect, uint32_t style, bool has_menu,
                       uint32_t extended_style) override;
  bool ShowWindow(WindowHandle window, bool visible) override;
  bool IsVisible(WindowHandle window) override;
  bool EnableWindow(WindowHandle window, bool enable) override;
  bool IsEnabled(WindowHandle window) override;
  WindowHandle Focus() override { return Find(focus_) != nullptr ? focus_ : kNoWindow; }
  bool SetFocus(WindowHandle window) override;
  bool SetBackgroundColour(WindowHandle window, ColourWord colour) override;
  bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) override;
  bool UpdateWindow(WindowHandle window) override;
  bool HasUpdateRegion(WindowHandle window) override;
  DcHandle BeginPaint(WindowHandle window, Rect* paint_rect) override;
  bool EndPaint(WindowHandle window, DcHandle dc) override;
  DcHandle GetDc(WindowHandle window) override;
  bool ReleaseDc(WindowHandle window, DcHandle dc) override;
  WindowHandle WindowOfDc(DcHandle dc) override;
  int32_t DotsPerInchY(DcHandle dc) override;
  bool SetTransparentText(DcHandle dc) override;
  ColourWord SetTextColour(DcHandle dc, ColourWord colour) override;
  GdiHandle CreateSolidBrush(ColourWord colour) override;
  GdiHandle CreatePen(int32_t width, ColourWord colour) override;
  GdiHandle CreateFont(const FontRequest& request) override;
  GdiHandle GetStockObject(StockObject which) override;
  GdiHandle SelectObject(DcHandle dc, GdiHandle object) override;
  bool DeleteObject(GdiHandle object) override;
  GdiHandle ControlFont(WindowHandle) override { return kNoObject; }
  bool FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) override;
  bool MoveTo(DcHandle dc, int32_t x, int32_t y) override;
  bool LineTo(DcHandle dc, int32_t x, int32_t y) override;
  bool TextExtent(DcHandle dc, const char* text, size_t length, Extent* extent) override;
  bool FitText(DcHandle dc, const char* text, size_t length, int32_t max_width, int32_t* fit,
               Extent* extent) override;
  int32_t DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                   uint32_t flags) override;
  int32_t ListAddString(WindowHandle list, const char* text) override;
  int32_t ListCount(WindowHandle list) override;
  int32_t ListItemText(WindowHandle list, int32_t index, char* text, size_t capacity) override;
  bool ListSetHorizontalExtent(WindowHandle list, int32_t pixels) override;
  int32_t ListHorizontalExtent(WindowHandle list) override;
  bool ListIsSelected(WindowHandle list, int32_t index) override;
  bool Post(WindowHandle window, uint32_t message, uintptr_t first, uintptr_t second) override;
  intptr_t Send(WindowHandle window, uint32_t message, uintptr_t first,
                uintptr_t second) override;
  bool Peek(WindowHandle filter, bool remove, WindowMessage* message) override;
  bool Translate(const WindowMessage& message) override;
  intptr_t Dispatch(const WindowMessage& message) override;
  bool HandleDialogNavigation(WindowHandle dialog, const WindowMessage& message) override;
  bool WaitForInput(int32_t timeout_ms) override;
  bool IsKeyDown(uint32_t key) override;
  bool IsKeyToggled(uint32_t key) override;
  MessageBoxAnswer MessageBox(WindowHandle owner, const char* text, const char* title,
                              MessageBoxButtons buttons) override;
  [[nodiscard]] bool OpenFileDialog(const FileDialogRequest& request, char* path,
                                    size_t capacity) override;
  [[nodiscard]] bool SaveFileDialog(const FileDialogRequest& request, char* path,
                                    size_t capacity) override;

 private:
  Dc* FindDc(DcHandle dc) const;
  Obj* FindObject(GdiHandle object) const;
  Win* DialogOf(Win* w) const;
  bool EffectivelyEnabled(const Win* w) const;
  void PollFltk(bool force);
  bool InputPending();
  void DestroyTree(WindowHandle window);
  void ShowDialog(Win* w);
  void ApplyFrameHints(Win* w);
  intptr_t DefaultControlProcedure(Win* w, uint32_t message, uintptr_t first, uintptr_t second);
  void PostMouse(Win* dialog, uint32_t number, int x, int y);
  void PostKey(Win* target, int event);
  // Drawing: makes the dialog that shows dc's window current and clips to
  // what the context may touch. Returns false (nothing to draw on) when the
  // window is not shown. EndDrawing undoes the clip.
  bool BeginDrawing(const Dc& dc, const Rect* limit, Point* origin);
  void EndDrawing();
  void ApplyFont(const Dc& dc, bool* underline, bool* strikeout);
  Fl_Font FontIndex(const std::string& face, bool bold, bool italic);
  void DrawLineSegment(const Obj& pen, int x0, int y0, int x1, int y1);
  GdiHandle NewObject(std::unique_ptr<Obj> object);

  WindowTree tree_;
  std::map<DcHandle, std::unique_ptr<Dc>> dcs_;
  std::map<GdiHandle, std::unique_ptr<Obj>> objects_;
  std::deque<WindowMessage> queue_;
  uintptr_t next_window_ = 0x10000;
  uintptr_t next_dc_ = 0x20000;
  uintptr_t next_object_ = 0x30000;
  GdiHandle stock_brush_ = kNoObject;
  GdiHandle stock_pen_ = kNoObject;
  GdiHandle stock_font_ = kNoObject;
  GdiHandle white_brush_ = kNoObject;
  WindowHandle focus_ = kNoWindow;
  WindowHandle mouse_capture_ = kNoWindow;  // the dialog that got the last press
  WindowHandle last_press_ = kNoWindow;     // the window of the last press
  uint32_t last_poll_ = 0;
  bool polling_ = false;
  int native_modal_depth_ = 0;
  bool window_manager_ = false;
  std::map<std::string, Fl_Font> font_indices_;
  std::deque<std::string> font_names_;  // FLTK keeps pointers to these
  Fl_Font next_font_index_ = FL_FREE_FONT;
};

// FLTK's event dispatch goes through the back end (window_system_widgets_fltk.cc).
int EventHook(int event, Fl_Window* window);
void ButtonCallback(Fl_Widget* widget, void* data);
void DialogCallback(Fl_Widget* widget, void* data);
// The interface's key code for an FLTK key, 0 for keys it has none for.
uint32_t KeyCodeOf(int key);

// Text in the current FLTK font under the shared layout rule
// (window_system_drawing_fltk.cc), for what FLTK widgets and boxes show:
// the width of text[0, length) in whole pixels; the lines of `text` shown as
// it is (no mnemonic markers) and broken between words to `max_width`; and
// drawing such lines left-aligned, the first one's top at y.
int32_t FltkTextWidth(const char* text, size_t length);
std::vector<std::string> FltkTextLines(const std::string& text, int max_width);
void DrawFltkTextLines(const std::vector<std::string>& lines, int x, int y);

}  // namespace qlpack::fltk_back_end
