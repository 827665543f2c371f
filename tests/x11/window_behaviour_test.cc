// The shared window behaviours (tests/platform/window_behaviour_suite.h) on
// the X11 back end under the test program's Xvfb: real time, real fonts,
// boxes answered by keys that xdotool types.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fltk_window_system.h"
#include "tests/platform/window_behaviour_suite.h"
#include "tests/x11/fltk_test_support.h"
#include "tests/x11/xvfb_server.h"

namespace qlpack::x11test {

class FltkHarness : public FltkTest {
 public:
  static constexpr window_suite::BackEndTraits kTraits{true, true};

 protected:
  void TearDown() override {
    if (helper_ != nullptr) {
      EXPECT_EQ(helper_->Wait(10000), 0);
    }
    helper_.reset();
    FltkTest::TearDown();
  }

  WindowHandle NewDialog(WindowHandle owner) {
    const WindowHandle d = ws_->CreateDialog(owner, window_suite::kDialogStyle, 0,
                                             ws_->ProgramInstance(), window_suite::SuiteProcedure);
    if (d != kNoWindow) dialogs_.push_back(d);
    return d;
  }
  // The server maps, exposes and focuses in its own time.
  void Settle(WindowHandle dialog) { PumpFor(dialog, 200); }
  void AnswerNextBox(const char* title, MessageBoxAnswer answer) {
    const char* keys = answer == MessageBoxAnswer::kNo ? "Tab Return" : "Return";
    helper_ = std::make_unique<BackgroundProgram>();
    ASSERT_TRUE(helper_->Start(
        {"sh", "-c", WhenShownShell(title) + "sleep 0.2; xdotool key " + keys}));
  }
  bool BoxWasAnswered() {
    const bool answered = helper_ != nullptr && helper_->Wait(10000) == 0;
    helper_.reset();
    return answered;
  }
  // A click on the dialog's empty part, a moment after the wait begins.
  void InputDuringNextWait(WindowHandle dialog) {
    helper_ = std::make_unique<BackgroundProgram>();
    ASSERT_TRUE(helper_->Start({"sh", "-c",
                                "sleep 0.3; xdotool mousemove --window " +
                                    std::to_string(FltkNativeWindow(dialog)) +
                                    " 250 180 click 1"}));
  }

 private:
  std::unique_ptr<BackgroundProgram> helper_;
};

}  // namespace qlpack::x11test

namespace qlpack::window_suite {
INSTANTIATE_TYPED_TEST_SUITE_P(OnX11, WindowBehaviourTest, qlpack::x11test::FltkHarness);
}  // namespace qlpack::window_suite
