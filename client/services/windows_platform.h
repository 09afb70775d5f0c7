#pragma once

// Platform services of the desktop client: the network change monitor.
// (Autostart lives in windows_autostart.h, Qt-free.)

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace tarlix {

// One network interface with its addresses in numeric text form.
struct NetworkInterfaceEntry {
  QString name;
  QStringList addresses;
};

// Lists the interfaces with their addresses, loopback and link-local
// addresses left out; nothing when the listing fails.
using NetworkInterfaceLister = std::function<std::optional<QList<NetworkInterfaceEntry>>()>;

// The system's interfaces (QNetworkInterface). Interfaces left without an
// address are not listed.
std::optional<QList<NetworkInterfaceEntry>> systemNetworkInterfaces();

// "name:addr,addr|name:addr" over the interfaces except the client's own
// TUN interface, sorted; empty when the listing fails.
QString networkFingerprint(const NetworkInterfaceLister& lister);

// Notices that the computer's network attachment changed by polling the
// fingerprint of the interfaces.
class WindowsNetworkMonitorAsync : public QObject {
  Q_OBJECT
 public:
  using ChangeCallback = std::function<void()>;

  explicit WindowsNetworkMonitorAsync(ChangeCallback onChange, QObject* parent = nullptr);
  WindowsNetworkMonitorAsync(ChangeCallback onChange, NetworkInterfaceLister lister,
                             std::chrono::milliseconds interval, QObject* parent = nullptr);

  // Takes the current fingerprint and polls every interval from now on.
  QCoro::Task<void> start();
  void stop();
  // One poll: reports a change when the fingerprint differs from a
  // non-empty last one; always keeps the new one.
  void check();

  bool isActive() const { return timer_.isActive(); }
  QString lastFingerprint() const { return lastFingerprint_; }

 private:
  ChangeCallback onChange_;
  NetworkInterfaceLister lister_;
  QTimer timer_;
  QString lastFingerprint_;
};

}  // namespace tarlix
