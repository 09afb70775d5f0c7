// The kill switch probe matrix. Three network namespaces joined by veth
// links: "client" runs the host's kill switch (the host's channel handler on
// its nftables engine, as a process of its own); "LAN" has a DNS server and
// TCP/UDP echo services on a private range; "internet" has echo services, the
// VPN server endpoint and, behind the TarlixTun link, the far end of the
// tunnel. For every mode (off, standard, strict), "LAN в обход VPN" on and
// off, and IPv6 blocked or not, the client probes the others while the host
// runs, again after the host was killed with SIGKILL, and once more after
// `tarlixctl killswitch-remove`. Every expected cell is in kExpected; the
// test prints the matrix it measured. Only addresses inside these namespaces
// are used.

#include "netns_support.h"
#include "probe_kit.h"
#include "spawned_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace tarlix::test {
namespace {

using namespace probes;

// Addresses and ports.
const Endpoint kLanEcho{"192.168.77.2", 7777};
// This is the same address as kLanEcho on another port, so a DNS cell that differs from the echo
// cells comes from the port and not the route. Strict with the LAN bypass on, while the host runs,
// expects tcpLAN o but dnsLAN x.
const Endpoint kLanResolver{"192.168.77.2", 53};
const Endpoint kNetEcho{"203.0.113.2", 7777};
// A second address on the same veth link as kNetEcho. Only this endpoint is passed to the host, so
// a rule that opened the whole interface would show up as tcpNet turning reachable. Ping to it
// stays blocked even where its port is open.
const Endpoint kVpnEndpoint{"203.0.113.3", 443};
// The listener is on the client's own LAN address, which lets the LAN namespace open a connection
// inwards. It separates the modes with the LAN bypass off: standard still expects o here, strict
// expects x.
const Endpoint kClientListener{"192.168.77.1", 2222};
const Endpoint kLanEcho6{"fd77::2", 7777};
const Endpoint kNetEcho6{"2001:db8:1::2", 7777};
const Endpoint kTunnelEcho{"198.19.0.2", 7777};
const Endpoint kTunnelResolver{"198.19.0.2", 53};

// The test goes through the phases in this order on one host process, and each phase starts from
// the state the one before it left.
enum class Phase { Live, Killed, Lifted };

// The header labels a column of the printed matrix, the meaning goes into the failure message of a
// cell.
struct Column {
  const char* header;
  const char* meaning;
};
// The order here, the order of the cells in kExpected and the order of the list probeAll returns
// must agree. Only the number of cells per row is checked, so two swapped columns would be
// compared against the wrong probe.
const Column kColumns[] = {
    {"tcpLAN", "TCP echo to the LAN"},
    {"udpLAN", "UDP echo to the LAN"},
    {"icmpLAN", "ping to the LAN"},
    {"tcpNet", "TCP echo to the internet"},
    {"udpNet", "UDP echo to the internet"},
    {"icmpNet", "ping to the internet"},
    {"tcpVPN", "TCP to the VPN endpoint's port"},
    {"udpVPN", "UDP to the VPN endpoint's port"},
    {"icmpVPN", "ping to the VPN endpoint"},
    {"dnsLAN", "DNS over UDP to the LAN resolver"},
    {"dnsLANt", "DNS over TCP to the LAN resolver"},
    {"inLAN", "TCP from the LAN to a listener on the client"},
    {"v6LAN", "TCP over IPv6 to the LAN"},
    {"v6Net", "TCP over IPv6 to the internet"},
    {"tunTCP", "TCP through TarlixTun"},
    {"tunDNS", "DNS through TarlixTun"},
};
// Bounds the comparison loop, which indexes both the expected and the measured cells. A new column
// therefore also needs a probe in probeAll and a cell in every row.
constexpr std::size_t kColumnCount = std::size(kColumns);

// o: reachable, x: blocked. A killed host takes the standard kill switch
// along (its removal guard deletes the table, as Windows ends the host's
// dynamic filtering session); the strict one stays in force until
// `tarlixctl killswitch-remove` lifts it.
struct Expected {
  // Passed to the host as its mode argument and also compared to choose what must be left after
  // the kill.
  const char* mode;
  bool allowLan;
  bool blockIpv6;
  Phase phase;
  // One o or x per column. The spaces are layout only and cellsOf skips them.
  const char* cells;
};
constexpr auto L = Phase::Live;
constexpr auto K = Phase::Killed;
constexpr auto F = Phase::Lifted;
// Rows come in groups of three that share mode, LAN and IPv6 settings, in the order L, K, F. The
// test starts one host per group from the settings of its first row: index 12, for example, starts
// the group for standard with both flags true. Insert or remove whole groups only.
const Expected kExpected[] = {
    //                            tcpL udpL icmpL tcpN udpN icmpN tcpV udpV icmpV dnsL dnsLt inL v6L v6N tunT tunD
    {"off", true, true, L,       "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", true, true, K,       "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", true, true, F,       "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", true, false, L,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", true, false, K,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", true, false, F,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, true, L,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, true, K,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, true, F,      "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, false, L,     "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, false, K,     "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"off", false, false, F,     "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", true, true, L,  "o    o    o     x    x    x     o    o    x     o    o     o   x   x   o    o"},
    {"standard", true, true, K,  "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", true, true, F,  "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", true, false, L, "o    o    o     x    x    x     o    o    x     o    o     o   o   o   o    o"},
    {"standard", true, false, K, "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", true, false, F, "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", false, true, L, "x    x    x     x    x    x     o    o    x     x    x     o   x   x   o    o"},
    {"standard", false, true, K, "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", false, true, F, "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", false, false, L,"x    x    x     x    x    x     o    o    x     x    x     o   o   o   o    o"},
    {"standard", false, false, K,"o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"standard", false, false, F,"o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"strict", true, true, L,    "o    o    o     x    x    x     o    o    x     x    x     o   x   x   o    o"},
    {"strict", true, true, K,    "o    o    o     x    x    x     o    o    x     x    x     o   x   x   o    o"},
    {"strict", true, true, F,    "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"strict", true, false, L,   "o    o    o     x    x    x     o    o    x     x    x     o   x   x   o    o"},
    {"strict", true, false, K,   "o    o    o     x    x    x     o    o    x     x    x     o   x   x   o    o"},
    {"strict", true, false, F,   "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"strict", false, true, L,   "x    x    x     x    x    x     o    o    x     x    x     x   x   x   o    o"},
    {"strict", false, true, K,   "x    x    x     x    x    x     o    o    x     x    x     x   x   x   o    o"},
    {"strict", false, true, F,   "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
    {"strict", false, false, L,  "x    x    x     x    x    x     o    o    x     x    x     x   x   x   o    o"},
    {"strict", false, false, K,  "x    x    x     x    x    x     o    o    x     x    x     x   x   x   o    o"},
    {"strict", false, false, F,  "o    o    o     o    o    o     o    o    o     o    o     o   o   o   o    o"},
};

// "o    x" gives {true, false}. A character other than o and x is skipped, so a mistyped cell
// makes the row too short and the size check in the test reports it.
std::vector<bool> cellsOf(const char* text) {
  std::vector<bool> cells;
  for (const char* c = text; *c; ++c) {
    if (*c == 'o' || *c == 'x') cells.push_back(*c == 'o');
  }
  return cells;
}

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Live: return "host running";
    case Phase::Killed: return "host killed";
    case Phase::Lifted: return "after tarlixctl killswitch-remove";
  }
  // Reached only for a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new phase is not handled.
  return "?";
}

class KillSwitchMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = namespaceUnavailableReason();
    if (!reason.empty()) {
      // The variable only has to be set, its value is not read. It turns the skip into a failure,
      // for machines where a silently skipped matrix would be misleading.
      if (std::getenv("TARLIX_REQUIRE_NETNS")) FAIL() << "network namespaces are required: " << reason;
      GTEST_SKIP() << "network namespaces cannot be used here: " << reason;
    }
    // The process id keeps two test runs on one machine from using the same namespace names.
    const std::string tag = "tlxm" + std::to_string(::getpid());
    client_ = std::make_unique<NetNamespace>(tag + "C");
    lan_ = std::make_unique<NetNamespace>(tag + "L");
    net_ = std::make_unique<NetNamespace>(tag + "I");
    for (auto* ns : {client_.get(), lan_.get(), net_.get()}) ASSERT_TRUE(ns->ok()) << ns->error();
    buildLinks();
    startServices();
  }

  // The client's commands must run first: they create the veth pairs and place the peer ends in
  // the other two namespaces. Until then l-client, i-client and i-tunnel do not exist there.
  void buildLinks() {
    // Each link is added before it gets an address. With nodad an IPv6 address is usable at once;
    // duplicate address detection would keep it tentative for a while, and binding a service to it
    // could fail.
    const std::vector<std::vector<std::string>> inClient = {
        {"link", "set", "lo", "up"},
        {"link", "add", "c-lan", "type", "veth", "peer", "name", "l-client", "netns", lan_->name()},
        {"link", "add", "c-net", "type", "veth", "peer", "name", "i-client", "netns", net_->name()},
        {"link", "add", "TarlixTun", "type", "veth", "peer", "name", "i-tunnel", "netns", net_->name()},
        {"addr", "add", "192.168.77.1/24", "dev", "c-lan"},
        {"addr", "add", "fd77::1/64", "dev", "c-lan", "nodad"},
        {"addr", "add", "203.0.113.1/24", "dev", "c-net"},
        {"addr", "add", "2001:db8:1::1/64", "dev", "c-net", "nodad"},
        {"addr", "add", "198.19.0.1/24", "dev", "TarlixTun"},
        {"link", "set", "c-lan", "up"},
        {"link", "set", "c-net", "up"},
        {"link", "set", "TarlixTun", "up"},
    };
    const std::vector<std::vector<std::string>> inLan = {
        {"link", "set", "lo", "up"},
        {"addr", "add", "192.168.77.2/24", "dev", "l-client"},
        {"addr", "add", "fd77::2/64", "dev", "l-client", "nodad"},
        {"link", "set", "l-client", "up"},
    };
    // i-client carries both the echo address and the VPN endpoint, and i-tunnel is the other end
    // of TarlixTun, so tunnel traffic arrives on a link of its own.
    const std::vector<std::vector<std::string>> inNet = {
        {"link", "set", "lo", "up"},
        {"addr", "add", "203.0.113.2/24", "dev", "i-client"},
        {"addr", "add", "203.0.113.3/24", "dev", "i-client"},
        {"addr", "add", "2001:db8:1::2/64", "dev", "i-client", "nodad"},
        {"addr", "add", "198.19.0.2/24", "dev", "i-tunnel"},
        {"link", "set", "i-client", "up"},
        {"link", "set", "i-tunnel", "up"},
    };
    std::string output;
    // A failed command ends the set-up here, because later commands build on earlier ones; the
    // output names the cause.
    for (const auto& command : inClient) ASSERT_TRUE(client_->run(command, &output)) << output;
    for (const auto& command : inLan) ASSERT_TRUE(lan_->run(command, &output)) << output;
    for (const auto& command : inNet) ASSERT_TRUE(net_->run(command, &output)) << output;
  }

  void startServices() {
    // The services' stop pipe is what wakes their thread at destruction, so without it nothing may
    // be started.
    ASSERT_TRUE(services_.ok());
    {
      // The service sockets have to be made while this object is alive, since a socket stays in
      // the namespace it was created in. The braces keep each namespace's sockets apart.
      EnterNamespace inside(lan_->name());
      ASSERT_TRUE(inside.ok());
      ASSERT_TRUE(services_.add(kLanEcho, ServiceKind::TcpEcho));
      ASSERT_TRUE(services_.add(kLanEcho, ServiceKind::UdpEcho));
      ASSERT_TRUE(services_.add(kLanEcho6, ServiceKind::TcpEcho));
      ASSERT_TRUE(services_.add(kLanResolver, ServiceKind::DnsUdp));
      ASSERT_TRUE(services_.add(kLanResolver, ServiceKind::DnsTcp));
    }
    {
      EnterNamespace inside(net_->name());
      ASSERT_TRUE(inside.ok());
      ASSERT_TRUE(services_.add(kNetEcho, ServiceKind::TcpEcho));
      ASSERT_TRUE(services_.add(kNetEcho, ServiceKind::UdpEcho));
      ASSERT_TRUE(services_.add(kNetEcho6, ServiceKind::TcpEcho));
      // The endpoint answers on TCP and UDP, because the two protocols are probed as separate
      // columns on the same port.
      ASSERT_TRUE(services_.add(kVpnEndpoint, ServiceKind::TcpEcho));
      ASSERT_TRUE(services_.add(kVpnEndpoint, ServiceKind::UdpEcho));
      ASSERT_TRUE(services_.add(kTunnelEcho, ServiceKind::TcpEcho));
      ASSERT_TRUE(services_.add(kTunnelResolver, ServiceKind::DnsUdp));
    }
    {
      EnterNamespace inside(client_->name());
      ASSERT_TRUE(inside.ok());
      ASSERT_TRUE(services_.add(kClientListener, ServiceKind::TcpEcho));
    }
    // Last, after all add calls: the service thread walks the socket map without a lock.
    services_.start();
  }

  // Every probe, made from the client namespace (the inbound one from the
  // LAN namespace), in column order.
  std::vector<bool> probeAll() {
    EnterNamespace inside(client_->name());
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(inside.ok());
    // The lambda runs at once, and its end closes the stay in the LAN namespace before the
    // remaining probes are made from the client.
    const bool inbound = [&] {
      EnterNamespace fromLan(lan_->name());
      return fromLan.ok() && tcpEcho(kClientListener);
    }();
    // A braced list is evaluated from left to right, so the probes run one after another. The
    // inbound result, measured beforehand, takes the twelfth of the sixteen places to match inLAN.
    return {tcpEcho(kLanEcho),        udpEcho(kLanEcho),         icmpEcho(kLanEcho.address),
            tcpEcho(kNetEcho),        udpEcho(kNetEcho),         icmpEcho(kNetEcho.address),
            tcpEcho(kVpnEndpoint),    udpEcho(kVpnEndpoint),     icmpEcho(kVpnEndpoint.address),
            dnsOverUdp(kLanResolver), dnsOverTcp(kLanResolver),  inbound,
            tcpEcho(kLanEcho6),       tcpEcho(kNetEcho6),        tcpEcho(kTunnelEcho),
            dnsOverUdp(kTunnelResolver)};
  }

  // Runs the command as "ip netns exec <client> <command>" in a process of its own, so the calling
  // thread need not change namespace. nftables tables belong to a network namespace, which is why
  // both nft and tarlixctl go through here.
  linuxhost::RunResult inClient(const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"netns", "exec", client_->name()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return linuxhost::runProgram(ipProgram(), arguments);
  }

  bool tableListed() {
    const auto listed = inClient({nftProgram(), "list", "tables"});
    return listed.output.find("tarlix_killswitch") != std::string::npos;
  }

  // The removal guard of a killed host works on its own time; the limit is
  // only there so that a broken guard fails the test instead of hanging it.
  bool tableGoneWithin(std::chrono::seconds limit) {
    // The steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The table is looked for before the deadline is checked, so one that is already gone gives
    // true whatever the limit.
    while (tableListed()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Members are destroyed in reverse order: services_, declared last, goes first and joins its
  // thread and closes its sockets before the namespace objects are destroyed.
  std::unique_ptr<NetNamespace> client_, lan_, net_;
  Services services_;
};

// Every part is padded to a fixed width, so all labels are 66 characters long: 9 + 5 + 3 + 6 + 7 +
// 2 + 34. The longest phase name has 33 characters and still leaves a space before the first cell.
std::string rowLabel(const Expected& row) {
  std::ostringstream out;
  out << std::left << std::setw(9) << row.mode << " LAN " << (row.allowLan ? "on " : "off") << " IPv6 "
      << (row.blockIpv6 ? "blocked" : "open   ") << "  " << std::setw(34) << phaseName(row.phase);
  return out.str();
}

TEST_F(KillSwitchMatrixTest, EveryModeBlocksWhatItPromisesAndOnlyThat) {
  std::ostringstream matrix;
  // As all labels are equally long, the first row's label gives the width of this heading.
  // std::left stays in force on the stream, while setw has to be repeated for each item.
  matrix << std::left << std::setw(static_cast<int>(rowLabel(kExpected[0]).size())) << "mode, LAN bypass, IPv6, phase";
  for (const auto& column : kColumns) matrix << std::setw(9) << column.header;
  matrix << "\n";

  for (std::size_t i = 0; i < std::size(kExpected); i += 3) {
    const Expected& live = kExpected[i];
    // A std::string, so that the comparisons below compare the text and not two pointers.
    const std::string mode = live.mode;
    SCOPED_TRACE(rowLabel(live));

    // A fresh host for each group. It lives until the end of this pass, through all three steps,
    // and no kill switch table is left from the group before because that ended with
    // killswitch-remove.
    SpawnedChild host({ipProgram(), "netns", "exec", client_->name(), TARLIX_KILLSWITCH_HOST_CHILD, mode,
                       live.allowLan ? "1" : "0", live.blockIpv6 ? "1" : "0", kVpnEndpoint.address,
                       std::to_string(kVpnEndpoint.port)});
    ASSERT_TRUE(host.started());
    // Probing earlier could measure the network before the rules are in force. The message is
    // awaited in mode off too.
    ASSERT_TRUE(host.waitForOutput("[Host] armed")) << host.output();
    // For strict this is {"armed": true, "mode": "strict"}; for off there is no mode member.
    const std::string expectedState =
        mode == "off" ? "{\"armed\": false}" : "{\"armed\": true, \"mode\": \"" + mode + "\"}";
    EXPECT_NE(host.output().find("killSwitchState -> " + expectedState), std::string::npos) << host.output();

    for (int step = 0; step < 3; ++step) {
      const Expected& row = kExpected[i + step];
      // Stops when a missing or extra row has shifted the groups, before the results are compared
      // with another mode's cells.
      ASSERT_EQ(std::string(row.mode), mode);
      if (row.phase == Phase::Killed) {
        // SIGKILL cannot be caught, so the host has no chance to clean up. "ip netns exec"
        // replaces itself with the command, so the signal reaches the host itself. The status
        // check makes sure that it had not already ended in some other way.
        const int status = host.stop(SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << host.output();
        if (mode == "standard") {
          // The table goes some time after the kill, and probing before that would still measure
          // the live rules.
          EXPECT_TRUE(tableGoneWithin(std::chrono::seconds(20))) << "the standard table outlived the host";
        } else {
          // Nothing has to be waited for here: off never had a table, and strict must still have
          // its own.
          EXPECT_EQ(tableListed(), mode == "strict");
        }
      }
      if (row.phase == Phase::Lifted) {
        // Also run where no table is left, as in mode off, so the removal must succeed with
        // nothing to remove.
        const auto removed = inClient({TARLIX_CTL_PROGRAM, "killswitch-remove"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        const auto state = inClient({TARLIX_CTL_PROGRAM, "killswitch-state"});
        // The whole output is compared, line end included. tarlixctl writes no space after the
        // colon, unlike the host's message above.
        EXPECT_EQ(state.output, "{\"armed\":false}\n");
      }
      const std::vector<bool> expected = cellsOf(row.cells);
      // Checked before the loop, which indexes the cells up to kColumnCount.
      ASSERT_EQ(expected.size(), kColumnCount) << rowLabel(row);
      const std::vector<bool> measured = probeAll();
      matrix << rowLabel(row);
      for (std::size_t c = 0; c < kColumnCount; ++c) {
        // EXPECT lets the remaining cells and rows be measured after a mismatch, so the matrix
        // shows the whole pattern.
        EXPECT_EQ(measured[c], expected[c]) << rowLabel(row) << ": " << kColumns[c].meaning;
        // A cell expected reachable but found blocked prints as "-- !", one that is blocked as
        // expected as "--".
        const std::string cell = std::string(measured[c] ? "ok" : "--") + (measured[c] != expected[c] ? " !" : "");
        matrix << std::setw(9) << cell;
      }
      matrix << "\n";
    }
  }
  matrix << "ok: reached, --: blocked, !: differs from the expected table\n";
  // Printed on success as well, so that the log holds the measured matrix and not only the
  // mismatches.
  std::cout << matrix.str() << std::flush;
}

}  // namespace
}  // namespace tarlix::test
