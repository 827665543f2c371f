// The shared window behaviours (window_behaviour_suite.h) on the in-memory
// back end: manual clock, fixed metrics, boxes answered by a script.
#include <gtest/gtest.h>

#include "platform/memory_window_system.h"
#include "tests/platform/window_behaviour_suite.h"

namespace qlpack {

class MemoryHarness : public ::testing::Test {
 public:
  static constexpr window_suite::BackEndTraits kTraits{false, false};

 protected:
  void SetUp() override {
    memory_.SetResponder(&responder_);
    ws_ = &memory_;
  }

  WindowHandle NewDialog(WindowHandle owner) {
    return ws_->CreateDialog(owner, window_suite::kDialogStyle, 0, ws_->ProgramInstance(),
                             window_suite::SuiteProcedure);
  }
  // Nothing happens here by itself: what is queued is all there is.
  void Settle(WindowHandle dialog) {
    WindowMessage m{};
    while (ws_->Peek(kNoWindow, true, &m)) {
      if (!ws_->HandleDialogNavigation(dialog, m)) ws_->Dispatch(m);
    }
  }
  void AnswerNextBox(const char*, MessageBoxAnswer answer) { responder_.QueueAnswer(answer); }
  bool BoxWasAnswered() { return responder_.pending_answers() == 0; }
  // The manual clock's idle hook stands in for a user acting during a wait.
  void InputDuringNextWait(WindowHandle dialog) {
    memory_.SetIdleHook([dialog](MemoryWindowSystem& ws) {
      ws.Click(dialog);
      ws.SetIdleHook(nullptr);
    });
  }

  WindowSystem* ws_ = nullptr;

 private:
  ScriptedResponder responder_;
  MemoryWindowSystem memory_;
};

}  // namespace qlpack

namespace qlpack::window_suite {
INSTANTIATE_TYPED_TEST_SUITE_P(InMemory, WindowBehaviourTest, qlpack::MemoryHarness);
}  // namespace qlpack::window_suite
