#pragma once

// The servers the connection offers: the cached bootstrap (the last choice,
// the cached or bundled server list, the cached profile), the list shown,
// the refresh of the profile and the server list from the service, the
// preferred server and the stored choice.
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

#include "connection/connection_status.h"
#include "connection/home_session.h"
#include "connection/runtime_reporter.h"
#include "connection/latency_probe.h"
#include "services/app_env.h"
#include "services/local_store.h"
#include "services/profile_cache.h"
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

// What is offered before the first answer of the service.
struct CachedBootstrap {
  std::optional<QString> lastServerId;
  std::optional<QString> lastServerName;
  QList<ServerInfo> servers;  // cached, else the bundled list
};

struct ServerCatalogDeps {
  LocalStore store;
  AssetReader readAsset;             // bundled assets; none: the application's
  HomeSession* session = nullptr;    // must outlive the catalog
  ProfileCache* profile = nullptr;   // the account's last-known profile; may be null
  RuntimeReporter* reporter = nullptr;  // failed refreshes are reported through it
  std::function<std::shared_ptr<RealVpnApi>()> api;
  bool devAuthBypass = false;
  // Ends the session with a notice (the sign-in screen shows).
  std::function<QCoro::Task<void>(QString)> endSession;
  std::function<void(const QString&)> notice;
};

class ServerCatalog : public QObject {
  Q_OBJECT
 public:
  ServerCatalog(ConnectionStatus* status, ServerCatalogDeps deps, QObject* parent);

  // The stored choice and server list (else the bundled "fallback_servers.json");
  // the cached profile goes to the profile cache on the way.
  CachedBootstrap loadCached() const;

  // The profile, then the server list, from the service (each with the
  // bootstrap retry). A refused session ends it; a failure is reported, and
  // told when no list is shown at all.
  QCoro::Task<void> refresh(std::optional<QString> serverId, std::optional<QString> serverName);
  QCoro::Task<void> refreshProfile();
  QCoro::Task<void> loadServers(std::optional<QString> serverId, std::optional<QString> serverName);

  const QList<ServerInfo>& servers() const { return servers_; }
  // Offers `servers` (the list the catalog holds from now on).
  void show(const QList<ServerInfo>& servers);
  // A fresh list from the service: shown, and the wanted server (else the
  // current selection) selected when it is in it, else none.
  void adopt(const QList<ServerInfo>& servers, const std::optional<QString>& serverId,
             const std::optional<QString>& serverName);
  // Keeps `servers` for the next start; a failed write is logged.
  void cache(const QList<ServerInfo>& servers);
  // The server a connect asks for: none for "Авто"; throws
  // VpnApiException("server_unavailable") when the selected one is gone.
  std::optional<ServerInfo> chooseForConnect(const QList<ServerInfo>& servers);
  // Stores the user's pick (its id and country) without waiting.
  void rememberChoice(const QString& serverId);

 signals:
  // A refresh has shown the service's list, or has given up on it.
  void serversLoaded();

 private:
  QPointer<ConnectionStatus> status_;
  ServerCatalogDeps deps_;
  QList<ServerInfo> servers_;
};

}  // namespace tarlix
