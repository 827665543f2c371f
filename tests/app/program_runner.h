// Runs the real program as a user would from a script: in a folder of its
// own, without a display, with standard input a pipe, collecting its exit
// status and both outputs; optionally sending Ctrl-C once some text has
// appeared on standard error. For tests of the built binary only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qlpack::testing_support {

using Strings = std::vector<std::string>;

struct Outcome {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;  // from start to end
};

// A run that has not ended by then is taken for a hang and killed.
constexpr auto kHangLimit = std::chrono::seconds(30);

struct Interrupt {
  std::string after;  // send SIGINT once standard error holds this text
  int count = 0;      // how many, 200 ms apart
};

// Runs build/qlpack with `args` in `folder`, without a display, feeding
// `input` on standard input (a pipe, so no terminal), and collects its
// output. With `errorFile`, standard error is that file (created anew) as
// in a build script's log, and Outcome::err is read back from it.
inline Outcome RunProgram(const Strings& args, const std::string& folder,
                          const std::string& input = "", const Interrupt& interrupt = {},
                          const std::string& errorFile = "") {
  const std::string program = std::string(QLPACK_BINARY_DIR) + "/qlpack";
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!errorFile.empty()) {
      const int log = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log < 0 || dup2(log, 2) < 0) _exit(127);
      close(log);
    }
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    unsetenv("DISPLAY");  // a terminal user: no windows, whatever the test's session has
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
  close(in[1]);

  Outcome outcome;
  int sent = 0;
  bool outOpen = true, errOpen = true;
  const auto start = std::chrono::steady_clock::now();
  auto nextSend = start;
  bool killed = false;
  while (outOpen || errOpen) {
    if (!killed && std::chrono::steady_clock::now() - start > kHangLimit) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(n));
    }
    if (sent < interrupt.count && outcome.err.find(interrupt.after) != std::string::npos &&
        std::chrono::steady_clock::now() >= nextSend) {
      kill(pid, SIGINT);
      ++sent;
      nextSend = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!errorFile.empty()) {
    std::ifstream log(errorFile, std::ios::binary);
    outcome.err.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  return outcome;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace qlpack::testing_support
