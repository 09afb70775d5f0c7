/*
 * Detects network changes by polling: a timer lists the interfaces, reduces them to one text and
 * compares it with the previous one. Starting records the baseline, and each tick replaces it. The
 * program's own tunnel interface is left out, so bringing the tunnel up or down is not reported.
 * An empty text stands for an unknown or empty list and never serves as a baseline for a change.
 */
#include "services/windows_platform.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

namespace tarlix {

std::optional<QList<NetworkInterfaceEntry>> systemNetworkInterfaces() {
  QList<NetworkInterfaceEntry> result;
  const auto interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& iface : interfaces) {
    NetworkInterfaceEntry entry;
    // The friendly name ("Ethernet", "TarlixTun") on Windows; the same as
    // name() elsewhere.
    entry.name = iface.humanReadableName();
    for (const QNetworkAddressEntry& address : iface.addressEntries()) {
      const QHostAddress ip = address.ip();
      if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal()) continue;
      QHostAddress plain(ip);
      // Removes the scope suffix that toString would otherwise append to an IPv6 address.
      plain.setScopeId(QString());
      entry.addresses << plain.toString();
    }
    // An interface that is up counts without an address too, so that one
    // coming up (before it gets an address) is a change; loopback is left
    // out, as are interfaces that are down and hold nothing.
    const bool up = iface.flags().testFlag(QNetworkInterface::IsUp);
    const bool loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
    if (!entry.addresses.isEmpty() || (up && !loopback)) result << entry;
  }
  return result;
}

// Gives a text such as "Ethernet:a,b|Wi-Fi:c", with a and b standing for addresses. An unset
// lister, one that throws and one that returns nothing all give an empty text.
QString networkFingerprint(const NetworkInterfaceLister& lister) {
  std::optional<QList<NetworkInterfaceEntry>> interfaces;
  try {
    interfaces = lister ? lister() : std::nullopt;
  } catch (...) {
    interfaces.reset();
  }
  if (!interfaces) return {};
  QStringList parts;
  for (const NetworkInterfaceEntry& entry : *interfaces) {
    // Matches part of the name, so a numbered variant of the tunnel's name is skipped too.
    if (entry.name.contains(QStringLiteral("TarlixTun"))) continue;
    parts << entry.name + QStringLiteral(":") + entry.addresses.join(QStringLiteral(","));
  }
  // Sorting keeps a mere change in the order of interfaces from looking like a network change.
  std::sort(parts.begin(), parts.end());
  return parts.join(QStringLiteral("|"));
}

WindowsNetworkMonitorAsync::WindowsNetworkMonitorAsync(ChangeCallback onChange, QObject* parent)
    : WindowsNetworkMonitorAsync(std::move(onChange), systemNetworkInterfaces, std::chrono::seconds(5), parent) {}

WindowsNetworkMonitorAsync::WindowsNetworkMonitorAsync(ChangeCallback onChange, NetworkInterfaceLister lister,
                                                       std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)), lister_(std::move(lister)) {
  // Only prepares the timer; no check runs until start().
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &WindowsNetworkMonitorAsync::check);
}

QCoro::Task<void> WindowsNetworkMonitorAsync::start() {
  // Taken before the timer runs, so the first tick has something to compare with. Calling start()
  // again takes a new baseline and restarts the interval.
  lastFingerprint_ = networkFingerprint(lister_);
  timer_.stop();
  timer_.start();
  co_return;
}

void WindowsNetworkMonitorAsync::stop() { timer_.stop(); }

void WindowsNetworkMonitorAsync::check() {
  const QString current = networkFingerprint(lister_);
  // With the texts A, empty, B on successive ticks, only the step to empty is reported; B quietly
  // becomes the new baseline.
  const bool changed = current != lastFingerprint_ && !lastFingerprint_.isEmpty();
  // Stored before the callback, so a callback that calls start() keeps its newer baseline.
  lastFingerprint_ = current;
  if (changed && onChange_) onChange_();
}

}  // namespace tarlix
