// Starting and stopping Xvfb, and running helper programs with a time limit,
// for the X11 test programs. Uses fork/exec and poll; single-threaded.
#include "tests/x11/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qlpack::x11test {
namespace {

// The pointers borrow from argv's strings, so argv must outlive the result unchanged. The closing
// null is what execvp needs to find the end of the list.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Waits for pid to end within timeoutMs; returns its wait status or -1.
int WaitWithin(pid_t pid, int timeoutMs, bool* exited) {
  const long long deadline = NowMs() + timeoutMs;
  // Polls every 5 ms instead of blocking. The child is looked at before the clock, so even a zero
  // or negative timeoutMs gets one look and reaps a child that has already ended.
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *exited = true;
      return status;
    }
    // Any other waitpid error, such as no such child, reports exited with -1, so callers don't go
    // on to kill that pid.
    if (r < 0 && errno != EINTR) {
      *exited = true;
      return -1;
    }
    if (NowMs() >= deadline) {
      *exited = false;
      return -1;
    }
    usleep(5000);
  }
}

}  // namespace

// Monotonic, so setting the system clock can't stretch or cut a deadline. For example, 2 s and
// 345678901 ns give 2345.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}


bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs(path);
  size_t start = 0;
  // The test is <= so that an empty entry at the end counts: "/bin:" gives "/bin", then start 5
  // equals the size and gives ".".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder.
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    const std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool XvfbServer::Start(int width, int height, int dpi) {
  Stop();
  if (!ProgramOnPath("Xvfb")) {
    error_ = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The child inherits the pipe's write end under the same number across fork and exec, so the
  // number can be passed as text.
  const std::string fd = std::to_string(fds[1]);
  const std::string dpiText = std::to_string(dpi);
  const std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                         "-dpi", dpiText, "-nolisten", "tcp", "-noreset"};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // The server keeps no descriptor of the test program but its own pipe
    // (a test framework waiting for a pipe's end must not wait for the
    // server too), and goes when the test program goes, however it ends.
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
      if (descriptor != fds[1]) close(descriptor);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    setpgid(0, 0);
    std::vector<char*> args = ArgvPointers(argv);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read returns 0 once the server has gone,
  // instead of waiting out the deadline.
  close(fds[1]);
  pid_ = pid;
  // The server writes its display number and a newline once it is ready.
  std::string number;
  const long long deadline = NowMs() + 20000;
  while (NowMs() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char c = 0;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;  // the server ended without a number
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  if (number.empty()) {
    // Reaps or kills the child before failure is reported.
    Stop();
    error_ = "Xvfb did not report a display";
    return false;
  }
  // The bytes "99" and a newline give ":99". Programs started later inherit it through DISPLAY.
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XvfbServer::Stop() {
  // Also keeps the -1 of a stopped server away from kill, where it would mean every process that
  // may be signalled.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  bool exited = false;
  WaitWithin(pid_, 5000, &exited);
  if (!exited) {
    kill(pid_, SIGKILL);
    WaitWithin(pid_, 5000, &exited);
  }
  pid_ = -1;
  display_.clear();
}

// Captures standard output only; standard error stays the caller's. Output is drained while the
// program runs, so a full pipe can't block it.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  ProgramResult result;
  int fds[2];
  if (argv.empty() || pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(fds[1], 1);
    std::vector<char*> args = ArgvPointers(argv);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      char buffer[512];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      // End of output comes when every copy of the write end is closed, including those held by
      // the program's own children.
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  bool exited = false;
  // Closing the output isn't the same as exiting, so the rest of the time plus 50 ms is allowed:
  // with a limit of 10000 and output ending after 300, that is about 9750 ms.
  int status = WaitWithin(pid, result.timedOut ? 0 : static_cast<int>(deadline - NowMs() + 50), &exited);
  if (!exited) {
    result.timedOut = true;
    kill(pid, SIGKILL);
    status = WaitWithin(pid, 5000, &exited);
  }
  // A program ended by a signal has no exit code, so the result keeps its initial one.
  if (exited && status >= 0 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    bool exited = false;
    WaitWithin(pid_, 5000, &exited);
  }
}

bool BackgroundProgram::Start(const std::vector<std::string>& argv, const std::string& output) {
  // One program at a time: a new start is refused until Wait has collected the previous one.
  if (argv.empty() || pid_ > 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!output.empty()) {
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, 1);
        // Both streams share one open file and its offset, so neither overwrites the other's text.
        dup2(out, 2);
      }
    }
    std::vector<char*> args = ArgvPointers(argv);
    execvp(args[0], args.data());
    // A program that can't be executed therefore shows up as 127 from Wait, while Start still
    // returns true.
    _exit(127);
  }
  pid_ = pid;
  return true;
}

int BackgroundProgram::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  bool exited = false;
  const int status = WaitWithin(pid_, timeoutMs, &exited);
  // On timeout pid_ is kept, so Wait can be called again, or the destructor kills the program.
  if (!exited) return -1;
  pid_ = -1;
  if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace qlpack::x11test
