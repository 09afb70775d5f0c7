/*
 * Runs the kill switch client against a channel that records each call and plays back scripted
 * replies, so no host is needed. A test queues reply steps, builds a WindowsKillSwitch on the
 * channel, runs one operation to its end and compares the recorded method and arguments. Steps
 * have to be queued before the call, because an empty script answers not-implemented at once.
 * Operations that give a bool go through await, which carries an exception out of the coroutine to
 * the test. The endpoint extraction tests use no channel and compare a configuration text with the
 * list made from it.
 */
#include "services/windows_killswitch.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace tarlix;

namespace {

// Records every call and answers from a script; an empty script answers
// not-implemented, like a channel without a host.
class ScriptedChannel : public MethodChannel {
 public:
  struct Call {
    QString method;
    QVariant arguments;
  };
  using Step = std::function<MethodReply()>;

  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    // Recorded before the answer is chosen, so calls that fail or find no host are counted too.
    calls.push_back({method, arguments});
    if (script.empty()) co_return MethodReply::notImplemented();
    // The step leaves the queue before it runs, so a step that throws is used up and cannot answer
    // the next call.
    Step step = std::move(script.front());
    script.pop_front();
    // The step runs inside the coroutine, so what it throws is kept in the task and appears where
    // the task is awaited.
    co_return step();
  }
  void setMethodCallHandler(Handler) override {}

  // In the order of the calls; tests check the size before they index into it.
  std::vector<Call> calls;
  std::deque<Step> script;
};

// QCoro::waitFor never returns when the task throws, so failures are caught
// inside a coroutine and rethrown here.
struct Outcome {
  // Means something only while failure is null.
  bool value = false;
  std::exception_ptr failure;
};

// Takes the task by value so that the coroutine frame owns it until it has finished. The exception
// becomes plain data in the Outcome, and this task itself ends normally.
QCoro::Task<Outcome> settle(QCoro::Task<bool> task) {
  Outcome outcome;
  try {
    const bool value = co_await std::move(task);
    outcome.value = value;
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

// Blocks until the task is done, then returns its value or throws its original exception with its
// type intact, so EXPECT_THROW and catch clauses work as with an ordinary function.
bool await(QCoro::Task<bool> task) {
  const Outcome outcome = QCoro::waitFor(settle(std::move(task)));
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return outcome.value;
}

// The texts become QString variants and the port an int variant, which are the types that
// EndpointArgumentKinds demands from the real code.
QVariantMap endpointMap(const char* ip, int port, const char* protocol) {
  return {{"ip", ip}, {"port", port}, {"protocol", protocol}};
}

}  // namespace

// Runs every operation against every reply, 7 x 5 = 35 rounds, each with a new channel so that
// exactly one recorded call is expected. Since the argument maps are compared whole, the "strict"
// key must be absent unless enable gets true as its fourth argument.
TEST(WindowsKillSwitch, CallsAndArguments) {
  const QList<KillSwitchEndpoint> endpoints = {{"1.2.3.4", 443, "tcp"}, {"1.2.3.4", 443, "udp"}};
  struct Case {
    const char* method;
    std::function<QCoro::Task<bool>(WindowsKillSwitch&)> run;
    QVariant arguments;
  } cases[] = {
      {"enableKillSwitch", [&](WindowsKillSwitch& k) { return k.enable(false, true, endpoints); },
       QVariantMap{{"endpoints", QVariantList{endpointMap("1.2.3.4", 443, "tcp"), endpointMap("1.2.3.4", 443, "udp")}},
                   {"allowLan", false},
                   {"blockIpv6OutsideVpn", true}}},
      {"enableKillSwitch", [](WindowsKillSwitch& k) { return k.enable(true, false, {}); },
       QVariantMap{{"endpoints", QVariantList{}}, {"allowLan", true}, {"blockIpv6OutsideVpn", false}}},
      {"enableKillSwitch", [](WindowsKillSwitch& k) { return k.enable(true, true, {}, true); },
       QVariantMap{{"endpoints", QVariantList{}}, {"allowLan", true}, {"blockIpv6OutsideVpn", true}, {"strict", true}}},
      {"permitTunInterface", [](WindowsKillSwitch& k) { return k.permitTunInterface(); },
       QVariantMap{{"interfaceName", "TarlixTun"}}},
      {"revokeTunPermit", [](WindowsKillSwitch& k) { return k.revokeTunPermit(); }, QVariant()},
      {"disableKillSwitch", [](WindowsKillSwitch& k) { return k.disable(); }, QVariant()},
      {"cleanupStaleKillSwitch", [](WindowsKillSwitch& k) { return k.cleanupStale(); }, QVariant()},
  };
  // Reply value -> result: only a bool true is true.
  const std::pair<QVariant, bool> replies[] = {
      {QVariant(true), true}, {QVariant(false), false}, {QVariant(), false}, {QVariant(1), false}, {QVariant("true"), false}};

  for (const auto& c : cases) {
    for (const auto& [value, expected] : replies) {
      SCOPED_TRACE(std::string(c.method) + " reply " + value.toString().toStdString());
      ScriptedChannel channel;
      // The init capture gives the step its own copy of the reply.
      channel.script.push_back([v = value] { return MethodReply::success(v); });
      WindowsKillSwitch killSwitch(channel);
      EXPECT_EQ(await(c.run(killSwitch)), expected);
      ASSERT_EQ(channel.calls.size(), 1u);
      EXPECT_EQ(channel.calls[0].method, c.method);
      EXPECT_EQ(channel.calls[0].arguments, c.arguments);
      // Comparing two variants can convert between number types, so the outer type is checked by
      // itself. It also separates no arguments at all from an empty map.
      EXPECT_EQ(channel.calls[0].arguments.typeId(), c.arguments.typeId());
    }
  }
}

TEST(WindowsKillSwitch, EndpointArgumentKinds) {
  // The host reads "port" as a 32-bit integer and the rest as texts.
  ScriptedChannel channel;
  channel.script.push_back([] { return MethodReply::success(true); });
  WindowsKillSwitch killSwitch(channel);
  await(killSwitch.enable(true, true, {{"10.0.0.1", 8443, "udp"}}));
  const QVariantMap args = channel.calls.at(0).arguments.toMap();
  const QVariantList list = args.value("endpoints").toList();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].typeId(), QMetaType::QVariantMap);
  const QVariantMap endpoint = list[0].toMap();
  // A QVariantMap keeps its keys sorted, so this order is alphabetical and does not depend on how
  // the map was filled.
  EXPECT_EQ(endpoint.keys(), (QStringList{"ip", "port", "protocol"}));
  EXPECT_EQ(endpoint.value("ip").typeId(), QMetaType::QString);
  // A 64-bit 8443 would compare equal to an int 8443, so only the type id shows a port of the
  // wrong width.
  EXPECT_EQ(endpoint.value("port").typeId(), QMetaType::Int);
  EXPECT_EQ(endpoint.value("protocol").typeId(), QMetaType::QString);
  EXPECT_EQ(args.value("allowLan").typeId(), QMetaType::Bool);
  EXPECT_EQ(args.value("blockIpv6OutsideVpn").typeId(), QMetaType::Bool);
}

TEST(WindowsKillSwitch, FailuresReachTheCaller) {
  // The text differs by kind: an error reply gives "code: message", while a missing host gives a
  // sentence naming the method and the channel. The channel name in it is the one
  // ScriptedChannel::name returns.
  struct Case {
    const char* name;
    std::function<MethodReply()> step;  // empty: no host
    bool notImplemented;
    const char* code;
    const char* text;
  } cases[] = {
      {"error reply", [] { return MethodReply::error("bad_args", "Expected map"); }, false, "bad_args",
       "bad_args: Expected map"},
      {"no host", nullptr, true, "", "No implementation found for method enableKillSwitch on channel vpn/native"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    // An empty function leaves the script empty, and the channel then answers not-implemented.
    if (c.step) channel.script.push_back(c.step);
    WindowsKillSwitch killSwitch(channel);
    try {
      await(killSwitch.enable(true, true, {}));
      // Reached only when enable did not throw; without this line a swallowed failure would pass
      // the test.
      ADD_FAILURE() << "no failure";
    } catch (const KillSwitchChannelError& e) {
      EXPECT_EQ(e.method(), "enableKillSwitch");
      EXPECT_EQ(e.notImplemented(), c.notImplemented);
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.toString(), c.text);
    }
  }

  // An exception thrown by the channel itself passes through unchanged.
  ScriptedChannel channel;
  // The return type has to be written out: a body that only throws is deduced as void, which does
  // not fit a step returning MethodReply.
  channel.script.push_back([]() -> MethodReply { throw std::runtime_error("channel closed"); });
  WindowsKillSwitch killSwitch(channel);
  EXPECT_THROW(await(killSwitch.disable()), std::runtime_error);
}

TEST(WindowsKillSwitch, StateIsTheHostsAnswer) {
  // Only a bool true under "armed" counts as armed, so the text "true" does not. An armed host
  // without a mode becomes "unknown", and a mode sent while not armed is dropped, so the mode is
  // empty whenever armed is false.
  struct Case {
    const char* name;
    QVariant reply;
    KillSwitchHostState expected;
  } cases[] = {
      {"not armed", QVariantMap{{"armed", false}}, {false, ""}},
      {"standard", QVariantMap{{"armed", true}, {"mode", "standard"}}, {true, "standard"}},
      {"strict", QVariantMap{{"armed", true}, {"mode", "strict"}}, {true, "strict"}},
      {"left by an earlier host", QVariantMap{{"armed", true}, {"mode", "unknown"}}, {true, "unknown"}},
      {"armed without a mode", QVariantMap{{"armed", true}}, {true, "unknown"}},
      {"mode while not armed", QVariantMap{{"armed", false}, {"mode", "strict"}}, {false, ""}},
      {"armed as text", QVariantMap{{"armed", "true"}}, {false, ""}},
      {"not a map", QVariant(true), {false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    channel.script.push_back([v = c.reply] { return MethodReply::success(v); });
    WindowsKillSwitch killSwitch(channel);
    // Waits without settle, which works only because every step here replies with success.
    const KillSwitchHostState state = QCoro::waitFor(killSwitch.state());
    EXPECT_EQ(state, c.expected);
    ASSERT_EQ(channel.calls.size(), 1u);
    EXPECT_EQ(channel.calls[0].method, "killSwitchState");
  }

  ScriptedChannel noHost;
  WindowsKillSwitch killSwitch(noHost);
  // The error is caught inside the coroutine because waitFor would not return if the task threw.
  // The lambda captures nothing and takes the kill switch as a parameter, since parameters live in
  // the coroutine frame while captures live in the lambda object.
  const bool threw = QCoro::waitFor([](WindowsKillSwitch k) -> QCoro::Task<bool> {
    try {
      co_await k.state();
    } catch (const KillSwitchChannelError& e) {
      co_return e.notImplemented();
    }
    // Reached when state() returns normally, so a missing host reported as "not armed" fails the
    // test.
    co_return false;
  }(killSwitch));
  EXPECT_TRUE(threw);
}

TEST(WindowsKillSwitch, ExtractEndpoints) {
  using E = KillSwitchEndpoint;
  // Each accepted outbound gives a tcp and then a udp entry, whatever its type, in the order of
  // the configuration and with duplicates kept. The server must be text with four decimal parts
  // from 0 to 255; host names and IPv6 are skipped. The port may be a number or text and must end
  // up within 1 to 65535: 443.9 is cut to 443, while 0, 70000 and true drop the outbound. Broken
  // or differently shaped input gives an empty list, not an error.
  struct Case {
    const char* name;
    const char* config;
    QList<E> endpoints;
  } cases[] = {
      {"addressed outbounds in order, direct and host name skipped",
       R"({"outbounds":[{"type":"vless","tag":"proxy","server":"203.0.113.7","server_port":443},
          {"type":"direct","tag":"direct"},
          {"type":"hysteria2","server":"vpn.tarlix.test","server_port":8443},
          {"type":"hysteria2","server":"198.51.100.2","server_port":8443}]})",
       {{"203.0.113.7", 443, "tcp"}, {"203.0.113.7", 443, "udp"},
        {"198.51.100.2", 8443, "tcp"}, {"198.51.100.2", 8443, "udp"}}},
      {"port as text", R"({"outbounds":[{"server":"1.1.1.1","server_port":"443"}]})",
       {{"1.1.1.1", 443, "tcp"}, {"1.1.1.1", 443, "udp"}}},
      {"port as fractional number", R"({"outbounds":[{"server":"1.1.1.1","server_port":443.9}]})",
       {{"1.1.1.1", 443, "tcp"}, {"1.1.1.1", 443, "udp"}}},
      {"port bounds", R"({"outbounds":[{"server":"1.1.1.1","server_port":0},{"server":"1.1.1.2","server_port":70000},
          {"server":"1.1.1.3","server_port":"0"},{"server":"1.1.1.4","server_port":-1},{"server":"1.1.1.5","server_port":65535},
          {"server":"1.1.1.6","server_port":1},{"server":"1.1.1.7","server_port":"x"},{"server":"1.1.1.8","server_port":true},
          {"server":"1.1.1.9","server_port":1e30},{"server":"1.1.1.10","server_port":18446744073709551615},
          {"server":"1.1.1.11","server_port":[443]}]})",
       {{"1.1.1.5", 65535, "tcp"}, {"1.1.1.5", 65535, "udp"}, {"1.1.1.6", 1, "tcp"}, {"1.1.1.6", 1, "udp"}}},
      {"address shapes", R"({"outbounds":[{"server":"1.2.3.4.5","server_port":1},{"server":"1.2.3.256","server_port":1},
          {"server":"1.2.3.a","server_port":1},{"server":"1.2..4","server_port":1},{"server":" 1.2.3.4","server_port":1},
          {"server":"1.2.3.-4","server_port":1},{"server":"::1","server_port":1},{"server":1234,"server_port":1},
          {"server":"1.2.3.99999999999999999999","server_port":1},{"server":"0.0.0.0","server_port":2},
          {"server":"255.255.255.255","server_port":3}]})",
       {{"0.0.0.0", 2, "tcp"}, {"0.0.0.0", 2, "udp"}, {"255.255.255.255", 3, "tcp"}, {"255.255.255.255", 3, "udp"}}},
      {"null server or port skipped", R"({"outbounds":[{"server":null,"server_port":1},{"server":"1.1.1.1","server_port":null},
          "text",null,[1]]})", {}},
      {"duplicates kept", R"({"outbounds":[{"server":"1.1.1.1","server_port":1},{"server":"1.1.1.1","server_port":1}]})",
       {{"1.1.1.1", 1, "tcp"}, {"1.1.1.1", 1, "udp"}, {"1.1.1.1", 1, "tcp"}, {"1.1.1.1", 1, "udp"}}},
      {"nested outbounds do not count", R"({"route":{"outbounds":[{"server":"1.1.1.1","server_port":1}]}})", {}},
      {"not JSON", "{outbounds:", {}},
      {"a list", R"([{"outbounds":[]}])", {}},
      {"outbounds not a list", R"({"outbounds":{"server":"1.1.1.1","server_port":1}})", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowsKillSwitch::extractEndpoints(QString::fromUtf8(c.config)), c.endpoints);
  }
  // Lists nested 200,000 deep: a parser that recurses without a limit could exhaust the stack
  // here, so the result must be an empty list.
  const std::string deep = "{\"outbounds\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_TRUE(WindowsKillSwitch::extractEndpoints(QString::fromStdString(deep)).isEmpty());
}

TEST(KillSwitchEndpoint, ToMap) {
  const KillSwitchEndpoint endpoint{"9.9.9.9", 53, "udp"};
  EXPECT_EQ(endpoint.toMap(), (QVariantMap{{"ip", "9.9.9.9"}, {"port", 53}, {"protocol", "udp"}}));
  // A default endpoint still writes all three keys, so the host finds each of them even when
  // nothing was set.
  EXPECT_EQ(KillSwitchEndpoint{}.toMap().size(), 3);
}
