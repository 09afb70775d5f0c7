#pragma once

// The "Пинг" figure: measured once a tunnel is up, then every latency
// interval while the figure is on screen and the window is not hidden. An
// answer that comes after the tunnel changed is dropped.
//
// One monitor belongs to one ConnectionController and lives as long as it.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include "connection/connection_status.h"
#include "services/vpn_api.h"

namespace tarlix {

class ServerCatalog;

class LatencyMonitor : public QObject {
  Q_OBJECT
 public:
  LatencyMonitor(ConnectionStatus* status, const ServerCatalog* catalog, std::chrono::milliseconds interval,
                 QObject* parent);

  // A tunnel came up with this configuration and offer: measured at once.
  void tunnelStarted(const GetConfigResponse& config, const std::optional<QString>& protocolId);
  // The tunnel is gone: nothing measured, late answers dropped.
  void reset();
  // Starts or stops the periodic measurement for what is on screen now.
  void updateTimer();
  // Stops the periodic measurement (window hidden or suspended).
  void pause() { timer_.stop(); }
  // Whether the window shows the figure now (the dashboard is on screen).
  void setShown(bool shown);

 private:
  void measure();

  QPointer<ConnectionStatus> status_;
  bool shown_ = true;
  const ServerCatalog* catalog_;
  QTimer timer_;
  quint64 generation_ = 0;
  std::optional<GetConfigResponse> config_;
  std::optional<QString> protocolId_;
};

}  // namespace tarlix
