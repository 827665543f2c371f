// The X11 back end of the window-system interface on FLTK 1.3. Dialogs are
// FLTK windows, controls are FLTK widgets on them; input that FLTK receives is
// turned into the interface's messages and queued for Peek, paints become
// update regions that Peek hands out as kMsgPaint, and device contexts draw
// straight into the window (no off-screen buffer). This file: the back end's
// start, its windows (creation, destruction, texts, geometry, showing, focus)
// and the boxes; widgets, drawing, the queue and event translation have files
// of their own, message boxes and file dialogs live in dialogs_fltk.cc.
// Threading: user-interface thread only.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/clock.h"
#include "platform/fltk_window_system.h"
#include "platform/window_system_fltk_private.h"

namespace qlpack {
namespace fltk_back_end {

FltkSystem* the_system = nullptr;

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
  WindowKind kind = WindowKind::kDialog;
  if (dialog == nullptr || dialog->kind != WindowKind::kDialog ||
      !ControlKindOfClass(class_name, &kind)) {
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
  return CopyText(w == nullptr ? "" : ClassNameOfKind(w->kind), name, capacity);
}

InstanceHandle FltkSystem::InstanceOf(WindowHandle window) {
  return Find(window) != nullptr ? kProgramInstance : 0;
}

uint32_t FltkSystem::Style(WindowHandle window) {
  Win* w = Find(window);
  return w == nullptr ? 0 : WindowTree::ReportedStyle(*w);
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
  return window_shared::ScreenToClientOf(*this, window, point);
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
  // Controls look inactive when disabled; a disabled dialog looks as before
  // and only stops taking input (the event hook drops it). The widget goes
  // first: deactivating it makes FLTK pass its keyboard focus on, and while
  // the program's focus still names this control the dialog keeps FLTK's
  // focus here instead of moving it (and the program's) to the next control.
  if (w->kind != WindowKind::kDialog && w->widget != nullptr) {
    if (enable) {
      w->widget->activate();
    } else {
      w->widget->deactivate();
    }
  }
  return WindowTree::SetEnabled(w, enable, &focus_);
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

}  // namespace fltk_back_end

using fltk_back_end::FltkSystem;
using fltk_back_end::the_system;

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
