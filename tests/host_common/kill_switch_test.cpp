/*
 * Checks the kill switch from text parsing up to whole sequences of engine calls. The first tests
 * cover the parts without state: reading addresses and protocols, and the filter plan that follows
 * from the options. The others run KillSwitch on FakeFilterEngine and compare its call log and the
 * filters left behind. There, enable clears old filters and installs the plan in one transaction,
 * permitTunInterface adds a pair of permits next to it, revokeTunPermit takes that pair away, and
 * remove deletes everything and closes the session.
 */
#include "host_fakes.h"

#include <gtest/gtest.h>

namespace tarlix::host {
namespace {

using testing::FakeFilterEngine;

// Puts the first part into the highest byte, the order that the parser and the plan use: ip(10, 0,
// 0, 0) is 0x0A000000. The parts are not checked, so each must be at most 255.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(EndpointParser, ReadsDottedQuadsLikeTheScanFormat) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  } cases[] = {
      {"1.2.3.4", ip(1, 2, 3, 4)},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"0.0.0.0", 0},
      {"203.0.113.9", ip(203, 0, 113, 9)},
      {"256.1.1.1", 0},
      {"1.2.3.300", 0},
      {"1.2.3", 0},
      {"", 0},
      {"a.b.c.d", 0},
      {"1..2.3", 0},
      {" 1.2.3.4", ip(1, 2, 3, 4)},
      {"1. 2.3.4", ip(1, 2, 3, 4)},
      {"1 .2.3.4", 0},
      {"+1.2.3.4", ip(1, 2, 3, 4)},
      {"-1.2.3.4", 0},
      {"-0.2.3.4", ip(0, 2, 3, 4)},
      {"1.2.3.4:443", ip(1, 2, 3, 4)},
      {"1.2.3.4.5", ip(1, 2, 3, 4)},
      {"99999999999999999999.1.1.1", 0},
      {"010.001.000.009", ip(10, 1, 0, 9)},
      {"::1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv4Address(c.text), c.expected) << c.text;
}

TEST(EndpointParser, OnlyUdpTextMeansUdp) {
  // 17 and 6 are the IP protocol numbers of UDP and TCP. The comparison is exact, so UDP in
  // capitals gives TCP like any other text.
  EXPECT_EQ(protocolNumber("udp"), 17);
  for (const char* other : {"tcp", "UDP", "", "quic"}) EXPECT_EQ(protocolNumber(other), 6) << other;
}

// Writes a plan in the same form as FakeFilterEngine::activeNames, with the layer appended because
// both IP versions use the same filter names.
std::vector<std::string> names(const std::vector<FilterSpec>& plan) {
  std::vector<std::string> out;
  for (const auto& f : plan) out.push_back(f.name + (f.layer == FilterLayer::AleAuthConnectV6 ? " v6" : " v4"));
  return out;
}

TEST(KillSwitchPlan, FilterSetFollowsTheOptions) {
  // Address, port and protocol number; one endpoint uses TCP and the other UDP.
  const std::vector<KillSwitchEndpoint> two{{ip(203, 0, 113, 9), 443, 6}, {ip(198, 51, 100, 7), 8443, 17}};
  // Three IPv4 filters are in every plan: block, loopback and DHCP. blockIpv6 adds an IPv6 block
  // and loopback permit, each endpoint adds one permit, and allowLan adds four ranges. Two
  // endpoints with both options give 3 + 2 + 2 + 4 = 11. Without blockIpv6 the plan holds no IPv6
  // filter at all.
  struct Case {
    std::vector<KillSwitchEndpoint> endpoints;
    bool allowLan;
    bool blockIpv6;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, false, false, {"TarlixVPN Block All v4", "TarlixVPN Permit Loopback v4", "TarlixVPN Permit DHCP v4"}},
      {two,
       true,
       true,
       {"TarlixVPN Block All v4", "TarlixVPN Block All v6", "TarlixVPN Permit Loopback v4",
        "TarlixVPN Permit Loopback v6", "TarlixVPN Permit DHCP v4", "TarlixVPN Permit VPN Endpoint v4",
        "TarlixVPN Permit VPN Endpoint v4", "TarlixVPN Permit LAN 10/8 v4", "TarlixVPN Permit LAN 172.16/12 v4",
        "TarlixVPN Permit LAN 192.168/16 v4", "TarlixVPN Permit LAN Link-Local v4"}},
      {two,
       false,
       true,
       {"TarlixVPN Block All v4", "TarlixVPN Block All v6", "TarlixVPN Permit Loopback v4",
        "TarlixVPN Permit Loopback v6", "TarlixVPN Permit DHCP v4", "TarlixVPN Permit VPN Endpoint v4",
        "TarlixVPN Permit VPN Endpoint v4"}},
      {{},
       true,
       false,
       {"TarlixVPN Block All v4", "TarlixVPN Permit Loopback v4", "TarlixVPN Permit DHCP v4",
        "TarlixVPN Permit LAN 10/8 v4", "TarlixVPN Permit LAN 172.16/12 v4", "TarlixVPN Permit LAN 192.168/16 v4",
        "TarlixVPN Permit LAN Link-Local v4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(killSwitchFilterPlan(c.endpoints, c.allowLan, c.blockIpv6)), c.expected);
  }
}

TEST(KillSwitchPlan, ConditionsWeightsAndActions) {
  const auto plan = killSwitchFilterPlan({{ip(203, 0, 113, 9), 443, 17}}, true, true);
  // 3 basic filters, 2 for IPv6, 1 endpoint and 4 LAN ranges.
  ASSERT_EQ(plan.size(), 10u);
  using F = FilterField;
  using T = FilterValueType;
  using M = FilterMatch;
  // Tests a flag and not an address, so the same condition serves the IPv4 and the IPv6 layer.
  const FilterCondition loopback{F::Flags, M::FlagsAllSet, T::UInt32, 1, 0};
  const std::vector<FilterSpec> expected = {
      {"TarlixVPN Block All", FilterLayer::AleAuthConnectV4, FilterAction::Block, 1, {}},
      {"TarlixVPN Block All", FilterLayer::AleAuthConnectV6, FilterAction::Block, 1, {}},
      {"TarlixVPN Permit Loopback", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10, {loopback}},
      {"TarlixVPN Permit Loopback", FilterLayer::AleAuthConnectV6, FilterAction::Permit, 10, {loopback}},
      {"TarlixVPN Permit DHCP",
       FilterLayer::AleAuthConnectV4,
       FilterAction::Permit,
       10,
       {{F::IpProtocol, M::Equal, T::UInt8, 17, 0}, {F::IpLocalPort, M::Equal, T::UInt16, 68, 0}}},
      {"TarlixVPN Permit VPN Endpoint",
       FilterLayer::AleAuthConnectV4,
       FilterAction::Permit,
       10,
       {{F::IpRemoteAddress, M::Equal, T::V4AddrMask, ip(203, 0, 113, 9), 0xFFFFFFFFu},
        {F::IpRemotePort, M::Equal, T::UInt16, 443, 0},
        {F::IpProtocol, M::Equal, T::UInt8, 17, 0}}},
      {"TarlixVPN Permit LAN 10/8", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
       {{F::IpRemoteAddress, M::Equal, T::V4AddrMask, ip(10, 0, 0, 0), ip(255, 0, 0, 0)}}},
      {"TarlixVPN Permit LAN 172.16/12", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
       {{F::IpRemoteAddress, M::Equal, T::V4AddrMask, ip(172, 16, 0, 0), ip(255, 240, 0, 0)}}},
      {"TarlixVPN Permit LAN 192.168/16", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
       {{F::IpRemoteAddress, M::Equal, T::V4AddrMask, ip(192, 168, 0, 0), ip(255, 255, 0, 0)}}},
      {"TarlixVPN Permit LAN Link-Local", FilterLayer::AleAuthConnectV4, FilterAction::Permit, 10,
       {{F::IpRemoteAddress, M::Equal, T::V4AddrMask, ip(169, 254, 0, 0), ip(255, 255, 0, 0)}}},
  };
  EXPECT_EQ(plan, expected);

  // The tunnel permit is tied to the adapter by its 64-bit interface id alone, so it allows any
  // remote address through that adapter.
  const auto tun = tunPermitFilter(FilterLayer::AleAuthConnectV6, 0x1234);
  EXPECT_EQ(tun, (FilterSpec{"TarlixVPN Permit TUN Interface", FilterLayer::AleAuthConnectV6, FilterAction::Permit, 10,
                             {{F::IpLocalInterface, M::Equal, T::UInt64, 0x1234, 0}}}));
}

class KillSwitchTest : public ::testing::Test {
 protected:
  FakeFilterEngine engine;
  // Works on the engine above and closes its session on destruction, so it has to be declared
  // after it.
  KillSwitch killSwitch{engine};
  const std::vector<KillSwitchEndpoint> endpoints{{ip(203, 0, 113, 9), 443, 6}, {ip(198, 51, 100, 7), 8443, 17}};
};

TEST_F(KillSwitchTest, EnableAddsTheWholeSetInOneTransaction) {
  struct Case {
    bool allowLan;
    bool blockIpv6;
    std::vector<KillSwitchEndpoint> endpoints;
    // 3 for the bare set, 11 with everything, and 9 without the two IPv6 filters.
    std::size_t filters;
  } cases[] = {{false, false, {}, 3}, {true, true, endpoints, 11}, {true, false, endpoints, 9}};
  for (const auto& c : cases) {
    // A new engine for each case, so the log and the filters of the case before do not mix in.
    FakeFilterEngine fresh;
    KillSwitch ks(fresh);
    ASSERT_TRUE(ks.enable(c.endpoints, c.allowLan, c.blockIpv6));
    // Compares order as well as content: the filters are added in the order of the plan.
    EXPECT_EQ(fresh.activeSpecs(), killSwitchFilterPlan(c.endpoints, c.allowLan, c.blockIpv6));
    EXPECT_EQ(fresh.filters.size(), c.filters);
    EXPECT_TRUE(fresh.providerRegistered);
    EXPECT_TRUE(fresh.sublayerRegistered);

    // open, clean-up of old filters, provider, sublayer, then every filter inside begin/commit
    std::vector<std::string> expected{"open", "createEnum", "fetch", "destroyEnum", "addProvider", "addSublayer",
                                      "begin"};
    // No delete is expected, as the clean-up finds an empty engine and its single fetch returns
    // nothing.
    for (const auto& f : killSwitchFilterPlan(c.endpoints, c.allowLan, c.blockIpv6)) expected.push_back("add " + f.name);
    expected.push_back("commit");
    EXPECT_EQ(fresh.calls, expected);
    EXPECT_TRUE(ks.isEnabled());
  }
}

TEST_F(KillSwitchTest, EnableTwiceLeavesOnlyTheSecondSetAndForgetsTunPermits) {
  ASSERT_TRUE(killSwitch.enable(endpoints, true, true));
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  // Saved now, because the next enable sets both ids back to 0 and the old filters could no longer
  // be looked up.
  const auto oldV4 = killSwitch.tunPermitIdV4();
  const auto oldV6 = killSwitch.tunPermitIdV6();
  ASSERT_NE(oldV4, 0u);
  ASSERT_NE(oldV6, 0u);
  // The 11 filters of the plan and the two tunnel permits.
  EXPECT_EQ(engine.filters.size(), 13u);

  ASSERT_TRUE(killSwitch.enable({}, false, false));
  EXPECT_EQ(engine.activeSpecs(), killSwitchFilterPlan({}, false, false));
  EXPECT_FALSE(engine.hasFilter(oldV4));
  EXPECT_FALSE(engine.hasFilter(oldV6));
  EXPECT_EQ(killSwitch.tunPermitIdV4(), 0u);
  EXPECT_EQ(killSwitch.tunPermitIdV6(), 0u);
  // the provider and sublayer from the first enable are reused
  EXPECT_EQ(engine.count("open"), 1u);
}

TEST_F(KillSwitchTest, ExistingProviderAndSublayerAreAccepted) {
  ASSERT_TRUE(killSwitch.enable({}, false, false));
  // Both add calls now report kStatusAlreadyExists, which enable has to take as success.
  ASSERT_TRUE(killSwitch.enable(endpoints, false, false));
  // Three basic filters and two endpoints; the three from the first call are not left over beside
  // them.
  EXPECT_EQ(engine.filters.size(), 5u);
}

TEST_F(KillSwitchTest, FailureInTheMiddleAbortsAndRemoves) {
  // Fail the first, a middle and the last filter of the 11-filter set.
  for (int failAt : {0, 5, 10}) {
    FakeFilterEngine fresh;
    KillSwitch ks(fresh);
    // Leaves five filters in place, three from the plan and two permits, so the test also shows
    // that a failed second enable does not keep the old set.
    ASSERT_TRUE(ks.enable({}, false, false));
    ASSERT_TRUE(ks.permitTunInterface(u"TarlixTun"));
    // Set only now, so the index counts the additions of the second enable and not those of the
    // setup.
    fresh.failAddFilterAt = failAt;
    fresh.calls.clear();

    EXPECT_FALSE(ks.enable(endpoints, true, true)) << failAt;
    EXPECT_TRUE(fresh.filters.empty()) << failAt;
    EXPECT_TRUE(fresh.staged.empty());
    EXPECT_EQ(fresh.count("commit"), 0u);
    EXPECT_EQ(fresh.count("abort"), 1u);
    // the additions stop at the failing one
    std::size_t adds = 0;
    // rfind with position 0 tests for a prefix. The blank in it keeps addProvider and addSublayer
    // out of the count.
    for (const auto& call : fresh.calls) adds += call.rfind("add ", 0) == 0;
    // The index starts at 0, so a failure at 5 means six attempts, the failing one included.
    EXPECT_EQ(adds, static_cast<std::size_t>(failAt + 1));
    // after the abort the provider's filters are enumerated and removed again
    const auto abortAt = std::find(fresh.calls.begin(), fresh.calls.end(), "abort");
    EXPECT_NE(std::find(abortAt, fresh.calls.end(), "createEnum"), fresh.calls.end());
    // provider and sublayer stay registered
    EXPECT_TRUE(fresh.providerRegistered);
    EXPECT_TRUE(fresh.sublayerRegistered);
    EXPECT_FALSE(ks.isEnabled());
    // The permits were deleted with the old set, so their ids must not survive, even though enable
    // failed.
    EXPECT_EQ(ks.tunPermitIdV4(), 0u);
    // The enumerations before and after the failure have both been destroyed.
    EXPECT_EQ(fresh.openEnums, 0);
  }
}

TEST_F(KillSwitchTest, EnableStopsEarlyOnEngineFailures) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*arrange)(FakeFilterEngine&);
    std::vector<std::string> lastCalls;
  } cases[] = {
      {"open", [](FakeFilterEngine& e) { e.openStatus = testing::kFakeFailure; }, {"open"}},
      {"provider", [](FakeFilterEngine& e) { e.providerStatus = testing::kFakeFailure; }, {"addProvider"}},
      {"transaction", [](FakeFilterEngine& e) { e.beginStatus = testing::kFakeFailure; }, {"begin"}},
  };
  for (const auto& c : cases) {
    FakeFilterEngine fresh;
    c.arrange(fresh);
    KillSwitch ks(fresh);
    EXPECT_FALSE(ks.enable(endpoints, true, true)) << c.what;
    ASSERT_FALSE(fresh.calls.empty());
    // The failing call being the last one shows that nothing follows it: a transaction that never
    // began is not aborted, and the session is not closed at this point.
    EXPECT_EQ(fresh.calls.back(), c.lastCalls.back()) << c.what;
    EXPECT_TRUE(fresh.filters.empty()) << c.what;
  }
}

TEST_F(KillSwitchTest, CommitStatusDoesNotChangeTheReply) {
  engine.commitStatus = testing::kFakeFailure;
  EXPECT_TRUE(killSwitch.enable({}, false, false));
}

TEST_F(KillSwitchTest, RemovalEnumeratesInPagesOf256) {
  // Repeated endpoints are not merged. 600 of them plus 5 basic and IPv6 filters and 4 LAN ranges
  // make 609.
  std::vector<KillSwitchEndpoint> many(600, {ip(203, 0, 113, 9), 443, 6});
  ASSERT_TRUE(killSwitch.enable(many, true, true));
  ASSERT_EQ(engine.filters.size(), 609u);
  // enable has fetched once for its own clean-up, and that entry must not count here.
  engine.fetchSizes.clear();
  EXPECT_TRUE(killSwitch.remove());
  // three full pages would be 768; 609 filters take three fetches plus the empty one
  EXPECT_EQ(engine.fetchSizes, (std::vector<std::uint32_t>{256, 256, 256, 256}));
  // 1000 is the first id the fake gives out, so this is the first filter of the plan, deleted
  // exactly once.
  EXPECT_EQ(engine.count("delete 1000"), 1u);
  EXPECT_FALSE(engine.sessionOpen);
}

TEST_F(KillSwitchTest, RemoveDeletesFiltersSublayerProviderAndClosesTheSession) {
  ASSERT_TRUE(killSwitch.enable(endpoints, true, true));
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  engine.calls.clear();
  EXPECT_TRUE(killSwitch.remove());
  EXPECT_FALSE(killSwitch.engineOpen());
  EXPECT_EQ(killSwitch.tunPermitIdV4(), 0u);
  // The last four calls show the order of removal: the filters are finished first, then the
  // sublayer that holds them, then the provider, and the session closes last.
  std::vector<std::string> tail(engine.calls.end() - 4, engine.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"destroyEnum", "deleteSublayer", "deleteProvider", "close"}));
  // The first fetch returns all 13 ids and the second none, which ends the loop.
  EXPECT_EQ(engine.count("fetch"), 2u);
  EXPECT_FALSE(killSwitch.isEnabled());
}

// A sublayer and provider that do not exist are no reason to fail, and remove can be repeated
// after it has closed the session.
TEST_F(KillSwitchTest, RemoveWhenNothingWasEnabledStillSucceeds) {
  EXPECT_TRUE(killSwitch.remove());
  EXPECT_TRUE(killSwitch.remove());
}

TEST_F(KillSwitchTest, RemoveAndQueryFailWhenTheEngineCannotOpen) {
  // Any status other than kStatusSuccess would do; it makes each attempt to open a session fail.
  engine.openStatus = 1764;
  EXPECT_FALSE(killSwitch.remove());
  EXPECT_FALSE(killSwitch.isEnabled());
  EXPECT_FALSE(killSwitch.permitTunInterface(u"TarlixTun"));
  // revoke never opens the engine
  EXPECT_TRUE(killSwitch.revokeTunPermit());
}

TEST_F(KillSwitchTest, QueryFetchesOneFilterAndKeepsTheSessionOpen) {
  EXPECT_FALSE(killSwitch.isEnabled());
  ASSERT_TRUE(killSwitch.enable({}, false, false));
  engine.fetchSizes.clear();
  EXPECT_TRUE(killSwitch.isEnabled());
  // One id is enough to know that a filter exists, so the query does not read the whole list.
  EXPECT_EQ(engine.fetchSizes, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(killSwitch.engineOpen());
  EXPECT_EQ(engine.openEnums, 0);
  // A query that cannot enumerate answers that the kill switch is off.
  engine.enumCreateStatus = testing::kFakeFailure;
  EXPECT_FALSE(killSwitch.isEnabled());
}

TEST_F(KillSwitchTest, PermitTunInterfaceAddsBothPermitsForTheAdapter) {
  ASSERT_TRUE(killSwitch.enable(endpoints, true, true));
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  const auto luid = engine.adapters.at(u"TarlixTun");
  EXPECT_EQ(engine.filters.size(), 13u);
  // The eleven filters of the plan take the places 0 to 10, so the permits follow at 11 and 12,
  // IPv4 first.
  const auto v4 = engine.filters[11];
  const auto v6 = engine.filters[12];
  EXPECT_EQ(v4.spec, tunPermitFilter(FilterLayer::AleAuthConnectV4, luid));
  EXPECT_EQ(v6.spec, tunPermitFilter(FilterLayer::AleAuthConnectV6, luid));
  EXPECT_EQ(killSwitch.tunPermitIdV4(), v4.id);
  EXPECT_EQ(killSwitch.tunPermitIdV6(), v6.id);

  // a second permit replaces the first pair
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  EXPECT_EQ(engine.filters.size(), 13u);
  // The count alone would not show a replacement; the missing old ids do.
  EXPECT_FALSE(engine.hasFilter(v4.id));
  EXPECT_FALSE(engine.hasFilter(v6.id));
}

TEST_F(KillSwitchTest, PermitFailures) {
  struct Case {
    const char* what;
    bool enableFirst;
    std::u16string alias;
    // Index among the two permit additions: 0 fails the IPv4 one and 1 the IPv6 one.
    std::optional<int> failAdd;
    // Permits still in the engine after the failed call. If only the IPv6 addition fails, the IPv4
    // permit stays and its id is kept, so it is not undone.
    std::size_t permitsLeft;
  } cases[] = {
      {"before enable", false, u"TarlixTun", std::nullopt, 0},
      {"unknown alias", true, u"NoSuchAdapter", std::nullopt, 0},
      {"ipv4 add fails", true, u"TarlixTun", 0, 0},
      {"ipv6 add fails", true, u"TarlixTun", 1, 1},
  };
  for (const auto& c : cases) {
    FakeFilterEngine fresh;
    KillSwitch ks(fresh);
    if (c.enableFirst) ASSERT_TRUE(ks.enable({}, false, false));
    const auto before = fresh.filters.size();
    // Set after enable, whose three additions would otherwise use up the index.
    fresh.failAddFilterAt = c.failAdd;
    EXPECT_FALSE(ks.permitTunInterface(c.alias)) << c.what;
    // Counts relative to the state before the call, so cases with and without enable compare
    // alike.
    EXPECT_EQ(fresh.filters.size() - before, c.permitsLeft) << c.what;
    EXPECT_EQ(ks.tunPermitIdV4() != 0, c.permitsLeft == 1) << c.what;
    EXPECT_EQ(ks.tunPermitIdV6(), 0u) << c.what;
  }
}

TEST_F(KillSwitchTest, LoneIpv4PermitIsRemovedByTheNextEnable) {
  ASSERT_TRUE(killSwitch.enable({}, false, false));
  // Lets the IPv4 permit through and fails the IPv6 one. The knob is then used up, so the enable
  // further down is not affected.
  engine.failAddFilterAt = 1;
  ASSERT_FALSE(killSwitch.permitTunInterface(u"TarlixTun"));
  const auto lone = killSwitch.tunPermitIdV4();
  ASSERT_TRUE(engine.hasFilter(lone));
  ASSERT_TRUE(killSwitch.enable({}, false, false));
  EXPECT_FALSE(engine.hasFilter(lone));
}

TEST_F(KillSwitchTest, RevokeTunPermit) {
  EXPECT_TRUE(killSwitch.revokeTunPermit());  // no engine handle
  // Without an open session revoke succeeds and makes no engine call.
  EXPECT_TRUE(engine.calls.empty());

  ASSERT_TRUE(killSwitch.enable(endpoints, false, true));
  EXPECT_TRUE(killSwitch.revokeTunPermit());  // nothing to revoke

  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  EXPECT_TRUE(killSwitch.revokeTunPermit());
  // Exactly the plan is left, so revoking touches nothing but the pair of permits.
  EXPECT_EQ(engine.activeSpecs(), killSwitchFilterPlan(endpoints, false, true));
  EXPECT_EQ(killSwitch.tunPermitIdV4(), 0u);
  EXPECT_EQ(killSwitch.tunPermitIdV6(), 0u);

  // a failed IPv4 deletion skips the IPv6 one and fails; both ids are forgotten
  ASSERT_TRUE(killSwitch.permitTunInterface(u"TarlixTun"));
  // Refuses this one id only, so an attempt to delete the IPv6 permit would succeed and appear in
  // the log.
  engine.failDeleteOf = killSwitch.tunPermitIdV4();
  const auto v6 = killSwitch.tunPermitIdV6();
  engine.calls.clear();
  EXPECT_FALSE(killSwitch.revokeTunPermit());
  EXPECT_EQ(engine.count("delete " + std::to_string(v6)), 0u);
  // With both ids forgotten, filters left behind can only be found by the enumeration that enable
  // and remove run.
  EXPECT_EQ(killSwitch.tunPermitIdV4(), 0u);
  EXPECT_EQ(killSwitch.tunPermitIdV6(), 0u);
}

TEST_F(KillSwitchTest, ClosingTheSessionDropsEverything) {
  {
    // A second kill switch on the same engine. The fixture's own one has opened nothing here, so
    // the effects below come from the destructor of this one.
    KillSwitch scoped(engine);
    ASSERT_TRUE(scoped.enable(endpoints, true, true));
    ASSERT_TRUE(scoped.permitTunInterface(u"TarlixTun"));
  }
  EXPECT_FALSE(engine.sessionOpen);
  EXPECT_TRUE(engine.filters.empty());
  // enable opens a dynamic session, so the provider is not lasting and goes with the filters,
  // without a call to remove.
  EXPECT_FALSE(engine.providerRegistered);
}

}  // namespace
}  // namespace tarlix::host
