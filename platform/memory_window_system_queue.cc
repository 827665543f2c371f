// The in-memory back end's message queue: posting (from any thread),
// sending with the controls' own handling of input, Peek with its paint
// messages, translation and dialog navigation by the shared rules, waiting on
// the manual or the real clock; and the message boxes and file dialogs that
// the responder answers, with the scripted responder. User-interface thread,
// except Post.
#include "platform/memory_window_system_private.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/dialog_navigation.h"
#include "platform/window_keys.h"

namespace qlpack {

using namespace memory_back_end;  // NOLINT: the back end's own helpers

// ---------------------------------------------------------------------------
// Message queue

bool MemoryWindowBackEnd::Post(WindowHandle window, uint32_t message, uintptr_t first,
                              uintptr_t second) {
  {
    // The window check and the push share one hold of the lock, which also keeps Peek and
    // Translate off the queue meanwhile.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (window != kNoWindow && tree_.Find(window) == nullptr) return false;
    queue_.push_back(WindowMessage{window, message, first, second});
  }
  // Signalled after the lock is released, so that a woken waiter does not at once block on the
  // mutex.
  queue_signal_.notify_all();
  return true;
}

intptr_t MemoryWindowBackEnd::Send(WindowHandle window, uint32_t message, uintptr_t first,
                                  uintptr_t second) {
  Window* w = Find(window);
  if (w == nullptr) return 0;
  // A window with a procedure handles everything itself; the built-in behaviour of controls
  // further down applies only to windows without one.
  if (w->procedure != nullptr) {
    const intptr_t result = w->procedure(window, message, first, second);
    // The procedure may have destroyed the window, so w must not be used after the call and the
    // handle is looked up again.
    Window* after = Find(window);
    if (message == kMsgPaint && after != nullptr && after->has_update) {
      // Default painting: erase and validate what the procedure left.
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
    return result;
  }
  if (w->kind == WindowKind::kDialog) {
    // A dialog without a procedure still has its background erased and its update validated;
    // otherwise the same paint would stay due.
    if (message == kMsgPaint && w->has_update) {
      Rect area{};
      EndPaint(window, BeginPaint(window, &area));
    }
    return 0;
  }
  // Controls: their own handling of input.
  const WindowHandle parent = w->parent;
  // The parent and id are copied out because notify runs the parent's procedure, which may destroy
  // this control. Nothing after a notify may touch w.
  const uint32_t id = static_cast<uint32_t>(w->id);
  auto notify = [&](uint32_t code) {
    Send(parent, kMsgCommand, PackCommand(id, code), window);
  };
  switch (w->kind) {
    case WindowKind::kButton:
      // Pressing only takes the focus; the click is reported on release. A double click thus
      // reports its second click through the release that follows it.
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
        // The high half of the second word is y within the list, and rows are kSystemLineHeight
        // tall from the top. A click below the last item takes the focus but leaves the selection
        // alone.
        const int32_t y = static_cast<int32_t>((second >> 16) & 0xFFFF);
        const size_t index = static_cast<size_t>(y / kSystemLineHeight);
        if (index < w->items.size()) {
          // Selects the clicked row alone. Only items.size() was checked, so selected must be kept
          // as long as items.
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

bool MemoryWindowBackEnd::Peek(WindowHandle filter, bool remove, WindowMessage* message) {
  if (message == nullptr) return false;
  *message = WindowMessage{};
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Queued messages come first, in order; a paint message is made up only when none of them
    // matches the filter.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (filter != kNoWindow && !tree_.IsInside(it->window, filter)) continue;
      *message = *it;
      // The message has been copied out already, and the iterator is not used again after the
      // erase.
      if (remove) queue_.erase(it);
      return true;
    }
  }
  // Paint messages are never stored in the queue, so remove has no effect on them: the same one
  // comes back until BeginPaint validates the window.
  const WindowHandle paint = tree_.PaintDue(filter);
  if (paint == kNoWindow) return false;
  *message = WindowMessage{paint, kMsgPaint, 0, 0};
  return true;
}

bool MemoryWindowBackEnd::Translate(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return false;
  WindowMessage character{};
  // The Shift and Caps Lock states are read now, not when the key was pressed, so a message should
  // be translated soon after it is taken.
  if (!window_keys::CharacterMessage(message, IsKeyDown(kKeyShift), IsKeyToggled(kKeyCapsLock),
                                     &character)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Pushed to the front so that the character is seen before keys typed later: with the
    // key-downs of A and B queued, A's character comes before B's key-down. The key message itself
    // should already have been removed. No signal is needed, as the waiting thread is this one.
    queue_.push_front(character);
  }
  return true;
}

intptr_t MemoryWindowBackEnd::Dispatch(const WindowMessage& message) {
  if (Find(message.window) == nullptr) return 0;
  if (IsMouseMessage(message.number) || IsKeyMessage(message.number)) {
    // This check belongs to Dispatch alone; a direct Send still reaches a disabled window.
    if (!tree_.TakesInput(message.window)) return 0;  // disabled windows get no input
  }
  return Send(message.window, message.number, message.first, message.second);
}

bool MemoryWindowBackEnd::HandleDialogNavigation(WindowHandle dialog,
                                                const WindowMessage& message) {
  return NavigateDialog(*this, tree_, dialog, message);
}

bool MemoryWindowBackEnd::WaitForInput(int32_t timeout_ms) {
  ++wait_count_;
  // Peeks without removing, so paint messages due count as input too. Peek takes queue_mutex_
  // itself, so this must not be called with the lock held.
  auto pending = [this]() {
    WindowMessage m{};
    return Peek(kNoWindow, false, &m);
  };
  if (pending()) return true;
  if (real_clock_) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (timeout_ms < 0) {
      // The predicate guards against spurious wake-ups and against a message posted between the
      // check above and this wait. Only the queue is watched, as the other thread can do no more
      // than post.
      queue_signal_.wait(lock, [this] { return !queue_.empty(); });
    } else {
      queue_signal_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !queue_.empty(); });
    }
    return !queue_.empty();
  }
  // On the manual clock nothing really sleeps. The hook gets one chance to supply input, and if it
  // does, the clock stands still.
  if (idle_hook_) {
    idle_hook_();
    if (pending()) return true;
  }
  if (timeout_ms >= 0) {
    // The whole timeout passes at once: a wait of 250 ms with nothing pending moves the clock on
    // by 250 and returns false immediately.
    manual_now_ += static_cast<uint32_t>(timeout_ms);
    return false;
  }
  // An endless wait with no input could never finish on the manual clock, so it is counted and
  // given up instead of hanging.
  ++stalled_wait_count_;
  return false;
}

bool MemoryWindowBackEnd::IsKeyDown(uint32_t key) {
  // Looked up with find, so that asking about an unknown key adds no entry; such a key counts as
  // up.
  auto it = keys_down_.find(key);
  return it != keys_down_.end() && it->second;
}

bool MemoryWindowBackEnd::IsKeyToggled(uint32_t key) {
  auto it = keys_toggled_.find(key);
  return it != keys_toggled_.end() && it->second;
}


// ---------------------------------------------------------------------------
// Message boxes and file dialogs

MessageBoxAnswer MemoryWindowBackEnd::MessageBox(WindowHandle owner, const char* text,
                                                const char* title, MessageBoxButtons buttons) {
  return responder_->AnswerMessageBox(owner, text != nullptr ? text : "",
                                      title != nullptr ? title : "", buttons);
}

namespace {

bool FinishFileAnswer(const FileDialogRequest& request, std::string answer, char* path,
                      size_t capacity) {
  // The extension is added only when the last path component has no dot. With "txt",
  // "/tmp/a.b/list" becomes "/tmp/a.b/list.txt", as the dot in the directory does not count. A
  // path ending in a slash has no name and is left as it is.
  if (request.default_extension != nullptr && request.default_extension[0] != '\0') {
    const size_t slash = answer.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    if (name < answer.size() && answer.find('.', name) == std::string::npos) {
      answer += '.';
      answer += request.default_extension;
    }
  }
  // The terminator needs room too: a path of 3 characters takes a capacity of 4. One that does not
  // fit is refused rather than cut, and the caller's buffer stays unchanged.
  if (answer.empty() || answer.size() + 1 > capacity) return false;
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  return true;
}

}  // namespace

bool MemoryWindowBackEnd::OpenFileDialog(const FileDialogRequest& request, char* path,
                                        size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  // The buffer serves both ways: on entry it holds the suggested path. strnlen bounds the read in
  // case it has no terminator.
  const std::string initial(path, strnlen(path, capacity));
  std::string answer;
  if (!responder_->AnswerOpenFile(request, initial.c_str(), &answer)) return false;
  return FinishFileAnswer(request, std::move(answer), path, capacity);
}

bool MemoryWindowBackEnd::SaveFileDialog(const FileDialogRequest& request, char* path,
                                        size_t capacity) {
  if (path == nullptr || capacity == 0) return false;
  const std::string initial(path, strnlen(path, capacity));
  std::string answer;
  if (!responder_->AnswerSaveFile(request, initial.c_str(), &answer)) return false;
  return FinishFileAnswer(request, std::move(answer), path, capacity);
}


// ---------------------------------------------------------------------------
// ScriptedResponder

void ScriptedResponder::QueueAnswer(MessageBoxAnswer answer) { box_answers_.push_back(answer); }
void ScriptedResponder::QueueFile(std::string path) {
  // The flag tells a chosen file (true) from a cancel (false). Open and save dialogs share this
  // queue, so answers are used in the order the dialogs appear, whatever their kind.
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
  // Recorded before an answer is sought, so that questions the script did not foresee are kept as
  // well.
  questions_.push_back(std::move(q));
  if (!box_answers_.empty()) {
    const MessageBoxAnswer a = box_answers_.front();
    box_answers_.pop_front();
    return a;
  }
  // With no answers left, a box with only an OK button is acknowledged and any other is answered
  // No.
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
  // Descriptions and patterns are joined in turn with bars: the filters Text with *.txt and All
  // with *.* give "Text|*.txt|All|*.*". A missing string leaves an empty field, so the pairing
  // holds.
  for (int32_t i = 0; i < request.filter_count && request.filters != nullptr; ++i) {
    if (i > 0) q.filter += '|';
    q.filter += request.filters[i].description != nullptr ? request.filters[i].description : "";
    q.filter += '|';
    q.filter += request.filters[i].pattern != nullptr ? request.filters[i].pattern : "";
  }
  q.flags = request.flags;
  q.default_extension = request.default_extension != nullptr ? request.default_extension : "";
  questions_.push_back(std::move(q));
  // An exhausted script acts as a cancel.
  if (file_answers_.empty()) return false;
  auto answer = std::move(file_answers_.front());
  // Removed before its flag is checked, so a queued cancel uses up its turn. On a cancel the path
  // is not written.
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

}  // namespace qlpack
