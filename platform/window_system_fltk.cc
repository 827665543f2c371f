// The X11 back end of the window-system interface on FLTK 1.3. Dialogs are
// FLTK windows, controls are FLTK widgets on them; input that FLTK receives is
// turned into the interface's messages and queued for Peek, paints become
// update regions that Peek hands out as kMsgPaint, and device contexts draw
// straight into the window (no off-screen buffer). Message boxes and file
// dialogs live in dialogs_fltk.cc. Threading: user-interface thread only.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dialog_navigation.h"
#include "platform/fltk_window_system.h"
#include "platform/text_layout.h"
#include "platform/window_keys.h"
#include "platform/window_system_shared.h"
#include "platform/window_tree.h"

namespace qlpack {
namespace {

constexpr InstanceHandle kProgramInstance = 0x400000;
constexpr ColourWord kWhite = 0xFFFFFF;
// The system font: the desktop's sans-serif face at this pixel size, used by
// dialogs, controls and the stock font.
constexpr int kSystemFontSize = 13;
// Peek lets FLTK read the display at most this often (milliseconds), so that
// a batch that pumps after every block of work does not pay a system call
// each time.
constexpr uint32_t kPollInterval = 3;

Fl_Color ToFlColour(ColourWord c) {
  return fl_rgb_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
                      static_cast<uchar>((c >> 16) & 0xFF));
}

void SetFlColour(ColourWord c) {
  fl_color(static_cast<uchar>(c & 0xFF), static_cast<uchar>((c >> 8) & 0xFF),
           static_cast<uchar>((c >> 16) & 0xFF));
}

using window_shared::CopyText;
using window_shared::Intersect;
using window_shared::Union;


bool IsInputMessage(uint32_t number) {
  return (number >= kMsgLeftDown && number <= kMsgMouseMove) ||
         (number >= kMsgKeyDown && number <= kMsgSystemKeyUp);
}

class FltkSystem;
FltkSystem* the_system = nullptr;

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
int BorderInset(const Win& w) {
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

int EventHook(int event, Fl_Window* window) {
  if (the_system == nullptr) return Fl::handle_(event, window);
  return the_system->HandleEvent(event, window);
}

// ---------------------------------------------------------------------------
// Widget behaviour.

void DialogWidget::draw() {
  Fl_Window::draw();
  // Whatever FLTK painted beyond its own controls was the dialog's
  // background: the program must paint its part of that area again.
  if (the_system != nullptr && (damage() & ~FL_DAMAGE_CHILD) != 0) {
    int x = 0, y = 0, w = 0, h = 0;
    fl_clip_box(0, 0, this->w(), this->h(), x, y, w, h);
    the_system->NoteDrawn(handle_, Rect{x, y, x + w, y + h});
  }
}

void DialogWidget::resize(int x, int y, int w, int h) {
  Fl_Window::resize(x, y, w, h);
  if (the_system != nullptr) the_system->NoteMovedOrSized(handle_, x, y, w, h);
}

int DialogWidget::handle(int event) {
  if (event == FL_FOCUS && the_system != nullptr) {
    // The window got the keyboard: give it back to the control the program
    // focused, rather than to FLTK's first widget.
    Win* focus = the_system->Find(the_system->Focus());
    if (focus != nullptr && focus->parent == handle_ && focus->widget != nullptr) {
      Fl::focus(focus->widget);
      return 1;
    }
    if (focus != nullptr && focus->handle == handle_) return 1;
  }
  return Fl_Window::handle(event);
}

void ButtonWidget::draw() {
  Fl_Button::draw();
  if (default_button) {
    // The default push button wears a dark outline.
    fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
    fl_rect(x(), y(), w(), h());
  }
}

int ButtonWidget::handle(int event) {
  const int result = Fl_Button::handle(event);
  if (event == FL_FOCUS && result != 0 && the_system != nullptr) the_system->NoteFocus(handle_);
  return result;
}

void StaticWidget::draw() {
  draw_box();
  fl_font(FL_HELVETICA, kSystemFontSize);
  fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
  // No symbol or shortcut processing: the text is shown as it is.
  fl_draw(text.c_str(), x(), y(), w(), h(),
          FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP, nullptr, 0);
}

int StaticWidget::handle(int event) {
  if (!notify) return Fl_Box::handle(event);
  switch (event) {
    case FL_PUSH:
      if (Fl::event_button() == FL_LEFT_MOUSE && Fl::event_clicks() > 0 &&
          the_system != nullptr) {
        the_system->PostCommand(handle_, kStaticDoubleClicked);
      }
      return 1;
    case FL_RELEASE:
      if (Fl::event_button() == FL_LEFT_MOUSE && the_system != nullptr) {
        the_system->PostCommand(handle_, kStaticClicked);
      }
      return 1;
    case FL_DRAG:
      return 1;
    default:
      return Fl_Box::handle(event);
  }
}

int ListWidget::handle(int event) {
  const int before = value();
  std::vector<char> selected_before;
  if (notify && (event == FL_PUSH || event == FL_DRAG || event == FL_KEYDOWN)) {
    selected_before.resize(static_cast<size_t>(size()) + 1);
    for (int i = 1; i <= size(); ++i) selected_before[i] = static_cast<char>(selected(i));
  }
  const int result = Fl_Browser::handle(event);
  if (the_system == nullptr) return result;
  if (event == FL_FOCUS && result != 0) the_system->NoteFocus(handle_);
  if (!notify) return result;
  if (!selected_before.empty()) {
    bool changed = value() != before;
    for (int i = 1; !changed && i <= size() && i < static_cast<int>(selected_before.size()); ++i) {
      changed = (selected(i) != 0) != (selected_before[i] != 0);
    }
    if (changed) the_system->PostCommand(handle_, kListSelectionChanged);
  }
  if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE && Fl::event_clicks() > 0) {
    the_system->PostCommand(handle_, kListDoubleClicked);
  }
  return result;
}

void ButtonCallback(Fl_Widget*, void* data) {
  if (the_system != nullptr) {
    the_system->PostCommand(reinterpret_cast<WindowHandle>(data), kButtonClicked);
  }
}

void DialogCallback(Fl_Widget*, void* data) {
  // The window manager's close request when the event hook did not see it.
  if (the_system != nullptr) {
    const auto handle = reinterpret_cast<WindowHandle>(data);
    if (the_system->InputAllowed(handle)) the_system->Post(handle, kMsgClose, 0, 0);
  }
}

// ---------------------------------------------------------------------------

FltkSystem::FltkSystem() {
  auto make = [this](Obj::Type type) {
    auto o = std::make_unique<Obj>();
    o->type = type;
    o->stock = true;
    return NewObject(std::move(o));
  };
  stock_brush_ = make(Obj::Type::kBrush);
  stock_pen_ = make(Obj::Type::kPen);
  stock_font_ = make(Obj::Type::kFont);
  white_brush_ = make(Obj::Type::kBrush);
  objects_[white_brush_]->colour = kWhite;
  objects_[stock_font_]->face = "System";

  // A window manager announces itself on the root window; without one the
  // back end gives the keyboard focus to the windows it shows by itself.
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success) {
    window_manager_ = type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
  }
  Fl::event_dispatch(EventHook);
  Fl::visible_focus(1);
}

GdiHandle FltkSystem::NewObject(std::unique_ptr<Obj> object) {
  const GdiHandle h = next_object_++;
  objects_[h] = std::move(object);
  return h;
}

Win* FltkSystem::Find(WindowHandle window) const {
  return static_cast<Win*>(tree_.Find(window));
}

Dc* FltkSystem::FindDc(DcHandle dc) const {
  auto it = dcs_.find(dc);
  return it == dcs_.end() ? nullptr : it->second.get();
}

Obj* FltkSystem::FindObject(GdiHandle object) const {
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}

Win* FltkSystem::DialogOf(Win* w) const {
  return w == nullptr ? nullptr : static_cast<Win*>(tree_.DialogOf(w->handle));
}

bool FltkSystem::EffectivelyEnabled(const Win* w) const {
  return w != nullptr && tree_.TakesInput(w->handle);
}

bool FltkSystem::InputAllowed(WindowHandle window) {
  return native_modal_depth_ == 0 && EffectivelyEnabled(Find(window));
}

unsigned long FltkSystem::NativeWindow(WindowHandle window) const {
  Win* dialog = DialogOf(Find(window));
  if (dialog == nullptr || dialog->widget == nullptr) return 0;
  auto* win = static_cast<Fl_Window*>(dialog->widget);
  return win->shown() ? static_cast<unsigned long>(fl_xid(win)) : 0;
}

Extent FltkSystem::ScreenSize() {
  return Extent{DisplayWidth(fl_display, fl_screen), DisplayHeight(fl_display, fl_screen)};
}

// --- Windows -----------------------------------------------------------------

WindowHandle FltkSystem::CreateDialog(WindowHandle parent, uint32_t style,
                                      uint32_t extended_style, InstanceHandle,
                                      WindowProcedure procedure) {
  if (parent != kNoWindow && Find(parent) == nullptr) return kNoWindow;
  auto w = std::make_unique<Win>();
  w->handle = next_window_++;
  w->kind = WindowKind::kDialog;
  w->parent = parent;
  w->style = style;
  w->extended_style = extended_style;
  w->enabled = (style & window_style::kDisabled) == 0;
  w->procedure = procedure;
  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  auto* widget = new DialogWidget(w->handle);
  Fl_Group::current(saved);
  widget->user_data(reinterpret_cast<void*>(w->handle));
  widget->callback(DialogCallback, reinterpret_cast<void*>(w->handle));
  widget->xclass("qlpack");
  widget->border((style & window_style::kCaption) == window_style::kCaption ? 1 : 0);
  if ((style & window_style::kSizingFrame) != 0) {
    // Controls keep their place when the user resizes: FLTK moves only what
    // lies right of or below the resizable box, which sits in the far corner.
    Fl_Group::current(nullptr);
    auto* corner = new Fl_Box(1, 1, 0, 0);
    Fl_Group::current(saved);
    widget->add(corner);
    widget->resizable(corner);
  }
  w->widget = widget;
  const WindowHandle handle = w->handle;
  tree_.Add(std::move(w));
  if (procedure != nullptr) {
    const intptr_t r = procedure(handle, kMsgInitDialog, 0, 0);
    Win* again = Find(handle);
    if (again == nullptr) return kNoWindow;  // destroyed by its own procedure
    again->focus_on_show = r != 0;
  }
  Win* again = Find(handle);
  if (again != nullptr && (again->style & window_style::kVisible) != 0) ShowWindow(handle, true);
  return handle;
}

WindowHandle FltkSystem::CreateControl(const char* class_name, const char* text, uint32_t style,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       WindowHandle parent, InstanceHandle) {
  Win* dialog = Find(parent);
  if (dialog == nullptr || dialog->kind != WindowKind::kDialog || class_name == nullptr) {
    return kNoWindow;
  }
  WindowKind kind;
  if (strcasecmp(class_name, kButtonClass) == 0) {
    kind = WindowKind::kButton;
  } else if (strcasecmp(class_name, kStaticClass) == 0) {
    kind = WindowKind::kStatic;
  } else if (strcasecmp(class_name, kListBoxClass) == 0) {
    kind = WindowKind::kList;
  } else {
    return kNoWindow;
  }
  auto w = std::make_unique<Win>();
  w->handle = next_window_++;
  w->kind = kind;
  w->parent = parent;
  w->style = style;
  w->enabled = (style & window_style::kDisabled) == 0;
  w->visible = (style & window_style::kVisible) != 0;
  w->text = text != nullptr ? text : "";
  w->place = Rect{x, y, x + width, y + height};
  const int fw = std::max(width, 0);
  const int fh = std::max(height, 0);
  void* data = reinterpret_cast<void*>(w->handle);
  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  Fl_Widget* widget = nullptr;
  switch (kind) {
    case WindowKind::kButton: {
      auto* b = new ButtonWidget(w->handle, x, y, fw, fh);
      b->copy_label(w->text.c_str());
      b->labelfont(FL_HELVETICA);
      b->labelsize(kSystemFontSize);
      b->callback(ButtonCallback, data);
      b->when(FL_WHEN_RELEASE);
      b->default_button =
          (style & window_style::kButtonKindMask) == window_style::kDefaultPushButton;
      widget = b;
      break;
    }
    case WindowKind::kStatic: {
      auto* s = new StaticWidget(w->handle, x, y, fw, fh);
      s->text = w->text;
      s->notify = (style & window_style::kStaticNotify) != 0;
      s->color(ToFlColour(dialog->background));
      widget = s;
      break;
    }
    case WindowKind::kList: {
      auto* l = new ListWidget(w->handle, x, y, fw, fh);
      l->type((style & window_style::kListExtendedSelection) != 0 ? FL_MULTI_BROWSER
                                                                  : FL_HOLD_BROWSER);
      l->notify = (style & window_style::kListNotify) != 0;
      l->textfont(FL_HELVETICA);
      l->textsize(kSystemFontSize);
      l->box((style & window_style::kBorder) != 0 ? FL_DOWN_BOX : FL_FLAT_BOX);
      l->color(FL_WHITE);
      uchar bars = 0;
      if ((style & window_style::kHorizontalScroll) != 0) bars |= Fl_Browser_::HORIZONTAL;
      if ((style & window_style::kVerticalScroll) != 0) bars |= Fl_Browser_::VERTICAL;
      l->has_scrollbar(bars);
      widget = l;
      break;
    }
    case WindowKind::kDialog:
      break;
  }
  Fl_Group::current(saved);
  widget->user_data(data);
  if (!w->enabled) widget->deactivate();
  if (!w->visible) widget->hide();
  static_cast<Fl_Window*>(dialog->widget)->add(widget);
  widget->redraw();
  w->widget = widget;
  const WindowHandle handle = w->handle;
  tree_.Add(std::move(w));
  return handle;
}

bool FltkSystem::DestroyWindow(WindowHandle window) {
  Win* w = Find(window);
  if (w == nullptr || w->destroying) return false;
  DestroyTree(window);
  return true;
}

// Sends kMsgDestroy to the window's descendants (owned dialogs and controls,
// deepest first), then to the window, and removes them all.
void FltkSystem::DestroyTree(WindowHandle window) {
  Win* w = Find(window);
  if (w == nullptr || w->destroying) return;
  w->destroying = true;
  std::vector<WindowHandle> children;
  for (WindowHandle child : tree_.OwnedDialogs(window)) {
    if (!Find(child)->destroying) children.push_back(child);
  }
  for (WindowHandle child : tree_.Controls(window)) {
    if (!Find(child)->destroying) children.push_back(child);
  }
  std::sort(children.begin(), children.end());
  for (WindowHandle child : children) DestroyTree(child);
  w = Find(window);
  if (w == nullptr) return;
  if (w->procedure != nullptr) w->procedure(window, kMsgDestroy, 0, 0);
  w = Find(window);
  if (w == nullptr) return;
  std::erase_if(queue_, [window](const WindowMessage& m) { return m.window == window; });
  if (focus_ == window) focus_ = kNoWindow;
  if (mouse_capture_ == window) mouse_capture_ = kNoWindow;
  if (last_press_ == window) last_press_ = kNoWindow;
  for (auto& [handle, dc] : dcs_) {
    if (dc->window == window) dc->window = kNoWindow;
  }
  Fl_Widget* widget = w->widget;
  w->widget = nullptr;
  if (widget != nullptr) {
    if (w->kind == WindowKind::kDialog) {
      widget->hide();
      delete widget;  // its control widgets go with it
    } else {
      Win* dialog = Find(w->parent);
      if (dialog != nullptr && dialog->widget != nullptr) {
        static_cast<Fl_Window*>(dialog->widget)->remove(widget);
        dialog->widget->redraw();
      }
      delete widget;
    }
  }
  // Controls whose dialog widget went away lost their widgets with it.
  for (WindowHandle control : tree_.Controls(window)) Find(control)->widget = nullptr;
  tree_.Remove(window);
}

WindowHandle FltkSystem::Parent(WindowHandle window) {
  Win* w = Find(window);
  return w != nullptr ? w->parent : kNoWindow;
}

size_t FltkSystem::ClassName(WindowHandle window, char* name, size_t capacity) {
  Win* w = Find(window);
  if (w == nullptr) return 0;
  const char* n = kDialogClassName;
  if (w->kind == WindowKind::kButton) n = kButtonClassName;
  if (w->kind == WindowKind::kStatic) n = kStaticClassName;
  if (w->kind == WindowKind::kList) n = kListBoxClassName;
  return CopyText(n, name, capacity);
}

InstanceHandle FltkSystem::InstanceOf(WindowHandle window) {
  return Find(window) != nullptr ? kProgramInstance : 0;
}

uint32_t FltkSystem::Style(WindowHandle window) {
  Win* w = Find(window);
  if (w == nullptr) return 0;
  uint32_t style = w->style & ~(window_style::kVisible | window_style::kDisabled);
  if (w->visible) style |= window_style::kVisible;
  if (!w->enabled) style |= window_style::kDisabled;
  return style;
}

uint32_t FltkSystem::ExtendedStyle(WindowHandle window) {
  Win* w = Find(window);
  return w != nullptr ? w->extended_style : 0;
}

int32_t FltkSystem::WindowId(WindowHandle window) {
  Win* w = Find(window);
  return w != nullptr ? w->id : 0;
}

bool FltkSystem::SetWindowId(WindowHandle window, int32_t id, int32_t* previous) {
  Win* w = Find(window);
  if (previous != nullptr) *previous = 0;
  if (w == nullptr) return false;
  if (previous != nullptr) *previous = w->id;
  w->id = id;
  return true;
}

bool FltkSystem::SetWindowText(WindowHandle window, const char* text) {
  Win* w = Find(window);
  if (w == nullptr || text == nullptr) return false;
  if (w->text == text) return true;
  w->text = text;
  switch (w->kind) {
    case WindowKind::kDialog:
      static_cast<Fl_Window*>(w->widget)->copy_label(text);
      break;
    case WindowKind::kButton:
      w->widget->copy_label(text);
      w->widget->redraw();
      break;
    case WindowKind::kStatic:
      static_cast<StaticWidget*>(w->widget)->text = text;
      w->widget->redraw();
      break;
    case WindowKind::kList:
      break;
  }
  return true;
}

size_t FltkSystem::WindowText(WindowHandle window, char* text, size_t capacity) {
  Win* w = Find(window);
  if (w == nullptr) {
    CopyText("", text, capacity);
    return 0;
  }
  return CopyText(w->text, text, capacity);
}

// --- Geometry ------------------------------------------------------------------
// The window manager's frame lies outside what this back end calls the outer
// rectangle: for dialogs outer and client rectangles coincide, so that a
// client size set through AdjustOuterRect is met exactly whatever frame the
// desktop draws.

bool FltkSystem::ClientRect(WindowHandle window, Rect* rect) {
  Win* w = Find(window);
  if (rect == nullptr) return false;
  if (w == nullptr) {
    *rect = Rect{0, 0, 0, 0};
    return false;
  }
  *rect = Rect{0, 0, w->place.right - w->place.left, w->place.bottom - w->place.top};
  if (BorderInset(*w) != 0 && rect->right >= 2 && rect->bottom >= 2) {
    rect->right -= 2;
    rect->bottom -= 2;
  }
  return true;
}

bool FltkSystem::OuterRect(WindowHandle window, Rect* rect) {
  Win* w = Find(window);
  if (rect == nullptr) return false;
  if (w == nullptr) {
    *rect = Rect{0, 0, 0, 0};
    return false;
  }
  *rect = w->place;
  if (w->kind != WindowKind::kDialog) {
    Win* dialog = Find(w->parent);
    if (dialog != nullptr) {
      rect->left += dialog->place.left;
      rect->right += dialog->place.left;
      rect->top += dialog->place.top;
      rect->bottom += dialog->place.top;
    }
  }
  return true;
}

bool FltkSystem::ClientToScreen(WindowHandle window, Point* point) {
  Rect outer{};
  if (point == nullptr || !OuterRect(window, &outer)) return false;
  Win* w = Find(window);
  const int inset = BorderInset(*w);
  point->x += outer.left + inset;
  point->y += outer.top + inset;
  return true;
}

bool FltkSystem::ScreenToClient(WindowHandle window, Point* point) {
  Point origin{0, 0};
  if (point == nullptr || !ClientToScreen(window, &origin)) return false;
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

bool FltkSystem::MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                            int32_t height, bool repaint) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  width = std::max(width, 0);
  height = std::max(height, 0);
  Rect before{};
  ClientRect(window, &before);
  w->place = Rect{x, y, x + width, y + height};
  if (w->widget != nullptr) {
    if (w->kind == WindowKind::kDialog) {
      auto* win = static_cast<Fl_Window*>(w->widget);
      if ((w->style & window_style::kSizingFrame) == 0) {
        win->size_range(std::max(width, 1), std::max(height, 1), std::max(width, 1),
                        std::max(height, 1));
      }
      win->resize(x, y, std::max(width, 1), std::max(height, 1));
      w = Find(window);
      if (w == nullptr) return false;
      w->place = Rect{x, y, x + width, y + height};
    } else {
      w->widget->resize(x, y, width, height);
      Win* dialog = Find(w->parent);
      if (dialog != nullptr && dialog->widget != nullptr) dialog->widget->redraw();
    }
  }
  if (repaint) InvalidateRect(window, nullptr, true);
  Rect after{};
  ClientRect(window, &after);
  if (!(before == after) && w->procedure != nullptr) {
    w->procedure(window, kMsgSize, kSizeRestored, PackPoint(after.right, after.bottom));
  }
  return true;
}

bool FltkSystem::AdjustOuterRect(Rect* rect, uint32_t, bool, uint32_t) {
  return rect != nullptr;  // no frame of our own: see the note above ClientRect
}

void FltkSystem::NoteMovedOrSized(WindowHandle dialog, int x, int y, int w, int h) {
  Win* win = Find(dialog);
  if (win == nullptr) return;
  const bool resized = (win->place.right - win->place.left) != w ||
                       (win->place.bottom - win->place.top) != h;
  // A 1 x 1 FLTK window stands for a 0 x 0 client area before it is sized.
  if (w == 1 && h == 1 && win->place.right == win->place.left) return;
  win->place = Rect{x, y, x + w, y + h};
  if (resized && win->visible) {
    Post(dialog, kMsgSize, kSizeRestored,
         static_cast<uintptr_t>(static_cast<uint16_t>(w)) |
             static_cast<uintptr_t>(static_cast<uint16_t>(h)) << 16);
  }
}

// --- State -----------------------------------------------------------------------

void FltkSystem::ApplyFrameHints(Win* w) {
  auto* win = static_cast<Fl_Window*>(w->widget);
  if (!win->shown() || !win->border()) return;
  // Motif hints: which decorations and functions the window manager offers.
  // A dialog without a system menu gets a caption but no close box.
  enum : unsigned long {
    kHintFunctions = 1,
    kHintDecorations = 2,
    kFuncResize = 2,
    kFuncMove = 4,
    kFuncMinimize = 8,
    kFuncMaximize = 16,
    kFuncClose = 32,
    kDecorBorder = 2,
    kDecorResize = 4,
    kDecorTitle = 8,
    kDecorMenu = 16,
    kDecorMinimize = 32,
    kDecorMaximize = 64,
  };
  unsigned long hints[5] = {kHintFunctions | kHintDecorations, kFuncMove,
                            kDecorBorder | kDecorTitle, 0, 0};
  if ((w->style & window_style::kSystemMenu) != 0) {
    hints[1] |= kFuncClose;
    hints[2] |= kDecorMenu;
    if ((w->style & window_style::kMinimizeBox) != 0) {
      hints[1] |= kFuncMinimize;
      hints[2] |= kDecorMinimize;
    }
    if ((w->style & window_style::kMaximizeBox) != 0) {
      hints[1] |= kFuncMaximize;
      hints[2] |= kDecorMaximize;
    }
  }
  if ((w->style & window_style::kSizingFrame) != 0) {
    hints[1] |= kFuncResize;
    hints[2] |= kDecorResize;
  }
  const Atom motif = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(fl_display, fl_xid(win), motif, motif, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  Win* owner = Find(w->parent);
  if (owner != nullptr && owner->widget != nullptr &&
      static_cast<Fl_Window*>(owner->widget)->shown()) {
    XSetTransientForHint(fl_display, fl_xid(win), fl_xid(static_cast<Fl_Window*>(owner->widget)));
  }
}

void FltkSystem::ShowDialog(Win* w) {
  auto* win = static_cast<Fl_Window*>(w->widget);
  const WindowHandle handle = w->handle;
  const int width = std::max(w->place.right - w->place.left, 1);
  const int height = std::max(w->place.bottom - w->place.top, 1);
  win->copy_label(w->text.c_str());
  win->color(ToFlColour(w->background));
  if ((w->style & window_style::kSizingFrame) == 0) {
    win->size_range(width, height, width, height);
  }
  win->resize(w->place.left, w->place.top, width, height);
  win->show();
  w = Find(handle);
  if (w == nullptr) return;
  ApplyFrameHints(w);
  // Wait (briefly) until the server has mapped the window, so that drawing
  // and the keyboard focus reach it.
  const uint32_t start = MonotonicMilliseconds();
  for (;;) {
    XWindowAttributes attributes{};
    XSync(fl_display, False);
    if (XGetWindowAttributes(fl_display, fl_xid(win), &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      if (!window_manager_) XSetInputFocus(fl_display, fl_xid(win), RevertToParent, CurrentTime);
      break;
    }
    if (MonotonicMilliseconds() - start > 2000) break;
    Fl::wait(0.01);
    if (Find(handle) == nullptr) return;
  }
}

bool FltkSystem::ShowWindow(WindowHandle window, bool visible) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  if (w->kind != WindowKind::kDialog) {
    w->visible = visible;
    if (visible) {
      w->widget->show();
    } else {
      w->widget->hide();
    }
    Win* dialog = Find(w->parent);
    if (dialog != nullptr && dialog->widget != nullptr) dialog->widget->redraw();
    return true;
  }
  if (!visible) {
    w->visible = false;
    WindowTree::Validate(w);
    w->widget->hide();
    return true;
  }
  const bool was_visible = w->visible;
  w->visible = true;
  if (!was_visible) {
    w->has_update = true;
    w->erase = true;
    w->update = Rect{0, 0, w->place.right - w->place.left,
                         w->place.bottom - w->place.top};
  }
  ShowDialog(w);
  w = Find(window);
  if (w == nullptr) return true;
  if (!was_visible && w->procedure != nullptr) {
    w->procedure(window, kMsgActivate, kActivateActive, 0);
    w = Find(window);
    if (w == nullptr) return true;
  }
  // The focus goes to the first tab stop unless a control here has it.
  const WindowHandle target = tree_.FocusOnShow(window, Focus());
  if (target != Focus()) {
    SetFocus(target);
  } else if (Find(target)->widget != nullptr) {
    Fl::focus(Find(target)->widget);
  }
  return true;
}

bool FltkSystem::IsVisible(WindowHandle window) {
  return tree_.IsShown(window);
}

bool FltkSystem::EnableWindow(WindowHandle window, bool enable) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  const bool was_disabled = !w->enabled;
  w->enabled = enable;
  // Controls look inactive when disabled; a disabled dialog looks as before
  // and only stops taking input (the event hook drops it).
  if (w->kind != WindowKind::kDialog && w->widget != nullptr) {
    if (enable) {
      w->widget->activate();
    } else {
      w->widget->deactivate();
    }
  }
  if (!enable && focus_ == window) focus_ = kNoWindow;
  return was_disabled;
}

bool FltkSystem::IsEnabled(WindowHandle window) {
  Win* w = Find(window);
  return w != nullptr && w->enabled;
}

bool FltkSystem::SetFocus(WindowHandle window) {
  if (window == kNoWindow) {
    focus_ = kNoWindow;
    return true;
  }
  Win* w = Find(window);
  if (w == nullptr) return false;
  focus_ = window;
  if (w->widget != nullptr) {
    Win* dialog = DialogOf(w);
    if (dialog != nullptr && dialog->widget != nullptr &&
        static_cast<Fl_Window*>(dialog->widget)->shown()) {
      Fl::focus(w->widget);
    }
  }
  return true;
}

void FltkSystem::NoteFocus(WindowHandle window) {
  if (Find(window) != nullptr) focus_ = window;
}

bool FltkSystem::SetBackgroundColour(WindowHandle window, ColourWord colour) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  w->background = colour;
  if (w->kind == WindowKind::kDialog && w->widget != nullptr) {
    w->widget->color(ToFlColour(colour));
    for (WindowHandle control : tree_.Controls(window)) {
      Win* other = Find(control);
      if (other->kind == WindowKind::kStatic && other->widget != nullptr) {
        other->widget->color(ToFlColour(colour));
      }
    }
    w->widget->redraw();
  }
  return true;
}

// --- Painting ----------------------------------------------------------------------

void FltkSystem::NoteDrawn(WindowHandle dialog, const Rect& rect) {
  Win* w = Find(dialog);
  WindowTree::Invalidate(w, rect, false, false);
}

bool FltkSystem::InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  Rect client{};
  ClientRect(window, &client);
  const Rect r = rect != nullptr ? Intersect(*rect, client) : client;
  if (w->kind != WindowKind::kDialog) {
    // Controls draw themselves through FLTK.
    if (w->widget != nullptr) w->widget->redraw();
    return true;
  }
  WindowTree::Invalidate(w, r, erase, rect == nullptr);
  return true;
}

bool FltkSystem::UpdateWindow(WindowHandle window) {
  Win* w = Find(window);
  if (w == nullptr) return false;
  if (HasUpdateRegion(window)) Send(window, kMsgPaint, 0, 0);
  return true;
}

bool FltkSystem::HasUpdateRegion(WindowHandle window) {
  Win* w = Find(window);
  return w != nullptr && w->has_update && tree_.IsShown(window);
}

DcHandle FltkSystem::BeginPaint(WindowHandle window, Rect* paint_rect) {
  Win* w = Find(window);
  if (w == nullptr) {
    if (paint_rect != nullptr) *paint_rect = Rect{0, 0, 0, 0};
    return kNoDc;
  }
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->painting = true;
  dc->pen = stock_pen_;
  dc->brush = white_brush_;
  dc->font = stock_font_;
  dc->clip = w->has_update ? w->update : Rect{0, 0, 0, 0};
  if (paint_rect != nullptr) *paint_rect = dc->clip;
  const bool erase = w->erase;
  WindowTree::Validate(w);
  const DcHandle handle = next_dc_++;
  dcs_[handle] = std::move(dc);
  if (erase) {
    const GdiHandle brush = CreateSolidBrush(w->background);
    FillRect(handle, dcs_[handle]->clip, brush);
    DeleteObject(brush);
  }
  return handle;
}

bool FltkSystem::EndPaint(WindowHandle, DcHandle dc) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return false;
  dcs_.erase(it);
  XFlush(fl_display);
  return true;
}

void FltkSystem::DispatchPendingPaints() {
  for (WindowHandle h : tree_.All()) {
    if (tree_.PaintDue(h) == h) Dispatch(WindowMessage{h, kMsgPaint, 0, 0});
  }
}

// --- Device contexts and drawing ----------------------------------------------------------

DcHandle FltkSystem::GetDc(WindowHandle window) {
  if (window != kNoWindow && Find(window) == nullptr) return kNoDc;
  auto dc = std::make_unique<Dc>();
  dc->window = window;
  dc->pen = stock_pen_;
  dc->brush = white_brush_;
  dc->font = stock_font_;
  const DcHandle handle = next_dc_++;
  dcs_[handle] = std::move(dc);
  return handle;
}

bool FltkSystem::ReleaseDc(WindowHandle, DcHandle dc) {
  auto it = dcs_.find(dc);
  if (it == dcs_.end()) return false;
  dcs_.erase(it);
  XFlush(fl_display);
  return true;
}

WindowHandle FltkSystem::WindowOfDc(DcHandle dc) {
  Dc* d = FindDc(dc);
  return d != nullptr ? d->window : kNoWindow;
}

int32_t FltkSystem::DotsPerInchY(DcHandle dc) {
  if (dc != kNoDc && FindDc(dc) == nullptr) return 0;
  float h = 0, v = 0;
  Fl::screen_dpi(h, v, 0);
  const int dpi = static_cast<int>(v + 0.5f);
  return dpi > 0 ? dpi : 96;
}

bool FltkSystem::SetTransparentText(DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->transparent = true;
  return true;
}

ColourWord FltkSystem::SetTextColour(DcHandle dc, ColourWord colour) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return 0;
  const ColourWord previous = d->text_colour;
  d->text_colour = colour & 0xFFFFFF;
  return previous;
}

GdiHandle FltkSystem::CreateSolidBrush(ColourWord colour) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kBrush;
  o->colour = colour & 0xFFFFFF;
  return NewObject(std::move(o));
}

GdiHandle FltkSystem::CreatePen(int32_t width, ColourWord colour) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kPen;
  o->colour = colour & 0xFFFFFF;
  o->width = std::max(width, 1);
  return NewObject(std::move(o));
}

Fl_Font FltkSystem::FontIndex(const std::string& face, bool bold, bool italic) {
  // FLTK names carry the style in their first character.
  std::string name(1, bold ? (italic ? 'P' : 'B') : (italic ? 'I' : ' '));
  name += face;
  auto it = font_indices_.find(name);
  if (it != font_indices_.end()) return it->second;
  font_names_.push_back(name);
  const Fl_Font index = next_font_index_++;
  Fl::set_font(index, font_names_.back().c_str());
  font_indices_[name] = index;
  return index;
}

GdiHandle FltkSystem::CreateFont(const FontRequest& request) {
  auto o = std::make_unique<Obj>();
  o->type = Obj::Type::kFont;
  o->request = request;
  size_t n = 0;
  while (n < kFontFaceCapacity - 1 && request.face[n] != '\0') ++n;
  o->face.assign(request.face, n);
  if (o->face.empty()) o->face = "sans";
  // Negative heights ask for the character height, which is FLTK's size;
  // positive ones for the cell height, of which the characters take about
  // seven eighths in the usual faces.
  if (request.height < 0) {
    o->font_size = -request.height;
  } else if (request.height > 0) {
    o->font_size = std::max(1, (request.height * 7 + 4) / 8);
  } else {
    o->font_size = kSystemFontSize;
  }
  o->font = FontIndex(o->face, request.weight >= 600, request.italic != 0);
  o->underline = request.underline != 0;
  o->strikeout = request.strikeout != 0;
  return NewObject(std::move(o));
}

GdiHandle FltkSystem::GetStockObject(StockObject which) {
  switch (which) {
    case kStockBlackBrush:
      return stock_brush_;
    case kStockBlackPen:
      return stock_pen_;
    case kStockSystemFont:
      return stock_font_;
  }
  return kNoObject;
}

GdiHandle FltkSystem::SelectObject(DcHandle dc, GdiHandle object) {
  Dc* d = FindDc(dc);
  Obj* o = FindObject(object);
  if (d == nullptr || o == nullptr) return kNoObject;
  GdiHandle* slot = &d->brush;
  if (o->type == Obj::Type::kPen) slot = &d->pen;
  if (o->type == Obj::Type::kFont) slot = &d->font;
  const GdiHandle previous = *slot;
  *slot = object;
  return previous;
}

bool FltkSystem::DeleteObject(GdiHandle object) {
  Obj* o = FindObject(object);
  if (o == nullptr) return false;
  if (o->stock) return true;
  objects_.erase(object);
  return true;
}

bool FltkSystem::BeginDrawing(const Dc& dc, const Rect* limit, Point* origin) {
  Win* w = Find(dc.window);
  Win* dialog = DialogOf(w);
  if (w == nullptr || dialog == nullptr || dialog->widget == nullptr) return false;
  auto* win = static_cast<Fl_Window*>(dialog->widget);
  if (!win->shown() || !dialog->visible) return false;
  Rect client{};
  ClientRect(dc.window, &client);
  *origin = Point{0, 0};
  if (w->kind != WindowKind::kDialog) {
    const int inset = BorderInset(*w);
    *origin = Point{w->place.left + inset, w->place.top + inset};
  }
  Rect area = client;
  if (dc.painting) area = Intersect(area, dc.clip);
  if (limit != nullptr) area = Intersect(area, *limit);
  win->make_current();
  Region region = XCreateRegion();
  XRectangle r{static_cast<short>(area.left + origin->x), static_cast<short>(area.top + origin->y),
               static_cast<unsigned short>(area.right - area.left),
               static_cast<unsigned short>(area.bottom - area.top)};
  XUnionRectWithRegion(&r, region, region);
  if (w->kind == WindowKind::kDialog && (w->style & window_style::kClipChildren) != 0) {
    // Drawing on a dialog leaves its visible controls alone.
    for (WindowHandle control : tree_.Controls(w->handle)) {
      const Win* other = Find(control);
      if (!other->visible) continue;
      Region child = XCreateRegion();
      XRectangle c{static_cast<short>(other->place.left), static_cast<short>(other->place.top),
                   static_cast<unsigned short>(
                       std::max(0, other->place.right - other->place.left)),
                   static_cast<unsigned short>(
                       std::max(0, other->place.bottom - other->place.top))};
      XUnionRectWithRegion(&c, child, child);
      XSubtractRegion(region, child, region);
      XDestroyRegion(child);
    }
  }
  fl_push_no_clip();
  fl_clip_region(region);  // the clip stack owns the region from here
  return true;
}

void FltkSystem::EndDrawing() { fl_pop_clip(); }

bool FltkSystem::FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) {
  Dc* d = FindDc(dc);
  Obj* b = FindObject(brush);
  if (d == nullptr || b == nullptr || b->type != Obj::Type::kBrush) return false;
  if (window_shared::IsEmptyRect(rect)) return true;
  Point origin{};
  if (!BeginDrawing(*d, nullptr, &origin)) return true;
  SetFlColour(b->colour);
  fl_rectf(rect.left + origin.x, rect.top + origin.y, rect.right - rect.left,
           rect.bottom - rect.top);
  EndDrawing();
  return true;
}

bool FltkSystem::MoveTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->position = Point{x, y};
  return true;
}

// One pen stroke from (x0, y0) towards (x1, y1), the end point excluded.
// Horizontal and vertical strokes are filled rectangles, exact to the pixel.
void FltkSystem::DrawLineSegment(const Obj& pen, int x0, int y0, int x1, int y1) {
  SetFlColour(pen.colour);
  const int width = std::max(pen.width, 1);
  const int before = (width - 1) / 2;
  if (y0 == y1) {
    const int from = x1 < x0 ? x1 + 1 : x0;
    const int to = x1 < x0 ? x0 + 1 : x1;
    if (to > from) fl_rectf(from, y0 - before, to - from, width);
    return;
  }
  if (x0 == x1) {
    const int from = y1 < y0 ? y1 + 1 : y0;
    const int to = y1 < y0 ? y0 + 1 : y1;
    if (to > from) fl_rectf(x0 - before, from, width, to - from);
    return;
  }
  fl_line_style(FL_SOLID | FL_CAP_FLAT, width == 1 ? 0 : width);
  fl_line(x0, y0, x1, y1);
  fl_line_style(0);
}

bool FltkSystem::LineTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  Obj* pen = FindObject(d->pen);
  if (pen == nullptr) pen = FindObject(stock_pen_);
  const Point from = d->position;
  d->position = Point{x, y};
  Point origin{};
  if (!BeginDrawing(*d, nullptr, &origin)) return true;
  DrawLineSegment(*pen, from.x + origin.x, from.y + origin.y, x + origin.x, y + origin.y);
  EndDrawing();
  return true;
}

void FltkSystem::ApplyFont(const Dc& dc, bool* underline, bool* strikeout) {
  Obj* f = FindObject(dc.font);
  if (f == nullptr || f->type != Obj::Type::kFont) f = FindObject(stock_font_);
  fl_font(f->font, f->font_size);
  if (underline != nullptr) *underline = f->underline;
  if (strikeout != nullptr) *strikeout = f->strikeout;
}

bool FltkSystem::TextExtent(DcHandle dc, const char* text, size_t length, Extent* extent) {
  Dc* d = FindDc(dc);
  if (d == nullptr || extent == nullptr || (text == nullptr && length > 0)) return false;
  ApplyFont(*d, nullptr, nullptr);
  const int width = length > 0 ? static_cast<int>(fl_width(text, static_cast<int>(length)) + 0.5)
                               : 0;
  *extent = Extent{width, fl_height()};
  return true;
}

bool FltkSystem::FitText(DcHandle dc, const char* text, size_t length, int32_t max_width,
                         int32_t* fit, Extent* extent) {
  Dc* d = FindDc(dc);
  if (d == nullptr || (text == nullptr && length > 0)) return false;
  ApplyFont(*d, nullptr, nullptr);
  auto width_of = [text](size_t n) {
    return n == 0 ? 0 : static_cast<int>(fl_width(text, static_cast<int>(n)) + 0.5);
  };
  // Prefix widths only grow, so the longest prefix that fits is found by
  // halving.
  size_t low = 0, high = length;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (width_of(mid) <= max_width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  if (fit != nullptr) *fit = static_cast<int32_t>(low);
  if (extent != nullptr) *extent = Extent{width_of(length), fl_height()};
  return true;
}

int32_t FltkSystem::DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                             uint32_t flags) {
  Dc* d = FindDc(dc);
  if (d == nullptr || rect == nullptr || (text == nullptr && length > 0)) return 0;
  bool underline = false, strikeout = false;
  ApplyFont(*d, &underline, &strikeout);
  const int line_height = fl_height();
  const int ascent = fl_height() - fl_descent();
  const int max_width = rect->right - rect->left;
  auto width_of = [](const char* t, size_t n) {
    return n == 0 ? 0 : static_cast<int32_t>(fl_width(t, static_cast<int>(n)) + 0.5);
  };
  const std::vector<std::string> lines = text_layout::LayOutLines(
      text_layout::ShownText(text, length, flags), flags, max_width, width_of);
  const int32_t height = static_cast<int32_t>(lines.size()) * line_height;
  Point origin{};
  const Rect* limit = (flags & kTextNoClip) != 0 ? nullptr : rect;
  if (!BeginDrawing(*d, limit, &origin)) return height;
  ApplyFont(*d, nullptr, nullptr);
  int y = rect->top;
  for (const std::string& line : lines) {
    const int w = width_of(line.data(), line.size());
    int x = rect->left;
    if ((flags & kTextAlignMask) == kTextCenter) x = rect->left + (max_width - w) / 2;
    if ((flags & kTextAlignMask) == kTextRight) x = rect->right - w;
    if (!d->transparent) {
      SetFlColour(d->back_colour);
      fl_rectf(x + origin.x, y + origin.y, w, line_height);
    }
    SetFlColour(d->text_colour);
    if (!line.empty()) {
      fl_draw(line.c_str(), static_cast<int>(line.size()), x + origin.x, y + origin.y + ascent);
    }
    if (underline) fl_rectf(x + origin.x, y + origin.y + ascent + 1, w, 1);
    if (strikeout) fl_rectf(x + origin.x, y + origin.y + ascent - ascent / 3, w, 1);
    y += line_height;
  }
  EndDrawing();
  return height;
}

// --- List boxes ---------------------------------------------------------------------------

int32_t FltkSystem::ListAddString(WindowHandle list, const char* text) {
  Win* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || text == nullptr) return kListError;
  auto* browser = static_cast<ListWidget*>(w->widget);
  size_t index = w->items.size();
  if ((w->style & window_style::kListSort) != 0) {
    index = static_cast<size_t>(
        std::upper_bound(w->items.begin(), w->items.end(), std::string(text)) - w->items.begin());
  }
  w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(index), text);
  if (browser != nullptr) browser->insert(static_cast<int>(index) + 1, text);
  return static_cast<int32_t>(index);
}

int32_t FltkSystem::ListCount(WindowHandle list) {
  Win* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return kListError;
  return static_cast<int32_t>(w->items.size());
}

int32_t FltkSystem::ListItemText(WindowHandle list, int32_t index, char* text, size_t capacity) {
  Win* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || index < 0 ||
      static_cast<size_t>(index) >= w->items.size()) {
    return kListError;
  }
  const std::string& item = w->items[static_cast<size_t>(index)];
  CopyText(item, text, capacity);
  return static_cast<int32_t>(item.size());
}

bool FltkSystem::ListSetHorizontalExtent(WindowHandle list, int32_t pixels) {
  Win* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return false;
  w->horizontal_extent = std::max(pixels, 0);
  if (w->widget != nullptr) {
    static_cast<ListWidget*>(w->widget)->extent = w->horizontal_extent;
    w->widget->redraw();
  }
  return true;
}

int32_t FltkSystem::ListHorizontalExtent(WindowHandle list) {
  Win* w = Find(list);
  return w != nullptr && w->kind == WindowKind::kList ? w->horizontal_extent : 0;
}

bool FltkSystem::ListIsSelected(WindowHandle list, int32_t index) {
  Win* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || w->widget == nullptr || index < 0 ||
      static_cast<size_t>(index) >= w->items.size()) {
    return false;
  }
  return static_cast<ListWidget*>(w->widget)->selected(index + 1) != 0;
}

// --- Message queue ------------------------------------------------------------------------

bool FltkSystem::Post(WindowHandle window, uint32_t message, uintptr_t first, uintptr_t second) {
  if (window != kNoWindow && Find(window) == nullptr) return false;
  queue_.push_back(WindowMessage{window, message, first, second});
  return true;
}

void FltkSystem::PostCommand(WindowHandle control, uint32_t notification) {
  Win* w = Find(control);
  if (w == nullptr || w->kind == WindowKind::kDialog || !InputAllowed(control)) return;
  Post(w->parent, kMsgCommand, PackCommand(static_cast<uint32_t>(w->id), notification), control);
}

intptr_t FltkSystem::DefaultControlProcedure(Win*, uint32_t, uintptr_t, uintptr_t) {
  // The widgets behave natively under FLTK; messages that reach a control
  // through the queue need nothing more.
  return 0;
}

intptr_t FltkSystem::Send(WindowHandle window, uint32_t message, uintptr_t first,
                          uintptr_t second) {
  Win* w = Find(window);
  if (w == nullptr) return 0;
  if (w->kind != WindowKind::kDialog) return DefaultControlProcedure(w, message, first, second);
  intptr_t result = 0;
  if (w->procedure != nullptr) result = w->procedure(window, message, first, second);
  if (message == kMsgPaint) {
    // Default painting: erase and validate what the procedure left.
    w = Find(window);
    if (w != nullptr && w->has_update) {
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
  }
  return result;
}

intptr_t FltkSystem::Dispatch(const WindowMessage& message) {
  Win* w = Find(message.window);
  if (w == nullptr) return 0;
  if (IsInputMessage(message.number) && !EffectivelyEnabled(w)) return 0;
  return Send(message.window, message.number, message.first, message.second);
}

void FltkSystem::PollFltk(bool force) {
  if (polling_) return;
  const uint32_t now = MonotonicMilliseconds();
  if (!force && now - last_poll_ < kPollInterval) return;
  polling_ = true;
  Fl::check();
  polling_ = false;
  last_poll_ = MonotonicMilliseconds();
}

bool FltkSystem::Peek(WindowHandle filter, bool remove, WindowMessage* message) {
  if (message != nullptr) *message = WindowMessage{kNoWindow, kMsgNone, 0, 0};
  if (message == nullptr) return false;
  if (filter != kNoWindow && Find(filter) == nullptr) return false;
  PollFltk(false);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (filter == kNoWindow || tree_.IsInside(it->window, filter)) {
      *message = *it;
      if (remove) queue_.erase(it);
      return true;
    }
  }
  const WindowHandle paint = tree_.PaintDue(filter);
  if (paint == kNoWindow) return false;
  *message = WindowMessage{paint, kMsgPaint, 0, 0};
  return true;
}

bool FltkSystem::InputPending() {
  return !queue_.empty() || tree_.PaintDue(kNoWindow) != kNoWindow;
}

bool FltkSystem::WaitForInput(int32_t timeout_ms) {
  PollFltk(true);
  if (InputPending()) return true;
  const uint32_t start = MonotonicMilliseconds();
  for (;;) {
    double wait_seconds = 3600.0;
    if (timeout_ms >= 0) {
      const uint32_t elapsed = MonotonicMilliseconds() - start;
      if (elapsed >= static_cast<uint32_t>(timeout_ms)) return false;
      wait_seconds = (static_cast<uint32_t>(timeout_ms) - elapsed) / 1000.0;
    }
    // Blocks in the display connection until an event or the time-out.
    polling_ = true;
    Fl::wait(wait_seconds);
    polling_ = false;
    last_poll_ = MonotonicMilliseconds();
    if (InputPending()) return true;
  }
}

bool FltkSystem::Translate(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return false;
  WindowMessage character{};
  if (!window_keys::CharacterMessage(message, IsKeyDown(kKeyShift), IsKeyToggled(kKeyCapsLock),
                                     &character)) {
    return false;
  }
  // The character is the next message taken, before anything queued later.
  queue_.push_front(character);
  return true;
}

bool FltkSystem::HandleDialogNavigation(WindowHandle dialog, const WindowMessage& message) {
  return NavigateDialog(*this, tree_, dialog, message);
}

bool FltkSystem::IsKeyDown(uint32_t key) {
  switch (key) {
    case kKeyShift:
      return Fl::event_state(FL_SHIFT) != 0;
    case kKeyControl:
      return Fl::event_state(FL_CTRL) != 0;
    case kKeyAlt:
      return Fl::event_state(FL_ALT) != 0;
    default:
      return false;
  }
}

bool FltkSystem::IsKeyToggled(uint32_t key) {
  return key == kKeyCapsLock && Fl::event_state(FL_CAPS_LOCK) != 0;
}

// --- Input from FLTK --------------------------------------------------------------------------

void FltkSystem::PostMouse(Win* dialog, uint32_t number, int x, int y) {
  uintptr_t flags = 0;
  if (Fl::event_state(FL_SHIFT) != 0) flags |= kMouseShiftFlag;
  if (Fl::event_state(FL_CTRL) != 0) flags |= kMouseControlFlag;
  Post(dialog->handle, number, flags, PackPoint(x, y));
}

uint32_t KeyCodeOf(int key) {
  switch (key) {
    case FL_BackSpace:
      return kKeyBackspace;
    case FL_Tab:
      return kKeyTab;
    case FL_Enter:
    case FL_KP_Enter:
      return kKeyReturn;
    case FL_Escape:
      return kKeyEscape;
    case FL_Delete:
      return kKeyDelete;
    case FL_Shift_L:
    case FL_Shift_R:
      return kKeyShift;
    case FL_Control_L:
    case FL_Control_R:
      return kKeyControl;
    case FL_Alt_L:
    case FL_Alt_R:
      return kKeyAlt;
    case FL_Caps_Lock:
      return kKeyCapsLock;
    case FL_Left:
      return kKeyLeft;
    case FL_Up:
      return kKeyUp;
    case FL_Right:
      return kKeyRight;
    case FL_Down:
      return kKeyDown;
    default:
      break;
  }
  if (key >= 'a' && key <= 'z') return static_cast<uint32_t>(key - 32);
  if (key > 32 && key < 127) return static_cast<uint32_t>(key);
  if (key == ' ') return kKeySpace;
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return static_cast<uint32_t>(key - FL_KP);
  return 0;
}

void FltkSystem::PostKey(Win* target, int event) {
  const bool alt = Fl::event_state(FL_ALT) != 0;
  const uint32_t code = KeyCodeOf(Fl::event_key());
  if (code == 0) return;
  uint32_t number = event == FL_KEYDOWN ? kMsgKeyDown : kMsgKeyUp;
  if (alt) number = event == FL_KEYDOWN ? kMsgSystemKeyDown : kMsgSystemKeyUp;
  uintptr_t second = 1 | window_keys::kFlagsKnown;
  if (Fl::event_state(FL_SHIFT) != 0) second |= window_keys::kShiftHeld;
  if (Fl::event_state(FL_CTRL) != 0) second |= window_keys::kControlHeld;
  if (alt) second |= window_keys::kAltHeld;
  const char* typed = Fl::event_text();
  if (event == FL_KEYDOWN && typed != nullptr && Fl::event_length() == 1) {
    const auto c = static_cast<unsigned char>(typed[0]);
    if (c >= 32 || c == 8 || c == 9 || c == 13 || c == 27) {
      second |= static_cast<uintptr_t>(c) << window_keys::kCharShift;
    }
  }
  Post(target->handle, number, code, second);
}

int FltkSystem::HandleEvent(int event, Fl_Window* window) {
  auto* dialog_widget = dynamic_cast<DialogWidget*>(window);
  Win* dialog = dialog_widget != nullptr ? Find(dialog_widget->window_handle()) : nullptr;
  if (dialog == nullptr) return Fl::handle_(event, window);
  const bool blocked = native_modal_depth_ > 0 || !dialog->enabled;
  switch (event) {
    case FL_CLOSE:
      if (!blocked) Post(dialog->handle, kMsgClose, 0, 0);
      return 1;
    case FL_KEYDOWN:
    case FL_KEYUP: {
      if (blocked) return 1;
      Win* target = Find(focus_);
      if (target == nullptr || (target->handle != dialog->handle && target->parent != dialog->handle)) {
        target = dialog;
      }
      if (!EffectivelyEnabled(target)) return 1;
      PostKey(target, event);
      // The dialog keys are the toolkit's (HandleDialogNavigation); all
      // others also reach the FLTK widget, so lists and buttons react as the
      // desktop's own do.
      const int key = Fl::event_key();
      if (key == FL_Tab || key == FL_Enter || key == FL_KP_Enter || key == FL_Escape) return 1;
      if (target == dialog) return 1;
      return Fl::handle_(event, window);
    }
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOVE:
    case FL_MOUSEWHEEL: {
      if (blocked) return 1;
      const int x = Fl::event_x();
      const int y = Fl::event_y();
      Win* control = static_cast<Win*>(tree_.ControlAt(dialog->handle, x, y));
      if (control != nullptr && control->kind == WindowKind::kStatic &&
          (control->style & window_style::kStaticNotify) == 0) {
        control = nullptr;  // plain texts let the mouse through to the dialog
      }
      if (event == FL_PUSH) {
        // A double click needs both presses on the same window.
        const WindowHandle pressed = control != nullptr ? control->handle : dialog->handle;
        if (pressed != last_press_) Fl::event_clicks(0);
        last_press_ = pressed;
      }
      const bool captured_by_dialog = mouse_capture_ == dialog->handle;
      if (event == FL_PUSH) mouse_capture_ = control == nullptr ? dialog->handle : kNoWindow;
      const bool to_dialog = (event == FL_RELEASE || event == FL_DRAG)
                                 ? captured_by_dialog
                                 : control == nullptr;
      if (event == FL_RELEASE) mouse_capture_ = kNoWindow;
      if (!to_dialog) {
        if (control != nullptr && !EffectivelyEnabled(control)) return 1;
        return Fl::handle_(event, window);
      }
      const int button = Fl::event_button();
      switch (event) {
        case FL_PUSH:
          if (button == FL_LEFT_MOUSE) {
            PostMouse(dialog, Fl::event_clicks() > 0 ? kMsgLeftDoubleClick : kMsgLeftDown, x, y);
          } else if (button == FL_RIGHT_MOUSE) {
            PostMouse(dialog, Fl::event_clicks() > 0 ? kMsgRightDoubleClick : kMsgRightDown, x,
                      y);
          }
          return 1;
        case FL_RELEASE:
          if (button == FL_LEFT_MOUSE) PostMouse(dialog, kMsgLeftUp, x, y);
          if (button == FL_RIGHT_MOUSE) PostMouse(dialog, kMsgRightUp, x, y);
          return 1;
        case FL_DRAG:
        case FL_MOVE:
          PostMouse(dialog, kMsgMouseMove, x, y);
          return Fl::handle_(event, window);
        default:
          return Fl::handle_(event, window);
      }
    }
    default:
      return Fl::handle_(event, window);
  }
}

// --- Message boxes and file dialogs --------------------------------------------------------------

MessageBoxAnswer FltkSystem::MessageBox(WindowHandle owner, const char* text, const char* title,
                                        MessageBoxButtons buttons) {
  Win* o = Find(owner);
  FltkDialogOwner dialog_owner{};
  if (o != nullptr) {
    Win* d = DialogOf(o);
    if (d != nullptr && d->visible) {
      dialog_owner.native = NativeWindow(d->handle);
      dialog_owner.client = d->place;
    }
  }
  BeginNativeModal();
  const MessageBoxAnswer answer = RunFltkMessageBox(
      dialog_owner, text != nullptr ? text : "", title != nullptr ? title : "", buttons,
      [this] { DispatchPendingPaints(); });
  EndNativeModal();
  return answer;
}

bool FltkSystem::OpenFileDialog(const FileDialogRequest& request, char* path, size_t capacity) {
  BeginNativeModal();
  const bool chosen = RunFltkFileDialog(request, false, path, capacity);
  EndNativeModal();
  return chosen;
}

bool FltkSystem::SaveFileDialog(const FileDialogRequest& request, char* path, size_t capacity) {
  BeginNativeModal();
  const bool chosen = RunFltkFileDialog(request, true, path, capacity);
  EndNativeModal();
  return chosen;
}

}  // namespace

WindowSystem* OpenFltkWindowSystem() {
  if (the_system != nullptr) return the_system;
  // FLTK ends the process when it cannot open a display itself, so the
  // display is opened here first and handed over.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  fl_open_display(display);
  the_system = new FltkSystem;  // lives to the end of the process
  return the_system;
}

unsigned long FltkNativeWindow(WindowHandle window) {
  return the_system != nullptr ? the_system->NativeWindow(window) : 0;
}

void FltkSyncDisplay() {
  if (the_system == nullptr || fl_display == nullptr) return;
  Fl::flush();
  XSync(fl_display, False);
}

}  // namespace qlpack

// Font matching keeps patterns that the font library frees only through a
// process-wide clean-up FLTK never calls, and the desktop's file chooser
// (loaded by FLTK at run time) keeps its toolkit's caches; the leak checker of
// sanitizer builds (which looks this hook up by name) is told so for every
// program that uses this back end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgdk-x11-2.0.so\n"
         "leak:libgtk-x11-2.0.so\n";
}
