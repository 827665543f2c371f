// The real program on a private Xvfb: a command-line batch shows the
// "Compression Status" dialog and ends with the right status, "Stop" ends a
// large build with its files listed as not processed, the results dialog of
// a run without a base component closes on OK and on Enter, and an overwrite
// question is answered from its buttons.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "tests/x11/x11_fixture.h"
#include "tests/x11/xvfb_server.h"

// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qlpack::x11test {
namespace {

std::string ProgramPath() {
  const char* override_path = std::getenv("QLPACK_PROGRAM");
  if (override_path != nullptr && *override_path != '\0') return override_path;
  return QLPACK_PROGRAM_PATH;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A top-level window as the server shows it.
struct ShownWindow {
  Window id = 0;
  Rect client{0, 0, 0, 0};  // screen coordinates
};

class DisplayProgramTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    display_ = XOpenDisplay(SharedServer()->display().c_str());
    ASSERT_NE(display_, nullptr);
    // Windows may vanish while they are looked at: such errors are answers,
    // not reasons to end the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    char pattern[] = "/tmp/qlpack-x11-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (!dir_.empty()) {
      const ProgramResult r = RunProgram({"rm", "-rf", dir_}, 10000);
      (void)r;
    }
  }

  // A file of `lines` numbered lines: packs well, and slowly enough when
  // large to be stopped.
  std::string MakeFile(const std::string& name, int lines) {
    const std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (int i = 1; i <= lines; ++i) std::fprintf(f, "%d\n", i);
    std::fclose(f);
    return path;
  }

  // Waits at most timeout_ms for a viewable top-level window named `name`
  // (other than `besides`, when given).
  ShownWindow WaitForWindow(const std::string& name, int timeout_ms, Window besides = 0) {
    const long long deadline = NowMs() + timeout_ms;
    do {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) !=
          0) {
        for (unsigned int i = 0; i < count; ++i) {
          char* title = nullptr;
          const bool match = XFetchName(display_, children[i], &title) != 0 && title != nullptr &&
                             name == title;
          if (title != nullptr) XFree(title);
          XWindowAttributes a{};
          if (match && children[i] != besides &&
              XGetWindowAttributes(display_, children[i], &a) != 0 &&
              a.map_state == IsViewable) {
            ShownWindow w;
            w.id = children[i];
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display_, w.id, root, 0, 0, &x, &y, &child);
            w.client = Rect{x, y, x + a.width, y + a.height};
            XFree(children);
            return w;
          }
        }
        if (children != nullptr) XFree(children);
      }
      usleep(20000);
    } while (NowMs() < deadline);
    return ShownWindow{};
  }

  bool Click(const ShownWindow& w, int x, int y) {
    return RunProgram({"xdotool", "mousemove", "--window", std::to_string(w.id),
                       std::to_string(x), std::to_string(y), "click", "1"},
                      10000)
               .exitCode == 0;
  }
  bool Focus(const ShownWindow& w) {
    return RunProgram({"xdotool", "windowfocus", "--sync", std::to_string(w.id)}, 10000)
               .exitCode == 0;
  }
  bool Key(const std::string& key) {
    return RunProgram({"xdotool", "key", key}, 10000).exitCode == 0;
  }

  Display* display_ = nullptr;
  std::string dir_;
};

TEST_F(DisplayProgramTest, CommandLineBatchShowsTheProgressDialogAndExitsWithItsStatus) {
  const std::string library = MakeFile("Widget.dll", 400000);
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({ProgramPath(), "--basecomponent=" + library}, dir_ + "/out.txt"));
  const ShownWindow progress = WaitForWindow("Compression Status", 20000);
  ASSERT_NE(progress.id, 0u) << ReadFile(dir_ + "/out.txt");
  EXPECT_EQ(progress.client.right - progress.client.left, 500);
  EXPECT_EQ(progress.client.bottom - progress.client.top, 135);
  // Centred on the 1024 x 768 screen.
  EXPECT_EQ(progress.client.left, (kScreenWidth - 500) / 2);
  EXPECT_EQ(progress.client.top, kScreenHeight / 2 - 135 / 2);
  EXPECT_EQ(program.Wait(60000), 0) << ReadFile(dir_ + "/out.txt");
  EXPECT_EQ(WaitForWindow("Compression Status", 0).id, 0u) << "the dialog went away";
  EXPECT_TRUE(Exists(dir_ + "/Widget_Win.qlj"));
}

TEST_F(DisplayProgramTest, StopEndsALargeBuildWithItsFilesNotProcessed) {
  const std::string library = MakeFile("Large.dll", 4000000);
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({ProgramPath(), "--basecomponent=" + library}, dir_ + "/out.txt"));
  const ShownWindow progress = WaitForWindow("Compression Status", 20000);
  ASSERT_NE(progress.id, 0u) << ReadFile(dir_ + "/out.txt");
  usleep(500000);
  const long long clicked = NowMs();
  ASSERT_TRUE(Click(progress, 405, 82));  // the middle of "Stop"
  EXPECT_EQ(program.Wait(20000), 1) << ReadFile(dir_ + "/out.txt");
  EXPECT_LT(NowMs() - clicked, 20000);
  const std::string out = ReadFile(dir_ + "/out.txt");
  EXPECT_NE(out.find("not processed: " + library), std::string::npos) << out;
}

TEST_F(DisplayProgramTest, ResultsDialogClosesOnOkAndOnEnter) {
  struct {
    const char* how;
    bool click;
  } const cases[] = {{"OK clicked", true}, {"Enter pressed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string scene = MakeFile(std::string(c.click ? "click" : "enter") + ".xml", 2000);
    BackgroundProgram program;
    ASSERT_TRUE(program.Start({ProgramPath(), scene}, dir_ + "/out.txt"));
    const ShownWindow results = WaitForWindow("Compressor Results", 20000);
    ASSERT_NE(results.id, 0u) << ReadFile(dir_ + "/out.txt");
    EXPECT_EQ(results.client.right - results.client.left, 552);
    EXPECT_EQ(results.client.bottom - results.client.top, 403);
    // The batch is over: the progress dialog is still there behind it.
    EXPECT_NE(WaitForWindow("Compression Status", 0).id, 0u);
    usleep(200000);
    if (c.click) {
      ASSERT_TRUE(Click(results, 276, 370));  // the middle of "OK"
    } else {
      ASSERT_TRUE(Key("Return"));
    }
    EXPECT_EQ(program.Wait(10000), 0) << ReadFile(dir_ + "/out.txt");
    EXPECT_EQ(WaitForWindow("Compressor Results", 0).id, 0u);
    EXPECT_EQ(WaitForWindow("Compression Status", 0).id, 0u);
  }
}

TEST_F(DisplayProgramTest, OverwriteQuestionIsAnsweredFromItsButtons) {
  struct {
    const char* how;
    const char* keys;
    int status;
  } const cases[] = {{"No", "Tab Return", 1}, {"Yes", "Return", 0}};
  const std::string scene = MakeFile("intro.xml", 2000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    {
      std::ofstream old(dir_ + "/intro.qlz");
      old << "an older archive";
    }
    BackgroundProgram program;
    ASSERT_TRUE(program.Start({ProgramPath(), scene}, dir_ + "/out.txt"));
    const ShownWindow question = WaitForWindow("Compressor", 20000);
    ASSERT_NE(question.id, 0u) << ReadFile(dir_ + "/out.txt");
    usleep(200000);
    std::vector<std::string> keys = {"xdotool", "key"};
    std::istringstream words(c.keys);
    for (std::string k; words >> k;) keys.push_back(k);
    ASSERT_EQ(RunProgram(keys, 10000).exitCode, 0);
    if (c.status == 1) {
      // Declined: the old archive stays and the scene is listed as not
      // processed.
      const ShownWindow results = WaitForWindow("Compressor Results", 20000);
      ASSERT_NE(results.id, 0u);
      usleep(200000);
      ASSERT_TRUE(Key("Return"));
      EXPECT_EQ(program.Wait(10000), 1) << ReadFile(dir_ + "/out.txt");
      EXPECT_EQ(ReadFile(dir_ + "/intro.qlz"), "an older archive");
    } else {
      const ShownWindow results = WaitForWindow("Compressor Results", 20000);
      ASSERT_NE(results.id, 0u);
      usleep(200000);
      ASSERT_TRUE(Key("Return"));
      EXPECT_EQ(program.Wait(10000), 0) << ReadFile(dir_ + "/out.txt");
      EXPECT_NE(ReadFile(dir_ + "/intro.qlz"), "an older archive");
    }
  }
}

// Without arguments the files are picked one per open dialog until it is
// cancelled; the scene is then packed and the results dialog ends the run.
TEST_F(DisplayProgramTest, InteractiveRunPicksFilesUntilCancelled) {
  const std::string scene = MakeFile("intro.xml", 2000);
  const std::string title = "Select Files To Compress; hit Cancel when finished";
  BackgroundProgram program;
  ASSERT_TRUE(program.Start({ProgramPath()}, dir_ + "/out.txt"));
  const ShownWindow first = WaitForWindow(title, 20000);
  ASSERT_NE(first.id, 0u) << ReadFile(dir_ + "/out.txt");
  usleep(1000000);
  ASSERT_TRUE(Focus(first));
  ASSERT_TRUE(Key("ctrl+l"));  // the chooser's location field takes a path
  usleep(500000);
  ASSERT_EQ(RunProgram({"xdotool", "type", "--delay", "20", scene}, 20000).exitCode, 0);
  usleep(500000);
  ASSERT_TRUE(Key("Return"));
  const ShownWindow second = WaitForWindow(title, 20000, first.id);
  ASSERT_NE(second.id, 0u) << ReadFile(dir_ + "/out.txt");
  usleep(1000000);
  ASSERT_TRUE(Focus(second));
  ASSERT_TRUE(Key("Escape"));
  const ShownWindow results = WaitForWindow("Compressor Results", 30000);
  ASSERT_NE(results.id, 0u) << ReadFile(dir_ + "/out.txt");
  usleep(200000);
  ASSERT_TRUE(Key("Return"));
  EXPECT_EQ(program.Wait(10000), 0) << ReadFile(dir_ + "/out.txt");
  EXPECT_TRUE(Exists(dir_ + "/intro.qlz"));
}

}  // namespace
}  // namespace qlpack::x11test
