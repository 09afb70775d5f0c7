// The pieces the run command starts: the local service answers on 127.0.0.1,
// and the engine program beside the host accepts a configuration made by the
// client's own builder. The run command itself refuses to start, before any
// install or build, where it could not run.

#include "netns_support.h"
#include "spawned_child.h"
#include "services/windows_singbox_config.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

// Starts real programs as child processes and judges them by what they print, how they exit and
// which files they leave. SpawnedChild collects the output, so a test waits for a telling line,
// acts on it, then stops or reaps the child and checks its wait status. The service's printed port
// feeds either an HTTP request or the script's port-in-use case. Each TempDir is declared before
// the children that use it, so its folder is removed only after they have ended.
extern char** environ;

namespace tarlix::test {
namespace {

namespace fs = std::filesystem;

// One plain HTTP/1.1 GET on 127.0.0.1; the status line and body.
std::string httpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit is per recv call: after ten seconds of silence recv fails, the loop ends and
  // whatever arrived so far is returned.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string response;
  // When the connection fails the response stays empty, so callers notice it through their checks
  // on the status line.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // "Connection: close" asks the server to hang up after its answer; the read loop relies on
    // that to find the end, as it does not parse a length.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return response;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six X characters in place, so it needs a writable string, and the path
    // is copied only after it succeeds; on failure path_ stays empty.
    std::string pattern = (fs::temp_directory_path() / "tarlix-run-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(RunPieces, LocalServiceStartsAndAnswers) {
#ifndef TARLIX_LOCAL_SERVICE_PROGRAM
  GTEST_SKIP() << "the local service is not part of this source tree yet";
#else
  TempDir dir;
  // Port 0 lets the system pick a free port, so the test cannot collide with one already taken;
  // the real number comes from the output.
  SpawnedChild service({TARLIX_LOCAL_SERVICE_PROGRAM, "--db", (dir.path() / "service.sqlite").string(), "--bind",
                   "127.0.0.1", "--port", "0"});
  ASSERT_GT(service.pid(), 0);
  const auto listening = service.waitFor(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"));
  ASSERT_TRUE(listening) << service.output();
  // The match holds iterators into the child's stored output, so the digits are taken out before
  // any further read can move that text.
  const int port = std::stoi((*listening)[1]);
  const std::string answer = httpGet(port, "/plans");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("application/json"), std::string::npos) << answer;
  // WIFEXITED is false for a process the signal itself killed, so the check below passes only if
  // the service handles SIGTERM and exits with 0.
  const int status = service.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << service.output();
  EXPECT_TRUE(fs::exists(dir.path() / "service.sqlite"));
#endif
}

TEST(RunPieces, EngineBesideTheHostAcceptsTheClientsConfiguration) {
  const fs::path engine = fs::path(TARLIX_HOST_PROGRAM).parent_path() / "sing-box";
  if (!fs::exists(engine)) GTEST_SKIP() << "the engine stand-in is not part of this source tree yet";
  EXPECT_TRUE(fs::exists(fs::path(TARLIX_HOST_PROGRAM).parent_path() / "libapp.so"));

  const QString service = QStringLiteral(
      R"({"outbounds":[{"type":"vless","tag":"proxy","server":"198.18.0.10","server_port":443,)"
      R"("uuid":"00000000-0000-4000-8000-000000000000","flow":"xtls-rprx-vision",)"
      R"("tls":{"enabled":true,"server_name":"example.com","reality":{"enabled":true,)"
      R"("public_key":"AAAA","short_id":"01"}}},{"type":"direct","tag":"direct"}]})");
  struct Case {
    const char* name;
    bool allowLan;
    QStringList apps, domains, cidrs;
  };
  // The two cases take opposite sides: LAN allowed with every list empty, then LAN refused with
  // one entry in each list.
  const Case cases[] = {
      {"defaults", true, {}, {}, {}},
      {"split tunnelling, no LAN", false, {"/usr/bin/firefox"}, {"example.org"}, {"198.51.100.0/24"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path config = dir.path() / "config.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine is started to read it.
    std::ofstream(config) << WindowsSingboxConfig::build(c.allowLan, service, c.apps, c.domains, c.cidrs).toStdString();
    SpawnedChild run({engine.string(), "run", "-c", config.string()}, {"TARLIX_STANDIN_NO_TUN=1"});
    ASSERT_GT(run.pid(), 0);
    // Running means it took the configuration; a refused one ends it at once.
    ASSERT_TRUE(run.waitFor(std::regex("sing-box started|FATAL"))) << c.name << "\n" << run.output();
    // The wait above ends on either word, so this tells a start from a refusal.
    EXPECT_NE(run.output().find("sing-box started"), std::string::npos) << c.name << "\n" << run.output();
    int status = 0;
    // With WNOHANG a result of 0 means the child exists and has not ended.
    EXPECT_EQ(::waitpid(run.pid(), &status, WNOHANG), 0) << c.name << "\n" << run.output();
    status = run.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << "\n" << run.output();
  }
}

// The run command's early refusals: each ends before packages are installed or
// anything is built, and says what to do. The build folder lies under a plain
// file, so a run that went on to build would fail at once instead of building.
TEST(RunCommand, RefusesEarlyWithAClearReason) {
  const char* source = TARLIX_SOURCE_DIR;
#ifndef TARLIX_LOCAL_SERVICE_PROGRAM
  GTEST_SKIP() << "the local service is not part of this source tree yet";
#else
  const std::string script = (fs::path(source) / "scripts" / "run.sh").string();
  ASSERT_TRUE(fs::exists(script));

  // Something already listens on the port the run would take.
  TempDir dir;
  // This service holds its port through the whole loop below, so the port-in-use case meets a real
  // listener.
  SpawnedChild busy({TARLIX_LOCAL_SERVICE_PROGRAM, "--db", (dir.path() / "busy.sqlite").string(), "--bind",
                     "127.0.0.1", "--port", "0"});
  const auto listening = busy.waitFor(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"));
  ASSERT_TRUE(listening) << busy.output();
  const std::string busyPort = (*listening)[1];

  struct Case {
    const char* name;
    std::vector<std::string> env;  // on top of a display-less environment
    int exitCode;
    std::string says;
  };
  // The two bad ports fail differently: 80a is not all digits, while 70000 is a number above the
  // highest port, 65535.
  const Case cases[] = {
      {"no display", {}, 2, "xvfb-run -a scripts/run.sh"},
      {"port in use", {"DISPLAY=:97", "TARLIX_RUN_PORT=" + busyPort}, 1,
       "Port " + busyPort + " on 127.0.0.1 is already in use"},
      {"port not a number", {"DISPLAY=:97", "TARLIX_RUN_PORT=80a"}, 2, "TARLIX_RUN_PORT must be a port number"},
      {"port out of range", {"DISPLAY=:97", "TARLIX_RUN_PORT=70000"}, 2, "TARLIX_RUN_PORT must be a port number"},
      {"bad sign-in choice", {"DISPLAY=:97", "TARLIX_RUN_DEV_AUTH_BYPASS=maybe"}, 2,
       "TARLIX_RUN_DEV_AUTH_BYPASS must be 1 or 0"},
  };
  std::ofstream(dir.path() / "blocked") << "not a folder\n";
  const fs::path build = dir.path() / "blocked" / "build-run";
  for (const auto& c : cases) {
    // env takes its -u options first, then assignments, then the command. Inherited values are
    // thus removed before a case adds its own: the first case runs with no display at all, the
    // others with DISPLAY=:97.
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARLIX_RUN_PORT", "TARLIX_RUN_DEV_AUTH_BYPASS"}) {
      argv.insert(argv.end(), {"-u", name});
    }
    argv.push_back("TARLIX_RUN_BUILD_DIR=" + build.string());
    argv.push_back("TARLIX_RUN_STATE_DIR=" + (dir.path() / "state").string());
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {"bash", script});
    SpawnedChild run(argv);
    ASSERT_TRUE(run.started()) << c.name;
    // finish reads to the end of the output before reaping, so the checks for absent text below
    // see everything the script printed.
    const int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.name << "\n" << run.output();
    EXPECT_NE(run.output().find(c.says), std::string::npos) << c.name << "\n" << run.output();
    EXPECT_EQ(run.output().find("[deps]"), std::string::npos) << c.name << "\n" << run.output();
    EXPECT_EQ(run.output().find("CMake"), std::string::npos) << c.name << "\n" << run.output();
    EXPECT_FALSE(fs::exists(dir.path() / "state")) << c.name;
  }
  // The refusals must leave the other program alone; this also shows that the port was still held
  // when its case ran.
  EXPECT_TRUE(busy.running()) << busy.output();
#endif
}

}  // namespace
}  // namespace tarlix::test
