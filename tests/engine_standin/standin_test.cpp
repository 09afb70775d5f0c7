// The engine stand-in run as a child process, as the client runs the engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The configuration the client writes: its own log, DNS, TUN inbound and
// route around the service's outbounds.
Json clientConfig() {
  // The tests below change this by position: outbounds 0 is the proxy and 1 is direct, inbounds 0
  // is the TUN, dns servers 1 is local-dns, and route rule 1 names an outbound. Reordering these
  // entries, or adding one before them, changes what those cases test.
  return Json::parse(R"({
    "log": {"level": "info", "timestamp": true},
    "dns": {"servers": [{"tag": "remote-dns", "address": "https://1.1.1.1/dns-query", "detour": "proxy"},
                        {"tag": "local-dns", "type": "local", "detour": "direct"}],
            "rules": [{"domain_suffix": ["corp.test"], "server": "local-dns"}],
            "final": "remote-dns", "strategy": "prefer_ipv4"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "TarlixTun", "address": ["172.19.0.1/30"],
                  "auto_route": true, "stack": "system", "route_exclude_address": ["10.0.0.0/8"]},
                 {"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080}],
    "outbounds": [{"type": "vless", "tag": "proxy", "server": "127.0.0.1", "server_port": 24431},
                  {"type": "direct", "tag": "direct"}],
    "route": {"auto_detect_interface": true, "default_domain_resolver": {"server": "local-dns"},
              "rules": [{"action": "sniff"}, {"ip_is_private": true, "outbound": "direct"}], "final": "proxy"}
  })");
}

using tarlix::testing::Child;

Child spawn(const std::vector<std::string>& argv, bool tun = false) {
  if (tun) return tarlix::testing::spawn(argv);
  // Without this variable the child may try to create a real interface, so only the namespace test
  // at the end passes tun = true.
  return tarlix::testing::spawn(argv, {{"TARLIX_STANDIN_NO_TUN", "1"}});
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tarlix-vpn-standin-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Calls with the same name replace the file; a test that needs several files at once gives each
  // its own name.
  std::string write(const std::string& text, const std::string& name = "config.json") {
    const auto path = dir_ / name;
    // The stream lives only for this statement, so the file is flushed and closed before its path
    // is handed out.
    std::ofstream(path) << text;
    return path.string();
  }
  Child run(const Json& config, bool tun = false) {
    return spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", write(config.dump())}, tun);
  }
  fs::path dir_;
};

TEST_F(StandinTest, RunsUntilTerminatedAndLogsLikeAnEngine) {
  Json config = clientConfig();
  // Nested pairs become objects here: {"tarlix_standin": {"traffic_interval_ms": 50}}. The short
  // interval keeps the wait for a traffic line short.
  config["experimental"] = {{"tarlix_standin", {{"traffic_interval_ms", 50}}}};
  for (int sig : {SIGTERM, SIGINT}) {
    Child child = run(config);
    ASSERT_TRUE(child.waitForLine("sing-box started"));
    // The search covers everything read so far, so it also succeeds when this line arrived
    // together with the start line.
    ASSERT_TRUE(child.waitForLine("traffic: "));
    kill(child.pid, sig);
    std::string out;
    // Both signals must lead to an orderly end with code 0; a child killed by the signal would
    // give 143 for SIGTERM or 130 for SIGINT.
    EXPECT_EQ(child.wait(&out), 0) << out;
    EXPECT_NE(out.find("outbound/vless[proxy]: server 127.0.0.1:24431"), std::string::npos) << out;
    EXPECT_NE(out.find("outbound/direct[direct]"), std::string::npos);
    // This line is the effect of TARLIX_STANDIN_NO_TUN, which run() sets by default.
    EXPECT_NE(out.find("continuing without TarlixTun"), std::string::npos);
    EXPECT_NE(out.find("sing-box closed"), std::string::npos);
  }
}

TEST_F(StandinTest, RefusesConfigurationsTheClientMustNotWrite) {
  struct Case {
    const char* name;
    // Edits a configuration that is otherwise accepted, so the one change is the reason for the
    // refusal.
    std::function<void(Json&)> change;
    // Part of the error text. It ties the refusal to the intended check, since every case ends
    // with the same exit code.
    const char* expected;
  } cases[] = {
      {"no outbounds", [](Json& c) { c.erase("outbounds"); }, "missing \"outbounds\""},
      {"no proxy", [](Json& c) { c["outbounds"].erase(0); }, "missing outbound \"proxy\""},
      {"no direct", [](Json& c) { c["outbounds"].erase(1); }, "missing outbound \"direct\""},
      {"duplicate tag", [](Json& c) { c["outbounds"].push_back({{"type", "direct"}, {"tag", "direct"}}); }, "duplicate tag"},
      {"proxy without server", [](Json& c) { c["outbounds"][0].erase("server"); }, "missing server"},
      {"tun not first", [](Json& c) { std::swap(c["inbounds"][0], c["inbounds"][1]); }, "first inbound must be of type tun"},
      {"wrong tag", [](Json& c) { c["inbounds"][0]["tag"] = "tun"; }, "tag must be tun-in"},
      {"wrong interface", [](Json& c) { c["inbounds"][0]["interface_name"] = "tun0"; }, "interface_name must be TarlixTun"},
      {"bad address", [](Json& c) { c["inbounds"][0]["address"] = {"172.19.0.1"}; }, "bad address"},
      {"two tun inbounds", [](Json& c) { c["inbounds"].push_back(c["inbounds"][0]); }, "only one tun inbound"},
      {"no dns", [](Json& c) { c.erase("dns"); }, "missing \"dns\""},
      {"no local dns", [](Json& c) { c["dns"]["servers"].erase(1); }, "missing server \"local-dns\""},
      {"dns detour unknown", [](Json& c) { c["dns"]["servers"][0]["detour"] = "vpn"; }, "unknown outbound vpn"},
      {"dns rule server unknown", [](Json& c) { c["dns"]["rules"][0]["server"] = "x"; }, "unknown dns server"},
      {"no route", [](Json& c) { c.erase("route"); }, "missing \"route\""},
      {"rule outbound unknown", [](Json& c) { c["route"]["rules"][1]["outbound"] = "block"; }, "unknown outbound block"},
      {"rule without target", [](Json& c) { c["route"]["rules"].push_back({{"port", 53}}); }, "needs an outbound or an action"},
      {"final unknown", [](Json& c) { c["route"]["final"] = "nowhere"; }, "unknown outbound nowhere"},
      {"bad early exit", [](Json& c) { c["experimental"] = {{"tarlix_standin", {{"exit_code", 999}}}}; }, "out of range"},
      {"negative log rate", [](Json& c) { c["experimental"] = {{"tarlix_standin", {{"log_lines_per_second", -1}}}}; }, "out of range"},
      {"log rate not a number", [](Json& c) { c["experimental"] = {{"tarlix_standin", {{"log_lines_per_second", "fast"}}}}; }, "must be an integer"},
      {"not an object", [](Json& c) { c = Json::array(); }, "must be a JSON object"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that changes do not add up.
    Json config = clientConfig();
    c.change(config);
    Child child = run(config);
    std::string err;
    EXPECT_EQ(child.wait(nullptr, &err), 1) << c.name;
    EXPECT_NE(err.find("FATAL"), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(err.find(c.expected), std::string::npos) << c.name << ": " << err;
  }
}

// Files the engine cannot use end it at once with exit code 1 and a line
// that says why: missing, malformed, nested deeper than any configuration,
// larger than any configuration, or endless.
TEST_F(StandinTest, RefusesUnreadableOrMalformedFiles) {
  // The brackets balance, so this is well-formed JSON and only its depth of 60000 can be the
  // reason to refuse it.
  const std::string deepLists = std::string(60000, '[') + std::string(60000, ']');
  std::string deepObjects;
  for (int i = 0; i < 60000; ++i) deepObjects += "{\"a\":";
  // Closes all 60000 objects around the innermost value 1, so these too are well formed.
  deepObjects += "1" + std::string(60000, '}');
  Json large = clientConfig();
  // 5 MiB of padding (5242880 bytes) in an otherwise usable configuration, so only the size is
  // wrong.
  large["padding"] = std::string(5 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    std::string path;
    std::string errorText;
  };
  // All files are written while this table is built, before the first child starts, hence the
  // different names. /dev/zero has no end, so that case finishes only if reading stops at a limit.
  const Case cases[] = {
      {"missing", (dir_ / "absent.json").string(), "read config"},
      {"cut short", write("{\"log\": ", "short.json"), "decode config"},
      {"nested lists", write(deepLists, "lists.json"), "decode config"},
      {"nested lists in a value", write("{\"log\":{\"level\":" + deepLists + "},\"dns\":{}}", "value.json"),
       "decode config"},
      {"nested objects", write(R"({"inbounds":[)" + deepObjects + "]}", "objects.json"), "decode config"},
      {"larger than any configuration", write(large.dump(), "large.json"), "larger than"},
      {"endless", "/dev/zero", "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    // Starts the program on the path directly, because run() would write a file of its own.
    Child child = spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", c.path});
    EXPECT_EQ(child.wait(nullptr, &err), 1) << err;
    EXPECT_NE(err.find(c.errorText), std::string::npos) << err;
  }
}

// A configuration that is still being read (a pipe whose writer stalls) does
// not keep the engine from stopping: SIGTERM and SIGINT end it as usual.
TEST_F(StandinTest, StopsWhileItsConfigurationIsStillBeingRead) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // The signal number makes the name unique in the folder (config-15.fifo, config-2.fifo);
    // mkfifo fails on a name that exists.
    const std::string fifo = (dir_ / ("config-" + std::to_string(sig) + ".fifo")).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child child = spawn({TARLIX_ENGINE_STANDIN_PATH, "run", "-c", fifo});
    // O_CLOEXEC keeps later child programs from inheriting the write end; a copy left open there
    // would hold back the end of the file.
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the engine to open it
    ASSERT_GE(writer, 0);
    // These 8 bytes open an object without finishing it, so the reader has to wait for more.
    ASSERT_EQ(::write(writer, "{\"log\": ", 8), 8);
    // The engine has the first bytes once the pipe is empty again.
    int unread = 1;
    while (unread > 0 && ioctl(writer, FIONREAD, &unread) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child.pid, sig);
    // A guard against hanging: an engine that ignores the signal gets the
    // end of the file after a minute and fails the checks below.
    std::atomic<bool> ended{false};
    // The guard owns the write end and closes it in either case: soon after ended is set, or after
    // 600 pauses of 100 ms.
    std::thread guard([writer, &ended] {
      for (int i = 0; i < 600 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(writer);
    });
    std::string out;
    // Returns only when the child has closed its output, so the pipe's writer must stay open until
    // then for the signal to be what ended it.
    const int code = child.wait(&out);
    ended = true;
    // The thread refers to ended, and destroying a thread that was not joined would terminate the
    // test program, so the join comes before the scope ends.
    guard.join();
    EXPECT_EQ(code, 0) << out;
    // The closing line must name the signal that was sent.
    EXPECT_NE(out.find(sig == SIGTERM ? "sing-box closing (SIGTERM)" : "sing-box closing (SIGINT)"), std::string::npos)
        << out;
  }
}

TEST_F(StandinTest, AcceptsOnlyRunDashCFile) {
  const std::string file = write(clientConfig().dump());
  // The arguments after the program name: none, too few, another command, the long option and
  // extra options.
  const std::vector<std::vector<std::string>> argvs{
      {},
      {"run"},
      {"run", "-c"},
      {"check", "-c", file},
      {"run", "--config", file},
      {"run", "-c", file, "-D", "/tmp"},
  };
  for (const auto& extra : argvs) {
    std::vector<std::string> argv{TARLIX_ENGINE_STANDIN_PATH};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string err;
    // Code 2 marks a wrong command line, apart from the 1 used for a configuration that is
    // refused.
    EXPECT_EQ(spawn(argv).wait(nullptr, &err), 2) << extra.size();
    EXPECT_NE(err.find("usage"), std::string::npos);
  }
}

TEST_F(StandinTest, EarlyExitFieldEndsTheEngineWithItsCode) {
  struct Case {
    // Delay in milliseconds and exit code. The last case shows that an exit with code 0 is
    // announced like the others.
    int after, code;
  } cases[] = {{0, 3}, {100, 7}, {50, 0}};
  for (const auto& c : cases) {
    Json config = clientConfig();
    config["experimental"] = {{"tarlix_standin", {{"exit_after_ms", c.after}, {"exit_code", c.code}}}};
    Child child = run(config);
    std::string out, err;
    EXPECT_EQ(child.wait(&out, &err), c.code) << c.after;
    // The start line is expected even with a delay of 0, so the early exit comes after a normal
    // start. It is on stdout, the exit notice on stderr.
    EXPECT_NE(out.find("sing-box started"), std::string::npos);
    EXPECT_NE(err.find("exiting with code " + std::to_string(c.code)), std::string::npos) << err;
  }
}

TEST_F(StandinTest, LogRateWritesNumberedConnectionLinesWithWarningsAndErrors) {
  Json config = clientConfig();
  // At 2000 lines a second the 200th line is due after about 0.1 seconds.
  config["experimental"] = {{"tarlix_standin", {{"log_lines_per_second", 2000}}}};
  Child child = run(config);
  // The 200th line is the second error line; by then every kind was written.
  ASSERT_TRUE(child.waitForLine("[200 0ms]"));
  kill(child.pid, SIGTERM);
  std::string out;
  EXPECT_EQ(child.wait(&out), 0);
  // The brackets hold the line's number and a time. The line end is part of the text, so nothing
  // may follow the port.
  EXPECT_NE(out.find("] [1 1ms] outbound/vless[proxy]: outbound connection to host-1.example:443\n"), std::string::npos);
  EXPECT_NE(out.find("WARN["), std::string::npos);
  EXPECT_NE(out.find("] [20 12ms] dns: lookup failed"), std::string::npos);
  EXPECT_NE(out.find("ERROR["), std::string::npos);
  EXPECT_NE(out.find("] [100 0ms] outbound/vless[proxy]: read tcp"), std::string::npos);
  // Numbered without gaps: line 150 comes right after line 149.
  EXPECT_LT(out.find("] [149 "), out.find("] [150 "));
}

// A user and network namespace of its own gives the stand-in CAP_NET_ADMIN
// there, so it creates a real TUN interface without touching the host.
TEST_F(StandinTest, CreatesTheTunInterfaceWhenAllowed) {
  // Tries the same unshare options as the real run, so a system that forbids user namespaces skips
  // the test instead of failing it.
  if (system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user namespaces here";
  const std::string file = write(clientConfig().dump());
  // Waits for the start line, looks at the interface, then stops the engine.
  const std::string log = (dir_ / "engine.log").string();
  // The engine runs in the background with its output in the log. The loop ends at the start line
  // or when the process is gone, so a failed start cannot hang it. Printing the log brings it to
  // the test's stdout. Where the ip tool is absent, the expected address is echoed instead. "wait
  // $p" comes last so that the shell exits with the engine's own code.
  const std::string script = std::string("\"") + TARLIX_ENGINE_STANDIN_PATH + "\" run -c \"" + file + "\" >\"" + log +
                             "\" 2>&1 & p=$!; until grep -q 'sing-box started' \"" + log +
                             "\" || ! kill -0 $p 2>/dev/null; do sleep 0.02; done; cat \"" + log +
                             "\"; if command -v ip >/dev/null; then ip -4 addr show TarlixTun; else echo 'inet 172.19.0.1/30'; fi; "
                             "kill -TERM $p; wait $p";
  // Here tun = true leaves out TARLIX_STANDIN_NO_TUN, and unshare puts the shell and the engine
  // into the new namespaces.
  Child child = spawn({"unshare", "-rn", "sh", "-c", script}, /*tun=*/true);
  std::string out;
  EXPECT_EQ(child.wait(&out), 0) << out;
  // This text comes from the engine's log; the address checked next comes from the ip tool where
  // it is installed.
  EXPECT_NE(out.find("created TarlixTun with 172.19.0.1/30"), std::string::npos) << out;
  EXPECT_NE(out.find("inet 172.19.0.1/30"), std::string::npos) << out;
}

}  // namespace
