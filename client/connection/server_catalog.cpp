/*
 * Brings the server list into the connection's status from a stored copy, a bundled asset or the
 * service. loadCached() reads the first two and returns the list without showing it; refresh()
 * gets a token, then the profile, then the list, which adopt() shows and cache() stores for the
 * next load. Network steps may outlast the catalog, so the coroutines test a guarded pointer
 * before they touch members again. Authentication failures drop the session; others are reported
 * and leave the current list in place.
 */
#include "connection/server_catalog.h"

#include "connection/connection_log.h"
#include "connection/country_naming.h"
#include "connection/connection_texts.h"
#include "services/app_env.h"
#include "services/vpn_json.h"
#include "services/windows_killswitch.h"
#include "bootstrap_retry.h"
#include "session_errors.h"

namespace tarlix {

namespace {

ServerEntry toEntry(const ServerInfo& server) {
  return ServerEntry{server.id, server.name.value_or(QString()), server.nodeName.value_or(QString()), server.country,
                     server.ip};
}

}  // namespace

// The id decides; the name is a fallback for a server that has left the list. With id "7" absent
// and name "Germany", the first server that matches this country key is taken. Blank values are
// skipped, and without a match the result is none.
std::optional<ServerInfo> resolvePreferredServer(const QList<ServerInfo>& servers, const std::optional<QString>& id,
                                                 const std::optional<QString>& name) {
  const QString wantedId = id.value_or(QString()).trimmed();
  if (!wantedId.isEmpty()) {
    for (const ServerInfo& server : servers) {
      if (server.id == wantedId) return server;
    }
  }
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

// None means text that doesn't parse, isn't an array or fails while an entry is decoded; "[]"
// gives an empty list. Elements that aren't objects are passed over, so an array of the number 1
// and one valid object yields one server.
std::optional<QList<ServerInfo>> decodeServerList(const QByteArray& text) {
  const std::optional<Json> parsed = json::parseBounded(text.toStdString());
  if (!parsed || !parsed->is_array()) return std::nullopt;
  QList<ServerInfo> servers;
  try {
    for (const Json& item : *parsed) {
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

// Looks for the endpoint in three steps: the offers, the configuration's own text, the server
// list. The first hit ends the search.
std::optional<LatencyTarget> latencyTargetFor(const std::optional<GetConfigResponse>& config,
                                              const std::optional<QString>& protocolId,
                                              const QList<ServerInfo>& servers) {
  if (!config) return std::nullopt;
  const QList<LatencyProbeKind> tcpFirst = {LatencyProbeKind::tcp, LatencyProbeKind::udp};
  const QList<LatencyProbeKind> udpFirst = {LatencyProbeKind::udp, LatencyProbeKind::tcp};
  for (const VpnProtocolOffer& offer : config->protocolOffers) {
    if (protocolId && offer.descriptor.id != *protocolId) continue;
    // One sign of UDP is enough: a hysteria2 offer is probed by UDP first whatever its transport
    // says.
    const bool udp = offer.descriptor.requiresUdp || offer.descriptor.transport == VpnTransportType::udp ||
                     offer.descriptor.transport == VpnTransportType::quic ||
                     offer.descriptor.type == VpnConnectionProtocolType::hysteria2;
    for (const auto& [kind, runtime] : offer.runtimeConfigs) {
      const QList<KillSwitchEndpoint> endpoints = WindowsKillSwitch::extractEndpoints(runtime.config);
      if (!endpoints.isEmpty()) {
        return LatencyTarget{endpoints.first().ip, quint16(endpoints.first().port), udp ? udpFirst : tcpFirst};
      }
    }
    // The wanted offer had no endpoint. Another offer's would measure a different path, so the
    // search goes on with the configuration as a whole.
    if (protocolId) break;
  }
  const QList<KillSwitchEndpoint> top = WindowsKillSwitch::extractEndpoints(config->config);
  if (!top.isEmpty()) return LatencyTarget{top.first().ip, quint16(top.first().port), tcpFirst};
  for (const ServerInfo& server : servers) {
    // The range is tested before the cast to 16 bits, where 65536 would turn into 0 and 65979 into
    // 443.
    if (server.id == config->serverId && !server.ip.isEmpty() && server.port > 0 && server.port < 65536) {
      return LatencyTarget{server.ip, quint16(server.port), tcpFirst};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The catalog

ServerCatalog::ServerCatalog(ConnectionStatus* status, ServerCatalogDeps deps, QObject* parent)
    : QObject(parent), status_(status), deps_(std::move(deps)) {
  // loadCached() calls the reader without a test, so it must be set from here on.
  if (!deps_.readAsset) deps_.readAsset = readBundledAsset;
}

CachedBootstrap ServerCatalog::loadCached() const {
  CachedBootstrap cached;
  cached.lastServerId = deps_.store.getLastServerId();
  cached.lastServerName = deps_.store.getLastServerName();
  if (const std::optional<QString> json = deps_.store.getCachedServersJson()) {
    // Unusable stored text counts as an empty list, which makes the bundled asset below step in.
    cached.servers = decodeServerList(json->toUtf8()).value_or(QList<ServerInfo>());
  }
  if (cached.servers.isEmpty()) {
    if (auto asset = deps_.readAsset(QStringLiteral("fallback_servers.json"))) {
      cached.servers = decodeServerList(*asset).value_or(QList<ServerInfo>());
    }
  }
  if (const std::optional<QString> cachedProfile = deps_.store.getCachedProfileJson()) {
    if (auto parsed = json::parseBounded(cachedProfile->toStdString()); parsed && parsed->is_object()) {
      if (deps_.profile) deps_.profile->set(ProfileResponse::fromJson(*parsed));
    }
  }
  return cached;
}

// --- from the service ---------------------------------------------------------

QCoro::Task<void> ServerCatalog::refresh(std::optional<QString> serverId,
                                         std::optional<QString> serverName) {
  QPointer<ServerCatalog> self(this);
  try {
    // A failure here isn't final: refreshProfile() does nothing without a token, and loadServers()
    // asks for one again and handles the failure itself.
    co_await deps_.session->ensureToken();
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] no session for the refresh:" << e.what();
  }
  if (!self) co_return;
  co_await refreshProfile();
  if (!self) co_return;
  co_await loadServers(serverId, serverName);
}

QCoro::Task<void> ServerCatalog::refreshProfile() {
  QPointer<ServerCatalog> self(this);
  const std::optional<QString> token = deps_.session->token();
  if (!token || token->isEmpty()) co_return;
  // Client, store and profile cache are held as locals because a refused session must be removed
  // even if the catalog is gone when the answer comes.
  std::shared_ptr<RealVpnApi> client = deps_.api();
  LocalStore store = deps_.store;
  // The root's; it outlives the session unless the application quits.
  const QPointer<ProfileCache> cached(deps_.profile);
  // Kept for later: co_await is not allowed inside a catch handler, and the handling below has to
  // wait.
  std::exception_ptr failure;
  try {
    std::function<QCoro::Task<ProfileResponse>()> fetch = [client, t = *token]() { return client->profile(t); };
    const ProfileResponse profile = co_await runBootstrapRetry<ProfileResponse>(fetch);
    // After "Выйти" the answer belongs to a session that is over.
    if (!self) co_return;
    if (cached) cached->set(profile);
    // A failed write costs only the stored copy. Caught here, it isn't mistaken for a failed fetch
    // by the outer handler.
    try {
      store.setCachedProfileJson(QString::fromStdString(profile.toJson().dump()));
    } catch (const std::exception& e) {
      qCDebug(lcConnection).noquote() << "[Home] profile not cached:" << e.what();
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (isAuthSessionError(failure)) {
    // The stored session goes even when the session ended meanwhile.
    if (self) deps_.session->forget();
    try {
      co_await store.setToken(std::nullopt);
    } catch (const std::exception& e) {
      qCDebug(lcConnection).noquote() << "[Home] refused session not removed:" << e.what();
    }
    if (cached) cached->clear();
    co_return;
  }
  if (!self) co_return;
  std::optional<VpnApiException> holder;
  const VpnApiException* apiError = asApiError(failure, holder);
  // Named first: g++ 12 destroys a conditional's temporary twice inside co_await.
  const QString code = apiError ? apiError->error() : QStringLiteral("profile_bootstrap_failed");
  co_await deps_.reporter->reportClientError(code, errorText(failure), QStringLiteral("home_bootstrap_profile"));
}

// serversLoaded comes after a list has been adopted and after an ordinary failure, not when the
// session is missing or refused.
QCoro::Task<void> ServerCatalog::loadServers(std::optional<QString> serverId,
                                             std::optional<QString> serverName) {
  QPointer<ServerCatalog> self(this);
  std::exception_ptr failure;
  try {
    const std::optional<QString> token = co_await deps_.session->ensureToken();
    if (!self) co_return;
    if (!token) {
      if (!deps_.devAuthBypass) co_await deps_.endSession(connection_text::kSessionMissing);
      co_return;
    }
    std::shared_ptr<RealVpnApi> client = deps_.api();
    std::function<QCoro::Task<QList<ServerInfo>>()> fetch = [client, t = *token]() { return client->servers(t); };
    const QList<ServerInfo> servers = co_await runBootstrapRetry<QList<ServerInfo>>(fetch);
    if (!self || !status_) co_return;
    adopt(servers, serverId, serverName);
    // Emitted after adopt(), so receivers find the new list and selection in the status; storing
    // comes later and can fail without undoing either.
    emit serversLoaded();
    cache(servers);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (isAuthSessionError(failure)) {
    co_await deps_.session->clear();
    if (!self) co_return;
    co_await deps_.endSession(connection_text::kSessionExpired);
    co_return;
  }
  std::optional<VpnApiException> holder;
  const VpnApiException* apiError = asApiError(failure, holder);
  const QString code = apiError ? apiError->error() : QStringLiteral("servers_bootstrap_failed");
  // Sent detached, unlike the profile's report, so the notice and the signal don't wait on the
  // network.
  runDetached(deps_.reporter->reportClientError(code, errorText(failure), QStringLiteral("home_bootstrap_servers")), "report");
  // With a list already held, from an earlier load for instance, no notice is given.
  if (servers_.isEmpty() && deps_.notice) deps_.notice(connection_text::kServersUnavailable);
  emit serversLoaded();
}

// --- the list ----------------------------------------------------------------

void ServerCatalog::show(const QList<ServerInfo>& servers) {
  // Kept even when the status is gone; rememberChoice() looks countries up here.
  servers_ = servers;
  if (!status_) return;
  QList<ServerEntry> entries;
  entries.reserve(servers.size());
  for (const ServerInfo& server : servers) entries.append(toEntry(server));
  status_->setServers(std::move(entries));
}

void ServerCatalog::adopt(const QList<ServerInfo>& servers, const std::optional<QString>& serverId,
                          const std::optional<QString>& serverName) {
  if (!status_) return;
  // Without a stored id the current selection (perhaps picked while the list loaded) is wanted.
  const std::optional<QString> wantedId = serverId ? serverId : status_->selectedServerId();
  const std::optional<ServerInfo> resolved = resolvePreferredServer(servers, wantedId, serverName);
  show(servers);
  // When neither id nor name is found the selection is cleared, so the status doesn't keep an id
  // that is missing from the list.
  status_->setSelectedServerId(resolved ? std::optional<QString>(resolved->id) : std::nullopt);
}

void ServerCatalog::cache(const QList<ServerInfo>& servers) {
  try {
    deps_.store.setCachedServersJson(encodeServerList(servers));
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] server list not cached:" << e.what();
  }
}

// Returns none when nothing is selected and throws when the selected server can't be found, so the
// caller can tell the two apart.
std::optional<ServerInfo> ServerCatalog::chooseForConnect(const QList<ServerInfo>& servers) {
  if (!status_) throw std::runtime_error("session ended");
  const std::optional<QString> selected = status_->selectedServerId();
  if (!selected || selected->trimmed().isEmpty()) {
    status_->setSelectedServerId(std::nullopt);
    return std::nullopt;
  }
  // The stored name is the fallback: if server "7" is gone and that name is its country, another
  // server there is taken and becomes the selection.
  const std::optional<ServerInfo> chosen = resolvePreferredServer(servers, selected, deps_.store.getLastServerName());
  if (!chosen) {
    throw VpnApiException(QStringLiteral("server_unavailable"), QStringLiteral("Selected server is unavailable"));
  }
  status_->setSelectedServerId(chosen->id);
  return chosen;
}

// What is stored as the name is the country, the key that resolvePreferredServer() matches when
// the id has left the list. An id not in servers_ stores an empty name, which switches that
// fallback off.
void ServerCatalog::rememberChoice(const QString& serverId) {
  QString country;
  for (const ServerInfo& server : servers_) {
    if (server.id == serverId) {
      country = server.country;
      break;
    }
  }
  try {
    deps_.store.setLastServerId(serverId);
    deps_.store.setLastServerName(country);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] server choice not stored:" << e.what();
  }
}

}  // namespace tarlix
