// The kill switch for real: nftables in a pair of network namespaces made by
// the test, joined by veth links. The host side runs in namespace A, the
// peers listen in namespace B; nothing leaves these namespaces.

#include "netns_support.h"
#include "nft_filter_engine.h"
#include "tarlix/host/kill_switch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace tarlix::test {
namespace {

using host::KillSwitch;
using host::KillSwitchEndpoint;
using linuxhost::NftFilterEngine;
using linuxhost::NftProgram;

// Drives a KillSwitch over an NftFilterEngine and checks each change with real TCP connections.
// The fixture builds two namespaces, opens the listeners and leaves the thread in namespace A.
// Each test changes the switch, or the table beneath it, and passes expectReachable the full set
// of targets that may answer; a target outside the set must fail. tableListed asks the nft program
// itself, as a second witness beside isEnabled. Set-up and tear-down depend on their order,
// because engine, sockets and namespaces rely on each other.
constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

enum Probe { Peer, ServerEndpoint, EndpointOtherPort, Loopback, Lan, Ipv6, Tun, TunIpv6 };

const std::map<Probe, Endpoint> kProbes = {
    {Peer, {"198.18.0.2", 8080}},         {ServerEndpoint, {"198.18.0.3", 443}},
    {EndpointOtherPort, {"198.18.0.3", 8080}}, {Loopback, {"127.0.0.1", 8080}},
    {Lan, {"10.200.0.2", 8080}},          {Ipv6, {"2001:2::2", 8080}},
    {Tun, {"198.19.0.2", 8080}},          {TunIpv6, {"2001:2:1::2", 8080}},
};

const char* probeName(Probe p) {
  switch (p) {
    case Peer: return "peer 198.18.0.2:8080";
    case ServerEndpoint: return "endpoint 198.18.0.3:443";
    case EndpointOtherPort: return "endpoint address, other port 198.18.0.3:8080";
    case Loopback: return "loopback 127.0.0.1:8080";
    case Lan: return "LAN 10.200.0.2:8080";
    case Ipv6: return "IPv6 [2001:2::2]:8080";
    case Tun: return "over TarlixTun 198.19.0.2:8080";
    case TunIpv6: return "IPv6 over TarlixTun [2001:2:1::2]:8080";
  }
  return "?";
}

const std::set<Probe> kAll = {Peer, ServerEndpoint, EndpointOtherPort, Loopback, Lan, Ipv6, Tun, TunIpv6};

class KillSwitchNamespaceTest : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT ends SetUp early, yet googletest still runs TearDown, which has to
  // cope with members that are still null.
  void SetUp() override {
    const std::string reason = namespaceUnavailableReason();
    if (!reason.empty()) GTEST_SKIP() << "network namespaces cannot be used here: " << reason;

    // The process id keeps parallel runs apart; with one letter added, the link names stay within
    // the 15 characters Linux allows for an interface.
    const std::string tag = "tlx" + std::to_string(::getpid());
    a_ = std::make_unique<NetNamespace>(tag + "A");
    b_ = std::make_unique<NetNamespace>(tag + "B");
    ASSERT_TRUE(a_->ok()) << a_->error();
    ASSERT_TRUE(b_->ok()) << b_->error();

    const std::string va = tag + "a", vb = tag + "b", tb = tag + "t";
    // The first veth pair carries peer, endpoint, LAN and plain IPv6 traffic. The second plays the
    // tunnel and needs the exact name TarlixTun, which the tests pass to permitTunInterface.
    // Without nodad the IPv6 addresses would be tentative for a while and a bind to them could
    // fail.
    const std::vector<std::vector<std::string>> inA = {
        {"link", "set", "lo", "up"},
        {"link", "add", va, "type", "veth", "peer", "name", vb, "netns", b_->name()},
        {"link", "add", "TarlixTun", "type", "veth", "peer", "name", tb, "netns", b_->name()},
        {"addr", "add", "198.18.0.1/24", "dev", va},
        {"addr", "add", "10.200.0.1/24", "dev", va},
        {"addr", "add", "2001:2::1/64", "dev", va, "nodad"},
        {"addr", "add", "198.19.0.1/24", "dev", "TarlixTun"},
        {"addr", "add", "2001:2:1::1/64", "dev", "TarlixTun", "nodad"},
        {"link", "set", va, "up"},
        {"link", "set", "TarlixTun", "up"},
    };
    const std::vector<std::vector<std::string>> inB = {
        {"link", "set", "lo", "up"},
        {"addr", "add", "198.18.0.2/24", "dev", vb},
        {"addr", "add", "198.18.0.3/24", "dev", vb},
        {"addr", "add", "10.200.0.2/24", "dev", vb},
        {"addr", "add", "2001:2::2/64", "dev", vb, "nodad"},
        {"addr", "add", "198.19.0.2/24", "dev", tb},
        {"addr", "add", "2001:2:1::2/64", "dev", tb, "nodad"},
        {"link", "set", vb, "up"},
        {"link", "set", tb, "up"},
    };
    std::string output;
    for (const auto& command : inA) ASSERT_TRUE(a_->run(command, &output)) << output;
    for (const auto& command : inB) ASSERT_TRUE(b_->run(command, &output)) << output;

    {
      // A socket belongs to the namespace it was created in, so these listeners stay in B after
      // the guard takes the thread back at the end of the block.
      EnterNamespace inside(b_->name());
      ASSERT_TRUE(inside.ok());
      for (const auto& [probe, endpoint] : kProbes) {
        if (probe == Loopback) continue;
        const int fd = listenOn(endpoint);
        ASSERT_GE(fd, 0) << "cannot listen on " << probeName(probe) << ": " << std::strerror(errno);
        listeners_.push_back(fd);
      }
    }
    enter_ = std::make_unique<EnterNamespace>(a_->name());
    ASSERT_TRUE(enter_->ok());
    const int loopback = listenOn(kProbes.at(Loopback));
    ASSERT_GE(loopback, 0);
    listeners_.push_back(loopback);

    engine_ = std::make_unique<NftFilterEngine>(nft_);
    killSwitch_ = std::make_unique<KillSwitch>(*engine_);
  }

  // Undoes SetUp in reverse: the switch uses the engine, so it goes first, and the thread leaves A
  // before A is deleted. Resetting a null pointer does nothing, which covers a SetUp that stopped
  // early.
  void TearDown() override {
    killSwitch_.reset();  // removes the table while still inside namespace A
    engine_.reset();
    enter_.reset();
    for (int fd : listeners_) ::close(fd);
    b_.reset();
    a_.reset();
  }

  void expectReachable(const std::set<Probe>& reachable, const std::string& step) {
    for (Probe probe : kAll) {
      int error = 0;
      const bool connected = tcpConnects(kProbes.at(probe), &error);
      EXPECT_EQ(connected, reachable.count(probe) == 1)
          << step << ": " << probeName(probe) << (connected ? " connected" : " refused: ") << std::strerror(error);
      // Nothing else accepts these connections, so without this they would pile up in the listen
      // queues from step to step.
      for (int fd : listeners_) drain(fd);
    }
  }

  bool tableListed() {
    const auto listed = linuxhost::runProgram(nftProgram(), {"list", "tables"});
    return listed.output.find("tarlix_killswitch") != std::string::npos;
  }

  std::unique_ptr<NetNamespace> a_, b_;
  std::unique_ptr<EnterNamespace> enter_;
  std::vector<int> listeners_;
  NftProgram nft_;
  std::unique_ptr<NftFilterEngine> engine_;
  std::unique_ptr<KillSwitch> killSwitch_;
};

TEST_F(KillSwitchNamespaceTest, ArmPermitRevokeAndDisarmChangeWhatIsReachable) {
  const std::vector<KillSwitchEndpoint> endpoint = {{ipv4(198, 18, 0, 3), 443, host::kProtocolTcp}};
  struct Step {
    const char* name;
    std::function<bool(KillSwitch&)> action;
    bool result;
    std::set<Probe> reachable;
    bool enabled;
  };
  // Each step starts from the state the one before it left, so their order matters. The first does
  // nothing and proves that all eight targets answer without rules. After the second enable, Tun
  // is blocked again because the permit is gone, while TunIpv6 still answers only because IPv6 is
  // not blocked at all.
  const Step steps[] = {
      {"before arming", [](KillSwitch&) { return true; }, true, kAll, false},
      {"armed with one endpoint, no LAN, IPv6 blocked",
       [&](KillSwitch& ks) { return ks.enable(endpoint, false, true); }, true, {ServerEndpoint, Loopback}, true},
      {"TUN permit", [](KillSwitch& ks) { return ks.permitTunInterface(u"TarlixTun"); }, true,
       {ServerEndpoint, Loopback, Tun, TunIpv6}, true},
      {"TUN permit revoked", [](KillSwitch& ks) { return ks.revokeTunPermit(); }, true, {ServerEndpoint, Loopback},
       true},
      {"TUN permit again", [](KillSwitch& ks) { return ks.permitTunInterface(u"TarlixTun"); }, true,
       {ServerEndpoint, Loopback, Tun, TunIpv6}, true},
      {"armed again: LAN allowed, IPv6 open, no endpoint (the TUN permit goes)",
       [](KillSwitch& ks) { return ks.enable({}, true, false); }, true, {Loopback, Lan, Ipv6, TunIpv6}, true},
      {"TUN permit for an interface that does not exist",
       [](KillSwitch& ks) { return ks.permitTunInterface(u"NoSuchTun0"); }, false, {Loopback, Lan, Ipv6, TunIpv6},
       true},
      {"disarmed", [](KillSwitch& ks) { return ks.remove(); }, true, kAll, false},
      {"disarmed twice", [](KillSwitch& ks) { return ks.remove(); }, true, kAll, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.action(*killSwitch_), step.result) << step.name;
    expectReachable(step.reachable, step.name);
    EXPECT_EQ(killSwitch_->isEnabled(), step.enabled) << step.name;
    EXPECT_EQ(tableListed(), step.enabled) << step.name;
  }
}

TEST_F(KillSwitchNamespaceTest, PermitBeforeEnableFails) {
  // A refused permit must leave no trace: no table and no blocked target.
  EXPECT_FALSE(killSwitch_->permitTunInterface(u"TarlixTun"));
  EXPECT_FALSE(tableListed());
  expectReachable(kAll, "after a refused permit");
}

TEST_F(KillSwitchNamespaceTest, ATableLeftByAKilledHostIsFoundAndRemoved) {
  // What a host killed while armed leaves behind: the table it wrote.
  linuxhost::NftTableState left;
  left.table = left.chain = true;
  std::uint64_t id = 1;
  // With no endpoint, no LAN and IPv6 blocked, the plan leaves loopback as the one probe that
  // answers.
  for (auto& filter : host::killSwitchFilterPlan({}, false, true)) left.rules.push_back({id++, filter});
  const auto ruleset = linuxhost::renderRuleset(left);
  ASSERT_TRUE(ruleset);
  const auto applied = nft_.applyRuleset(*ruleset);
  ASSERT_EQ(applied.exitCode, 0) << applied.output;
  expectReachable({Loopback}, "left-over table");

  // enable was never called on this object, so a true here has to come from the table that was
  // found and not from something the object remembers.
  EXPECT_TRUE(killSwitch_->isEnabled());
  EXPECT_TRUE(killSwitch_->remove());
  EXPECT_FALSE(tableListed());
  EXPECT_FALSE(killSwitch_->isEnabled());
  expectReachable(kAll, "after the clean-up");
}

TEST_F(KillSwitchNamespaceTest, ClosingTheSessionRemovesTheTable) {
  ASSERT_TRUE(killSwitch_->enable({}, false, false));
  ASSERT_TRUE(killSwitch_->permitTunInterface(u"TarlixTun"));
  EXPECT_TRUE(tableListed());
  killSwitch_.reset();  // the host object goes away: the session ends
  EXPECT_FALSE(tableListed());
  expectReachable(kAll, "after the session ended");
}

}  // namespace
}  // namespace tarlix::test
