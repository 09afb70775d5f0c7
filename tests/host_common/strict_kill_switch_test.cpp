// The two kill switch modes through the recording filtering engine: the exact
// filters of each mode (layer, action, weight, conditions, order), the kind
// of session each one uses, what outlives the host, and the channel's mode
// argument and state query.

#include "host_fakes.h"
#include "tarlix/host/kill_switch_command.h"
#include "tarlix/host/native_methods.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarlix::host {
namespace {

using testing::FakeFilterEngine;

// Packs four octets with the first in the top byte, so ip(203, 0, 113, 9) is 0xCB007109. Nothing
// is masked, so each octet has to stay within 0 to 255 or it would spill into its neighbour.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

std::string dotted(std::uint64_t address) {
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Turns a condition into text that also carries its value type. Protocol 17 stored as UInt8 reads
// "proto=17", and with another type it reads "proto?=17", so a wrong type fails the string
// comparison even when the number is right.
std::string describe(const FilterCondition& c) {
  const auto value = std::to_string(c.value);
  switch (c.field) {
    case FilterField::Flags:
      // "loopback" needs the match kind, the type and the value 1 all to agree; otherwise the text
      // is "flags?", which no expected list contains.
      return c.match == FilterMatch::FlagsAllSet && c.type == FilterValueType::UInt32 && c.value == 1 ? "loopback"
                                                                                                        : "flags?";
    case FilterField::IpProtocol: return (c.type == FilterValueType::UInt8 ? "proto=" : "proto?=") + value;
    case FilterField::IpLocalPort: return (c.type == FilterValueType::UInt16 ? "lport=" : "lport?=") + value;
    case FilterField::IpRemotePort: return (c.type == FilterValueType::UInt16 ? "rport=" : "rport?=") + value;
    case FilterField::IcmpType: return (c.type == FilterValueType::UInt16 ? "icmp=" : "icmp?=") + value;
    case FilterField::IpLocalInterface: return (c.type == FilterValueType::UInt64 ? "if=" : "if?=") + value;
    case FilterField::IpRemoteAddress:
      return (c.type == FilterValueType::V4AddrMask ? "raddr=" : "raddr?=") + dotted(c.value) + "/" + dotted(c.mask);
  }
  // Reached only by a field that has no case above. It then shows as "?", so a new field needs its
  // own case before an expected list can name it.
  return "?";
}

// "<layer> <action> w<weight> <name> [<conditions>]"
std::string describe(const FilterSpec& f) {
  // Indexed by the numeric value of the layer, so the order here must follow the enum and a new
  // layer needs a name here too; otherwise the lookup reads past the array.
  static const char* kLayers[] = {"out4", "out6", "in4", "in6"};
  std::ostringstream out;
  // The int cast on the weight makes it print as a number even if its type is a character-sized
  // integer, which a stream would write as a character.
  out << kLayers[static_cast<int>(f.layer)] << (f.action == FilterAction::Block ? " block" : " permit") << " w"
      << int(f.weight) << " " << f.name << " [";
  for (std::size_t i = 0; i < f.conditions.size(); ++i) out << (i ? ", " : "") << describe(f.conditions[i]);
  out << "]";
  return out.str();
}

// Keeps the order in which the engine holds the filters, so comparing two of these lists checks
// the order of adding as well as the content.
std::vector<std::string> describe(const std::vector<FakeFilterEngine::Filter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) out.push_back(describe(f.spec));
  return out;
}

// Has to equal the interface value the fake engine gives for "TarlixTun". The expected interface
// conditions are built from it.
constexpr std::uint64_t kTunLuid = 0x0006000100000017ull;  // the fake's TarlixTun

// Each case arms a new engine and compares the whole list as text, so a changed name, weight,
// condition or position fails the test. Changing the plan on purpose means editing these lists in
// the same order.
TEST(KillSwitchModes, EachModeAddsExactlyTheseFiltersInThisOrder) {
  const std::vector<KillSwitchEndpoint> endpoint{{ip(203, 0, 113, 9), 443, kProtocolTcp}};
  // Written in decimal because describe() prints condition values with std::to_string; the hex
  // form of the constant would not match.
  const std::string tun = "if=" + std::to_string(kTunLuid);
  const std::string lan10 = "raddr=10.0.0.0/255.0.0.0", lan172 = "raddr=172.16.0.0/255.240.0.0",
                    lan192 = "raddr=192.168.0.0/255.255.0.0", lanLink = "raddr=169.254.0.0/255.255.0.0";
  struct Case {
    const char* what;
    KillSwitchMode mode;
    // An empty list is allowed: the set is still armed, just without a VPN Endpoint permit, as the
    // second and fourth cases show.
    std::vector<KillSwitchEndpoint> endpoints;
    bool allowLan;
    // The flag works differently in each mode. In standard it adds the out6 block and the out6
    // loopback permit. In strict both IPv6 directions are blocked either way, and setting it drops
    // the DHCPv6 and NDP permits that would otherwise be there.
    bool blockIpv6;
    // Standard has to use a dynamic session, whose filters end with it, and strict a lasting one,
    // whose filters stay after the handle closes.
    SessionKind session;
    // Weights decide which filter wins where several match. In strict, the DNS block at 12 beats
    // the LAN permits at 10, so a resolver on the LAN is cut off, while loopback, the endpoint and
    // the TUN at 14 beat the DNS block. The block-all filters at 1 take what is left.
    std::vector<std::string> filters;  // after enable and the TUN permit
  } cases[] = {
      {"standard, LAN allowed, IPv6 blocked",
       KillSwitchMode::Standard,
       endpoint,
       true,
       true,
       SessionKind::Dynamic,
       {"out4 block w1 TarlixVPN Block All []",
        "out6 block w1 TarlixVPN Block All []",
        "out4 permit w10 TarlixVPN Permit Loopback [loopback]",
        "out6 permit w10 TarlixVPN Permit Loopback [loopback]",
        "out4 permit w10 TarlixVPN Permit DHCP [proto=17, lport=68]",
        "out4 permit w10 TarlixVPN Permit VPN Endpoint [raddr=203.0.113.9/255.255.255.255, rport=443, proto=6]",
        "out4 permit w10 TarlixVPN Permit LAN 10/8 [" + lan10 + "]",
        "out4 permit w10 TarlixVPN Permit LAN 172.16/12 [" + lan172 + "]",
        "out4 permit w10 TarlixVPN Permit LAN 192.168/16 [" + lan192 + "]",
        "out4 permit w10 TarlixVPN Permit LAN Link-Local [" + lanLink + "]",
        "out4 permit w10 TarlixVPN Permit TUN Interface [" + tun + "]",
        "out6 permit w10 TarlixVPN Permit TUN Interface [" + tun + "]"}},
      {"standard, no LAN, IPv6 open",
       KillSwitchMode::Standard,
       {},
       false,
       false,
       SessionKind::Dynamic,
       {"out4 block w1 TarlixVPN Block All []", "out4 permit w10 TarlixVPN Permit Loopback [loopback]",
        "out4 permit w10 TarlixVPN Permit DHCP [proto=17, lport=68]",
        "out4 permit w10 TarlixVPN Permit TUN Interface [" + tun + "]",
        "out6 permit w10 TarlixVPN Permit TUN Interface [" + tun + "]"}},
      {"strict, LAN allowed, IPv6 not blocked by the user",
       KillSwitchMode::Strict,
       endpoint,
       true,
       false,
       SessionKind::Lasting,
       {"out4 block w1 TarlixVPN Block All []",
        "out6 block w1 TarlixVPN Block All []",
        "in4 block w1 TarlixVPN Block All Inbound []",
        "in6 block w1 TarlixVPN Block All Inbound []",
        "out4 block w12 TarlixVPN Block DNS [proto=17, rport=53]",
        "out4 block w12 TarlixVPN Block DNS [proto=6, rport=53]",
        "out4 block w12 TarlixVPN Block DNS [proto=6, rport=853]",
        "out4 permit w14 TarlixVPN Permit Loopback [loopback]",
        "out6 permit w14 TarlixVPN Permit Loopback [loopback]",
        "in4 permit w14 TarlixVPN Permit Loopback Inbound [loopback]",
        "in6 permit w14 TarlixVPN Permit Loopback Inbound [loopback]",
        "out4 permit w10 TarlixVPN Permit DHCP [proto=17, lport=68, rport=67]",
        "in4 permit w10 TarlixVPN Permit DHCP Inbound [proto=17, lport=68, rport=67]",
        "out6 permit w10 TarlixVPN Permit DHCPv6 [proto=17, lport=546, rport=547]",
        "in6 permit w10 TarlixVPN Permit DHCPv6 Inbound [proto=17, lport=546, rport=547]",
        "out6 permit w10 TarlixVPN Permit NDP [proto=58, icmp=133]",
        "out6 permit w10 TarlixVPN Permit NDP [proto=58, icmp=135]",
        "out6 permit w10 TarlixVPN Permit NDP [proto=58, icmp=136]",
        "in6 permit w10 TarlixVPN Permit NDP Inbound [proto=58, icmp=134]",
        "in6 permit w10 TarlixVPN Permit NDP Inbound [proto=58, icmp=135]",
        "in6 permit w10 TarlixVPN Permit NDP Inbound [proto=58, icmp=136]",
        "in6 permit w10 TarlixVPN Permit NDP Inbound [proto=58, icmp=137]",
        "out4 permit w14 TarlixVPN Permit VPN Endpoint [raddr=203.0.113.9/255.255.255.255, rport=443, proto=6]",
        "out4 permit w10 TarlixVPN Permit LAN 10/8 [" + lan10 + "]",
        "out4 permit w10 TarlixVPN Permit LAN 172.16/12 [" + lan172 + "]",
        "out4 permit w10 TarlixVPN Permit LAN 192.168/16 [" + lan192 + "]",
        "out4 permit w10 TarlixVPN Permit LAN Link-Local [" + lanLink + "]",
        "in4 permit w10 TarlixVPN Permit LAN Inbound 10/8 [" + lan10 + "]",
        "in4 permit w10 TarlixVPN Permit LAN Inbound 172.16/12 [" + lan172 + "]",
        "in4 permit w10 TarlixVPN Permit LAN Inbound 192.168/16 [" + lan192 + "]",
        "in4 permit w10 TarlixVPN Permit LAN Inbound Link-Local [" + lanLink + "]",
        "out4 permit w14 TarlixVPN Permit TUN Interface [" + tun + "]",
        "out6 permit w14 TarlixVPN Permit TUN Interface [" + tun + "]",
        "in4 permit w14 TarlixVPN Permit TUN Interface Inbound [" + tun + "]",
        "in6 permit w14 TarlixVPN Permit TUN Interface Inbound [" + tun + "]"}},
      {"strict, no LAN, IPv6 blocked",
       KillSwitchMode::Strict,
       {},
       false,
       true,
       SessionKind::Lasting,
       {"out4 block w1 TarlixVPN Block All []",
        "out6 block w1 TarlixVPN Block All []",
        "in4 block w1 TarlixVPN Block All Inbound []",
        "in6 block w1 TarlixVPN Block All Inbound []",
        "out4 block w12 TarlixVPN Block DNS [proto=17, rport=53]",
        "out4 block w12 TarlixVPN Block DNS [proto=6, rport=53]",
        "out4 block w12 TarlixVPN Block DNS [proto=6, rport=853]",
        "out4 permit w14 TarlixVPN Permit Loopback [loopback]",
        "out6 permit w14 TarlixVPN Permit Loopback [loopback]",
        "in4 permit w14 TarlixVPN Permit Loopback Inbound [loopback]",
        "in6 permit w14 TarlixVPN Permit Loopback Inbound [loopback]",
        "out4 permit w10 TarlixVPN Permit DHCP [proto=17, lport=68, rport=67]",
        "in4 permit w10 TarlixVPN Permit DHCP Inbound [proto=17, lport=68, rport=67]",
        "out4 permit w14 TarlixVPN Permit TUN Interface [" + tun + "]",
        "out6 permit w14 TarlixVPN Permit TUN Interface [" + tun + "]",
        "in4 permit w14 TarlixVPN Permit TUN Interface Inbound [" + tun + "]",
        "in6 permit w14 TarlixVPN Permit TUN Interface Inbound [" + tun + "]"}},
  };
  // The engine is new for each case, so filters and session records don't carry over. It is
  // declared before the switch because the switch uses it until its own destructor has run.
  for (const auto& c : cases) {
    FakeFilterEngine engine;
    KillSwitch killSwitch(engine);
    // ASSERT rather than EXPECT, since comparing lists after a failed arm would only add noise. It
    // ends the whole test, so later cases don't run.
    ASSERT_TRUE(killSwitch.enable(c.endpoints, c.allowLan, c.blockIpv6, c.mode)) << c.what;
    ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun")) << c.what;
    EXPECT_EQ(describe(engine.filters), c.filters) << c.what;
    // One entry means that permitTunInterface worked in the session enable had opened and did not
    // open a second one.
    EXPECT_EQ(engine.sessionsOpened, std::vector<SessionKind>{c.session}) << c.what;
    EXPECT_EQ(killSwitch.state(), (KillSwitchState{true, c.mode})) << c.what;
  }
}

// The engine belongs to the fixture, so it outlives the KillSwitch objects made in the test
// bodies. That lets it stand for the system's filtering engine, which keeps its filters while one
// host ends and another begins.
class StrictKillSwitchTest : public ::testing::Test {
 protected:
  FakeFilterEngine engine;
  const std::vector<KillSwitchEndpoint> endpoints{{ip(203, 0, 113, 9), 443, kProtocolTcp},
                                                  {ip(203, 0, 113, 9), 443, kProtocolUdp}};
};

TEST_F(StrictKillSwitchTest, StrictFiltersOutliveTheHostUntilTheNextCleanUp) {
  {
    KillSwitch host(engine);
    ASSERT_TRUE(host.enable(endpoints, true, true, KillSwitchMode::Strict));
    ASSERT_TRUE(host.permitTunInterface(u"TarlixTun"));
  }  // the host ends without disarming: its session handle closes
  EXPECT_FALSE(engine.sessionOpen);
  // The plan covers what enable adds; the 4 are the strict TUN permits, one for each of out4,
  // out6, in4 and in6. In the shortest strict case of the table above this makes 13 + 4 = 17.
  EXPECT_EQ(engine.activeSpecs().size(), killSwitchFilterPlan(endpoints, true, true, KillSwitchMode::Strict).size() + 4);
  EXPECT_TRUE(engine.providerRegistered);

  KillSwitch next(engine);  // the next host: the application's start-up clean-up
  // This object has armed nothing, so it learns from the engine that filters exist but not which
  // mode put them there. The mode is therefore nullopt rather than a guess.
  EXPECT_EQ(next.state(), (KillSwitchState{true, std::nullopt}));
  // Remove has to work here without any filter ids of its own, because an earlier object added the
  // filters. It also takes away the provider and sublayer.
  EXPECT_TRUE(next.remove());
  EXPECT_TRUE(engine.filters.empty());
  EXPECT_FALSE(engine.providerRegistered);
  EXPECT_FALSE(engine.sublayerRegistered);
  EXPECT_EQ(next.state(), (KillSwitchState{false, std::nullopt}));
}

// The counterpart of the strict test: remove() is not called, yet closing the dynamic session is
// enough to clear the filters and the provider.
TEST_F(StrictKillSwitchTest, StandardFiltersGoWithTheHost) {
  {
    KillSwitch host(engine);
    ASSERT_TRUE(host.enable(endpoints, true, true, KillSwitchMode::Standard));
  }
  EXPECT_TRUE(engine.filters.empty());
  EXPECT_FALSE(engine.providerRegistered);
}

// One object is armed again and again without a remove in between. The steps cover standard to
// strict, strict to strict and strict to standard, so each enable has to replace the set before it
// and not add to it.
TEST_F(StrictKillSwitchTest, SwitchingModesChangesTheSessionAndLeavesOnlyTheNewSet) {
  KillSwitch killSwitch(engine);
  struct Step {
    KillSwitchMode mode;
    SessionKind session;
  } steps[] = {{KillSwitchMode::Standard, SessionKind::Dynamic},
               {KillSwitchMode::Strict, SessionKind::Lasting},
               {KillSwitchMode::Strict, SessionKind::Lasting},
               {KillSwitchMode::Standard, SessionKind::Dynamic}};
  for (const auto& step : steps) {
    ASSERT_TRUE(killSwitch.enable(endpoints, false, false, step.mode));
    ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
    EXPECT_EQ(killSwitch.sessionKind(), step.session);
    // Checked apart from the switch's own answer above, so that the two cannot drift: the engine
    // must really hold a session of that kind.
    EXPECT_EQ(engine.sessionKind, step.session);
    // The expected set is the plan of enable followed by the TUN permits, two in standard and four
    // in strict. Since the lists must be equal, a single filter left from the previous step fails
    // the check.
    auto expected = killSwitchFilterPlan(endpoints, false, false, step.mode);
    for (auto& permit : tunPermitPlan(step.mode, kTunLuid)) expected.push_back(permit);
    EXPECT_EQ(engine.activeSpecs(), expected);
    EXPECT_EQ(killSwitch.state(), (KillSwitchState{true, step.mode}));
  }
  // Standard after strict: nothing of the lasting session is left to outlive the host.
  killSwitch.close();
  EXPECT_TRUE(engine.filters.empty());
  EXPECT_FALSE(engine.providerRegistered);
}

TEST_F(StrictKillSwitchTest, RevokeAndDisarmRemoveEveryStrictFilter) {
  KillSwitch killSwitch(engine);
  ASSERT_TRUE(killSwitch.enable(endpoints, true, false, KillSwitchMode::Strict));
  // Taken before the TUN permit is added, so it is the exact set that revoking must bring back.
  const auto armed = engine.activeSpecs();
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  // Strict fills four permit slots. An id of 0 means that the slot is empty, which is why the same
  // loop expects 0 after the revoke.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(killSwitch.tunPermitId(i), 0u) << i;
  EXPECT_TRUE(killSwitch.revokeTunPermit());
  EXPECT_EQ(engine.activeSpecs(), armed);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(killSwitch.tunPermitId(i), 0u) << i;

  // A lasting session keeps its filters on close, so disarming strict depends on this explicit
  // removal.
  EXPECT_TRUE(killSwitch.remove());
  EXPECT_TRUE(engine.filters.empty());
  EXPECT_FALSE(engine.providerRegistered);
  EXPECT_EQ(killSwitch.state(), (KillSwitchState{false, std::nullopt}));
}

TEST_F(StrictKillSwitchTest, AFailedStrictEnableLeavesNoFilter) {
  KillSwitch killSwitch(engine);
  // Even the shortest strict plan has 13 filters, so the failure comes part of the way through,
  // when the block-all filters that lead the list are already in. A half-built set left behind
  // would block traffic without all of its permits.
  engine.failAddFilterAt = 9;
  EXPECT_FALSE(killSwitch.enable(endpoints, true, false, KillSwitchMode::Strict));
  EXPECT_TRUE(engine.filters.empty());
  // A failed enable must also not be remembered as armed, or the state query would report a mode
  // with no filters behind it.
  EXPECT_EQ(killSwitch.state(), (KillSwitchState{false, std::nullopt}));
}

class KillSwitchChannelModeTest : public ::testing::Test {
 protected:
  FakeFilterEngine filters;
  testing::FakeShellNotify shell;
  testing::FakeProcessLauncher launcher;
  testing::FakeHostWindow window;
  // Declared last because it is built from the four fakes above: members are constructed in order
  // and destroyed in reverse, so the fakes exist for as long as the host does.
  HostController host{filters, shell, launcher, window};

  // Hands the decoded value straight to the method handler, so these tests cover the handling of
  // arguments and replies but not the byte encoding.
  codec::Reply call(std::string_view method, const codec::Value& argument = {}) {
    return handleNativeMethod(host, method, argument);
  }
};

TEST_F(KillSwitchChannelModeTest, StrictArgumentPicksTheModeAndTheStateReportsIt) {
  using codec::List;
  using codec::Map;
  using codec::Reply;
  // Builds the enableKillSwitch argument. A null strict leaves the key out altogether, which is
  // how the "no strict key" step differs from one that sends a value.
  const auto arm = [](codec::Value strict) {
    Map map{{"endpoints", List{Map{{"ip", "203.0.113.9"}, {"port", std::int32_t(443)}, {"protocol", "tcp"}}}},
            {"allowLan", false},
            {"blockIpv6OutsideVpn", true}};
    if (!strict.isNull()) map.emplace("strict", std::move(strict));
    return codec::Value(std::move(map));
  };
  // The steps run in order on one host, each starting from the state the last one left. Only a
  // true bool picks strict; a missing key, false or the string "yes" all arm standard, and the
  // string is not refused.
  struct Step {
    const char* what;
    const char* method;
    codec::Value argument;
    Reply stateAfter;
  } steps[] = {
      {"nothing armed", "isKillSwitchEnabled", {}, Reply::success(Map{{"armed", false}})},
      {"no strict key", "enableKillSwitch", arm({}), Reply::success(Map{{"armed", true}, {"mode", "standard"}})},
      {"strict true", "enableKillSwitch", arm(true), Reply::success(Map{{"armed", true}, {"mode", "strict"}})},
      {"strict not a bool", "enableKillSwitch", arm("yes"),
       Reply::success(Map{{"armed", true}, {"mode", "standard"}})},
      {"strict false", "enableKillSwitch", arm(false), Reply::success(Map{{"armed", true}, {"mode", "standard"}})},
      {"strict again", "enableKillSwitch", arm(true), Reply::success(Map{{"armed", true}, {"mode", "strict"}})},
      {"disarmed", "disableKillSwitch", {}, Reply::success(Map{{"armed", false}})},
  };
  for (const auto& step : steps) {
    call(step.method, step.argument);
    // The state query is sent a meaningless argument on purpose, to show that it does not affect
    // the reply.
    EXPECT_EQ(call("killSwitchState", "ignored"), step.stateAfter) << step.what;
  }
  // Holds because the last step disarms; a step added after it would have to disarm as well.
  EXPECT_TRUE(filters.filters.empty());
}

TEST_F(KillSwitchChannelModeTest, FiltersLeftByAnEarlierHostReportAnUnknownMode) {
  {
    // Shares the engine with the fixture's host but not its memory of the mode. It has to be
    // strict, since a standard set would be gone when this scope ends.
    KillSwitch earlier(filters);
    ASSERT_TRUE(earlier.enable({}, true, true, KillSwitchMode::Strict));
  }
  // "unknown" is how the channel words a state that is armed without a mode.
  EXPECT_EQ(call("killSwitchState"), codec::Reply::success(codec::Map{{"armed", true}, {"mode", "unknown"}}));
  EXPECT_EQ(call("cleanupStaleKillSwitch"), codec::Reply::success(true));
  EXPECT_EQ(call("killSwitchState"), codec::Reply::success(codec::Map{{"armed", false}}));
}

// The exit code tells the outcomes apart: 0 for done, 1 when the engine cannot be opened, 2 when
// the arguments are refused. Only a success writes to out, and a failure writes to the error
// stream instead.
TEST(KillSwitchCommand, RemovesOrReportsAndRefusesBadArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t openStatus;
    int code;
    std::string out;
    bool errorLine;
    // Only a successful remove clears the filters. The state query, a failed open and refused
    // arguments must leave the earlier set in place.
    bool armedAfter;
  } cases[] = {
      {"remove", {"killswitch-remove"}, kStatusSuccess, 0, "{\"removed\":true}\n", false, false},
      {"state", {"killswitch-state"}, kStatusSuccess, 0, "{\"armed\":true}\n", false, true},
      {"no rights", {"killswitch-remove"}, 5, 1, "", true, true},
      {"state without rights", {"killswitch-state"}, 5, 1, "", true, true},
      {"extra argument", {"killswitch-remove", "now"}, kStatusSuccess, 2, "", true, true},
      {"other command", {"killswitch"}, kStatusSuccess, 2, "", true, true},
  };
  for (const auto& c : cases) {
    FakeFilterEngine engine;
    {
      KillSwitch earlier(engine);  // a strict set left by a host that is gone
      ASSERT_TRUE(earlier.enable({}, true, true, KillSwitchMode::Strict));
    }
    // Set only after the earlier host has armed, because that host needs a working open to leave
    // its filters behind.
    engine.openStatus = c.openStatus;
    KillSwitch killSwitch(engine);
    std::ostringstream out, err;
    EXPECT_EQ(runKillSwitchCommand(c.args, killSwitch, out, err), c.code) << c.what;
    EXPECT_EQ(out.str(), c.out) << c.what;
    EXPECT_EQ(!err.str().empty(), c.errorLine) << c.what;
    EXPECT_EQ(!engine.filters.empty(), c.armedAfter) << c.what;
  }
}

}  // namespace
}  // namespace tarlix::host
