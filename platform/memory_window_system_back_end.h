// The in-memory window-system back end: deterministic windows with fixed frame
// metrics, controls with texts and list items, a message queue that the
// program (and tests) post input into, a pixel canvas per window, fixed text
// metrics at 96 dpi, and message boxes and file dialogs answered by an
// installable responder. It shows nothing on any screen. The test driver
// (input helpers, failure injection, inspection) is memory_window_system.h.
// Threading: one user-interface thread; only Post may be called from others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "platform/window_tree.h"

namespace qlpack {

// Answers the questions the program asks: message boxes and file dialogs.
// The application installs a terminal one; tests install a ScriptedResponder.
class DialogResponder {
 public:
  virtual ~DialogResponder() = default;
  // The answer to a message box: kOk for an OK box; kYes or kNo for Yes/No.
  virtual MessageBoxAnswer AnswerMessageBox(WindowHandle owner, const char* text,
                                            const char* title, MessageBoxButtons buttons) = 0;
  // An open-file dialog. `initial` is the dialog's initial text (never null).
  // True with *path set to the chosen path; false for cancel.
  virtual bool AnswerOpenFile(const FileDialogRequest& request, const char* initial,
                              std::string* path) = 0;
  // A save-file dialog, likewise. The back end appends the request's default
  // extension when the answer's file name has none.
  virtual bool AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                              std::string* path) = 0;
};

// A responder that answers from a script and records every question.
// With the script used up, Yes/No boxes answer kNo, OK boxes kOk, and file
// dialogs are cancelled.
class ScriptedResponder final : public DialogResponder {
 public:
  enum class Kind : uint8_t { kMessageBox, kOpenFile, kSaveFile };
  struct Question {
    Kind kind;
    WindowHandle owner;
    std::string text;   // message-box text; file dialogs: the initial text
    std::string title;
    MessageBoxButtons buttons;  // message boxes only
    std::string filter;         // file dialogs: "description|pattern|..." of every filter
    uint32_t flags;             // file dialogs only
    std::string default_extension;
  };

  void QueueAnswer(MessageBoxAnswer answer);
  // The next file dialog (open or save) answers `path`.
  void QueueFile(std::string path);
  // The next file dialog is cancelled.
  void QueueCancel();

  const std::vector<Question>& questions() const { return questions_; }
  size_t pending_answers() const { return box_answers_.size() + file_answers_.size(); }

  MessageBoxAnswer AnswerMessageBox(WindowHandle owner, const char* text, const char* title,
                                    MessageBoxButtons buttons) override;
  bool AnswerOpenFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override;
  bool AnswerSaveFile(const FileDialogRequest& request, const char* initial,
                      std::string* path) override;

 private:
  bool AnswerFile(Kind kind, const FileDialogRequest& request, const char* initial,
                  std::string* path);

  std::deque<MessageBoxAnswer> box_answers_;
  std::deque<std::pair<bool, std::string>> file_answers_;  // (chosen, path)
  std::vector<Question> questions_;
};

// One recorded drawing call, with everything resolved at the time of the
// call (colours of the selected brush/pen/text, the selected font).
struct DrawCall {
  enum class Kind : uint8_t {
    kErase,  // background erase at BeginPaint: rect, colour
    kFill,   // FillRect: rect, colour of the brush
    kLine,   // LineTo: from (rect.left, rect.top) to (rect.right, rect.bottom),
             // end point excluded; colour and pen_width of the pen
    kText,   // DrawText: rect as passed, text, flags, colour, font, transparent
  };
  Kind kind;
  WindowHandle window;  // whose client area (kNoWindow: the screen)
  Rect rect;
  ColourWord colour;
  int32_t pen_width;
  uint32_t flags;
  bool transparent;
  std::string text;
  std::string font_face;  // "System" for the system font
  int32_t font_height;    // as requested (negative: character height)
  int32_t font_weight;
};

// The in-memory back end, as the terminal front end runs on it: no test
// driver (that is MemoryWindowSystem, memory_window_system.h), nothing
// recorded. Fixed metrics (see docs/window_system.md):
// - screen 800 x 600 unless SetScreenSize; 96 dots per inch;
// - a frame of kBorderWidth pixels on each side for window_style::kBorder
//   alone; kDialogFrameWidth for kDialogFrame or kCaption; kSizingFrameWidth
//   more with kSizingFrame; a caption of kCaptionHeight pixels above the
//   client area with kCaption; children have no frame but their kBorder;
// - the system font: every character kSystemCharWidth x kSystemLineHeight;
//   a created font of height h: line height |h| (16 when h is 0), every
//   character (|h| + 1) / 2 pixels wide (the explicit width when given);
// - list items are one line of the list's font high.
class MemoryWindowBackEnd : public WindowSystem {
 public:
  static constexpr int32_t kDefaultScreenWidth = 800;
  static constexpr int32_t kDefaultScreenHeight = 600;
  static constexpr int32_t kDotsPerInch = 96;
  static constexpr int32_t kBorderWidth = 1;
  static constexpr int32_t kDialogFrameWidth = 3;
  static constexpr int32_t kSizingFrameWidth = 4;
  static constexpr int32_t kCaptionHeight = 19;
  static constexpr int32_t kSystemCharWidth = 8;
  static constexpr int32_t kSystemLineHeight = 16;
  static constexpr InstanceHandle kProgramInstance = 0x400000;
  static constexpr ColourWord kNoPixel = 0xFFFFFFFFu;  // a pixel never drawn

  // Points where the next calls can be made to fail (MemoryWindowSystem's
  // FailNext), for tests of failure paths.
  enum class FailPoint : uint8_t {
    kCreateDialog,
    kCreateControl,
    kSetWindowId,
    kSetWindowText,
    kCreateBrush,
    kCreatePen,
    kCreateFont,
    kGetDc,
    kListAddString,
  };

  MemoryWindowBackEnd();
  ~MemoryWindowBackEnd() override;
  MemoryWindowBackEnd(const MemoryWindowBackEnd&) = delete;
  MemoryWindowBackEnd& operator=(const MemoryWindowBackEnd&) = delete;

  // --- Set-up and scripting ---------------------------------------------
  void SetScreenSize(Extent size);
  // The responder answering message boxes and file dialogs (borrowed; null
  // restores the built-in one, which answers as an empty ScriptedResponder).
  void SetResponder(DialogResponder* responder);
  // Clock. The manual clock (the default) starts at 1 000 000 ms and moves
  // only through SetMilliseconds, AdvanceMilliseconds and WaitForInput with a
  // time-out. The real clock follows a monotonic system clock, and then
  // WaitForInput really blocks.
  void UseRealClock(bool real);
  void SetMilliseconds(uint32_t now);
  void AdvanceMilliseconds(uint32_t delta);


  // --- WindowSystem ------------------------------------------------------
  InstanceHandle ProgramInstance() override;
  Extent ScreenSize() override;
  uint32_t Milliseconds() override;
  WindowHandle CreateDialog(WindowHandle parent, uint32_t style, uint32_t extended_style,
                            InstanceHandle instance, WindowProcedure procedure) override;
  WindowHandle CreateControl(const char* class_name, const char* text, uint32_t style,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             WindowHandle parent, InstanceHandle instance) override;
  bool DestroyWindow(WindowHandle window) override;
  bool IsWindow(WindowHandle window) override;
  WindowHandle Parent(WindowHandle window) override;
  size_t ClassName(WindowHandle window, char* name, size_t capacity) override;
  InstanceHandle InstanceOf(WindowHandle window) override;
  uint32_t Style(WindowHandle window) override;
  uint32_t ExtendedStyle(WindowHandle window) override;
  bool HasMenu(WindowHandle window) override;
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
  WindowHandle Focus() override;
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
  GdiHandle ControlFont(WindowHandle window) override;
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

 protected:
  // The records (memory_window_system_private.h) and the state, shared with
  // the test driver in memory_window_system.h.
  struct Window;
  struct Dc;
  struct Object;

  Window* Find(WindowHandle window) const;
  // Resizes the window's canvas to its client area (clearing it when the size
  // changes) and paints `area` (clipped to it) in `colour`.
  void PaintCanvas(Window* w, const Rect& area, ColourWord colour);
  Dc* FindDc(DcHandle dc) const;
  Object* FindObject(GdiHandle object) const;
  bool Failing(FailPoint point);

  WindowTree tree_;  // changed under queue_mutex_, so that Post may look windows up
  std::map<DcHandle, std::unique_ptr<Dc>> dcs_;
  std::map<GdiHandle, std::unique_ptr<Object>> objects_;
  uintptr_t next_window_ = 0x1000;
  uintptr_t next_dc_ = 0x2000;
  uintptr_t next_object_ = 0x3000;
  GdiHandle stock_[4] = {};

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_signal_;
  std::deque<WindowMessage> queue_;

  Extent screen_ = {kDefaultScreenWidth, kDefaultScreenHeight};
  WindowHandle focus_ = kNoWindow;
  std::map<uint32_t, bool> keys_down_;
  std::map<uint32_t, bool> keys_toggled_;
  std::map<FailPoint, int32_t> failures_;

  bool real_clock_ = false;
  uint32_t manual_now_ = 1000000;
  std::function<void()> idle_hook_;  // called by a manual-clock wait with nothing pending
  uint64_t wait_count_ = 0;
  uint64_t stalled_wait_count_ = 0;

  ScriptedResponder default_responder_;
  DialogResponder* responder_ = &default_responder_;
  bool recording_ = false;  // drawing calls go to draw_calls_ (the test driver)
  std::vector<DrawCall> draw_calls_;
};


}  // namespace qlpack
