// Runs the built tarlixctl program as a child process.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Feeds the tarlixctl program a document on standard input and checks its exit code and the exact
// bytes on both output streams. tarlixctl() makes one run from arguments and input, and fixture()
// supplies the larger inputs from files. The tests cover good input, a repeated run with the same
// arguments, bad input that must end with code 2 and one line on standard error, and unreadable
// profiles that still give a result. The starting values describe a failed run, so a process that
// never starts or never ends also fails the checks that follow.
struct Outcome {
  bool crashed = true;
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Makes one complete run and blocks until it ends. Trouble with the process itself is reported
// here as a test failure, while the meaning of the exit code is left to the caller.
Outcome tarlixctl(const QStringList& args, const QByteArray& input) {
  QProcess process;
  process.start(QStringLiteral(TARLIXCTL_PATH), args);
  Outcome run;
  if (!process.waitForStarted(60000)) {
    ADD_FAILURE() << "tarlixctl did not start: " << process.errorString().toStdString();
    return run;
  }
  process.write(input);
  // The channel closes once the written bytes have been passed on, which gives the program its end
  // of input; without it, a program that reads to the end would wait until the time-out.
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    // The child must be gone before the QProcess is destroyed, hence the second wait. The outcome
    // is returned with crashed still true.
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "tarlixctl did not finish";
    return run;
  }
  // The exit code has no meaning after a crash, so the tests check this flag beside the code.
  run.crashed = process.exitStatus() != QProcess::NormalExit;
  run.exitCode = process.exitCode();
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// A missing file is recorded as a failure but does not stop the test: the caller then gets an
// empty array and runs the program with no input.
QByteArray fixture(const char* name) {
  QFile file(QStringLiteral(TARLIXCTL_FIXTURES "/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
  return file.readAll();
}

// What split-profile prints for input it cannot use. It is compared as text, so the key order, the
// compact form and the final line break all count.
const std::string kDefaultProfile =
    R"({"schemaVersion":1,"enabled":false,"mode":"blacklist","bypassApps":[],"bypassDomains":[],)"
    R"("bypassCidrs":[],"allowLan":true,"blockIpv6OutsideVpn":true,"dnsMode":"vpn_only"})" "\n";

}  // namespace

// The expected texts fix derived values too: the two servers in the kill switch case give four
// entries, one for tcp and one for udp at each address and port.
TEST(Tarlixctl, FixturesGiveTheirResults) {
  struct Case {
    QStringList args;
    const char* fixture;
    std::string out;
  } cases[] = {
      {{"offers"}, "get_config.json",
       R"({"server_id":"42","server_name":"Amsterdam 1","country":"NL","offers":[)"
       R"({"id":"vless-reality","type":"vlessReality","label":"VLESS Reality","transport":"tcp","priority":100,"requires_udp":false,"looks_mock":false},)"
       R"({"id":"vless-reserve","type":"vlessReality","label":"VLESS Reserve","transport":"tcp","priority":150,"requires_udp":false,"looks_mock":true},)"
       R"({"id":"hysteria2","type":"hysteria2","label":"Hysteria2","transport":"udp","priority":200,"requires_udp":true,"looks_mock":true},)"
       R"({"id":"shadowsocks-2022","type":"shadowsocks2022","label":"Shadowsocks 2022","transport":"tcp","priority":300,"requires_udp":false,"looks_mock":false}]})"
       "\n"},
      {{"killswitch-endpoints"}, "engine_config.json",
       R"([{"ip":"203.0.113.10","port":443,"protocol":"tcp"},{"ip":"203.0.113.10","port":443,"protocol":"udp"},)"
       R"({"ip":"198.51.100.7","port":8443,"protocol":"tcp"},{"ip":"198.51.100.7","port":8443,"protocol":"udp"}])"
       "\n"},
      {{"split-profile"}, "split_profile.json",
       // Paths keep this system's separator.
       R"({"schemaVersion":1,"enabled":true,"mode":"blacklist","bypassApps":[{"executablePath":"C:/Games/game.exe"},)"
       R"({"executablePath":"D:/Tools/tool.exe","displayName":"tool.exe"}],"bypassDomains":["A.example","b.example"],)"
       R"("bypassCidrs":["10.0.0.0/8"],"allowLan":true,"blockIpv6OutsideVpn":true,"dnsMode":"vpn_only"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome run = tarlixctl(c.args, fixture(c.fixture));
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Tarlixctl, EngineConfigIsDeterministicAndKeepsKeyOrder) {
  const QStringList args = {"engine-config", "--app", "C:\\Apps\\x.exe", "--domain", ".corp.test",
                            "--cidr", "192.168.5.1", "--domain", "CORP.test"};
  const Outcome first = tarlixctl(args, fixture("engine_config.json"));
  const Outcome second = tarlixctl(args, fixture("engine_config.json"));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  // Stops the test here, because back() on an empty string is undefined.
  ASSERT_FALSE(first.out.empty());
  EXPECT_EQ(first.out.back(), '\n');

  // ordered_json keeps keys as they were read. The plain json type sorts them by name, which would
  // hide a change of order.
  const auto config = nlohmann::ordered_json::parse(first.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  // Existing keys keep their place; "dns" was missing and is appended.
  EXPECT_EQ(keys, (std::vector<std::string>{"log", "inbounds", "outbounds", "route", "dns"}));
  // dump() gives compact text in key order, so this compares the order of keys and rules as well
  // as their values.
  EXPECT_EQ(config["inbounds"].dump(),
            R"([{"type":"tun","tag":"tun-in","interface_name":"TarlixTun","address":["172.19.0.1/30"],)"
            R"("auto_route":true,"stack":"system","route_exclude_address":["192.168.5.1/32"]},)"
            R"({"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":2080}])");
  EXPECT_EQ(config["route"].dump(),
            R"({"auto_detect_interface":true,"default_domain_resolver":{"server":"local-dns"},"rules":[)"
            R"({"action":"sniff"},{"ip_cidr":["192.168.5.1/32"],"outbound":"direct"},)"
            R"({"domain_suffix":["corp.test"],"outbound":"direct"},{"process_path":["C:\\Apps\\x.exe"],"outbound":"direct"},)"
            R"({"ip_is_private":true,"outbound":"direct"},{"port":53,"outbound":"proxy"}],"final":"proxy"})");

  // With no apps, domains or addresses given and the LAN not allowed, the direct rules are gone,
  // including the one for private addresses, and two rules remain.
  const Outcome noLan = tarlixctl({"engine-config", "--no-allow-lan"}, fixture("engine_config.json"));
  ASSERT_EQ(noLan.exitCode, 0) << noLan.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(noLan.out)["route"]["rules"].dump(),
            R"([{"action":"sniff"},{"port":53,"outbound":"proxy"}])");
}

// Every case must end with code 2, nothing on standard output and one line on standard error, so a
// caller never takes partial output for a result.
TEST(Tarlixctl, BadInputExitsWithOneLine) {
  // Nested 100000 lists deep, to show that the parser refuses such input with a message and does
  // not run out of stack. It is about 200 KB, well under the size limit.
  const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
  // Valid JSON, one byte over the input limit of 4 MiB.
  const QByteArray large = "{\"a\":\"" + QByteArray(4 * 1024 * 1024 - 7, 'x') + "\"}";
  struct Case {
    QStringList args;
    QByteArray input;
    // Only the part that differs; the program name in front and the line break are added in the
    // comparison.
    std::string err;
  } cases[] = {
      {{"engine-config"}, "not json", "Invalid sing-box JSON config from backend"},
      {{"engine-config"}, "[{\"outbounds\":[]}]", "Invalid sing-box JSON config from backend"},
      {{"engine-config"}, "", "input is empty"},
      {{"engine-config"}, " \n\t", "input is empty"},
      {{"engine-config"}, "{\"a\":\"\xff\"}", "input is not valid UTF-8"},
      {{"engine-config"}, deep, "Invalid sing-box JSON config from backend"},
      {{"engine-config", "--app"}, "{}", "--app needs a value"},
      {{"engine-config", "--exclude", "x"}, "{}", "unknown option for engine-config: --exclude"},
      {{"killswitch-endpoints"}, "{outbounds", "input is not valid JSON"},
      {{"killswitch-endpoints"}, "[1,2]", "input must be a JSON object"},
      {{"killswitch-endpoints"}, "", "input is empty"},
      {{"killswitch-endpoints"}, "{\"outbounds\":{\"server\":\"1.1.1.1\"}}", "\"outbounds\" must be a list"},
      {{"killswitch-endpoints"}, deep, "input is not valid JSON"},
      {{"offers"}, "", "input is empty"},
      {{"offers"}, "{\"protocol\":", "input is not valid JSON"},
      {{"offers"}, "\"text\"", "input must be a JSON object"},
      {{"offers"}, "{\"protocol\":\"hy2\"}", "invalid_get_config_response: Missing required fields"},
      {{"offers"}, "{\"server\":[1]}", "unreadable_get_config_response: expected an object: server"},
      {{"offers"}, "{\"protocol_options\":{}}", "unreadable_get_config_response: expected a list: protocol options"},
      {{"offers", "--verbose"}, "{}", "offers takes no options"},
      {{"engine-config"}, large, "input too large"},
      {{"killswitch-endpoints"}, large, "input too large"},
      {{"offers"}, large, "input too large"},
      {{"split-profile"}, large, "input too large"},
      {{}, "{}", "missing command; run tarlixctl --help"},
      {{"connect"}, "{}", "unknown command; run tarlixctl --help"},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes so that a failure does not print megabytes of input.
    SCOPED_TRACE(c.args.join(' ').toStdString() + " < " + c.input.left(40).toStdString());
    const Outcome run = tarlixctl(c.args, c.input);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarlixctl: " + c.err + "\n");
  }
}

// For split-profile, unreadable content is not an error: it exits with 0 and prints the default.
// Only the size limit, tested above, makes it fail.
TEST(Tarlixctl, UnreadableProfileGivesTheDefault) {
  // 120000 bytes, so it is refused for its nesting or shape and not for its size. The last input
  // puts it inside an otherwise readable object with "enabled" true; the expected false shows that
  // nothing of a partly readable profile is kept.
  const QByteArray lists = QByteArray(60000, '[') + QByteArray(60000, ']');
  for (const QByteArray& input : {QByteArray(""), QByteArray("   "), QByteArray("[1]"), QByteArray("{\"enabled\":"),
                                  QByteArray("\xff\xfe"), QByteArray("null"), lists,
                                  "{\"enabled\":true,\"bypassDomains\":[" + lists + "]}"}) {
    SCOPED_TRACE(input.left(60).toStdString());
    const Outcome run = tarlixctl({"split-profile"}, input);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, kDefaultProfile);
  }
}

// Help goes to standard output with code 0. Just the command names are looked for, so the wording
// around them can change freely.
TEST(Tarlixctl, Help) {
  const Outcome run = tarlixctl({"--help"}, "");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* command : {"engine-config", "killswitch-endpoints", "offers", "split-profile"})
    EXPECT_NE(run.out.find(command), std::string::npos) << command;
}
