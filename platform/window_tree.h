// The window tree both window-system back ends keep: which windows live, who
// owns or holds whom, the order they lie in, which are shown and take input,
// the tab stops and default button of a dialog, and the update regions that
// become paint messages. Back ends derive their window record from
// WindowNode and add what only they need (a widget, a canvas). No drawing, no
// queue, no operating-system calls. Threading: the user-interface thread;
// a back end that lets other threads look windows up locks around Add/Remove.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace qlpack {

enum class WindowKind : uint8_t { kDialog, kButton, kStatic, kList };

// The kind of control a creator's class name (kButtonClass ..., compared
// ignoring case) asks for; false, *kind untouched, for any other name
// (dialogs are not made by class name).
bool ControlKindOfClass(const char* class_name, WindowKind* kind);
// The name ClassName() reports for a kind of window (kDialogClassName ...).
const char* ClassNameOfKind(WindowKind kind);

// One window. Invariants:
// (1) a dialog's `parent` is its owner dialog or kNoWindow; a control's
//     `parent` is the window it lies on (a dialog, or a control on one);
// (2) handles grow with creation, so the tree's order is creation order and,
//     among the controls of one dialog, the order from bottom to top;
// (3) only dialogs have an update region (controls draw themselves), and
//     `update` is its bounding box in client coordinates, valid while
//     `has_update`.
struct WindowNode {
  virtual ~WindowNode() = default;

  WindowHandle handle = kNoWindow;
  WindowKind kind = WindowKind::kDialog;
  WindowHandle parent = kNoWindow;
  uint32_t style = 0;
  uint32_t extended_style = 0;
  InstanceHandle instance = 0;
  WindowProcedure procedure = nullptr;
  int32_t id = 0;
  std::string text;
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  bool focus_on_show = false;  // kMsgInitDialog answered nonzero
  bool has_update = false;
  bool erase = false;
  Rect update{0, 0, 0, 0};
  // Controls: the outer rectangle in the parent's client coordinates.
  // Dialogs: the back end's own placement (see there).
  Rect place{0, 0, 0, 0};
  ColourWord background = 0xFFFFFFu;
  std::vector<std::string> items;  // list boxes
  int32_t horizontal_extent = 0;   // list boxes
};

class WindowTree {
 public:
  // Takes the node (whose handle is set and new) into the tree.
  void Add(std::unique_ptr<WindowNode> node);
  // Removes and deletes the node; its children stay (the caller removes
  // them first).
  void Remove(WindowHandle window);
  WindowNode* Find(WindowHandle window) const;

  // Every live window in creation order.
  std::vector<WindowHandle> All() const;
  // The controls lying directly on `window`, bottom to top.
  std::vector<WindowHandle> Controls(WindowHandle window) const;
  // The dialogs `owner` owns directly, in creation order.
  std::vector<WindowHandle> OwnedDialogs(WindowHandle owner) const;
  // The order in which destroying `window` sends kMsgDestroy: the dialogs it
  // owns (each with everything it owns and holds) first, then the window,
  // then the controls on it, parents before children.
  std::vector<WindowHandle> DestructionOrder(WindowHandle window) const;

  // The dialog a window is or lies on (null for an unknown window).
  WindowNode* DialogOf(WindowHandle window) const;
  // Whether `window` is `ancestor` or lies on it (owned dialogs are not
  // inside their owner).
  bool IsInside(WindowHandle window, WindowHandle ancestor) const;
  // Shown: visible, and so is everything it lies on up to its dialog.
  bool IsShown(WindowHandle window) const;
  // Takes input: enabled, and so is everything it lies on up to its dialog.
  bool TakesInput(WindowHandle window) const;

  // The controls of `dialog` that Tab stops at: visible, enabled, with
  // window_style::kTabStop, in creation order.
  std::vector<WindowHandle> TabStops(WindowHandle dialog) const;
  // The button Return presses: `focus` when it is a button of the dialog,
  // else the dialog's default push button; kNoWindow when none.
  WindowHandle ReturnButton(WindowHandle dialog, WindowHandle focus) const;
  // Where the focus goes when the dialog is shown: `focus` when it is inside
  // the dialog already, else the first tab stop, else the dialog itself.
  WindowHandle FocusOnShow(WindowHandle dialog, WindowHandle focus) const;
  // The topmost shown control of `dialog` under client point (x, y), null
  // when none (later controls lie on top).
  WindowNode* ControlAt(WindowHandle dialog, int32_t x, int32_t y) const;

  // The style word Style() reports: the stored word, with kVisible and
  // kDisabled as the window is now rather than as it was created.
  static uint32_t ReportedStyle(const WindowNode& node);
  // EnableWindow's bookkeeping: sets whether the window takes input, and
  // disabling the focused window drops the focus (*focus = kNoWindow).
  // Returns whether the window was disabled before, EnableWindow's answer.
  static bool SetEnabled(WindowNode* node, bool enable, WindowHandle* focus);

  // Adds `area` (client coordinates, already clipped to the client area) to
  // a dialog's update region; controls have none. An empty area still marks
  // the dialog when `whole` says it stands for the whole client area.
  static void Invalidate(WindowNode* node, const Rect& area, bool erase, bool whole);
  static void Validate(WindowNode* node);
  // The shown dialog with an update region that a paint message for
  // `filter` (kNoWindow: any) goes to, kNoWindow when none is due.
  WindowHandle PaintDue(WindowHandle filter) const;

 private:
  std::map<WindowHandle, std::unique_ptr<WindowNode>> nodes_;
};

}  // namespace qlpack
