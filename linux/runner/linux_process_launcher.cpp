/*
 * Starts outside programs and tracks those whose end the caller may want to know. A process handle
 * is simply the pid, and processes_ maps it to nothing while the child runs and to its wait status
 * once reaped. A pid can be reaped only once, so each child has one waiter at a time: the map
 * entry through waitForExit(), or a detached thread after the entry is given up.
 */
#include "linux_process_launcher.h"

#include "process_utils.h"
#include "tarlix/host/host_controller.h"
#include "tarlix/host/text.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarlix::linuxhost {
namespace {

// Reaps a process that is left running, so that it leaves no zombie.
void reapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Gives the wait status of an ended child and nothing for one still running. ECHILD means there is
// no such child left to wait for, which counts as ended with status 0.
std::optional<int> tryReap(pid_t pid) {
  int status = 0;
  const pid_t done = ::waitpid(pid, &status, WNOHANG);
  if (done == pid) return status;
  if (done < 0 && errno == ECHILD) return 0;
  return std::nullopt;
}

}  // namespace

LinuxProcessLauncher::~LinuxProcessLauncher() {
  for (const auto& [pid, status] : processes_) {
    if (!status) reapInBackground(pid);
  }
}

host::ProcessLauncher::ShellOpenResult LinuxProcessLauncher::shellOpen(const host::ShellOpenRequest& request) {
  const auto file = host::utf16ToUtf8(request.file);
  const auto parameters = host::utf16ToUtf8(request.parameters);
  const auto directory = host::utf16ToUtf8(request.workingDirectory);
  if (!file || file->empty() || !parameters || !directory) return {false, static_cast<std::uint32_t>(EINVAL), 0};

  struct stat st {};
  if (::stat(file->c_str(), &st) != 0) return {false, static_cast<std::uint32_t>(errno), 0};

  std::string program;
  std::vector<std::string> arguments;
  // Directories usually carry the execute bit too, so the test for a regular file sends them to
  // xdg-open.
  if (S_ISREG(st.st_mode) && ::access(file->c_str(), X_OK) == 0) {
    program = *file;
    arguments = splitCommandLine(*parameters);
  } else {
    program = findInPath("xdg-open");
    if (program.empty()) return {false, static_cast<std::uint32_t>(ENOEXEC), 0};
    arguments = {*file};
  }
  int error = 0;
  const auto pid = spawnProgram(program, arguments, *directory, &error);
  if (!pid) return {false, static_cast<std::uint32_t>(error), 0};
  processes_[*pid] = std::nullopt;
  return {true, 0, static_cast<ProcessHandle>(*pid)};
}

void LinuxProcessLauncher::waitForInputIdle(ProcessHandle, std::uint32_t) {
  // There is no "waiting for input" state to watch for on Linux.
}

bool LinuxProcessLauncher::waitForExit(ProcessHandle process, std::uint32_t timeoutMs) {
  const auto pid = static_cast<pid_t>(process);
  const auto it = processes_.find(pid);
  if (it == processes_.end()) return false;
  // The stored status answers repeated calls, since waitpid would no longer find the child.
  if (it->second) return true;
  if (const auto status = tryReap(pid)) {
    it->second = status;
    return true;
  }
  // A pidfd turns readable when the process ends, which allows a wait with a timeout without
  // reaping. Where the call fails, the loop below checks every 10 ms instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd{pidfd, POLLIN, 0};
    int ready;
    do {
      // The cap keeps the value positive as an int: 0xFFFFFFFF would become -1, which poll takes
      // as no timeout at all, and is cut to 1073741824 ms, about 12 days.
      ready = ::poll(&fd, 1, static_cast<int>(std::min<std::uint32_t>(timeoutMs, 1u << 30)));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if ((it->second = tryReap(pid))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  it->second = tryReap(pid);
  return it->second.has_value();
}

// Only reports what waitForExit() has stored and never checks the process itself. A normal exit
// with 3 gives 3; death by SIGKILL, signal 9, gives 137.
std::uint32_t LinuxProcessLauncher::exitCode(ProcessHandle process) {
  const auto it = processes_.find(static_cast<pid_t>(process));
  if (it == processes_.end() || !it->second) return 259;  // still running
  const int status = *it->second;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return 0;
}

void LinuxProcessLauncher::closeProcess(ProcessHandle process) {
  const auto it = processes_.find(static_cast<pid_t>(process));
  if (it == processes_.end()) return;
  // Closing the handle does not end the process; it only passes the duty to reap it to a thread.
  if (!it->second) reapInBackground(it->first);
  processes_.erase(it);
}

bool LinuxProcessLauncher::startHidden(const std::u16string& commandLine) {
  // This command is recognised by its text and carried out in this process; nothing is started for
  // it.
  if (commandLine == host::kEngineCleanupCommand) {
    endProcessesNamed(kEngineProcessName, engineStopGrace_);
    return true;
  }
  const auto text = host::utf16ToUtf8(commandLine);
  if (!text) return false;
  auto words = splitCommandLine(*text);
  if (words.empty()) return false;
  const std::string program = words.front().find('/') != std::string::npos ? words.front() : findInPath(words.front());
  if (program.empty()) return false;
  words.erase(words.begin());
  int error = 0;
  const auto pid = spawnProgram(program, words, {}, &error);
  if (!pid) return false;
  // The caller gets no handle, so nobody else would reap this child.
  reapInBackground(*pid);
  return true;
}

}  // namespace tarlix::linuxhost
