#pragma once

// Keeps the kill switch line true to the host: each time the connection
// state changes (the kill switch is armed before "connected" and
// disarmed before "disconnected"), it asks the host over "vpn/native" whether
// filters are in force and in which mode, and hands the answer's text to the
// connection's status. While no tunnel runs and the host blocks nothing, the
// stored setting tells whether the kill switch comes with the next
// connection; otherwise the line is the host's answer alone.

#include "services/windows_killswitch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace tarlix {

class ConnectionStatus;
class MethodChannel;

namespace kill_switch_text {
inline const QString kOff = QStringLiteral("Kill Switch: выключен");
inline const QString kStandard = QStringLiteral("Kill Switch: включён (стандартный режим)");
inline const QString kStrict = QStringLiteral("Kill Switch: включён (строгий режим)");
inline const QString kOtherMode = QStringLiteral("Kill Switch: включён (оставлен прошлым запуском)");
inline const QString kUnknown = QStringLiteral("Kill Switch: состояние неизвестно");
inline const QString kOnNextConnect = QStringLiteral("Kill Switch: включится при подключении");
}  // namespace kill_switch_text

// The line for a host answer.
QString killSwitchStatusText(const KillSwitchHostState& state);
// The same while no tunnel is up: with the setting on and nothing armed, the
// kill switch comes with the next connection.
QString killSwitchStatusText(const KillSwitchHostState& state, bool tunnelUp, bool settingOn);

class KillSwitchStatusWatcher : public QObject {
  Q_OBJECT
 public:
  // Whether the stored kill switch setting is on.
  using SettingReader = std::function<bool()>;

  // A child of `status`; `channel` must outlive it. Without a channel the
  // line stays empty (no host to ask). Without a setting reader the setting
  // counts as off.
  KillSwitchStatusWatcher(ConnectionStatus* status, MethodChannel* channel, SettingReader settingOn = {});

  // Asks the host now; only the newest answer is shown.
  QCoro::Task<void> refresh();

 private:
  QPointer<ConnectionStatus> status_;
  MethodChannel* channel_;
  SettingReader settingOn_;
  quint64 generation_ = 0;
};

}  // namespace tarlix
