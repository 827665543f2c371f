// The server shared by the tests of one X11 test program, and the fixture
// base that skips a test when Xvfb is not installed. Screen: 1024 x 768 at
// 96 dots per inch. Single-threaded.
#ifndef QLPACK_TESTS_X11_X11_FIXTURE_H_
#define QLPACK_TESTS_X11_X11_FIXTURE_H_

#include <gtest/gtest.h>

#include "tests/x11/xvfb_server.h"

namespace qlpack::x11test {

inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
inline constexpr int kScreenDpi = 96;

// Starts the shared server once; records why it could not.
void StartSharedServer();
void StopSharedServer();
// The shared server, or null when Xvfb is not installed.
XvfbServer* SharedServer();
// Why the shared server is missing ("" when it runs).
const std::string& SharedServerError();
// Whether Xvfb is installed at all.
bool XvfbInstalled();

// Skips the test when Xvfb is not installed and fails it when the server
// should run but does not.
class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(SharedServer(), nullptr) << SharedServerError();
  }
};

}  // namespace qlpack::x11test

#endif  // QLPACK_TESTS_X11_X11_FIXTURE_H_
