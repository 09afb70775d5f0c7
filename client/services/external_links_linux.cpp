/*
 * Opens links on Linux, either through the desktop services or, when the client runs as root for a
 * known user, through an opener started as that user. For the second way, runLinkOpenerAs()
 * gathers the user's record, groups and environment, then forks. The child drops its rights and
 * forks again, and the grandchild becomes the opener.
 */
#include "services/external_links.h"

#include <QByteArray>
#include <QDesktopServices>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarlix {

namespace {

constexpr char kXdgOpen[] = "/usr/bin/xdg-open";

// Digits are checked by hand because strtoull() also takes leading spaces and signs. Zero is root
// and is refused; the largest 32-bit value is refused too, since as a uid_t it is -1, which system
// calls use for "no user".
std::optional<uid_t> parseUid(const char* text) {
  if (!text || !*text) return std::nullopt;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value >= static_cast<unsigned long long>(UINT_MAX)) {
    return std::nullopt;
  }
  return static_cast<uid_t>(value);
}

// The child's half: drop to the user, then start the opener in a grandchild
// so that nobody has to wait for the browser. Only async-signal-safe calls
// and prepared data from here on.
[[noreturn]] void becomeUserAndRun(const struct passwd& user, const std::vector<gid_t>& groups,
                                   const char* const* argv, char* const* envp) {
  if (setsid() < 0) _exit(127);
  // The order matters: setting the groups and the group id needs root, so the user id is given up
  // last.
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) {
    _exit(126);
  }
  if (setuid(0) == 0) _exit(126);  // the drop must not be reversible
  if (chdir(user.pw_dir) != 0 && chdir("/") != 0) _exit(126);
  const pid_t grandchild = fork();
  if (grandchild < 0) _exit(127);
  // Leaving at once with 0 ends the waitpid() in runLinkOpenerAs(). The orphaned grandchild is
  // then reaped by the system, not by the client.
  if (grandchild > 0) _exit(0);
  const int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
  }
  execve(argv[0], const_cast<char* const*>(argv), envp);
  _exit(127);
}

}  // namespace

std::optional<uid_t> invokingUserOf(const char* sudoUid, const char* pkexecUid) {
  // A value that does not parse, such as an unset variable or "0", moves on to the next one.
  for (const char* text : {sudoUid, pkexecUid}) {
    if (const auto uid = parseUid(text)) {
      if (getpwuid(*uid) != nullptr) return uid;
      return std::nullopt;  // a number naming nobody: do not guess further
    }
  }
  return std::nullopt;
}

bool runLinkOpenerAs(uid_t uid, const std::string& program, const std::string& url) {
  if (uid == 0 || program.empty() || url.empty()) return false;
  struct passwd record {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || !found) return false;

  // Everything the child needs is built before fork: the child of a threaded
  // process must not look up users or groups.
  int groupCount = 32;
  std::vector<gid_t> groups(groupCount);
  // When the array is too small, getgrouplist() fails and stores the needed count: with 40 groups
  // the first call sets groupCount to 40 and the second one fits. A count that did not grow, or
  // one above 65536, ends the attempt.
  while (getgrouplist(record.pw_name, record.pw_gid, groups.data(), &groupCount) < 0) {
    if (groupCount <= int(groups.size()) || groupCount > 65536) return false;
    groups.resize(groupCount);
  }
  groups.resize(groupCount);
  const std::string home = std::string("HOME=") + record.pw_dir;
  const std::string userName = std::string("USER=") + record.pw_name;
  const std::string logName = std::string("LOGNAME=") + record.pw_name;
  std::string runtimeDir = "XDG_RUNTIME_DIR=/run/user/" + std::to_string(uid);
  std::vector<std::string> environment = {home, userName, logName, runtimeDir,
                                          "PATH=/usr/local/bin:/usr/bin:/bin"};
  // The opener gets a newly built environment; of the client's own variables only these are passed
  // on, and unset ones are left out.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LANG", "LC_ALL", "XAUTHORITY",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change from here on.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {program.c_str(), url.c_str(), nullptr};

  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) becomeUserAndRun(record, groups, argv, envp.data());
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openCheckedExternalLink(const QUrl& url) {
  if (geteuid() == 0) {
    if (const auto uid = invokingUserOf(std::getenv("SUDO_UID"), std::getenv("PKEXEC_UID"))) {
      const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
      return runLinkOpenerAs(*uid, kXdgOpen, text.toStdString());
    }
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace tarlix
