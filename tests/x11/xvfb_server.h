// A private X server for the X11 test programs: starts Xvfb on a display
// number the server picks itself (so parallel test processes never collide),
// points DISPLAY at it and stops it again. Also runs helper programs such as
// xdotool with a time limit. Single-threaded; one server per process.
#ifndef QLPACK_TESTS_X11_XVFB_SERVER_H_
#define QLPACK_TESTS_X11_XVFB_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace qlpack::x11test {

// Milliseconds of the monotonic clock, for the tests' deadlines.
long long NowMs();

// Whether an executable of this name is on PATH.
[[nodiscard]] bool ProgramOnPath(const std::string& name);

// The server process. States: stopped -> Start() -> running -> Stop() (or
// destruction) -> stopped. While running, DISPLAY names it.
class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { Stop(); }

  // Starts Xvfb with one screen of width x height pixels at 24 bits and the
  // given dots per inch, waits until it accepts connections (at most 20 s)
  // and sets DISPLAY. Returns false, with error() saying why, when Xvfb is
  // missing or does not come up.
  [[nodiscard]] bool Start(int width, int height, int dpi);
  void Stop();

  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Result of RunProgram: the exit status (-1 when the program did not end
// normally or ran past its time) and everything it wrote to stdout.
struct ProgramResult {
  int exitCode = -1;
  bool timedOut = false;
  std::string output;
};

// Runs argv[0] (searched on PATH) with the given arguments, stdin from
// /dev/null, stderr inherited, and waits at most timeoutMs; a program still
// running then is killed.
[[nodiscard]] ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs);

// A program started in the background. Wait() collects its exit status.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram();

  // Starts argv with the environment of this process; false when fork or
  // exec fails. With `output` set, stdout and stderr go to that file.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv, const std::string& output = "");
  // Waits at most timeoutMs for the exit. Returns the exit code, or -1 when
  // the program is still running (it is then left running) or was killed.
  [[nodiscard]] int Wait(int timeoutMs);
  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace qlpack::x11test

#endif  // QLPACK_TESTS_X11_XVFB_SERVER_H_
