#pragma once

// What the connection is doing, as one observable record: the state, why it
// was entered, what the host says about its kill switch, the labels and
// figures of the running tunnel, and the servers on offer with the user's
// choice. The connection controller writes it; the window, the tray and the
// reports only read it (through a const pointer) and follow its signals.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tarlix {

enum class ConnectionState {
  Disconnected,   // no tunnel
  Connecting,     // the user asked for a tunnel
  Connected,
  Reconnecting,   // a tunnel is brought back (after a loss, another server, a network or settings change)
  Disconnecting,  // the tunnel is being taken down
  Lost,           // the tunnel ended without the user; `trafficBlocked` says whether the kill switch still blocks
};

// Why the state was entered, where that matters to what is shown.
enum class ConnectionReason {
  None,
  TunnelLost,      // the engine ended on its own
  ServerChange,
  NetworkChange,
  SettingsChange,
};

QString connectionStateName(ConnectionState state);

// The fields of a server record that the screens show.
struct ServerEntry {
  QString id;
  QString name;
  QString nodeName;
  QString country;  // country code or name as the service sent it
  QString ip;

  bool operator==(const ServerEntry&) const = default;
};

class ConnectionStatus : public QObject {
  Q_OBJECT
 public:
  explicit ConnectionStatus(QObject* parent = nullptr);

  ConnectionState state() const { return state_; }
  ConnectionReason reason() const { return reason_; }
  bool isConnected() const { return state_ == ConnectionState::Connected; }
  // Connecting or Reconnecting.
  bool isConnecting() const;
  // No tunnel and none on its way: Disconnected, Disconnecting or Lost.
  bool isIdle() const;
  // The last tunnel ended without the user and nothing has replaced it yet
  // (also while a connect to bring it back runs).
  bool connectionLost() const { return reason_ == ConnectionReason::TunnelLost; }
  // The host's kill switch blocks traffic outside the VPN while no tunnel runs.
  bool trafficBlocked() const { return trafficBlocked_; }
  // The last notice the connection gave (empty when none yet).
  QString message() const { return message_; }

  QString protocolLabel() const { return protocolLabel_; }
  QString engineLabel() const { return engineLabel_; }
  std::optional<int> latency() const { return latency_; }
  std::optional<QDateTime> connectedAt() const { return connectedAt_; }
  // The kill switch as the host reports it; empty when no host answers.
  QString killSwitchText() const { return killSwitchText_; }

  const QList<ServerEntry>& servers() const { return servers_; }
  // None means automatic choice.
  std::optional<QString> selectedServerId() const { return selectedId_; }

  // --- written by the connection logic ---
  void setState(ConnectionState state, ConnectionReason reason);
  // Keeps the reason.
  void setState(ConnectionState state) { setState(state, reason_); }
  void setTrafficBlocked(bool blocked);
  void setMessage(const QString& message);
  void setProtocolLabel(const QString& label);
  void setEngineLabel(const QString& label);
  void setLatency(std::optional<int> milliseconds);
  void setConnectedAt(std::optional<QDateTime> at);
  void setKillSwitchText(const QString& text);
  void setServers(QList<ServerEntry> servers);
  // Blank means automatic choice.
  void setSelectedServerId(std::optional<QString> id);
  // Asks the window to offer the tariffs (a connect was refused for an
  // inactive subscription).
  void requestSubscription() { emit subscriptionRequired(); }

 signals:
  // The state, its reason or the blocking changed.
  void stateChanged();
  void figuresChanged();
  void serversChanged();
  void selectionChanged();
  void killSwitchChanged();
  void messageChanged();
  // The window offers the tariffs; paying there resumes the connect.
  void subscriptionRequired();

 private:
  ConnectionState state_ = ConnectionState::Disconnected;
  ConnectionReason reason_ = ConnectionReason::None;
  bool trafficBlocked_ = false;
  QString message_;
  QString protocolLabel_;
  QString engineLabel_;
  std::optional<int> latency_;
  std::optional<QDateTime> connectedAt_;
  QString killSwitchText_;
  QList<ServerEntry> servers_;
  std::optional<QString> selectedId_;
};

}  // namespace tarlix
