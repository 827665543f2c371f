// The X11 back end's FLTK widgets (window_system_fltk_private.h): how
// dialogs, buttons, static texts and list boxes draw and report to the back
// end, FLTK's event hook, and the list-box calls that keep a list's items
// beside its widget. No queue, no drawing for the program.
// Threading: the user-interface thread only.
#include "platform/window_system_fltk_private.h"

namespace qlpack::fltk_back_end {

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
  // The shared layout, the text shown as it is (no mnemonic markers).
  fl_push_clip(x(), y(), w(), h());
  DrawFltkTextLines(FltkTextLines(text, w()), x(), y());
  fl_pop_clip();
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

}  // namespace qlpack::fltk_back_end
