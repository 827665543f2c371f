// The in-memory window-system back end (see memory_window_system.h and
// docs/window_system.md for its fixed metrics), the scripted responder, and
// the process-wide current back end.
#include "platform/memory_window_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

#include "platform/clock.h"
#include "platform/dialog_navigation.h"
#include "platform/text_layout.h"
#include "platform/window_keys.h"
#include "platform/window_system_shared.h"

namespace qlpack {

namespace {

WindowSystem* g_installed = nullptr;

constexpr ColourWord kWhite = 0x00FFFFFFu;
constexpr ColourWord kBlack = 0;
constexpr size_t kMaxListItems = 32767;

bool IsMouseMessage(uint32_t m) { return m >= kMsgLeftDown && m <= kMsgMouseMove; }
bool IsKeyMessage(uint32_t m) { return m >= kMsgKeyDown && m <= kMsgSystemKeyUp; }

using window_shared::CopyText;
using window_shared::Intersect;
using window_shared::IsEmptyRect;
using window_shared::Union;

// Frame insets for a style word: left, top, right, bottom.
Rect Insets(uint32_t style) {
  int32_t frame = 0;
  if ((style & window_style::kDialogFrame) != 0) {
    frame = MemoryWindowSystem::kDialogFrameWidth;
  } else if ((style & window_style::kBorder) != 0) {
    frame = MemoryWindowSystem::kBorderWidth;
  }
  if ((style & window_style::kChild) == 0 && (style & window_style::kSizingFrame) != 0) {
    frame += MemoryWindowSystem::kSizingFrameWidth;
  }
  const bool caption = (style & window_style::kCaption) == window_style::kCaption;
  return Rect{frame, frame + (caption ? MemoryWindowSystem::kCaptionHeight : 0), frame, frame};
}

}  // namespace

// ---------------------------------------------------------------------------
// ScriptedResponder

void ScriptedResponder::QueueAnswer(MessageBoxAnswer answer) { box_answers_.push_back(answer); }
void ScriptedResponder::QueueFile(std::string path) {
  file_answers_.emplace_back(true, std::move(path));
}
void ScriptedResponder::QueueCancel() { file_answers_.emplace_back(false, std::string()); }

MessageBoxAnswer ScriptedResponder::AnswerMessageBox(WindowHandle owner, const char* text,
                                                     const char* title,
                                                     MessageBoxButtons buttons) {
  Question q{};
  q.kind = Kind::kMessageBox;
  q.owner = owner;
  q.text = text != nullptr ? text : "";
  q.title = title != nullptr ? title : "";
  q.buttons = buttons;
  questions_.push_back(std::move(q));
  if (!box_answers_.empty()) {
    const MessageBoxAnswer a = box_answers_.front();
    box_answers_.pop_front();
    return a;
  }
  return buttons == MessageBoxButtons::kOk ? MessageBoxAnswer::kOk : MessageBoxAnswer::kNo;
}

bool ScriptedResponder::AnswerFile(Kind kind, const FileDialogRequest& request,
                                   const char* initial, std::string* path) {
  Question q{};
  q.kind = kind;
  q.owner = request.owner;
  q.text = initial != nullptr ? initial : "";
  q.title = request.title != nullptr ? request.title : "";
  q.buttons = MessageBoxButtons::kOk;
  for (int32_t i = 0; i < request.filter_count && request.filters != nullptr; ++i) {
    if (i > 0) q.filter += '|';
    q.filter += request.filters[i].description != nullptr ? request.filters[i].description : "";
    q.filter += '|';
    q.filter += request.filters[i].pattern != nullptr ? request.filters[i].pattern : "";
  }
  q.flags = request.flags;
  q.default_extension = request.default_extension != nullptr ? request.default_extension : "";
  questions_.push_back(std::move(q));
  if (file_answers_.empty()) return false;
  auto answer = std::move(file_answers_.front());
  file_answers_.pop_front();
  if (!answer.first) return false;
  *path = std::move(answer.second);
  return true;
}

bool ScriptedResponder::AnswerOpenFile(const FileDialogRequest& request, const char* initial,
                                       std::string* path) {
  return AnswerFile(Kind::kOpenFile, request, initial, path);
}

bool ScriptedResponder::AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                                       std::string* path) {
  return AnswerFile(Kind::kSaveFile, request, initial, path);
}

// ---------------------------------------------------------------------------
// Internal records

// A window: the shared record (window_tree.h; `place` is the outer rectangle
// in screen coordinates for dialogs) with the list selection and the canvas
// of the client area.
struct MemoryWindowSystem::Window final : WindowNode {
  std::vector<bool> selected;  // list boxes
  int32_t canvas_width = 0;
  int32_t canvas_height = 0;
  std::vector<ColourWord> pixels;
};

struct MemoryWindowSystem::Dc {
  DcHandle handle = kNoDc;
  WindowHandle window = kNoWindow;
  bool paint = false;
  GdiHandle brush = kNoObject;
  GdiHandle pen = kNoObject;
  GdiHandle font = kNoObject;
  ColourWord text_colour = kBlack;
  bool transparent = false;
  Point position = {0, 0};
  Rect clip = {0, 0, 0, 0};
};

struct MemoryWindowSystem::Object {
  enum class Kind : uint8_t { kBrush, kPen, kFont };
  Kind kind = Kind::kBrush;
  bool stock = false;
  ColourWord colour = kBlack;
  int32_t width = 1;
  FontRequest font{};
};

// ---------------------------------------------------------------------------
// Set-up

MemoryWindowSystem::MemoryWindowSystem() {
  auto make_stock = [this](Object::Kind kind, ColourWord colour) {
    auto object = std::make_unique<Object>();
    object->kind = kind;
    object->stock = true;
    object->colour = colour;
    if (kind == Object::Kind::kFont) {
      std::strcpy(object->font.face, "System");
      object->font.height = kSystemLineHeight;
      object->font.width = kSystemCharWidth;
      object->font.weight = 700;
    }
    const GdiHandle handle = next_object_++;
    objects_[handle] = std::move(object);
    return handle;
  };
  stock_[0] = make_stock(Object::Kind::kBrush, kWhite);
  stock_[kStockBlackBrush] = make_stock(Object::Kind::kBrush, kBlack);
  stock_[kStockBlackPen] = make_stock(Object::Kind::kPen, kBlack);
  stock_[kStockSystemFont] = make_stock(Object::Kind::kFont, kBlack);
}

MemoryWindowSystem::~MemoryWindowSystem() {
  if (g_installed == this) g_installed = nullptr;
}

void MemoryWindowSystem::SetScreenSize(Extent size) { screen_ = size; }

void MemoryWindowSystem::SetResponder(DialogResponder* responder) {
  responder_ = responder != nullptr ? responder : &default_responder_;
}

void MemoryWindowSystem::UseRealClock(bool real) { real_clock_ = real; }
void MemoryWindowSystem::SetMilliseconds(uint32_t now) { manual_now_ = now; }
void MemoryWindowSystem::AdvanceMilliseconds(uint32_t delta) { manual_now_ += delta; }

void MemoryWindowSystem::SetIdleHook(std::function<void(MemoryWindowSystem&)> hook) {
  idle_hook_ = std::move(hook);
}

void MemoryWindowSystem::FailNext(FailPoint point, int32_t count) { failures_[point] = count; }

bool MemoryWindowSystem::Failing(FailPoint point) {
  auto it = failures_.find(point);
  if (it == failures_.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

void MemoryWindowSystem::SetKeyDown(uint32_t key, bool down) { keys_down_[key] = down; }
void MemoryWindowSystem::SetKeyToggled(uint32_t key, bool on) { keys_toggled_[key] = on; }

MemoryWindowSystem::Window* MemoryWindowSystem::Find(WindowHandle window) const {
  return static_cast<Window*>(tree_.Find(window));
}

MemoryWindowSystem::Dc* MemoryWindowSystem::FindDc(DcHandle dc) const {
  if (dc == kNoDc) return nullptr;
  auto it = dcs_.find(dc);
  return it == dcs_.end() ? nullptr : it->second.get();
}

MemoryWindowSystem::Object* MemoryWindowSystem::FindObject(GdiHandle object) const {
  if (object == kNoObject) return nullptr;
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Input helpers

bool MemoryWindowSystem::Click(WindowHandle window) {
  Rect client{};
  if (!ClientRect(window, &client)) return false;
  const uintptr_t at = PackPoint(client.right / 2, client.bottom / 2);
  return Post(window, kMsgLeftDown, 0, at) && Post(window, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::DoubleClick(WindowHandle window) {
  Rect client{};
  if (!ClientRect(window, &client)) return false;
  const uintptr_t at = PackPoint(client.right / 2, client.bottom / 2);
  return Post(window, kMsgLeftDown, 0, at) && Post(window, kMsgLeftUp, 0, at) &&
         Post(window, kMsgLeftDoubleClick, 0, at) && Post(window, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::ClickListItem(WindowHandle list, int32_t index) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return false;
  const uintptr_t at = PackPoint(2, index * kSystemLineHeight + kSystemLineHeight / 2);
  return Post(list, kMsgLeftDown, 0, at) && Post(list, kMsgLeftUp, 0, at);
}

bool MemoryWindowSystem::PressKey(uint32_t key) {
  const WindowHandle target = focus_;
  if (Find(target) == nullptr) return false;
  const bool alt = IsKeyDown(kKeyAlt);
  return Post(target, alt ? kMsgSystemKeyDown : kMsgKeyDown, key, 1) &&
         Post(target, alt ? kMsgSystemKeyUp : kMsgKeyUp, key, 1);
}

bool MemoryWindowSystem::RequestClose(WindowHandle window) {
  return Post(window, kMsgClose, 0, 0);
}

// ---------------------------------------------------------------------------
// Inspection

ColourWord MemoryWindowSystem::PixelAt(WindowHandle window, int32_t x, int32_t y) const {
  const Window* w = Find(window);
  if (w == nullptr || x < 0 || y < 0 || x >= w->canvas_width || y >= w->canvas_height) {
    return kNoPixel;
  }
  return w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->canvas_width) +
                   static_cast<size_t>(x)];
}

std::vector<WindowHandle> MemoryWindowSystem::Children(WindowHandle window) const {
  return tree_.Controls(window);
}

WindowHandle MemoryWindowSystem::FindControl(WindowHandle parent, int32_t id) const {
  const Window* w = Find(parent);
  if (w == nullptr) return kNoWindow;
  for (WindowHandle child : tree_.Controls(parent)) {
    const Window* c = Find(child);
    if (c != nullptr && c->id == id) return child;
  }
  return kNoWindow;
}

std::vector<WindowHandle> MemoryWindowSystem::Windows() const {
  return tree_.All();
}

size_t MemoryWindowSystem::QueuedMessageCount() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

GdiHandle MemoryWindowSystem::SelectedBrush(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->brush;
}
GdiHandle MemoryWindowSystem::SelectedPen(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->pen;
}
GdiHandle MemoryWindowSystem::SelectedFont(DcHandle dc) const {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoObject : d->font;
}

size_t MemoryWindowSystem::LiveObjectCount() const {
  size_t n = 0;
  for (const auto& entry : objects_) n += entry.second->stock ? 0 : 1;
  return n;
}

size_t MemoryWindowSystem::LiveDcCount() const { return dcs_.size(); }

ColourWord MemoryWindowSystem::BackgroundColour(WindowHandle window) const {
  const Window* w = Find(window);
  return w == nullptr ? kNoPixel : w->background;
}

// ---------------------------------------------------------------------------
// Program, screen, clock

InstanceHandle MemoryWindowSystem::ProgramInstance() { return kProgramInstance; }
Extent MemoryWindowSystem::ScreenSize() { return screen_; }

uint32_t MemoryWindowSystem::Milliseconds() {
  return real_clock_ ? MonotonicMilliseconds() : manual_now_;
}

// ---------------------------------------------------------------------------
// Windows

WindowHandle MemoryWindowSystem::CreateDialog(WindowHandle parent, uint32_t style,
                                              uint32_t extended_style, InstanceHandle instance,
                                              WindowProcedure procedure) {
  if (Failing(FailPoint::kCreateDialog)) return kNoWindow;
  if (parent != kNoWindow && Find(parent) == nullptr) return kNoWindow;
  auto w = std::make_unique<Window>();
  w->kind = WindowKind::kDialog;
  w->parent = parent;
  w->style = style & ~window_style::kVisible;
  w->extended_style = extended_style;
  w->instance = instance;
  w->procedure = procedure;
  w->enabled = (style & window_style::kDisabled) == 0;
  const Rect in = Insets(style);
  w->place = Rect{0, 0, in.left + in.right, in.top + in.bottom};
  const WindowHandle handle = next_window_++;
  w->handle = handle;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    tree_.Add(std::move(w));
  }
  if (procedure != nullptr) {
    const intptr_t result = procedure(handle, kMsgInitDialog, 0, 0);
    Window* created = Find(handle);
    if (created != nullptr) created->focus_on_show = result != 0;
  }
  if (Find(handle) != nullptr && (style & window_style::kVisible) != 0) ShowWindow(handle, true);
  return Find(handle) != nullptr ? handle : kNoWindow;
}

WindowHandle MemoryWindowSystem::CreateControl(const char* class_name, const char* text,
                                               uint32_t style, int32_t x, int32_t y,
                                               int32_t width, int32_t height,
                                               WindowHandle parent, InstanceHandle instance) {
  Window* p = Find(parent);
  if (p == nullptr || class_name == nullptr) return kNoWindow;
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
  if (Failing(FailPoint::kCreateControl)) return kNoWindow;
  auto w = std::make_unique<Window>();
  w->kind = kind;
  w->parent = parent;
  w->style = style | window_style::kChild;
  w->instance = instance;
  w->text = text != nullptr ? text : "";
  w->place = Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->visible = (style & window_style::kVisible) != 0;
  w->enabled = (style & window_style::kDisabled) == 0;
  const WindowHandle handle = next_window_++;
  w->handle = handle;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    tree_.Add(std::move(w));
  }
  return handle;
}

bool MemoryWindowSystem::DestroyWindow(WindowHandle window) {
  Window* w = Find(window);
  if (w == nullptr || w->destroying) return false;
  w->destroying = true;
  // Owned dialogs go first.
  for (WindowHandle owned : tree_.OwnedDialogs(window)) DestroyWindow(owned);
  // The window, then what lies on it, in tree order.
  // (An owned dialog still there is being destroyed further up the stack.)
  std::vector<WindowHandle> doomed;
  for (WindowHandle h : tree_.DestructionOrder(window)) {
    Window* x = Find(h);
    if (h != window && x->kind == WindowKind::kDialog) continue;
    x->destroying = true;
    doomed.push_back(h);
  }
  for (WindowHandle h : doomed) {
    Window* x = Find(h);
    if (x != nullptr && x->procedure != nullptr) x->procedure(h, kMsgDestroy, 0, 0);
  }
  std::lock_guard<std::mutex> lock(queue_mutex_);
  for (WindowHandle h : doomed) {
    if (focus_ == h) focus_ = kNoWindow;
    tree_.Remove(h);
  }
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const WindowMessage& m) {
                                return std::find(doomed.begin(), doomed.end(), m.window) !=
                                       doomed.end();
                              }),
               queue_.end());
  return true;
}

bool MemoryWindowSystem::IsWindow(WindowHandle window) { return Find(window) != nullptr; }

WindowHandle MemoryWindowSystem::Parent(WindowHandle window) {
  const Window* w = Find(window);
  if (w == nullptr) return kNoWindow;
  return w->parent;
}

size_t MemoryWindowSystem::ClassName(WindowHandle window, char* name, size_t capacity) {
  const Window* w = Find(window);
  if (w == nullptr) return CopyText(std::string(), name, capacity);
  const char* text = kDialogClassName;
  switch (w->kind) {
    case WindowKind::kButton: text = kButtonClassName; break;
    case WindowKind::kStatic: text = kStaticClassName; break;
    case WindowKind::kList: text = kListBoxClassName; break;
    case WindowKind::kDialog: break;
  }
  return CopyText(text, name, capacity);
}

InstanceHandle MemoryWindowSystem::InstanceOf(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->instance;
}

uint32_t MemoryWindowSystem::Style(WindowHandle window) {
  const Window* w = Find(window);
  if (w == nullptr) return 0;
  uint32_t style = w->style & ~(window_style::kVisible | window_style::kDisabled);
  if (w->visible) style |= window_style::kVisible;
  if (!w->enabled) style |= window_style::kDisabled;
  return style;
}

uint32_t MemoryWindowSystem::ExtendedStyle(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->extended_style;
}

bool MemoryWindowSystem::HasMenu(WindowHandle) { return false; }

int32_t MemoryWindowSystem::WindowId(WindowHandle window) {
  const Window* w = Find(window);
  return w == nullptr ? 0 : w->id;
}

bool MemoryWindowSystem::SetWindowId(WindowHandle window, int32_t id, int32_t* previous) {
  if (previous != nullptr) *previous = 0;
  Window* w = Find(window);
  if (w == nullptr || Failing(FailPoint::kSetWindowId)) return false;
  if (previous != nullptr) *previous = w->id;
  w->id = id;
  return true;
}

bool MemoryWindowSystem::SetWindowText(WindowHandle window, const char* text) {
  Window* w = Find(window);
  if (w == nullptr || text == nullptr || Failing(FailPoint::kSetWindowText)) return false;
  w->text = text;
  return true;
}

size_t MemoryWindowSystem::WindowText(WindowHandle window, char* text, size_t capacity) {
  const Window* w = Find(window);
  return CopyText(w == nullptr ? std::string() : w->text, text, capacity);
}

// ---------------------------------------------------------------------------
// Geometry

bool MemoryWindowSystem::ClientRect(WindowHandle window, Rect* rect) {
  const Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return false;
  const Rect in = Insets(w->style);
  *rect = Rect{0, 0, std::max(0, w->place.right - w->place.left - in.left - in.right),
               std::max(0, w->place.bottom - w->place.top - in.top - in.bottom)};
  return true;
}

bool MemoryWindowSystem::OuterRect(WindowHandle window, Rect* rect) {
  const Window* w = Find(window);
  if (w == nullptr || rect == nullptr) return false;
  Point origin{w->place.left, w->place.top};
  if (w->kind != WindowKind::kDialog && !ClientToScreen(w->parent, &origin)) return false;
  *rect = Rect{origin.x, origin.y, origin.x + (w->place.right - w->place.left),
               origin.y + (w->place.bottom - w->place.top)};
  return true;
}

bool MemoryWindowSystem::ClientToScreen(WindowHandle window, Point* point) {
  const Window* w = Find(window);
  if (w == nullptr || point == nullptr) return false;
  Rect outer{};
  if (!OuterRect(window, &outer)) return false;
  const Rect in = Insets(w->style);
  point->x += outer.left + in.left;
  point->y += outer.top + in.top;
  return true;
}

bool MemoryWindowSystem::ScreenToClient(WindowHandle window, Point* point) {
  if (point == nullptr) return false;
  Point origin{0, 0};
  if (!ClientToScreen(window, &origin)) return false;
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

bool MemoryWindowSystem::MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width,
                                    int32_t height, bool repaint) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  Rect before{};
  ClientRect(window, &before);
  w->place = Rect{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  Rect after{};
  ClientRect(window, &after);
  if (repaint) InvalidateRect(window, nullptr, true);
  if (!(before == after) && w->procedure != nullptr) {
    w->procedure(window, kMsgSize, kSizeRestored, PackPoint(after.right, after.bottom));
  }
  return true;
}

bool MemoryWindowSystem::AdjustOuterRect(Rect* rect, uint32_t style, bool, uint32_t) {
  if (rect == nullptr) return false;
  const Rect in = Insets(style);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return true;
}

// ---------------------------------------------------------------------------
// State

bool MemoryWindowSystem::ShowWindow(WindowHandle window, bool visible) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  const bool was = w->visible;
  w->visible = visible;
  if (visible && !was) InvalidateRect(window, nullptr, true);
  if (visible && w->kind == WindowKind::kDialog) {
    if (w->procedure != nullptr && !was) {
      w->procedure(window, kMsgActivate, kActivateActive, 0);
      w = Find(window);
      if (w == nullptr) return true;
    }
    // The focus moves into the dialog unless it is already there.
    focus_ = tree_.FocusOnShow(window, Focus());
  }
  if (!visible && was) WindowTree::Validate(w);
  return true;
}

bool MemoryWindowSystem::IsVisible(WindowHandle window) {
  return tree_.IsShown(window);
}

bool MemoryWindowSystem::EnableWindow(WindowHandle window, bool enable) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  const bool was_disabled = !w->enabled;
  w->enabled = enable;
  return was_disabled;
}

bool MemoryWindowSystem::IsEnabled(WindowHandle window) {
  const Window* w = Find(window);
  return w != nullptr && w->enabled;
}

WindowHandle MemoryWindowSystem::Focus() { return focus_; }

bool MemoryWindowSystem::SetFocus(WindowHandle window) {
  if (window != kNoWindow && Find(window) == nullptr) return false;
  focus_ = window;
  return true;
}

bool MemoryWindowSystem::SetBackgroundColour(WindowHandle window, ColourWord colour) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  w->background = colour;
  return true;
}

// ---------------------------------------------------------------------------
// Painting

bool MemoryWindowSystem::InvalidateRect(WindowHandle window, const Rect* rect, bool erase) {
  Window* w = Find(window);
  if (w == nullptr) return false;
  // Controls draw themselves from their state; only dialogs are painted.
  if (w->kind != WindowKind::kDialog) return true;
  Rect client{};
  ClientRect(window, &client);
  const Rect area = Intersect(rect != nullptr ? *rect : client, client);
  WindowTree::Invalidate(w, area, erase, rect == nullptr);
  return true;
}

bool MemoryWindowSystem::UpdateWindow(WindowHandle window) {
  if (Find(window) == nullptr) return false;
  if (HasUpdateRegion(window)) Send(window, kMsgPaint, 0, 0);
  return true;
}

bool MemoryWindowSystem::HasUpdateRegion(WindowHandle window) {
  const Window* w = Find(window);
  return w != nullptr && w->has_update && tree_.IsShown(window);
}

DcHandle MemoryWindowSystem::BeginPaint(WindowHandle window, Rect* paint_rect) {
  Window* w = Find(window);
  if (w == nullptr) {
    if (paint_rect != nullptr) *paint_rect = Rect{0, 0, 0, 0};
    return kNoDc;
  }
  const Rect area = w->has_update ? w->update : Rect{0, 0, 0, 0};
  const bool erase = w->has_update && w->erase;
  WindowTree::Validate(w);
  if (paint_rect != nullptr) *paint_rect = area;
  auto dc = std::make_unique<Dc>();
  const DcHandle handle = next_dc_++;
  dc->handle = handle;
  dc->window = window;
  dc->paint = true;
  dc->brush = stock_[0];
  dc->pen = stock_[kStockBlackPen];
  dc->font = stock_[kStockSystemFont];
  dc->clip = area;
  dcs_[handle] = std::move(dc);
  if (erase && !IsEmptyRect(area)) {
    DrawCall call{};
    call.kind = DrawCall::Kind::kErase;
    call.window = window;
    call.rect = area;
    call.colour = w->background;
    draw_calls_.push_back(call);
    Rect client{};
    ClientRect(window, &client);
    if (w->canvas_width != client.right || w->canvas_height != client.bottom) {
      w->canvas_width = client.right;
      w->canvas_height = client.bottom;
      w->pixels.assign(static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom),
                       kNoPixel);
    }
    for (int32_t y = area.top; y < area.bottom; ++y) {
      for (int32_t x = area.left; x < area.right; ++x) {
        w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->canvas_width) +
                  static_cast<size_t>(x)] = w->background;
      }
    }
  }
  return handle;
}

bool MemoryWindowSystem::EndPaint(WindowHandle window, DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr || !d->paint || d->window != window) return false;
  dcs_.erase(dc);
  return true;
}

// ---------------------------------------------------------------------------
// Device contexts

DcHandle MemoryWindowSystem::GetDc(WindowHandle window) {
  if (window != kNoWindow && Find(window) == nullptr) return kNoDc;
  if (Failing(FailPoint::kGetDc)) return kNoDc;
  auto dc = std::make_unique<Dc>();
  const DcHandle handle = next_dc_++;
  dc->handle = handle;
  dc->window = window;
  dc->brush = stock_[0];
  dc->pen = stock_[kStockBlackPen];
  dc->font = stock_[kStockSystemFont];
  if (window != kNoWindow) {
    ClientRect(window, &dc->clip);
  } else {
    dc->clip = Rect{0, 0, screen_.width, screen_.height};
  }
  dcs_[handle] = std::move(dc);
  return handle;
}

bool MemoryWindowSystem::ReleaseDc(WindowHandle window, DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr || d->paint || d->window != window) return false;
  dcs_.erase(dc);
  return true;
}

WindowHandle MemoryWindowSystem::WindowOfDc(DcHandle dc) {
  const Dc* d = FindDc(dc);
  return d == nullptr ? kNoWindow : d->window;
}

int32_t MemoryWindowSystem::DotsPerInchY(DcHandle dc) {
  return FindDc(dc) == nullptr ? 0 : kDotsPerInch;
}

bool MemoryWindowSystem::SetTransparentText(DcHandle dc) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->transparent = true;
  return true;
}

ColourWord MemoryWindowSystem::SetTextColour(DcHandle dc, ColourWord colour) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return kNoPixel;
  const ColourWord before = d->text_colour;
  d->text_colour = colour;
  return before;
}

GdiHandle MemoryWindowSystem::CreateSolidBrush(ColourWord colour) {
  if (Failing(FailPoint::kCreateBrush)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kBrush;
  object->colour = colour;
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowSystem::CreatePen(int32_t width, ColourWord colour) {
  if (Failing(FailPoint::kCreatePen)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kPen;
  object->colour = colour;
  object->width = width;
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowSystem::CreateFont(const FontRequest& request) {
  if (Failing(FailPoint::kCreateFont)) return kNoObject;
  auto object = std::make_unique<Object>();
  object->kind = Object::Kind::kFont;
  object->font = request;
  object->font.face[kFontFaceCapacity - 1] = '\0';
  const GdiHandle handle = next_object_++;
  objects_[handle] = std::move(object);
  return handle;
}

GdiHandle MemoryWindowSystem::GetStockObject(StockObject which) {
  switch (which) {
    case kStockBlackBrush:
    case kStockBlackPen:
    case kStockSystemFont:
      return stock_[which];
  }
  return kNoObject;
}

GdiHandle MemoryWindowSystem::SelectObject(DcHandle dc, GdiHandle object) {
  Dc* d = FindDc(dc);
  const Object* o = FindObject(object);
  if (d == nullptr || o == nullptr) return kNoObject;
  GdiHandle* slot = &d->brush;
  if (o->kind == Object::Kind::kPen) slot = &d->pen;
  if (o->kind == Object::Kind::kFont) slot = &d->font;
  const GdiHandle before = *slot;
  *slot = object;
  return before;
}

bool MemoryWindowSystem::DeleteObject(GdiHandle object) {
  const Object* o = FindObject(object);
  if (o == nullptr) return false;
  if (o->stock) return true;
  // An object still selected into a live context is not deleted.
  for (const auto& entry : dcs_) {
    const Dc& d = *entry.second;
    if (d.brush == object || d.pen == object || d.font == object) return false;
  }
  objects_.erase(object);
  return true;
}

GdiHandle MemoryWindowSystem::ControlFont(WindowHandle) { return kNoObject; }

namespace {

// Line height and character width of a font object under the fixed metrics.
void FontMetrics(const FontRequest& font, bool system, int32_t* line_height,
                 int32_t* char_width) {
  if (system) {
    *line_height = MemoryWindowSystem::kSystemLineHeight;
    *char_width = MemoryWindowSystem::kSystemCharWidth;
    return;
  }
  int32_t h = font.height < 0 ? -font.height : font.height;
  if (h == 0) h = MemoryWindowSystem::kSystemLineHeight;
  *line_height = h;
  *char_width = font.width > 0 ? font.width : std::max(1, (h + 1) / 2);
}

}  // namespace

bool MemoryWindowSystem::FillRect(DcHandle dc, const Rect& rect, GdiHandle brush) {
  Dc* d = FindDc(dc);
  const Object* b = FindObject(brush);
  if (d == nullptr || b == nullptr || b->kind != Object::Kind::kBrush) return false;
  DrawCall call{};
  call.kind = DrawCall::Kind::kFill;
  call.window = d->window;
  call.rect = rect;
  call.colour = b->colour;
  draw_calls_.push_back(call);
  Window* w = Find(d->window);
  if (w != nullptr) {
    Rect client{};
    ClientRect(d->window, &client);
    if (w->canvas_width != client.right || w->canvas_height != client.bottom) {
      w->canvas_width = client.right;
      w->canvas_height = client.bottom;
      w->pixels.assign(static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom),
                       kNoPixel);
    }
    const Rect area = Intersect(rect, client);
    for (int32_t y = area.top; y < area.bottom; ++y) {
      for (int32_t x = area.left; x < area.right; ++x) {
        w->pixels[static_cast<size_t>(y) * static_cast<size_t>(w->canvas_width) +
                  static_cast<size_t>(x)] = b->colour;
      }
    }
  }
  return true;
}

bool MemoryWindowSystem::MoveTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  d->position = Point{x, y};
  return true;
}

bool MemoryWindowSystem::LineTo(DcHandle dc, int32_t x, int32_t y) {
  Dc* d = FindDc(dc);
  if (d == nullptr) return false;
  const Object* pen = FindObject(d->pen);
  const ColourWord colour = pen != nullptr ? pen->colour : kBlack;
  const int32_t width = pen != nullptr ? std::max(1, pen->width) : 1;
  DrawCall call{};
  call.kind = DrawCall::Kind::kLine;
  call.window = d->window;
  call.rect = Rect{d->position.x, d->position.y, x, y};
  call.colour = colour;
  call.pen_width = width;
  draw_calls_.push_back(call);
  Window* w = Find(d->window);
  if (w != nullptr) {
    Rect client{};
    ClientRect(d->window, &client);
    if (w->canvas_width != client.right || w->canvas_height != client.bottom) {
      w->canvas_width = client.right;
      w->canvas_height = client.bottom;
      w->pixels.assign(static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom),
                       kNoPixel);
    }
    auto plot = [&](int32_t px, int32_t py) {
      for (int32_t oy = -(width - 1) / 2; oy <= width / 2; ++oy) {
        for (int32_t ox = -(width - 1) / 2; ox <= width / 2; ++ox) {
          const int32_t qx = px + ox;
          const int32_t qy = py + oy;
          if (qx >= 0 && qy >= 0 && qx < w->canvas_width && qy < w->canvas_height) {
            w->pixels[static_cast<size_t>(qy) * static_cast<size_t>(w->canvas_width) +
                      static_cast<size_t>(qx)] = colour;
          }
        }
      }
    };
    // Bresenham from the current position up to, not including, (x, y).
    int32_t x0 = d->position.x;
    int32_t y0 = d->position.y;
    const int32_t dx = std::abs(x - x0);
    const int32_t dy = -std::abs(y - y0);
    const int32_t sx = x0 < x ? 1 : -1;
    const int32_t sy = y0 < y ? 1 : -1;
    int32_t err = dx + dy;
    while (x0 != x || y0 != y) {
      plot(x0, y0);
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  d->position = Point{x, y};
  return true;
}

bool MemoryWindowSystem::TextExtent(DcHandle dc, const char* text, size_t length,
                                    Extent* extent) {
  const Dc* d = FindDc(dc);
  if (d == nullptr || extent == nullptr || (text == nullptr && length > 0)) return false;
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  *extent = Extent{static_cast<int32_t>(length) * cw, line};
  return true;
}

bool MemoryWindowSystem::FitText(DcHandle dc, const char* text, size_t length,
                                 int32_t max_width, int32_t* fit, Extent* extent) {
  if (fit != nullptr) *fit = 0;
  Extent whole{};
  if (!TextExtent(dc, text, length, &whole)) return false;
  const Dc* d = FindDc(dc);
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  if (fit != nullptr) {
    const int32_t n = max_width <= 0 ? 0 : max_width / cw;
    *fit = std::min(n, static_cast<int32_t>(length));
  }
  if (extent != nullptr) *extent = whole;
  return true;
}

int32_t MemoryWindowSystem::DrawText(DcHandle dc, const char* text, size_t length, Rect* rect,
                                     uint32_t flags) {
  const Dc* d = FindDc(dc);
  if (d == nullptr || rect == nullptr || (text == nullptr && length > 0)) return 0;
  const Object* f = FindObject(d->font);
  int32_t line = kSystemLineHeight;
  int32_t cw = kSystemCharWidth;
  if (f != nullptr) FontMetrics(f->font, f->stock, &line, &cw);
  DrawCall call{};
  call.kind = DrawCall::Kind::kText;
  call.window = d->window;
  call.rect = *rect;
  call.colour = d->text_colour;
  call.flags = flags;
  call.transparent = d->transparent;
  call.text.assign(text != nullptr ? text : "", length);
  if (f != nullptr) {
    call.font_face = f->font.face;
    call.font_height = f->font.height;
    call.font_weight = f->font.weight;
  }
  draw_calls_.push_back(call);
  const int32_t width = cw;
  const std::vector<std::string> lines = text_layout::LayOutLines(
      text_layout::ShownText(text, length, flags), flags, rect->right - rect->left,
      [width](const char*, size_t n) { return static_cast<int32_t>(n) * width; });
  return static_cast<int32_t>(lines.size()) * line;
}

// ---------------------------------------------------------------------------
// List boxes

int32_t MemoryWindowSystem::ListAddString(WindowHandle list, const char* text) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || text == nullptr) return kListError;
  if (Failing(FailPoint::kListAddString) || w->items.size() >= kMaxListItems) return kListNoSpace;
  size_t at = w->items.size();
  if ((w->style & window_style::kListSort) != 0) {
    at = static_cast<size_t>(
        std::upper_bound(w->items.begin(), w->items.end(), std::string(text)) - w->items.begin());
  }
  w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), text);
  w->selected.insert(w->selected.begin() + static_cast<std::ptrdiff_t>(at), false);
  return static_cast<int32_t>(at);
}

int32_t MemoryWindowSystem::ListCount(WindowHandle list) {
  const Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return kListError;
  return static_cast<int32_t>(w->items.size());
}

int32_t MemoryWindowSystem::ListItemText(WindowHandle list, int32_t index, char* text,
                                         size_t capacity) {
  const Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList || index < 0 ||
      static_cast<size_t>(index) >= w->items.size()) {
    return kListError;
  }
  CopyText(w->items[static_cast<size_t>(index)], text, capacity);
  return static_cast<int32_t>(w->items[static_cast<size_t>(index)].size());
}

bool MemoryWindowSystem::ListSetHorizontalExtent(WindowHandle list, int32_t pixels) {
  Window* w = Find(list);
  if (w == nullptr || w->kind != WindowKind::kList) return false;
  w->horizontal_extent = std::max(pixels, 0);
  return true;
}

int32_t MemoryWindowSystem::ListHorizontalExtent(WindowHandle list) {
  const Window* w = Find(list);
  return w == nullptr || w->kind != WindowKind::kList ? 0 : w->horizontal_extent;
}

bool MemoryWindowSystem::ListIsSelected(WindowHandle list, int32_t index) {
  const Window* w = Find(list);
  return w != nullptr && w->kind == WindowKind::kList && index >= 0 &&
         static_cast<size_t>(index) < w->selected.size() && w->selected[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Message queue

bool MemoryWindowSystem::Post(WindowHandle window, uint32_t message, uintptr_t first,
                              uintptr_t second) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (window != kNoWindow && tree_.Find(window) == nullptr) return false;
    queue_.push_back(WindowMessage{window, message, first, second});
  }
  queue_signal_.notify_all();
  return true;
}

intptr_t MemoryWindowSystem::Send(WindowHandle window, uint32_t message, uintptr_t first,
                                  uintptr_t second) {
  Window* w = Find(window);
  if (w == nullptr) return 0;
  if (w->procedure != nullptr) {
    const intptr_t result = w->procedure(window, message, first, second);
    Window* after = Find(window);
    if (message == kMsgPaint && after != nullptr && after->has_update) {
      // Default painting: erase and validate what the procedure left.
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
    return result;
  }
  if (w->kind == WindowKind::kDialog) {
    if (message == kMsgPaint && w->has_update) {
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
    return 0;
  }
  // Controls: their own handling of input.
  const WindowHandle parent = w->parent;
  const uint32_t id = static_cast<uint32_t>(w->id);
  auto notify = [&](uint32_t code) {
    Send(parent, kMsgCommand, PackCommand(id, code), window);
  };
  switch (w->kind) {
    case WindowKind::kButton:
      if (message == kMsgLeftDown || message == kMsgLeftDoubleClick) {
        focus_ = window;
      } else if (message == kMsgLeftUp) {
        notify(kButtonClicked);
      } else if (message == kMsgKeyDown && first == kKeySpace) {
        notify(kButtonClicked);
      }
      break;
    case WindowKind::kStatic:
      if ((w->style & window_style::kStaticNotify) != 0) {
        if (message == kMsgLeftUp) notify(kStaticClicked);
        if (message == kMsgLeftDoubleClick) notify(kStaticDoubleClicked);
      }
      break;
    case WindowKind::kList: {
      if (message == kMsgLeftDown || message == kMsgLeftDoubleClick) {
        focus_ = window;
        const int32_t y = static_cast<int32_t>((second >> 16) & 0xFFFF);
        const size_t index = static_cast<size_t>(y / kSystemLineHeight);
        if (index < w->items.size()) {
          std::fill(w->selected.begin(), w->selected.end(), false);
          w->selected[index] = true;
          if ((w->style & window_style::kListNotify) != 0) {
            notify(message == kMsgLeftDown ? kListSelectionChanged : kListDoubleClicked);
          }
        }
      }
      break;
    }
    case WindowKind::kDialog:
      break;
  }
  return 0;
}

bool MemoryWindowSystem::Peek(WindowHandle filter, bool remove, WindowMessage* message) {
  if (message == nullptr) return false;
  *message = WindowMessage{};
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (filter != kNoWindow && !tree_.IsInside(it->window, filter)) continue;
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

bool MemoryWindowSystem::Translate(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return false;
  WindowMessage character{};
  if (!window_keys::CharacterMessage(message, IsKeyDown(kKeyShift), IsKeyToggled(kKeyCapsLock),
                                     &character)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_front(character);
  }
  return true;
}

intptr_t MemoryWindowSystem::Dispatch(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return 0;
  if (IsMouseMessage(message.number) || IsKeyMessage(message.number)) {
    if (!tree_.TakesInput(message.window)) return 0;  // disabled windows get no input
  }
  return Send(message.window, message.number, message.first, message.second);
}

bool MemoryWindowSystem::HandleDialogNavigation(WindowHandle dialog,
                                                const WindowMessage& message) {
  return NavigateDialog(*this, tree_, dialog, message);
}

bool MemoryWindowSystem::WaitForInput(int32_t timeout_ms) {
  ++wait_count_;
  auto pending = [this]() {
    WindowMessage m{};
    return Peek(kNoWindow, false, &m);
  };
  if (pending()) return true;
  if (real_clock_) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (timeout_ms < 0) {
      queue_signal_.wait(lock, [this] { return !queue_.empty(); });
    } else {
      queue_signal_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !queue_.empty(); });
    }
    return !queue_.empty();
  }
  if (idle_hook_) {
    idle_hook_(*this);
    if (pending()) return true;
  }
  if (timeout_ms >= 0) {
    manual_now_ += static_cast<uint32_t>(timeout_ms);
    return false;
  }
  ++stalled_wait_count_;
  return false;
}

bool MemoryWindowSystem::IsKeyDown(uint32_t key) {
  auto it = keys_down_.find(key);
  return it != keys_down_.end() && it->second;
}

bool MemoryWindowSystem::IsKeyToggled(uint32_t key) {
  auto it = keys_toggled_.find(key);
  return it != keys_toggled_.end() && it->second;
}

// ---------------------------------------------------------------------------
// Message boxes and file dialogs

MessageBoxAnswer MemoryWindowSystem::MessageBox(WindowHandle owner, const char* text,
                                                const char* title, MessageBoxButtons buttons) {
  return responder_->AnswerMessageBox(owner, text != nullptr ? text : "",
                                      title != nullptr ? title : "", buttons);
}

namespace {

bool FinishFileAnswer(const FileDialogRequest& request, std::string answer, char* path,
                      size_t capacity) {
  if (request.default_extension != nullptr && request.default_extension[0] != '\0') {
    const size_t slash = answer.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    if (name < answer.size() && answer.find('.', name) == std::string::npos) {
      answer += '.';
      answer += request.default_extension;
    }
  }
  if (answer.empty() || answer.size() + 1 > capacity) return false;
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  return true;
}

}  // namespace

bool MemoryWindowSystem::OpenFileDialog(const FileDialogRequest& request, char* path,
                                        size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  const std::string initial(path, strnlen(path, capacity));
  std::string answer;
  if (!responder_->AnswerOpenFile(request, initial.c_str(), &answer)) return false;
  return FinishFileAnswer(request, std::move(answer), path, capacity);
}

bool MemoryWindowSystem::SaveFileDialog(const FileDialogRequest& request, char* path,
                                        size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  const std::string initial(path, strnlen(path, capacity));
  std::string answer;
  if (!responder_->AnswerSaveFile(request, initial.c_str(), &answer)) return false;
  return FinishFileAnswer(request, std::move(answer), path, capacity);
}

// ---------------------------------------------------------------------------
// The current back end

MemoryWindowSystem& DefaultMemoryWindowSystem() {
  static MemoryWindowSystem* system = new MemoryWindowSystem();  // lives to process exit
  return *system;
}

void SetWindowSystem(WindowSystem* system) { g_installed = system; }

WindowSystem& CurrentWindowSystem() {
  return g_installed != nullptr ? *g_installed : DefaultMemoryWindowSystem();
}

}  // namespace qlpack
