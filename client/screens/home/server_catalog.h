#pragma once

// The servers the home screen offers: the cached bootstrap (the last choice,
// the cached or bundled server list, the cached profile), the list shown,
// the preferred server and the stored choice. Server lists come in from the
// connection controller, which holds the session.
//
// One catalog belongs to one ConnectionController and lives as long as it.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "screens/home/home_controller.h"
#include "screens/home/latency_probe.h"
#include "services/local_store.h"
#include "services/vpn_api.h"

namespace tarlix {

// The server named by `id` (exact match), else the first server whose country
// key matches `name`, else none.
std::optional<ServerInfo> resolvePreferredServer(const QList<ServerInfo>& servers, const std::optional<QString>& id,
                                                 const std::optional<QString>& name);

// Reads a JSON list of server records; none when the text is not such a list.
std::optional<QList<ServerInfo>> decodeServerList(const QByteArray& json);
QString encodeServerList(const QList<ServerInfo>& servers);

// Where the "Пинг" figure is measured: the first endpoint of the running
// offer (else of the configuration, else the chosen server's address), with
// the offer's own transport probed first (UDP for QUIC-based offers such as
// Hysteria2). None when no endpoint is known.
std::optional<LatencyTarget> latencyTargetFor(const std::optional<GetConfigResponse>& config,
                                              const std::optional<QString>& protocolId,
                                              const QList<ServerInfo>& servers);

// What the screen shows before the first answer of the service.
struct CachedBootstrap {
  std::optional<QString> lastServerId;
  std::optional<QString> lastServerName;
  QList<ServerInfo> servers;  // cached, else the bundled list
};

class ServerCatalog : public QObject {
  Q_OBJECT
 public:
  using AssetReader = std::function<std::optional<QByteArray>(const QString&)>;

  ServerCatalog(HomeController* home, LocalStore store, AssetReader readAsset, QObject* parent);

  // The stored choice and server list (else the bundled "fallback_servers.json");
  // the cached profile goes to CachedProfile on the way.
  QCoro::Task<CachedBootstrap> loadCached();

  const QList<ServerInfo>& servers() const { return servers_; }
  // Shows `servers` on the screen (the list the catalog holds from now on).
  void show(const QList<ServerInfo>& servers);
  // A fresh list from the service: shown, and the wanted server (else the
  // current selection) selected when it is in it, else none.
  void adopt(const QList<ServerInfo>& servers, const std::optional<QString>& serverId,
             const std::optional<QString>& serverName);
  // Keeps `servers` for the next start; a failed write is logged.
  QCoro::Task<void> cache(QList<ServerInfo> servers);
  // The server a connect asks for: none for "Авто"; throws
  // VpnApiException("server_unavailable") when the selected one is gone.
  QCoro::Task<std::optional<ServerInfo>> chooseForConnect(QList<ServerInfo> servers);
  // Stores the user's pick (its id and country) without waiting.
  void rememberChoice(const QString& serverId);

 private:
  QPointer<HomeController> home_;
  LocalStore store_;
  AssetReader readAsset_;
  QList<ServerInfo> servers_;
};

}  // namespace tarlix
