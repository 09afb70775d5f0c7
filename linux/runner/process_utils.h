#pragma once

// Child processes and process facts for the Linux host. Programs are always
// started from an argument vector (fork and exec, never through a shell).

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarlix::linuxhost {

// The first of the candidate paths that is an executable file; empty when
// none is.
std::string findExecutable(std::initializer_list<const char*> candidates);

// An executable named `name` in the directories of PATH; empty when none.
std::string findInPath(std::string_view name);

struct RunResult {
  bool started = false;
  int exitCode = -1;   // -1 when it did not end normally
  std::string output;  // standard output and standard error, interleaved
  int startError = 0;  // errno when it did not start
};

// Runs `path` with `arguments` (argv[1..]) and waits for it, feeding `input`
// to its standard input. When the host holds CAP_NET_ADMIN the child keeps
// it across exec.
RunResult runProgram(const std::string& path, const std::vector<std::string>& arguments, std::string_view input = {});

// Starts `path` with `arguments` without waiting. Returns the process id, or
// nullopt with the errno of the failed start in *error.
std::optional<pid_t> spawnProgram(const std::string& path, const std::vector<std::string>& arguments,
                                  const std::string& workingDirectory, int* error);

// Splits a command line into words: blanks separate words, double quotes
// group, a backslash before a double quote escapes it. No other expansion.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// True when the capability is in the effective set of this process.
bool hasEffectiveCapability(int capability);
inline constexpr int kCapNetAdmin = 12;

// Ends every process of the real user of this process whose name is `name`,
// with their descendants: first politely (SIGTERM), then, for those still
// alive after `grace`, by SIGKILL. Returns how many processes were signalled.
int endProcessesNamed(std::string_view name, std::chrono::milliseconds grace);

// The directory of the running executable.
std::string executableDirectory();

}  // namespace tarlix::linuxhost
