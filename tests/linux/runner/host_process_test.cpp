// The host program itself: started under the offscreen platform in a network
// namespace of its own (its kill switch table and its single-instance socket
// stay there) and a process namespace of its own (its engine clean-up sees
// only the engine started beside it).

#include "netns_support.h"
#include "nft_ruleset.h"
#include "spawned_child.h"
#include "tarlix/host/kill_switch.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tarlix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process of `parent` (with that name, when one is given), or 0.
pid_t childOf(pid_t parent, const std::string& wanted = {}) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    if (!wanted.empty() && line.find("(" + wanted + ")") == std::string::npos) continue;
    if (std::atol(line.c_str() + close + 4) == parent) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Whether a process named sing-box runs beside the host (a child of the
// host's parent).
bool engineStarted(pid_t hostPid) {
  std::ifstream stat("/proc/" + std::to_string(hostPid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return false;
  const pid_t parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream childStat(entry.path() / "stat");
    std::string childLine;
    if (!std::getline(childStat, childLine)) continue;
    const auto childClose = childLine.rfind(')');
    if (childClose == std::string::npos || childClose + 4 > childLine.size()) continue;
    if (childLine.find("(sing-box)") != std::string::npos &&
        std::atol(childLine.c_str() + childClose + 4) == parent) {
      return true;
    }
  }
  return false;
}

TEST(HostProcess, RunsHandsOverAndCleansUpOnTermination) {
  const std::string reason = namespaceUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << "network namespaces cannot be used here: " << reason;
  const std::string unshare = linuxhost::findExecutable({"/usr/bin/unshare", "/bin/unshare"});
  if (unshare.empty()) GTEST_SKIP() << "the unshare program (util-linux) is not installed";

  NetNamespace ns("tlxhost" + std::to_string(::getpid()));
  ASSERT_TRUE(ns.ok()) << ns.error();
  ASSERT_TRUE(ns.run({"link", "set", "lo", "up"}));

  // A kill switch table as a host killed while armed leaves it.
  {
    EnterNamespace inside(ns.name());
    ASSERT_TRUE(inside.ok());
    linuxhost::NftTableState left;
    left.table = left.chain = true;
    std::uint64_t id = 1;
    for (auto& filter : host::killSwitchFilterPlan({}, true, false)) left.rules.push_back({id++, filter});
    const auto applied = linuxhost::runProgram(nftProgram(), {"-f", "-"}, *linuxhost::renderRuleset(left));
    ASSERT_EQ(applied.exitCode, 0) << applied.output;
  }

  // An engine process beside the host that notes a polite stop.
  std::string pattern = (fs::temp_directory_path() / "tarlix-host-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path engine = dir / "sing-box";
  const fs::path marker = dir / "engine-stopped";
  const fs::path ready = dir / "engine-ready";
  fs::copy_file("/bin/sh", engine);
  const fs::path trigger = dir / "start-engine";
  const fs::path start = dir / "start.sh";
  // The engine starts only once the test asks for it, after the
  // application's own start-up has run.
  std::ofstream(start) << "#!/bin/sh\n"
                       << "'" << TARLIX_HOST_PROGRAM << "' &\n"
                       << "host=$!\n"
                       << "while [ ! -e '" << trigger.string() << "' ]; do sleep 0.05; done\n"
                       << "'" << engine.string() << "' -c 'trap \"echo stopped > " << marker.string()
                       << "; exit 0\" TERM; : > " << ready.string() << "; while :; do sleep 0.1; done' &\n"
                       << "wait $host\n";
  fs::permissions(start, fs::perms::owner_all);

  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software",
                                        "TARLIX_INSTANCE_ID=hosttest" + std::to_string(::getpid())};
  SpawnedChild host({ipProgram(), "netns", "exec", ns.name(), unshare, "--pid", "--fork", "--mount-proc",
              "--kill-child=SIGTERM", start.string()},
             env);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForOutput("[Host] running")) << host.output();

  // Still there a little later: closing nothing, it keeps running.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(host.running()) << host.output();

  // A second start hands over to it and ends with 0.
  SpawnedChild second({ipProgram(), "netns", "exec", ns.name(), TARLIX_HOST_PROGRAM}, env);
  ASSERT_TRUE(second.started());
  const int secondStatus = second.finish();
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << second.output();
  EXPECT_TRUE(host.waitForOutput("[Host] asked to show the window")) << host.output();

  std::ofstream(trigger) << "go\n";

  // The end of the session: the kill switch goes, the engine is stopped.
  // (unshare itself waits through SIGTERM; the script is its child and the
  // host the script's.)
  const pid_t hostPid = childOf(childOf(host.pid()), "tarlix-vpn");
  ASSERT_GT(hostPid, 0);
  // Wait until the engine runs beside the host and has set up its stop
  // handler: a stop that comes earlier ends the shell without a note.
  for (int i = 0; i < 600 && !(engineStarted(hostPid) && fs::exists(ready)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(engineStarted(hostPid));
  ASSERT_TRUE(fs::exists(ready)) << "the engine never set up its stop handler";
  ::kill(hostPid, SIGTERM);
  host.finish();
  EXPECT_NE(host.output().find("[Host] stopped"), std::string::npos) << host.output();
  EXPECT_TRUE(fs::exists(marker)) << "the engine process was not stopped by the host\n" << host.output();
  {
    EnterNamespace inside(ns.name());
    const auto listed = linuxhost::runProgram(nftProgram(), {"list", "tables"});
    EXPECT_EQ(listed.output.find("tarlix_killswitch"), std::string::npos) << listed.output;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace tarlix::test
