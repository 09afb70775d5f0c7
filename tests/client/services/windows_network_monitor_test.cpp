// The network change monitor over a scripted interface list.
#include "services/windows_platform.h"

#include <QTest>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarlix {
namespace {

using Listing = std::optional<QList<NetworkInterfaceEntry>>;

// The returned function owns a copy of the listing and gives the same answer however often it is
// called.
NetworkInterfaceLister fixed(Listing listing) {
  return [listing] { return listing; };
}

TEST(NetworkFingerprintTest, DescribesSortsAndSkipsTheTunnel) {
  const NetworkInterfaceEntry ethernet{"Ethernet", {"192.168.1.5", "fd00::5"}};
  const NetworkInterfaceEntry wifi{"Wi-Fi", {"10.0.0.7"}};
  const NetworkInterfaceEntry tun{"TarlixTun", {"172.19.0.1"}};
  // The expected text is name:address,address for each interface, sorted by name and joined with a
  // bar. An interface is left out as soon as its name contains the tunnel's, so "TarlixTun 2" goes
  // too. A failed listing and an empty one both give an empty text.
  struct Case {
    const char* name;
    Listing listing;
    QString expected;
  } cases[] = {
      {"two interfaces", QList{wifi, ethernet}, "Ethernet:192.168.1.5,fd00::5|Wi-Fi:10.0.0.7"},
      {"order of the system does not matter", QList{ethernet, wifi}, "Ethernet:192.168.1.5,fd00::5|Wi-Fi:10.0.0.7"},
      {"own tunnel left out", QList{tun, wifi}, "Wi-Fi:10.0.0.7"},
      {"name containing the tunnel's", QList{NetworkInterfaceEntry{"TarlixTun 2", {"1.2.3.4"}}, wifi}, "Wi-Fi:10.0.0.7"},
      {"nothing listed", QList<NetworkInterfaceEntry>{}, ""},
      {"listing failed", std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(networkFingerprint(fixed(c.listing)), c.expected) << c.name;

  // A lister that throws counts as a failed listing; the exception must not reach the caller.
  const NetworkInterfaceLister throwing = []() -> Listing { throw std::runtime_error("no list"); };
  EXPECT_EQ(networkFingerprint(throwing), QString());
}

TEST(NetworkFingerprintTest, SystemListingLeavesOutLoopback) {
  // Asks the machine the test runs on, so it can check only what must be absent, not which
  // interfaces exist.
  const auto listing = systemNetworkInterfaces();
  ASSERT_TRUE(listing.has_value());
  for (const auto& entry : *listing) {
    EXPECT_FALSE(entry.addresses.contains(QStringLiteral("127.0.0.1"))) << entry.name.toStdString();
    EXPECT_FALSE(entry.addresses.contains(QStringLiteral("::1"))) << entry.name.toStdString();
  }
}

// The system's own listing in a network namespace of its own: an interface
// that comes up without an address changes the fingerprint. Needs the right
// to make a namespace (root) and iproute2.
TEST(NetworkFingerprintTest, AnInterfaceComingUpWithoutAnAddressIsAChange) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // The namespace is changed in a child process because unshare acts on the calling process; the
  // test program itself keeps its network. The child sends its result back as text through the
  // pipe.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    std::string out;
    const auto fingerprint = [] { return networkFingerprint(systemNetworkInterfaces).toStdString(); };
    // Without the needed rights the child reports a text starting with "skip:", which the parent
    // turns into a skipped test and not a failure.
    if (unshare(CLONE_NEWNET) != 0) {
      out = "skip:no network namespace";
    } else if (std::system("ip link add tarlixdummy0 type dummy 2>/dev/null || "
                           "ip link add tarlixdummy0 type veth peer name tarlixpeer0 2>/dev/null") != 0) {
      out = "skip:no dummy interface";
    } else {
      // Taken while the new interface is still down, as the baseline for the second fingerprint.
      out = "down=" + fingerprint() + "\n";
      if (std::system("ip link set tarlixdummy0 up") != 0) out = "skip:link not up";
      else out += "up=" + fingerprint() + "\n";
    }
    (void)!write(pipeFds[1], out.data(), out.size());
    // Ends the child here without exit handlers; otherwise it would return into the test runner
    // and run the remaining tests a second time.
    _exit(0);
  }
  // The parent has to close its own writing end, or read would never see the end of the data and
  // the loop below would hang.
  close(pipeFds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  // Waits only after the pipe has been read to its end, so the child cannot be stuck on a full
  // pipe, and clears its process entry.
  waitpid(child, &status, 0);
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out.substr(5);
  // Down and without an address: not listed, like loopback (and the far
  // end of the pair where the kernel has no dummy interfaces).
  EXPECT_NE(out.find("down=\n"), std::string::npos) << out;
  // The newline straight after the colon shows that the interface is listed with no address.
  EXPECT_NE(out.find("up=tarlixdummy0:\n"), std::string::npos) << out;
}

TEST(WindowsNetworkMonitorTest, ReportsChangesAtThePollThatSeesThem) {
  const NetworkInterfaceEntry wifi{"Wi-Fi", {"10.0.0.7"}};
  const NetworkInterfaceEntry wifiNewAddress{"Wi-Fi", {"10.0.0.7", "10.0.0.8"}};
  const NetworkInterfaceEntry ethernet{"Ethernet", {"192.168.1.5"}};
  const NetworkInterfaceEntry tun{"TarlixTun", {"172.19.0.1"}};
  // The counts are running totals. In "failure then recovery" losing the list is report 1, getting
  // the same interface back adds none, and the switch to Ethernet makes 2. Going from an empty
  // fingerprint to a filled one is not reported, which is also why "failed at start" stays at 0
  // after its first poll.
  struct Step {
    Listing listing;
    int changesAfter;  // total reports after this poll
  };
  struct Case {
    const char* name;
    Listing initial;
    QList<Step> polls;
  } cases[] = {
      {"tunnel comes up", QList{wifi}, {{QList{wifi, tun}, 0}, {QList{tun, wifi}, 0}}},
      {"new address", QList{wifi}, {{QList{wifiNewAddress}, 1}, {QList{wifiNewAddress}, 1}}},
      {"failure then recovery", QList{wifi}, {{std::nullopt, 1}, {QList{wifi}, 1}, {QList{ethernet}, 2}}},
      {"failed at start", std::nullopt, {{QList{wifi}, 0}, {QList{ethernet}, 1}}},
      {"other order", QList{wifi, ethernet}, {{QList{ethernet, wifi}, 0}}},
  };
  for (const auto& c : cases) {
    Listing current = c.initial;
    int changes = 0;
    // The interval of one hour keeps the timer out of the test, so only the explicit check calls
    // poll. The lister reads current by reference and sees each new listing.
    WindowsNetworkMonitorAsync monitor([&changes] { ++changes; }, [&current] { return current; },
                                       std::chrono::hours(1));
    // The first fingerprint is taken here, so current must already hold the initial listing.
    QCoro::waitFor(monitor.start());
    int poll = 0;
    for (const auto& step : c.polls) {
      current = step.listing;
      monitor.check();
      EXPECT_EQ(changes, step.changesAfter) << c.name << " poll " << poll++;
    }
    monitor.stop();
  }
}

// Here the timer does the polling: the listing changes once, and the report has to come without a
// call to check.
TEST(WindowsNetworkMonitorTest, PollsOnItsTimerUntilStopped) {
  Listing current = QList{NetworkInterfaceEntry{"Wi-Fi", {"10.0.0.7"}}};
  int changes = 0;
  WindowsNetworkMonitorAsync monitor([&changes] { ++changes; }, [&current] { return current; },
                                     std::chrono::milliseconds(10));
  QCoro::waitFor(monitor.start());
  EXPECT_TRUE(monitor.isActive());
  current = QList{NetworkInterfaceEntry{"Wi-Fi", {"10.0.0.9"}}};
  // qWaitFor runs the event loop, which the timer needs in order to fire. It returns at the first
  // report; the 10 seconds are only the upper bound for a slow machine.
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 10000));
  monitor.stop();
  EXPECT_FALSE(monitor.isActive());
}

}  // namespace
}  // namespace tarlix
