/*
 * Keeps the server list behind the home screen: decodes and encodes it, reads it from local
 * storage, shows it and settles which server is wanted. loadCached only gathers stored data, adopt
 * puts a list and its selection on the home, and chooseForConnect resolves the selection again
 * against the list given for a connect. Both of these go through resolvePreferredServer. The
 * coroutines work on copies of the store and test a QPointer before they touch members again,
 * since the catalog can vanish during an await.
 */
#include "screens/home/server_catalog.h"

#include "screens/home/connection_log.h"
#include "screens/home/country_naming.h"
#include "services/app_env.h"
#include "services/vpn_json.h"
#include "services/windows_killswitch.h"
#include "session_gate.h"

namespace tarlix {

namespace {

ServerEntry toEntry(const ServerInfo& server) {
  return ServerEntry{server.id, server.name.value_or(QString()), server.nodeName.value_or(QString()), server.country,
                     server.ip};
}

}  // namespace

std::optional<ServerInfo> resolvePreferredServer(const QList<ServerInfo>& servers, const std::optional<QString>& id,
                                                 const std::optional<QString>& name) {
  const QString wantedId = id.value_or(QString()).trimmed();
  if (!wantedId.isEmpty()) {
    for (const ServerInfo& server : servers) {
      if (server.id == wantedId) return server;
    }
  }
  // Tried only when the id is blank or not in the list. If id "s1" is gone, the first server in
  // list order that serverMatchesCountryKey accepts for the name wins, so the result can be
  // another server than the one asked for.
  const QString wantedName = name.value_or(QString()).trimmed();
  if (!wantedName.isEmpty()) {
    for (const ServerInfo& server : servers) {
      if (serverMatchesCountryKey(wantedName, server.name.value_or(QString()), server.nodeName.value_or(QString()),
                                  server.ip, server.country)) {
        return server;
      }
    }
  }
  return std::nullopt;
}

std::optional<QList<ServerInfo>> decodeServerList(const QByteArray& text) {
  const std::optional<Json> parsed = json::parseBounded(text.toStdString());
  // None means the text could not be read as a list; an empty array is valid and gives an empty
  // list.
  if (!parsed || !parsed->is_array()) return std::nullopt;
  QList<ServerInfo> servers;
  try {
    for (const Json& item : *parsed) {
      // Entries that are not objects are skipped, but one object that fromJson throws on discards
      // the whole list.
      if (item.is_object()) servers.append(ServerInfo::fromJson(item));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return servers;
}

QString encodeServerList(const QList<ServerInfo>& servers) {
  Json list = Json::array();
  for (const ServerInfo& server : servers) list.push_back(server.toJson());
  return QString::fromStdString(list.dump());
}

std::optional<LatencyTarget> latencyTargetFor(const std::optional<GetConfigResponse>& config,
                                              const std::optional<QString>& protocolId,
                                              const QList<ServerInfo>& servers) {
  if (!config) return std::nullopt;
  const QList<LatencyProbeKind> tcpFirst = {LatencyProbeKind::tcp, LatencyProbeKind::udp};
  const QList<LatencyProbeKind> udpFirst = {LatencyProbeKind::udp, LatencyProbeKind::tcp};
  // Endpoints are sought in the protocol offers, then in the top-level config, then in the listed
  // server with the config's id. The first hit wins.
  for (const VpnProtocolOffer& offer : config->protocolOffers) {
    if (protocolId && offer.descriptor.id != *protocolId) continue;
    // One sign of UDP is enough to put the UDP probe first; TCP stays as the second kind.
    const bool udp = offer.descriptor.requiresUdp || offer.descriptor.transport == VpnTransportType::udp ||
                     offer.descriptor.transport == VpnTransportType::quic ||
                     offer.descriptor.type == VpnConnectionProtocolType::hysteria2;
    for (const auto& [kind, runtime] : offer.runtimeConfigs) {
      const QList<KillSwitchEndpoint> endpoints = WindowsKillSwitch::extractEndpoints(runtime.config);
      if (!endpoints.isEmpty()) {
        return LatencyTarget{endpoints.first().ip, quint16(endpoints.first().port), udp ? udpFirst : tcpFirst};
      }
    }
    // The chosen protocol's offer had no endpoint. Other offers would describe a different
    // protocol, so the search moves on to the top-level config.
    if (protocolId) break;
  }
  const QList<KillSwitchEndpoint> top = WindowsKillSwitch::extractEndpoints(config->config);
  if (!top.isEmpty()) return LatencyTarget{top.first().ip, quint16(top.first().port), tcpFirst};
  for (const ServerInfo& server : servers) {
    // The range test keeps the cast to quint16 exact: 65536 would turn into 0.
    if (server.id == config->serverId && !server.ip.isEmpty() && server.port > 0 && server.port < 65536) {
      return LatencyTarget{server.ip, quint16(server.port), tcpFirst};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The catalog

ServerCatalog::ServerCatalog(HomeController* home, LocalStore store, AssetReader readAsset, QObject* parent)
    : QObject(parent), home_(home), store_(std::move(store)), readAsset_(std::move(readAsset)) {
  // An empty reader would throw when loadCached calls it.
  if (!readAsset_) readAsset_ = readBundledAsset;
}

QCoro::Task<CachedBootstrap> ServerCatalog::loadCached() {
  QPointer<ServerCatalog> self(this);
  // The store and the reader are copied because the coroutine can outlive the catalog.
  LocalStore store = store_;
  const AssetReader readAsset = readAsset_;
  CachedBootstrap cached;
  // Each group of reads has its own try, so a failure leaves the other groups intact. The id and
  // the name share one: if reading the id throws, the name stays unset too.
  try {
    cached.lastServerId = co_await store.getLastServerId();
    cached.lastServerName = co_await store.getLastServerName();
  } catch (const std::exception&) {
  }
  if (!self) co_return cached;
  try {
    const std::optional<QString> json = co_await store.getCachedServersJson();
    if (json) cached.servers = decodeServerList(json->toUtf8()).value_or(QList<ServerInfo>());
  } catch (const std::exception&) {
  }
  if (!self) co_return cached;
  // Covers a missing, an unreadable and an empty cached list alike.
  if (cached.servers.isEmpty()) {
    if (auto asset = readAsset(QStringLiteral("fallback_servers.json"))) {
      cached.servers = decodeServerList(*asset).value_or(QList<ServerInfo>());
    }
  }
  try {
    // No test of self is needed after this await, because only locals and the shared CachedProfile
    // are used.
    const std::optional<QString> cachedProfile = co_await store.getCachedProfileJson();
    if (cachedProfile) {
      if (auto parsed = json::parseBounded(cachedProfile->toStdString()); parsed && parsed->is_object()) {
        CachedProfile::instance()->set(ProfileResponse::fromJson(*parsed));
      }
    }
  } catch (const std::exception&) {
  }
  co_return cached;
}

void ServerCatalog::show(const QList<ServerInfo>& servers) {
  // Kept even without a home, because rememberChoice and the latency monitor read the list from
  // here.
  servers_ = servers;
  if (!home_) return;
  QList<ServerEntry> entries;
  entries.reserve(servers.size());
  for (const ServerInfo& server : servers) entries.append(toEntry(server));
  home_->setServers(std::move(entries));
}

void ServerCatalog::adopt(const QList<ServerInfo>& servers, const std::optional<QString>& serverId,
                          const std::optional<QString>& serverName) {
  if (!home_) return;
  // Without a stored id the current selection (perhaps picked while the list loaded) is wanted.
  const std::optional<QString> wantedId = serverId ? serverId : home_->selectedServerId();
  const std::optional<ServerInfo> resolved = resolvePreferredServer(servers, wantedId, serverName);
  show(servers);
  // When nothing matches, the selection becomes automatic, so an id that the list does not hold is
  // not left selected.
  home_->setSelectedServerId(resolved ? std::optional<QString>(resolved->id) : std::nullopt);
}

QCoro::Task<void> ServerCatalog::cache(QList<ServerInfo> servers) {
  LocalStore store = store_;
  try {
    // Encoding happens inside the try as well. A failure is only logged, since the list on show
    // does not depend on the cache.
    co_await store.setCachedServersJson(encodeServerList(servers));
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] server list not cached:" << e.what();
  }
}

// None stands for automatic choice. A closed home and an unavailable selection are thrown to the
// awaiting caller instead, so neither can be mistaken for it.
QCoro::Task<std::optional<ServerInfo>> ServerCatalog::chooseForConnect(QList<ServerInfo> servers) {
  QPointer<ServerCatalog> self(this);
  if (!home_) throw std::runtime_error("home screen closed");
  const std::optional<QString> selected = home_->selectedServerId();
  if (!selected || selected->trimmed().isEmpty()) {
    // A blank id is stored as no id, which is the form isAutoSelected tests for.
    home_->setSelectedServerId(std::nullopt);
    co_return std::nullopt;
  }
  LocalStore store = store_;
  std::optional<QString> lastName;
  try {
    // If this read fails, the id alone decides.
    lastName = co_await store.getLastServerName();
  } catch (const std::exception&) {
  }
  if (!self || !home_) throw std::runtime_error("home screen closed");
  const std::optional<ServerInfo> chosen = resolvePreferredServer(servers, selected, lastName);
  if (!chosen) {
    throw VpnApiException(QStringLiteral("server_unavailable"), QStringLiteral("Selected server is unavailable"));
  }
  // The match may have come through the name, so the home is moved to the id really used.
  home_->setSelectedServerId(chosen->id);
  co_return chosen;
}

void ServerCatalog::rememberChoice(const QString& serverId) {
  // The country is what gets stored as the last server's name, and resolvePreferredServer takes
  // that name as its second key. An id not in the list stores an empty country, which counts there
  // as no name.
  QString country;
  for (const ServerInfo& server : servers_) {
    if (server.id == serverId) {
      country = server.country;
      break;
    }
  }
  // Takes its values as parameters and captures nothing, since the writes may still be pending
  // after this method has returned.
  auto persist = [](LocalStore store, QString id, QString country) -> QCoro::Task<void> {
    co_await store.setLastServerId(id);
    co_await store.setLastServerName(country);
  };
  runDetached(persist(store_, serverId, country), "storing the server choice");
}

}  // namespace tarlix
