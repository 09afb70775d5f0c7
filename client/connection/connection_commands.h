#pragma once

// What a screen may ask of the connection: the commands behind its buttons
// and the current status to read. Screens get this through their context,
// never the controller itself.

#include <QCoro/QCoroTask>
#include <QString>

namespace tarlix {

class ConnectionStatus;

enum class WindowsSettingsApplyResult { busy, reconnected, savedOnly };

class ConnectionCommands {
 public:
  virtual ~ConnectionCommands() = default;

  // The current status (owned by the connection; lives as long as it).
  virtual const ConnectionStatus* status() const = 0;

  // The connect button: connects, or disconnects a running tunnel.
  virtual void toggleConnection() = 0;
  // Takes the tunnel down (also a blocking kill switch left without one).
  virtual void disconnectTunnel() = 0;
  // A server id, or an empty text for automatic choice; a running tunnel
  // moves to it.
  virtual void selectServer(const QString& serverId) = 0;
  // The subscription was paid for after a connect was refused for it:
  // connects when nothing runs.
  virtual void resumeAfterPayment() = 0;
  // Whether the latency figure is on screen (it is measured only then).
  virtual void setLatencyShown(bool shown) = 0;
  // The tunnel settings changed: a running tunnel is brought up again with them.
  virtual QCoro::Task<WindowsSettingsApplyResult> reconnectWithNewSettings() = 0;
  // "Выйти" (also after the account was deleted): disconnects, forgets the
  // session and the profile, then ends the session.
  virtual QCoro::Task<void> signOut() = 0;
};

}  // namespace tarlix
