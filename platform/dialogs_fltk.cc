// Message boxes and file dialogs of the X11 back end. The message box is a
// small modal FLTK window of our own (text, title, Yes/No or OK, no icon);
// the file dialogs use FLTK's native chooser, which is the desktop's own where
// one is installed. Threading: user-interface thread only.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/fltk_window_system.h"
#include "platform/window_system_fltk_private.h"

namespace qlpack {
namespace {

// Shows a message box or a file chooser and blocks until the user is done with it. The message box
// measures its text, sizes a window from it and runs a nested FLTK event loop for as long as the
// window is shown. A button, a key or the close box ends that loop by storing an answer in the
// window and hiding it; the function that built the window then reads the answer and deletes it.
// The file chooser turns the request into FLTK's filter and option forms, and the caller's path
// buffer carries the proposal in and the choice out.
constexpr int kFontSize = 13;
constexpr int kMargin = 14;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 8;
constexpr int kMinimumWidth = 180;

// Looks for the property that EWMH window managers keep on the root window, holding one window id.
// When it is absent the count stays 0 and the answer is false.
bool WindowManagerRunning() {
  const Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool running = false;
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), check, 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success) {
    running = type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
  }
  return running;
}

// The text of the box, laid out by the shared rule and shown as it is (no
// mnemonic markers).
class TextBox final : public Fl_Box {
 public:
  TextBox(int x, int y, int w, int h, std::vector<std::string> lines)
      : Fl_Box(x, y, w, h), lines_(std::move(lines)) {
    box(FL_NO_BOX);
  }
  void draw() override {
    fl_font(FL_HELVETICA, kFontSize);
    fl_color(FL_BLACK);
    fltk_back_end::DrawFltkTextLines(lines_, x(), y());
  }

 private:
  std::vector<std::string> lines_;
};

// The box window. Enter presses the focused button (the first one unless
// Tab moved on); Escape and the close box answer OK in an OK box and do
// nothing in a Yes/No box, which must be answered.
class BoxWindow final : public Fl_Window {
 public:
  BoxWindow(int w, int h, MessageBoxButtons buttons)
      : Fl_Window(w, h), buttons_(buttons) {}
  int handle(int event) override {
    if (event == FL_KEYDOWN || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Enter || key == FL_KP_Enter) {
        Fl_Widget* focus = Fl::focus();
        for (int n = 0; n < 2; ++n) {
          // The null test keeps a missing focus from matching the absent second button of an OK
          // box.
          if (button[n] != nullptr && focus == button[n]) {
            Answer(answers[n]);
            return 1;
          }
        }
        Answer(answers[0]);
        return 1;
      }
      if (key == FL_Escape) {
        if (buttons_ == MessageBoxButtons::kOk) Answer(MessageBoxAnswer::kOk);
        // Reported as handled even when ignored, so that FLTK's own Escape handling does not run.
        return 1;
      }
    }
    return Fl_Window::handle(event);
  }
  // Only hides the window, since it is called from the window's own event handling;
  // RunFltkMessageBox deletes it once its loop sees it hidden.
  void Answer(MessageBoxAnswer a) {
    answer = a;
    hide();
  }

  // Owned by the window as its children. A null second entry marks an OK box, which BoxClosed
  // relies on.
  Fl_Button* button[2] = {nullptr, nullptr};
  MessageBoxAnswer answers[2] = {MessageBoxAnswer::kOk, MessageBoxAnswer::kOk};
  // Remains kFailed if the window disappears without a call to Answer.
  MessageBoxAnswer answer = MessageBoxAnswer::kFailed;

 private:
  MessageBoxButtons buttons_;
};

// The data pointer is the answer's number itself, not an address, so it must not be dereferenced.
void ButtonPressed(Fl_Widget* widget, void* data) {
  auto* box = static_cast<BoxWindow*>(widget->window());
  box->Answer(static_cast<MessageBoxAnswer>(reinterpret_cast<uintptr_t>(data)));
}

// Replaces FLTK's default window callback, which would hide the window; doing nothing here
// therefore keeps a Yes/No box open.
void BoxClosed(Fl_Widget* widget, void*) {
  auto* box = static_cast<BoxWindow*>(widget);
  if (box->answers[0] == MessageBoxAnswer::kOk && box->button[1] == nullptr) {
    box->Answer(MessageBoxAnswer::kOk);
  }
}

// "*.*" means every file where the pattern comes from; here names need not
// have a dot. Several patterns separated by ';' become one alternation.
std::string ChooserPattern(const char* pattern) {
  std::string p = pattern != nullptr ? pattern : "*";
  std::string out;
  int parts = 0;
  size_t start = 0;
  // The <= lets an empty string or a trailing ';' yield one more, empty part, which becomes '*'. A
  // single part is returned without braces, while "*.txt;*.*" becomes "{*.txt,*}".
  while (start <= p.size()) {
    size_t end = p.find(';', start);
    if (end == std::string::npos) end = p.size();
    std::string one = p.substr(start, end - start);
    if (one == "*.*" || one.empty()) one.assign(1, '*');
    if (parts++ > 0) out += ",";
    out += one;
    start = end + 1;
  }
  if (parts == 1) return out;
  std::string alternation(1, '{');
  alternation.append(out);
  alternation.push_back('}');
  return alternation;
}

}  // namespace

// Text must not be null, as its first character is read; an empty while_open is allowed. Answers
// kFailed when no display is open.
MessageBoxAnswer RunFltkMessageBox(const FltkDialogOwner& owner, const char* text,
                                   const char* title, MessageBoxButtons buttons,
                                   const std::function<void()>& while_open) {
  if (fl_display == nullptr) return MessageBoxAnswer::kFailed;
  const int screen_w = DisplayWidth(fl_display, fl_screen);
  const int screen_h = DisplayHeight(fl_display, fl_screen);
  // Set before measuring, because fl_height reports on the current font; it must match the font
  // TextBox draws with, or the text will not fit its space.
  fl_font(FL_HELVETICA, kFontSize);
  // Lines may take five eighths of the screen less the margins: on 1920 pixels, 1200 - 28 = 1172.
  std::vector<std::string> lines = fltk_back_end::FltkTextLines(
      text, std::max(kMinimumWidth, screen_w * 5 / 8 - 2 * kMargin));
  if (text[0] == '\0') lines.clear();  // no text takes no room
  int text_w = 0;
  for (const std::string& line : lines) {
    text_w = std::max(text_w, fltk_back_end::FltkTextWidth(line.data(), line.size()));
  }
  const int text_h = static_cast<int>(lines.size()) * fl_height();
  const int count = buttons == MessageBoxButtons::kYesNo ? 2 : 1;
  const int row_w = count * kButtonWidth + (count - 1) * kButtonGap;
  // With short text, two buttons need 158 + 28 = 186 pixels and set the width themselves, while
  // one needs 103 and gets kMinimumWidth.
  const int width = std::max({text_w + 2 * kMargin, row_w + 2 * kMargin, kMinimumWidth});
  const int height = kMargin + text_h + kMargin + kButtonHeight + kMargin;

  // New widgets join FLTK's current group. The caller's group is put aside while the box collects
  // its own children, and restored after box->end().
  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  auto* box = new BoxWindow(width, height, buttons);
  box->copy_label(title);
  box->color(FL_WHITE);
  box->xclass("qlpack");
  new TextBox(kMargin, kMargin, width - 2 * kMargin, text_h, std::move(lines));
  const char* labels[2] = {"OK", nullptr};
  if (count == 2) {
    labels[0] = "Yes";
    labels[1] = "No";
    box->answers[0] = MessageBoxAnswer::kYes;
    box->answers[1] = MessageBoxAnswer::kNo;
  }
  int x = (width - row_w) / 2;
  for (int i = 0; i < count; ++i) {
    auto* b = new Fl_Button(x, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight,
                            labels[i]);
    b->labelsize(kFontSize);
    b->callback(ButtonPressed, reinterpret_cast<void*>(static_cast<uintptr_t>(box->answers[i])));
    box->button[i] = b;
    x += kButtonWidth + kButtonGap;
  }
  box->end();
  Fl_Group::current(saved);
  box->callback(BoxClosed);
  box->set_modal();
  // Equal minimum and maximum sizes keep the user from resizing the box.
  box->size_range(width, height, width, height);

  Rect over = owner.client;
  // Without an owner, or with an owner of no width, the box is centred on the screen.
  if (owner.native == 0 || over.right <= over.left) over = Rect{0, 0, screen_w, screen_h};
  const int left = (over.right - over.left) / 2 - width / 2 + over.left;
  const int top = (over.bottom - over.top) / 2 - height / 2 + over.top;
  // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow; a
  // box larger than the screen starts at 0.
  box->position(std::clamp(left, 0, std::max(0, screen_w - width)),
                std::clamp(top, 0, std::max(0, screen_h - height)));
  box->show();
  // Has to follow show(), since fl_xid needs a window that exists on the X server.
  if (owner.native != 0) {
    XSetTransientForHint(fl_display, fl_xid(box), static_cast<Window>(owner.native));
  }
  // With no window manager nobody hands the box the keyboard, so it is taken here. X refuses focus
  // to a window that is not yet viewable, hence the polling, which gives up after about two
  // seconds.
  if (!WindowManagerRunning()) {
    const uint32_t start = MonotonicMilliseconds();
    for (;;) {
      XWindowAttributes attributes{};
      XSync(fl_display, False);
      if (XGetWindowAttributes(fl_display, fl_xid(box), &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        XSetInputFocus(fl_display, fl_xid(box), RevertToParent, CurrentTime);
        break;
      }
      if (MonotonicMilliseconds() - start > 2000) break;
      Fl::wait(0.01);
    }
  }
  Fl::focus(box->button[0]);
  // Pending drawing goes out before while_open runs. Fl::wait() blocks until something happens, so
  // while_open runs once per wake-up and not at a fixed rate.
  while (box->shown()) {
    Fl::flush();
    if (while_open) while_open();
    Fl::wait();
  }
  // Copied out first, because deleting the box also deletes the answer, the text and the buttons.
  const MessageBoxAnswer answer = box->answer;
  delete box;
  return answer;
}

// The buffer is written only on success, so after false it still holds the text the caller put in.
bool RunFltkFileDialog(const FileDialogRequest& request, bool save, char* path,
                       size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  Fl_Native_File_Chooser chooser(save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE
                                      : Fl_Native_File_Chooser::BROWSE_FILE);
  if (request.title != nullptr) chooser.title(request.title);
  std::string filters;
  // FLTK expects description, tab, pattern and newline for each filter.
  for (int32_t i = 0; i < request.filter_count && request.filters != nullptr; ++i) {
    const FileFilter& f = request.filters[i];
    filters += f.description != nullptr ? f.description : "";
    filters += "\t";
    filters += ChooserPattern(f.pattern);
    filters += "\n";
  }
  if (!filters.empty()) chooser.filter(filters.c_str());
  int options = Fl_Native_File_Chooser::NO_OPTIONS;
  if (save && (request.flags & kFileDialogOverwritePrompt) != 0) {
    options |= Fl_Native_File_Chooser::SAVEAS_CONFIRM;
  }
  if (save) options |= Fl_Native_File_Chooser::NEW_FOLDER;
  chooser.options(options);
  // The initial text: a folder to start in and a name to propose.
  const std::string initial(path, strnlen(path, capacity));
  if (initial.empty() || initial.find('/') == std::string::npos) {
    // No folder given: start in the current one, as a desktop program does,
    // rather than in the chooser's list of recent files.
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr) chooser.directory(here);
  }
  if (!initial.empty()) {
    const size_t slash = initial.rfind('/');
    if (slash != std::string::npos) {
      // "/tmp/a.txt" splits into "/tmp" and "a.txt". For "/a.txt" the part before the slash is
      // empty, so the root is named explicitly.
      const std::string folder = slash == 0 ? "/" : initial.substr(0, slash);
      chooser.directory(folder.c_str());
      const std::string name = initial.substr(slash + 1);
      if (!name.empty()) chooser.preset_file(name.c_str());
    } else {
      chooser.preset_file(initial.c_str());
    }
  }
  if (chooser.show() != 0) return false;  // cancelled (1) or failed (-1)
  const char* chosen = chooser.filename();
  if (chosen == nullptr || *chosen == '\0') return false;
  std::string result = chosen;
  // Only the last path component is searched for a dot: with extension "txt", "/a.b/song" becomes
  // "/a.b/song.txt", while "/a.b/song.x" is left alone.
  if (request.default_extension != nullptr && *request.default_extension != '\0') {
    const size_t slash = result.rfind('/');
    const std::string name = slash == std::string::npos ? result : result.substr(slash + 1);
    if (name.find('.') == std::string::npos) {
      result += ".";
      result += request.default_extension;
    }
  }
  // The extra byte is the terminator: a 9-character path needs a capacity of 10. A longer path is
  // refused, not cut, as a shortened one would name another file.
  if (result.size() + 1 > capacity) return false;
  std::memcpy(path, result.c_str(), result.size() + 1);
  return true;
}

}  // namespace qlpack
