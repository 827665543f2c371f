// Entry of the X11 test program: one Xvfb for the whole run, started only
// when tests actually run (not when they are merely listed), so that every
// test sees DISPLAY set. Tests skip through XvfbAvailable() when Xvfb is not
// installed; a server that is installed but does not start is a failure.
#include <gtest/gtest.h>

#include "tests/x11/x11_fixture.h"

namespace qlpack::x11test {
namespace {

XvfbServer* server = nullptr;
std::string serverError;

}  // namespace

void StartSharedServer() {
  if (server != nullptr || !XvfbInstalled()) return;
  auto* s = new XvfbServer;
  if (s->Start(kScreenWidth, kScreenHeight, kScreenDpi)) {
    server = s;
  } else {
    serverError = s->error();
    delete s;
  }
}

void StopSharedServer() {
  delete server;
  server = nullptr;
}

XvfbServer* SharedServer() { return server; }
const std::string& SharedServerError() { return serverError; }
bool XvfbInstalled() { return ProgramOnPath("Xvfb"); }

namespace {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartSharedServer(); }
  void TearDown() override { StopSharedServer(); }
};

}  // namespace
}  // namespace qlpack::x11test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qlpack::x11test::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
