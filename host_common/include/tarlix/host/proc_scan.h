#pragma once

// The Linux process table as /proc shows it, for the host (stale engines at
// start-up and shutdown) and the application library (stale engines of an
// earlier run). Linux only.

#ifdef __linux__
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarlix::host {

struct ProcStat {
  pid_t ppid = 0;
  std::string name;  // the short command name of /proc/<pid>/stat
  uid_t uid = static_cast<uid_t>(-1);  // the real user (/proc/<pid>/status)
  char state = '?';  // 'Z' zombie, 'X' dead, …
};

// The ids of every process /proc lists (numeric entries only, above 0).
std::vector<pid_t> listProcessIds();

// The process's stat and real user; none when it ended or is unreadable.
std::optional<ProcStat> readProcStat(pid_t pid);

// The owner of /proc/<pid> (the process's effective user); none when it ended.
std::optional<uid_t> procOwner(pid_t pid);

// The absolute path of the process's program (/proc/<pid>/exe, without the
// " (deleted)" the kernel appends for a replaced file); empty when the link
// cannot be read (another user's process, or it just ended).
std::string procExecutable(pid_t pid);

}  // namespace tarlix::host

#endif  // __linux__
