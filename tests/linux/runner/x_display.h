// An X server of the test's own (Xvfb) and helper programs on it: a system
// tray (trayer) and real pointer and keyboard input (xdotool).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace tarlix::test {

// A program started with the environment of the test; ended (SIGTERM, then
// waited for) when the object goes.
class BackgroundProgram {
 public:
  explicit BackgroundProgram(std::vector<std::string> argv, int keepFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
    if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(devNull);
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram() { stop(); }

  bool started() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Starts a server that names its address on a line of its own to file
// descriptor 3 (Xvfb -displayfd 3, dbus-daemon --print-address=3); that
// line, empty when it did not come.
inline std::string startAnnouncing(std::unique_ptr<BackgroundProgram>& server, std::vector<std::string> argv) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  server = std::make_unique<BackgroundProgram>(std::move(argv), fds[1]);
  ::close(fds[1]);
  std::string line;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  return line;
}

// Xvfb on a free display, named in DISPLAY for this process and its
// children, which Qt then uses (xcb).
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const std::string number = startAnnouncing(
        server_, {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ready_ = true;
  }
  bool ready() const { return ready_; }

 private:
  std::unique_ptr<BackgroundProgram> server_;
  bool ready_ = false;
};

// A session bus of the test's own, named in DBUS_SESSION_BUS_ADDRESS.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const std::string address =
        startAnnouncing(daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address=3"});
    if (address.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ready_ = true;
  }
  bool ready() const { return ready_; }

 private:
  std::unique_ptr<BackgroundProgram> daemon_;
  bool ready_ = false;
};

// Whether GoogleTest only lists the tests: that needs no display or bus.
inline bool listingTestsOnly() { return ::testing::GTEST_FLAG(list_tests); }

// Runs the Qt event loop until `done` or the safety limit (only there so that
// a broken build cannot hang); whether `done` came true.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  return QTest::qWaitFor(done, limitMs);
}

// Runs xdotool with these arguments; whether it succeeded.
inline bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

}  // namespace tarlix::test
