// Shared fixture of the toolkit tests: a fresh in-memory window system
// installed for each test, the toolkit started, and the window registry left
// empty afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/memory_window_system.h"
#include "ui/toolkit.h"
#include "ui/window_manager.h"

namespace qlpack::testing {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<MemoryWindowSystem>();
    SetWindowSystem(ws_.get());
    StartToolkit(ws_->ProgramInstance(), -1);
    manager_ = WindowManager::Obtain();
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->WindowCount(), 0);
  }

  void TearDown() override {
    while (manager_->WindowCount() > 0) {
      const WindowHandle w = manager_->WindowAt(0);
      if (!manager_->Unregister(w)) break;
    }
    SetWindowSystem(nullptr);
    ws_.reset();
  }

  // A captioned dialog (frame style 2) of the given client size at (0, 0).
  WindowHandle MakeDialog(int32_t width = 500, int32_t height = 135,
                          WindowHandle parent = kNoWindow) {
    return manager_->CreateDialogWindow(parent, 0, 0, width, height, 2);
  }

  std::string TextOf(WindowHandle window) {
    char buffer[512];
    ws_->WindowText(window, buffer, sizeof(buffer));
    return buffer;
  }

  std::unique_ptr<MemoryWindowSystem> ws_;
  WindowManager* manager_ = nullptr;
};

}  // namespace qlpack::testing
