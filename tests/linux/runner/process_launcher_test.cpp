// Real child processes: the installer hand-over rules on Linux, command-line
// splitting and ending a named process tree.

#include "linux_process_launcher.h"
#include "process_utils.h"
#include "tarlix/host/native_methods.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarlix::linuxhost {
namespace {

namespace fs = std::filesystem;

// Runs small shell scripts as real processes and checks how they are started, waited for and
// ended. The launch tests write scripts into a TempDir, hand them to launchInstaller and read back
// the files that the scripts leave there. The EndProcesses tests use a copy of the shell under a
// name of their own, because processes are picked by name. The test process is the parent of what
// it spawns directly, so it must also reap it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarlix-launcher-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern holds the real path afterwards. On
    // failure the path stays empty, and the destructor then deletes nothing.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  // The temporary stream closes the file at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Widens char by char, which is correct for ASCII text only.
std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(LinuxInstallerLaunch, RepliesAsTheUpdateFlowExpects) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto early = writeScript(dir.path(), "exits-2.sh", "exit 2");
  // Puts a bar after each argument, which makes the word boundaries visible. It gets by on shell
  // builtins, since PATH leads nowhere while the cases run.
  const auto args = writeScript(dir.path(), "args.sh", "printf '%s|' \"$@\" > args.txt; exit 3");
  const auto stays = writeScript(dir.path(), "stays.sh", "exec sleep 5 >/dev/null 2>&1");
  const auto notExecutable = dir.path() / "plain.txt";
  std::ofstream(notExecutable) << "text";
  // No xdg-open for the plain file.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  const host::InstallerWaits waits{0, 3000};

  struct Case {
    const char* name;
    std::string file;
    std::string parameters;
    host::InstallerLaunchResult expected;
  };
  // The 2 in the first case is the script's exit code; in the second it is ENOENT from the failed
  // start.
  const Case cases[] = {
      {"exits at once with 2", early.string(), "", {false, 2, "installer_exited_early:2"}},
      {"missing file", (dir.path() / "missing.run").string(), "", {false, std::nullopt, "shell_execute_failed:2"}},
      {"no program opens a plain file", notExecutable.string(), "",
       {false, std::nullopt, "shell_execute_failed:" + std::to_string(ENOEXEC)}},
      {"parameters become words", args.string(), "/S \"a b\" --x=\\\"q\\\"", {false, 3, "installer_exited_early:3"}},
  };
  for (const auto& c : cases) {
    LinuxProcessLauncher launcher;
    EXPECT_EQ(host::launchInstaller(launcher, u16(c.file), u16(c.parameters), waits), c.expected) << c.name;
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  std::ifstream written(dir.path() / "args.txt");
  std::string words;
  std::getline(written, words);
  EXPECT_EQ(words, "/S|a b|--x=\"q\"|");

  // One that keeps running counts as started and is left running.
  LinuxProcessLauncher launcher;
  // The script sleeps for five seconds and outlasts this wait, so there is no exit code to report.
  // PATH has been restored by now, which the script needs to find sleep.
  const host::InstallerWaits shortWaits{0, 200};
  EXPECT_EQ(host::launchInstaller(launcher, u16(stays.string()), u"", shortWaits),
            (host::InstallerLaunchResult{true, std::nullopt, {}}));
}

TEST(LinuxInstallerLaunch, WorkingDirectoryIsTheFilesFolder) {
  TempDir dir;
  const auto script = writeScript(dir.path(), "pwd.sh", "pwd > pwd.txt; exit 0");
  LinuxProcessLauncher launcher;
  const auto result = host::launchInstaller(launcher, u16(script.string()), u"", {0, 3000});
  // An exit code of 0 within the wait is still reported as an early exit, not as a missing value.
  EXPECT_EQ(result.earlyExitCode, 0);
  std::ifstream written(dir.path() / "pwd.txt");
  std::string pwd;
  std::getline(written, pwd);
  // Both sides are resolved, as the temporary folder may be reached through a symbolic link.
  EXPECT_EQ(fs::canonical(pwd), fs::canonical(dir.path()));
}

TEST(CommandLine, SplitsIntoWordsWithoutAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes group without ending a word, so x"y z"w is one word, and an empty pair still yields an
  // empty word. A backslash makes a quote literal. Shell operators and substitutions stay plain
  // text, and an open quote runs to the end of the line.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"a \\\"b\\\"", {"a", "\"b\""}},
      {"$(rm -rf /) `x` ; | &", {"$(rm", "-rf", "/)", "`x`", ";", "|", "&"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name in parentheses may itself contain blanks or parentheses, so the search starts from
  // the end. In "42 (sh) Z 1" the last parenthesis is at index 6 and the state at 8. A zombie
  // counts as ended.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A copy of the shell under a name of this test process's own, so that
// nothing else on the machine is touched; its processes carry that name.
fs::path namedShell(const TempDir& dir, const std::string& prefix) {
  // Linux cuts process names to 15 characters; six for the prefix and at most five digits stay
  // below that.
  const fs::path shell = dir.path() / (prefix + std::to_string(::getpid() % 100000));
  fs::copy_file("/bin/sh", shell);
  fs::permissions(shell, fs::perms::owner_all);
  return shell;
}

TEST(EndProcesses, EndsTheNamedProcessesAndTheirChildren) {
  TempDir dir;
  const fs::path shell = namedShell(dir, "tlxeng");
  const std::string name = shell.filename().string();
  const auto child = dir.path() / "child.pid";

  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds grace;  // long enough for a busy machine to deliver SIGTERM
  };
  // The second script ignores SIGTERM, and its sleep inherits that, so both have to be killed once
  // the short grace time is over.
  const Case cases[] = {
      {"a polite one", "sleep 30 & echo $! > " + child.string() + "; wait", std::chrono::milliseconds(10000)},
      {"one that ignores SIGTERM", "trap '' TERM; sleep 30 & echo $! > " + child.string() + "; while :; do wait; done",
       std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    // A pid file from the previous case would end the wait below too early and give the wrong
    // child.
    fs::remove(child);
    int error = 0;
    const auto pid = spawnProgram(shell.string(), {"-c", c.script}, {}, &error);
    ASSERT_TRUE(pid) << std::strerror(error);
    while (!fs::exists(child) || fs::file_size(child) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t childPid = 0;
    std::ifstream(child) >> childPid;
    ASSERT_GT(childPid, 0);

    // Two are counted: the shell that bears the name and its sleep, which is found only as a
    // child.
    EXPECT_EQ(endProcessesNamed(name, c.grace), 2) << c.what;
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
    EXPECT_EQ(WTERMSIG(status), std::string(c.what) == "a polite one" ? SIGTERM : SIGKILL) << c.what;
    // The child is not ours to reap, so its end is polled for up to two seconds.
    for (int i = 0; i < 200 && alive(childPid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(childPid)) << c.what;
  }
  EXPECT_EQ(endProcessesNamed(name, std::chrono::milliseconds(10)), 0);
}

TEST(EndProcesses, PassesOverAZombieOfTheName) {
  // Where init does not reap, an engine that died before its parent stays a
  // zombie for good; it is already ended and is neither signalled nor counted.
  TempDir dir;
  const fs::path shell = namedShell(dir, "tlxzmb");
  const std::string name = shell.filename().string();

  int error = 0;
  const auto pid = spawnProgram(shell.string(), {"-c", "exit 0"}, {}, &error);
  ASSERT_TRUE(pid) << std::strerror(error);
  siginfo_t info{};
  // WNOWAIT leaves the process unreaped, so it keeps its /proc entry and its name until the
  // waitpid at the end.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped

  EXPECT_EQ(endProcessesNamed(name, std::chrono::milliseconds(10)), 0);
  ::waitpid(*pid, nullptr, 0);
}

}  // namespace
}  // namespace tarlix::linuxhost
