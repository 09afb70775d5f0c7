// A child process with piped standard streams, for tests that run programs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tarlix::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout
  int err = -1;  // stderr
  std::string outBuffer;

  // Reads stdout until `text` has arrived; false at end of output.
  bool waitForLine(const std::string& text) {
    char chunk[512];
    for (;;) {
      if (outBuffer.find(text) != std::string::npos) return true;
      const ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return false;
      outBuffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static std::string drain(int fd) {
    std::string all;
    char chunk[512];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

  // Waits for the exit; returns the exit code (128 + signal when killed).
  // Stdout is read before stderr: a child must not fill stderr's pipe.
  int wait(std::string* stdoutText = nullptr, std::string* stderrText = nullptr) {
    std::string rest = drain(out);
    std::string errors = drain(err);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
    close(err);
    if (stdoutText) *stdoutText = outBuffer + rest;
    if (stderrText) *stderrText = errors;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Starts argv[0] (searched on PATH) with `env` added to the environment and
// `input` written to its stdin, which is then closed.
inline Child spawn(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env = {},
                   const std::string& input = {}) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Inputs here are small (well below a pipe's buffer), so this never blocks
  // on a child that does not read.
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(inPipe[1]);
  return Child{pid, outPipe[0], errPipe[0], {}};
}

}  // namespace tarlix::testing
