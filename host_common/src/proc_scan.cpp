// Linux only: other systems build this unit empty.
#ifdef __linux__
#include "tarlix/host/proc_scan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tarlix::host {

namespace {

std::string procPath(pid_t pid) { return "/proc/" + std::to_string(pid); }

}  // namespace

// Walks the /proc directory and keeps the entries whose whole name is a positive decimal number.
// If /proc cannot be opened, the list is empty.
std::vector<pid_t> listProcessIds() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return ids;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // For "self" nothing is parsed and end points at 's', so the entry is skipped; "42" leaves end
    // on the terminator and is kept.
    if (pid <= 0 || !end || *end != '\0') continue;
    ids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return ids;
}

// Gives no result when the process is gone or its stat line is malformed. The uid comes from a
// second file, so it keeps its default if the process ends between the two reads.
std::optional<ProcStat> readProcStat(pid_t pid) {
  const std::string base = procPath(pid);
  std::ifstream stat(base + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name sits in parentheses and may itself hold any character.
  const auto open = line.find('(');
  // Searching from the end copes with a ')' inside the name: "7 (a) b) S 1" gives the name "a) b".
  const auto close = line.rfind(')');
  // The state sits at close + 2 and the parent id starts at close + 4, so the line must reach that
  // far before either is read.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > line.size()) {
    return std::nullopt;
  }
  ProcStat info;
  info.name = line.substr(open + 1, close - open - 1);
  info.state = line[close + 2];
  info.ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
  std::ifstream status(base + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The first number on this line is the real user id; parsing stops at the blank after it.
      info.uid = static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10));
      break;
    }
  }
  return info;
}

// Uses the owner of the /proc entry, which normally follows the effective user id and so can
// differ from the real id in readProcStat.
std::optional<uid_t> procOwner(pid_t pid) {
  struct stat st {};
  if (::stat(procPath(pid).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::string procExecutable(pid_t pid) {
  const std::string link = procPath(pid) + "/exe";
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
  // treated as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this suffix once the running file has been unlinked: "/opt/a (deleted)" becomes
  // "/opt/a".
  if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    target.resize(target.size() - kDeleted.size());
  }
  return target;
}

}  // namespace tarlix::host

#endif  // __linux__
