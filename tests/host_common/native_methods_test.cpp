/*
 * Drives the host's method channel from the outside: a method name and a codec value go in, and
 * the reply and the fakes' records are checked. Most tests go through `call`, which hands the
 * shared HostController to handleNativeMethod, while a few check the argument parsers directly or
 * send whole encoded messages. State stays in the controller and fakes for the length of one test,
 * so calls inside a test build on each other and their order matters.
 */
#include "host_fakes.h"
#include "tarlix/host/native_methods.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

using codec::List;
using codec::Map;
using codec::Reply;
using codec::Value;

// The fakes are declared ahead of `host` because members are constructed in declaration order and
// destroyed in reverse, so they exist for the controller's whole life. The tests read the
// controller's effects straight from these same objects.
class NativeMethodsTest : public ::testing::Test {
 protected:
  testing::FakeFilterEngine filters;
  testing::FakeShellNotify shell;
  testing::FakeProcessLauncher launcher;
  testing::FakeHostWindow window;
  HostController host{filters, shell, launcher, window};

  // Leaving out the argument sends a null value, as for a method called without arguments.
  Reply call(std::string_view method, const Value& argument = {}) {
    return handleNativeMethod(host, method, argument);
  }
};

// Only a bare true, or a map whose "connected" is the boolean true, means connected. The text
// "true", the number 1 and a list holding true all read as disconnected. The reply is true in each
// case, so it acknowledges the call and does not echo the state.
TEST_F(NativeMethodsTest, TrayConnectionStateArgument) {
  struct Case {
    Value argument;
    bool connected;
  } cases[] = {
      {true, true},
      {Map{{"connected", true}}, true},
      {false, false},
      {Map{{"connected", false}}, false},
      {Map{{"connected", "true"}}, false},
      {Map{{"connected", std::int32_t(1)}}, false},
      {Map{{"state", true}}, false},
      {Map{}, false},
      {"connected", false},
      {List{true}, false},
      {Value(), false},
  };
  for (const auto& c : cases) {
    // Starts from the opposite state, so a call that changed nothing would fail the check below.
    host.tray().setConnected(!c.connected);
    EXPECT_EQ(call("setTrayConnectionState", c.argument), Reply::success(true)) << codec::describe(c.argument);
    EXPECT_EQ(host.tray().connected(), c.connected) << codec::describe(c.argument);
    EXPECT_EQ(shell.shown, trayAppearance(c.connected));
  }
}

// Balloons follow changes of state, not calls: true, true, false gives two balloons because the
// second true changes nothing.
TEST_F(NativeMethodsTest, TrayBalloonsThroughTheChannel) {
  host.tray().add();
  call("setTrayConnectionState", Map{{"connected", true}});
  call("setTrayConnectionState", Map{{"connected", true}});
  call("setTrayConnectionState", Map{{"connected", false}});
  EXPECT_EQ(shell.balloons, (std::vector<std::string>{"TarlixVPN|VPN подключен", "TarlixVPN|VPN отключен"}));
}

// The checks run in a fixed order: the argument is a map, filePath is present, it is non-empty
// text, and it is valid UTF-8. A filePath that is present but null is therefore "Invalid", not
// "Missing". The bytes ED A0 80 encode a surrogate, which UTF-8 forbids.
TEST_F(NativeMethodsTest, InstallerArgumentErrors) {
  struct Case {
    Value argument;
    const char* message;
  } cases[] = {
      {List{Value("C:\\setup.exe")}, "Expected map"},
      {Value(), "Expected map"},
      {"C:\\setup.exe", "Expected map"},
      {Map{}, "Missing filePath"},
      {Map{{"arguments", "/S"}}, "Missing filePath"},
      {Map{{"filePath", ""}}, "Invalid filePath"},
      {Map{{"filePath", std::int32_t(5)}}, "Invalid filePath"},
      {Map{{"filePath", Value()}}, "Invalid filePath"},
      {Map{{"filePath", "C:\\\xFF.exe"}}, "Invalid UTF-8 filePath"},
      {Map{{"filePath", "\xED\xA0\x80"}}, "Invalid UTF-8 filePath"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("launchInstallerUi", c.argument), Reply::error("bad_args", c.message))
        << codec::describe(c.argument);
  }
  // Every refusal above must come before anything is launched.
  EXPECT_TRUE(launcher.opened.empty());
}

// Unlike filePath, unusable "arguments" are no error: a number, bad UTF-8 or an absent key all
// launch the installer with empty parameters.
TEST_F(NativeMethodsTest, InstallerRequestAndReplies) {
  struct Case {
    Value arguments;  // null: absent
    std::u16string parameters;
  } argumentCases[] = {
      {"/SILENT /NORESTART", u"/SILENT /NORESTART"},
      {Value(), u""},
      {std::int32_t(3), u""},
      {"\xFF", u""},
      {"", u""},
  };
  for (const auto& c : argumentCases) {
    // The launcher keeps its records across calls, so they are cleared for the size check of 1 to
    // hold on each pass.
    launcher.opened.clear();
    Map argument{{"filePath", "C:\\Users\\Анна\\AppData\\Local\\Temp\\TarlixVPN-Update.exe"}};
    // A null case leaves the key out altogether instead of sending a null under it.
    if (!c.arguments.isNull()) argument.emplace("arguments", c.arguments);
    EXPECT_EQ(call("launchInstallerUi", argument), Reply::success(Map{{"started", true}}));
    ASSERT_EQ(launcher.opened.size(), 1u);
    // The third field is the working directory, which is the file's path cut before its last
    // backslash.
    EXPECT_EQ(launcher.opened[0], (ShellOpenRequest{u"C:\\Users\\Анна\\AppData\\Local\\Temp\\TarlixVPN-Update.exe",
                                                    c.parameters, u"C:\\Users\\Анна\\AppData\\Local\\Temp"}));
  }

  const Map setup{{"filePath", "C:\\Temp\\setup.exe"}};
  // The launcher settings below stay in force from one call to the next.
  launcher.exitsEarly = true;
  launcher.code = 2;
  EXPECT_EQ(call("launchInstallerUi", setup),
            Reply::success(Map{{"started", false}, {"earlyExitCode", std::int32_t(2)}, {"error", "installer_exited_early:2"}}));
  // The same exit code appears in two forms: reinterpreted as a signed 32-bit number it is -1 in
  // earlyExitCode, while the error text prints it unsigned as 4294967295.
  launcher.code = 0xFFFFFFFFu;
  EXPECT_EQ(call("launchInstallerUi", setup),
            Reply::success(Map{{"started", false},
                               {"earlyExitCode", std::int32_t(-1)},
                               {"error", "installer_exited_early:4294967295"}}));
  // `exitsEarly` is still set here, yet the reply has no earlyExitCode: a failed shell launch is
  // reported before any exit code is looked at.
  launcher.shellResult = {false, 2, 0};
  EXPECT_EQ(call("launchInstallerUi", setup),
            Reply::success(Map{{"started", false}, {"error", "shell_execute_failed:2"}}));
}

TEST_F(NativeMethodsTest, EndpointArgument) {
  struct Case {
    Map endpoint;
    KillSwitchEndpoint expected;
  } cases[] = {
      {{{"ip", "203.0.113.9"}, {"port", std::int32_t(443)}, {"protocol", "tcp"}}, {0xCB007109u, 443, 6}},
      {{{"ip", "203.0.113.9"}, {"port", std::int32_t(8443)}, {"protocol", "udp"}}, {0xCB007109u, 8443, 17}},
      {{{"ip", "256.1.1.1"}, {"port", std::int32_t(443)}, {"protocol", "tcp"}}, {0, 443, 6}},
      {{{"ip", std::int32_t(1)}, {"port", std::int32_t(443)}}, {0, 443, 0}},
      {{{"port", std::int32_t(70000)}}, {0, 4464, 0}},
      {{{"port", std::int32_t(-1)}}, {0, 65535, 0}},
      {{{"port", std::int64_t(443)}}, {0, 0, 0}},
      {{{"port", "443"}}, {0, 0, 0}},
      {{{"port", 443.0}}, {0, 0, 0}},
      {{{"protocol", std::int32_t(17)}}, {0, 0, 6}},
      {{{"protocol", Value()}}, {0, 0, 6}},
      {{{"protocol", "UDP"}}, {0, 0, 6}},
      {{}, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(endpointArgument(c.endpoint), c.expected) << codec::describe(c.endpoint);
}

// Both flags default to true and only a real boolean changes them, so the text "false" and the
// number 0 leave them on. Endpoints that are not a list count as none. Within a list, items that
// are not maps are dropped, but an empty map stays as an all-zero endpoint, so five items yield
// two.
TEST_F(NativeMethodsTest, KillSwitchArgument) {
  struct Case {
    Value argument;
    KillSwitchRequest expected;
  } cases[] = {
      {Map{}, {{}, true, true}},
      {Map{{"allowLan", false}, {"blockIpv6OutsideVpn", false}}, {{}, false, false}},
      {Map{{"allowLan", "false"}, {"blockIpv6OutsideVpn", std::int32_t(0)}}, {{}, true, true}},
      {Map{{"endpoints", "1.2.3.4"}}, {{}, true, true}},
      {Map{{"endpoints", Map{{"ip", "1.2.3.4"}}}}, {{}, true, true}},
      {Map{{"endpoints",
            List{Map{{"ip", "1.2.3.4"}, {"port", std::int32_t(443)}, {"protocol", "udp"}}, "5.6.7.8", Value(),
                 List{}, Map{}}}},
       {{{0x01020304u, 443, 17}, {0, 0, 0}}, true, true}},
  };
  for (const auto& c : cases) {
    const auto parsed = killSwitchArgument(c.argument);
    ASSERT_TRUE(std::holds_alternative<KillSwitchRequest>(parsed)) << codec::describe(c.argument);
    EXPECT_EQ(std::get<KillSwitchRequest>(parsed), c.expected) << codec::describe(c.argument);
  }
  for (const Value& bad : {Value(), Value(List{}), Value("x"), Value(true)}) {
    EXPECT_EQ(call("enableKillSwitch", bad), Reply::error("bad_args", "Expected map")) << codec::describe(bad);
  }
  // A refused argument must not reach the filter engine at all.
  EXPECT_TRUE(filters.calls.empty());
}

// 300 is no valid octet, so the address parses to 0 while port and protocol are kept. The call
// still succeeds, and the active filters equal the plan for that endpoint.
TEST_F(NativeMethodsTest, BadEndpointAddressStillGetsAPermit) {
  const Value argument = Map{{"endpoints", List{Map{{"ip", "300.1.2.3"}, {"port", std::int32_t(443)}, {"protocol", "tcp"}}}},
                             {"allowLan", false},
                             {"blockIpv6OutsideVpn", false}};
  EXPECT_EQ(call("enableKillSwitch", argument), Reply::success(true));
  EXPECT_EQ(filters.activeSpecs(), killSwitchFilterPlan({{0, 443, 6}}, false, false));
}

TEST_F(NativeMethodsTest, KillSwitchMethodsReplyBools) {
  const Value enable = Map{{"endpoints", List{Map{{"ip", "203.0.113.9"}, {"port", std::int32_t(443)}, {"protocol", "tcp"}},
                                              Map{{"ip", "198.51.100.7"}, {"port", std::int32_t(443)}, {"protocol", "udp"}}}}};
  // The steps run in order on one host, each starting from the filters the last one left. A permit
  // needs an enabled kill switch, adds two filters (11 to 13) and does not stack when repeated. An
  // interfaceName that is not text, or an argument that is no map, behaves like no name. The
  // failed permit for "Ethernet 2" also drops the earlier permit, so the count falls back to 11.
  struct Step {
    const char* method;
    Value argument;
    bool reply;
    std::size_t filtersAfter;
  } steps[] = {
      {"isKillSwitchEnabled", Value(), false, 0},
      {"permitTunInterface", Value(), false, 0},
      {"revokeTunPermit", Value(), true, 0},
      {"enableKillSwitch", enable, true, 11},
      {"isKillSwitchEnabled", "ignored", true, 11},
      {"permitTunInterface", Value(), true, 13},
      {"permitTunInterface", Map{{"interfaceName", "TarlixTun"}}, true, 13},
      {"permitTunInterface", Map{{"interfaceName", std::int32_t(7)}}, true, 13},
      {"permitTunInterface", "Ethernet", true, 13},
      {"permitTunInterface", Map{{"interfaceName", "Ethernet 2"}}, false, 11},
      {"permitTunInterface", Value(), true, 13},
      {"revokeTunPermit", Value(), true, 11},
      {"disableKillSwitch", Value(), true, 0},
      {"isKillSwitchEnabled", Value(), false, 0},
      {"cleanupStaleKillSwitch", List{}, true, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(call(s.method, s.argument), Reply::success(s.reply)) << s.method << " " << codec::describe(s.argument);
    EXPECT_EQ(filters.filters.size(), s.filtersAfter) << s.method;
  }
  // With the engine failing to open, both methods answer success(false): the failure travels as
  // the result, not as an error reply.
  filters.openStatus = 1764;
  EXPECT_EQ(call("disableKillSwitch"), Reply::success(false));
  EXPECT_EQ(call("enableKillSwitch", Map{}), Reply::success(false));
}

// Names match exactly, so a changed capital or a trailing space makes a method unknown.
// "trayToggleVpn" is a call the host builds itself in trayToggleMessage, not one it answers.
TEST_F(NativeMethodsTest, UnknownMethodsAreNotImplemented) {
  for (const char* method : {"isVpnRunning", "startVpn", "EnableKillSwitch", "enableKillSwitch ", "", "trayToggleVpn"}) {
    EXPECT_EQ(call(method, Map{}), Reply::notImplemented()) << method;
  }
  EXPECT_TRUE(filters.calls.empty());
}

TEST_F(NativeMethodsTest, MessagesAreDecodedAnsweredAndEncoded) {
  const auto encoded = codec::encodeMethodCall({"setTrayConnectionState", Map{{"connected", true}}});
  const auto reply = codec::decodeReply(handleNativeMessage(host, encoded));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, Reply::success(true));
  EXPECT_TRUE(host.tray().connected());

  // Empty bytes are the encoded form of a not-implemented reply.
  EXPECT_TRUE(handleNativeMessage(host, codec::encodeMethodCall({"isVpnRunning", Value()})).empty());

  // In turn: no bytes, an unknown type byte, a text claiming 3 bytes but holding 1, and a complete
  // name followed by a type byte the decoder refuses. Each must still get a decodable error, since
  // an empty answer would read as not implemented.
  const std::vector<codec::Bytes> malformed = {{}, {0xFF}, {7, 3, 'a'}, {7, 1, 'x', 0x0B}};
  for (const auto& bytes : malformed) {
    const auto bad = codec::decodeReply(handleNativeMessage(host, bytes));
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad->kind, Reply::Kind::Error);
    EXPECT_EQ(bad->errorCode, "bad_args");
  }
}

// The local `call` hides the fixture's method of that name; here it is the decoded message.
TEST_F(NativeMethodsTest, TrayToggleCallCarriesNull) {
  const auto call = codec::decodeMethodCall(trayToggleMessage());
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->method, "trayToggleVpn");
  EXPECT_TRUE(call->arguments.isNull());
}

}  // namespace
}  // namespace tarlix::host
