/*
 * Starts, inspects and ends other programs for the host. runProgram feeds a program its input,
 * collects its output and waits for it, while spawnProgram leaves it running and reports only
 * whether it started. Both build the argument vector before fork, since the child may make only
 * system calls until exec: another thread could have held the allocator's lock at the fork. The
 * rest finds executables, splits command lines, reads capabilities and ends process trees by name,
 * working from what /proc says at that moment.
 */
#include "process_utils.h"

#include "tarlix/host/proc_scan.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarlix::linuxhost {
namespace {

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because directories can pass the X_OK check too.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The pointers refer into the caller's strings, which must outlive the vector. The closing null is
// what execve takes as the end.
std::vector<char*> argumentVector(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child, between fork and exec: system calls only.
void keepNetAdminAcrossExec() {
  // For other users, exec of a plain program file drops capabilities unless they are in the
  // ambient set. Failures below are silent: the program then simply runs without the capability.
  if (::geteuid() == 0) return;  // root gets every capability on exec anyway
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 capability sets are 64 bits wide, split over two 32-bit words; capability 12, for
  // example, is bit 12 of word 0.
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  const unsigned index = kCapNetAdmin / 32;
  const std::uint32_t bit = 1u << (kCapNetAdmin % 32);
  if (!(data[index].permitted & bit)) return;
  // The kernel refuses to raise an ambient capability that is not both permitted and inheritable,
  // so this step has to come before the prctl.
  data[index].inheritable |= bit;
  if (::syscall(SYS_capset, &header, data) != 0) return;
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, kCapNetAdmin, 0, 0);
}

// The signal mask survives exec. Without this, a signal blocked in the forking thread would stay
// blocked in the program, which might then ignore SIGTERM.
void unblockAllSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Setting -1 makes a second call on the same variable harmless, so error paths can close all ends
// whether or not they were opened.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit code and gives -1, the same as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using host::ProcStat;

// A zombie is already dead: its parent has only not reaped it yet (or, after
// the parent died, an init that does not reap never will). It can be neither
// signalled nor ended.
bool isRunning(const ProcStat& info) { return info.state != 'Z' && info.state != 'X'; }

// Every running process /proc lists, by id.
std::map<pid_t, ProcStat> listRunningProcesses() {
  std::map<pid_t, ProcStat> out;
  for (const pid_t pid : host::listProcessIds()) {
    // A process may end between the listing and this read; it is then left out.
    if (auto info = host::readProcStat(pid); info && isRunning(*info)) out.emplace(pid, std::move(*info));
  }
  return out;
}

bool stillRunning(pid_t pid) {
  const auto info = host::readProcStat(pid);
  return info && isRunning(*info);
}

}  // namespace

std::string findExecutable(std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates) {
    if (candidate && isExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string findInPath(std::string_view name) {
  // A name with a slash is a path, not something to look up.
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // A shell takes an empty entry as the current directory; here it is skipped, so
    // "/usr/bin::/bin" searches two directories.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& arguments, std::string_view input) {
  RunResult result;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // A socket for standard input: a child that ends early gives EPIPE on
  // send (MSG_NOSIGNAL) instead of a SIGPIPE for the whole host.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    result.startError = errno;
    closeFd(in[0]), closeFd(in[1]), closeFd(out[0]), closeFd(out[1]);
    return result;
  }
  auto argv = argumentVector(path, arguments);
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.startError = errno;
    closeFd(in[0]), closeFd(in[1]), closeFd(out[0]), closeFd(out[1]);
    return result;
  }
  if (pid == 0) {
    ::dup2(in[1], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    unblockAllSignals();
    // Has to happen in the child, so that the host's own capability sets stay as they are.
    keepNetAdminAcrossExec();
    ::execve(path.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held out[1], the read loop below
  // would never see the end of the output.
  closeFd(in[1]);
  closeFd(out[1]);
  // Only the fork is known to have worked. A failed exec shows up as exit code 127, not as a start
  // error.
  result.started = true;
  std::size_t sent = 0;
  while (sent < input.size()) {
    const ssize_t n = ::send(in[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The child closed its input or ended early; its output and exit code are still collected.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Gives the child the end of its input; a program that reads to the end would otherwise wait
  // forever.
  closeFd(in[0]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past about 1 MiB the output is read but thrown away, because a child facing a full pipe
    // would block and never exit.
    if (result.output.size() < (1u << 20)) result.output.append(buffer, static_cast<std::size_t>(n));
  }
  closeFd(out[0]);
  result.exitCode = waitForChild(pid);
  return result;
}

std::optional<pid_t> spawnProgram(const std::string& path, const std::vector<std::string>& arguments,
                                  const std::string& workingDirectory, int* error) {
  // Tells a failed start from a good one: exec closes the child's close-on-exec end, so the parent
  // reads 0 bytes, while a failure before that sends its errno.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  auto argv = argumentVector(path, arguments);
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = errno;
    closeFd(report[0]), closeFd(report[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::setsid();
    unblockAllSignals();
    int failure = 0;
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
      failure = errno;
    } else {
      const int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
      ::execve(path.c_str(), argv.data(), environ);
      failure = errno;
    }
    [[maybe_unused]] const auto written = ::write(report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  // Without this the parent's own copy would keep the pipe open and the read below would hang
  // after a successful exec.
  closeFd(report[1]);
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  closeFd(report[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    // The failed child is reaped here; after a success, reaping the returned process is left to
    // the caller.
    waitForChild(pid);
    if (error) *error = failure;
    return std::nullopt;
  }
  return pid;
}

// Quotes group and may give an empty word, and \" is a literal quote; other backslashes stay as
// they are. The line a "b c" d\"e "" gives four words: a, b c, d"e and an empty one. An unclosed
// quote runs to the end of the line.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      word += '"';
      inWord = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool hasEffectiveCapability(int capability) {
  // Shifting a 64-bit mask by 64 or more, or by a negative count, is undefined.
  if (capability < 0 || capability > 63) return false;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      // The value is hexadecimal after the 7 characters of the label: a mask of 0000000000001000
      // has only capability 12 set.
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> capability) & 1ull;
    }
  }
  return false;
}

int endProcessesNamed(std::string_view name, std::chrono::milliseconds grace) {
  const auto processes = listRunningProcesses();
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, info] : processes) children.emplace(info.ppid, pid);

  std::set<pid_t> targets;
  std::vector<pid_t> pending;
  for (const auto& [pid, info] : processes) {
    // Name and user pick only the starting points; their descendants are taken below whatever
    // their name.
    if (pid != self && info.uid == uid && info.name == name) pending.push_back(pid);
  }
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    // This process is spared even when it descends from a target. The set also keeps a process
    // reached twice, by name and through its parent, from being handled twice.
    if (pid == self || !targets.insert(pid).second) continue;
    const auto range = children.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it) pending.push_back(it->second);
  }
  for (pid_t pid : targets) ::kill(pid, SIGTERM);

  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Ends early once no target is left. A grace of zero still checks once, then goes straight to
  // SIGKILL.
  for (;;) {
    bool anyAlive = false;
    for (pid_t pid : targets) anyAlive = anyAlive || stillRunning(pid);
    if (!anyAlive || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : targets) {
    if (stillRunning(pid)) ::kill(pid, SIGKILL);
  }
  // Counts the processes picked, not those confirmed gone; SIGKILL is not waited for.
  return static_cast<int>(targets.size());
}

std::string executableDirectory() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink writes no ending NUL, so the length has to come from its result.
  std::string path(buffer, static_cast<std::size_t>(n));
  const auto cut = path.rfind('/');
  // "/opt/app/run" gives "/opt/app"; for "/run" the cut is at 0 and the root is returned rather
  // than an empty string.
  return cut == std::string::npos || cut == 0 ? std::string("/") : path.substr(0, cut);
}

}  // namespace tarlix::linuxhost
