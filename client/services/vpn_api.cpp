#include "services/vpn_api.h"

#include "services/app_env.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <string>
#include <utility>

namespace tarlix {

// ---------------------------------------------------------------------------
// Shared state of one client. Requests hold it by value, so a request that is
// still running when its RealVpnApi goes away finishes on intact state.

struct RealVpnApi::Core {
  QString baseUrl;
  QString clientKey;
  std::chrono::milliseconds timeLimit{RealVpnApi::kExchangeTimeLimit};
  std::chrono::milliseconds rateLimitRetryDelay{RealVpnApi::kRateLimitRetryDelay};
  // Released with deleteLater: the last request may let go of the state
  // while its own reply is still emitting `finished`.
  struct LaterDeleter {
    void operator()(QNetworkAccessManager* client) const { client->deleteLater(); }
  };
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> ownedClient;
  QPointer<QNetworkAccessManager> client;

  QUrl url(const QString& path) const {
    QString base = baseUrl;
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QString tail = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return QUrl(base + tail);
  }

  QList<QPair<QByteArray, QByteArray>> headers(const QString& token) const {
    QList<QPair<QByteArray, QByteArray>> out;
    out.append({QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")});
    const QString key = clientKey.trimmed();
    if (!key.isEmpty()) out.append({QByteArrayLiteral("x-client-key"), key.toUtf8()});
    if (!token.isEmpty()) out.append({QByteArrayLiteral("authorization"), "Bearer " + token.toUtf8()});
    return out;
  }
};

namespace {

using Core = RealVpnApi::Core;
using CorePtr = std::shared_ptr<Core>;

[[noreturn]] void refuse(const char* code, const char* message) {
  throw VpnApiException(QString::fromLatin1(code), QString::fromLatin1(message));
}

QString trimmedTokenOrRefuse(const QString& token) {
  const QString trimmed = token.trimmed();
  if (trimmed.isEmpty()) refuse("invalid_token", "Token is empty");
  return trimmed;
}

std::string utf8(const QString& text) { return text.toStdString(); }

Json optionalJson(const std::optional<QString>& value) {
  return value ? Json(utf8(*value)) : Json(nullptr);
}

QDateTime epochLocal() { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toLocalTime(); }

QDateTime dateTimeOrEpoch(const Json& map, const char* key) {
  return json::dateTime(map, key).value_or(epochLocal());
}

QString utcText(const QDateTime& value) { return value.toUTC().toString(Qt::ISODateWithMs); }

// Parsed JSON, or a discarded value when the text is no JSON.
// Answers nested too deeply count as no JSON.
Json parseJson(const QString& text) {
  return json::parseBounded(utf8(text)).value_or(Json(Json::value_t::discarded));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QString statusCode(int status) { return QStringLiteral("http_%1").arg(status); }

// A whole answer: status, raw body and content type.
struct Answer {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
};

// Deletes a reply once the exchange is over, aborting it when it still runs.
class ReplyGuard {
 public:
  explicit ReplyGuard(QNetworkReply* reply) : reply_(reply) {}
  ~ReplyGuard() {
    if (!reply_) return;
    if (reply_->isRunning()) reply_->abort();
    reply_->deleteLater();
  }
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;

 private:
  QPointer<QNetworkReply> reply_;
};

bool isTransportFailure(QNetworkReply::NetworkError error) {
  // Connection-level (1-99) and proxy (101-199) failures; the other error
  // families describe answers that did arrive.
  return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Sends one request and waits for the whole answer within the time limit.
QCoro::Task<Answer> exchange(CorePtr core, QByteArray verb, QString path, std::optional<QByteArray> body,
                             QString token) {
  const QUrl url = core->url(path);
  if (!RealVpnApi::_isAllowedBaseUrl(url.toString())) {
    throw VpnApiException(
        QStringLiteral("insecure_base_url"),
        QStringLiteral("The API base URL must use https (plain http is allowed only to a loopback host)"));
  }
  QNetworkAccessManager* client = core->client.data();
  if (client == nullptr) {
    throw RealVpnApi::_networkException(QNetworkReply::UnknownNetworkError, QString(), path);
  }

  QNetworkRequest request = RealVpnApi::_buildRequest(url);
  for (const auto& [name, value] : core->headers(token)) request.setRawHeader(name, value);

  QNetworkReply* sent = nullptr;
  if (verb == "GET") sent = client->get(request);
  else if (verb == "POST") sent = client->post(request, body.value_or(QByteArray()));
  else sent = client->sendCustomRequest(request, verb, body.value_or(QByteArray()));
  QPointer<QNetworkReply> reply(sent);
  ReplyGuard guard(sent);

  auto timedOut = std::make_shared<bool>(false);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, sent, [reply, timedOut] {
    if (reply && reply->isRunning()) {
      *timedOut = true;
      reply->abort();
    }
  });
  limit.start(core->timeLimit);

  if (reply && reply->isRunning()) co_await reply.data();
  limit.stop();

  // The client's no-progress limit ends a request as a cancelled one (Qt 6.4
  // names no reason); nothing else here cancels a running request.
  const bool stalled = reply && (reply->error() == QNetworkReply::TimeoutError ||
                                 reply->error() == QNetworkReply::OperationCanceledError);
  if (*timedOut || stalled) throw VpnApiException(QStringLiteral("timeout"), QStringLiteral("Timeout from ") + path);
  if (!reply) throw RealVpnApi::_networkException(QNetworkReply::UnknownNetworkError, QString(), path);

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid() || isTransportFailure(reply->error())) {
    throw RealVpnApi::_networkException(reply->error(), reply->errorString(), path);
  }
  Answer answer;
  answer.status = status.toInt();
  answer.body = reply->readAll();
  answer.contentType = reply->rawHeader(QByteArrayLiteral("content-type"));
  co_return answer;
}

QByteArray encodeBody(const Json& body) {
  return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// The object-returning exchange shared by GET, POST and PATCH.
QCoro::Task<Json> requestMap(CorePtr core, QByteArray verb, QString path, std::optional<Json> body,
                             QString token, QString invalidPrefix) {
  std::optional<QByteArray> payload;
  if (body) payload = encodeBody(*body);
  const Answer answer = co_await exchange(core, verb, path, payload, token);
  const QString text = RealVpnApi::_decodeBody(answer.body, answer.contentType);
  Json parsed = parseJson(text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw VpnApiException(QStringLiteral("invalid_json"),
                          invalidPrefix + path + QStringLiteral(": ") + RealVpnApi::_responseSnippet(text),
                          answer.status);
  }
  if (isSuccess(answer.status)) co_return parsed;

  const Json* error = json::member(parsed, "error");
  const Json* message = json::member(parsed, "message");
  throw VpnApiException(
      (error == nullptr || error->is_null()) ? statusCode(answer.status) : json::textOf(error),
      (message == nullptr || message->is_null())
          ? QStringLiteral("HTTP %1 from %2").arg(answer.status).arg(path)
          : json::textOf(message),
      answer.status);
}

QCoro::Task<Json> getMap(CorePtr core, QString path, QString token) {
  return requestMap(std::move(core), "GET", path, std::nullopt, token, QStringLiteral("Invalid JSON map from "));
}

QCoro::Task<Json> postMap(CorePtr core, QString path, Json body, QString token) {
  return requestMap(std::move(core), "POST", path, std::move(body), token, QStringLiteral("Invalid JSON from "));
}

QCoro::Task<Json> patchMap(CorePtr core, QString path, Json body, QString token) {
  return requestMap(std::move(core), "PATCH", path, std::move(body), token, QStringLiteral("Invalid JSON from "));
}

QCoro::Task<Json> getList(CorePtr core, QString path, QString token) {
  const Answer answer = co_await exchange(core, "GET", path, std::nullopt, token);
  if (!isSuccess(answer.status)) {
    throw VpnApiException(statusCode(answer.status), QStringLiteral("HTTP %1 from %2").arg(answer.status).arg(path),
                          answer.status);
  }
  const QString text = RealVpnApi::_decodeBody(answer.body, answer.contentType);
  Json parsed = parseJson(text);
  if (parsed.is_discarded() || !parsed.is_array()) {
    throw VpnApiException(QStringLiteral("invalid_json"),
                          QStringLiteral("Invalid JSON list from ") + path + QStringLiteral(": ") +
                              RealVpnApi::_responseSnippet(text),
                          answer.status);
  }
  co_return parsed;
}

QCoro::Task<void> deleteWithBody(CorePtr core, QString path, Json body, QString token) {
  const Answer answer = co_await exchange(core, "DELETE", path, encodeBody(body), token);
  if (isSuccess(answer.status)) co_return;
  const Json parsed = parseJson(RealVpnApi::_decodeBody(answer.body, answer.contentType));
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw VpnApiException(statusCode(answer.status),
                          QStringLiteral("HTTP %1 from DELETE %2").arg(answer.status).arg(path), answer.status);
  }
  const Json* error = json::member(parsed, "error");
  throw VpnApiException((error == nullptr || error->is_null()) ? statusCode(answer.status) : json::textOf(error),
                        QStringLiteral("HTTP %1").arg(answer.status), answer.status);
}

// The list's entries, each of which must be an object.
template <typename Record>
QList<Record> readList(const Json& list) {
  QList<Record> out;
  for (const Json& entry : list) {
    if (!entry.is_object()) throw RecordUnreadable("expected an object in the list");
    out.append(Record::fromJson(entry));
  }
  return out;
}

// Answers of the link and unlink methods carry the account's methods either
// under "auth_methods" or as the whole answer.
AccountAuthMethodsResponse authMethodsFrom(const Json& answer) {
  const Json* inner = json::member(answer, "auth_methods");
  if (inner == nullptr || inner->is_null()) return AccountAuthMethodsResponse::fromJson(answer);
  if (!inner->is_object()) throw RecordUnreadable("expected an object: auth_methods");
  return AccountAuthMethodsResponse::fromJson(*inner);
}

std::optional<QString> pictureUrlOf(const Json& answer) { return json::optionalText(answer, "picture_url"); }

// Query component encoding: unreserved characters stay, a space becomes
// "+", everything else is percent-encoded.
QString encodeQueryComponent(const QString& value) {
  QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
  encoded.replace(QStringLiteral("%20"), QStringLiteral("+"));
  return encoded;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

RegisterResponse RegisterResponse::fromJson(const Json& map) {
  RegisterResponse r;
  r.token = json::text(map, "token");
  r.userId = json::text(json::objectOrEmpty(map, "user"), "id");
  if (r.token.isEmpty() || r.userId.isEmpty()) refuse("invalid_register_response", "Missing token/user.id");
  return r;
}

ProfileResponse ProfileResponse::fromJson(const Json& map) {
  ProfileResponse r;
  r.id = json::text(map, "id");
  r.deviceId = json::text(map, "device_id");
  r.email = json::optionalText(map, "email");
  r.displayName = json::optionalText(map, "display_name");
  r.canSetDisplayName = json::flag(map, "can_set_display_name");
  r.name = json::optionalText(map, "name");
  r.pictureUrl = json::optionalText(map, "picture_url");
  if (auto provider = json::optionalText(map, "auth_provider")) r.authProvider = provider->toLower();
  r.lastAuthProvider = json::optionalText(map, "last_auth_provider");
  r.lastAuthAt = json::dateTime(map, "last_auth_at");
  r.accountId = json::text(map, "account_id");
  r.devicesCount = json::integer(map, "devices_count", 0);
  r.subscriptionExpireAt = dateTimeOrEpoch(map, "subscription_expire_at");
  if (r.id.isEmpty() || r.deviceId.isEmpty() || r.accountId.isEmpty()) {
    refuse("invalid_profile_response", "Missing id/device_id/account_id");
  }
  return r;
}

Json ProfileResponse::toJson() const {
  Json j = Json::object();
  j["id"] = utf8(id);
  j["device_id"] = utf8(deviceId);
  j["email"] = optionalJson(email);
  j["display_name"] = optionalJson(displayName);
  j["can_set_display_name"] = canSetDisplayName;
  j["name"] = optionalJson(name);
  j["picture_url"] = optionalJson(pictureUrl);
  j["auth_provider"] = optionalJson(authProvider);
  j["last_auth_provider"] = optionalJson(lastAuthProvider);
  j["last_auth_at"] = lastAuthAt && lastAuthAt->isValid() ? Json(utf8(utcText(*lastAuthAt))) : Json(nullptr);
  j["account_id"] = utf8(accountId);
  j["devices_count"] = devicesCount;
  j["subscription_expire_at"] = utf8(utcText(subscriptionExpireAt.isValid() ? subscriptionExpireAt : epochLocal()));
  return j;
}

TelegramStartResponse TelegramStartResponse::fromJson(const Json& map) {
  TelegramStartResponse r;
  r.code = json::text(map, "code");
  r.botLink = json::text(map, "bot_link");
  r.expiresAt = dateTimeOrEpoch(map, "expires_at");
  if (r.code.isEmpty() || r.botLink.isEmpty()) refuse("invalid_telegram_start_response", "Missing code/bot_link");
  return r;
}

PairStartResponse PairStartResponse::fromJson(const Json& map) {
  PairStartResponse r;
  r.code = json::text(map, "code");
  r.expiresAt = dateTimeOrEpoch(map, "expires_at");
  if (r.code.isEmpty()) refuse("invalid_pair_start_response", "Missing code");
  return r;
}

AccountAuthMethodInfo AccountAuthMethodInfo::fromJson(const Json& map) {
  AccountAuthMethodInfo r;
  r.linked = json::flag(map, "linked");
  r.canUnlink = json::flag(map, "can_unlink");
  r.telegramId = json::optionalText(map, "telegram_id");
  r.alias = json::optionalText(map, "alias");
  r.displayName = json::optionalText(map, "display_name");
  return r;
}

AccountAuthMethodsResponse AccountAuthMethodsResponse::fromJson(const Json& map) {
  AccountAuthMethodsResponse r;
  const QString accountId = json::text(map, "account_id").trimmed();
  for (const Json& entry : json::listOrEmpty(map, "delete_reauth_methods")) {
    const QString method = json::textOf(&entry).trimmed();
    if (!method.isEmpty()) r.deleteReauthMethods.append(method);
  }
  const Json methods = json::objectOrEmpty(map, "methods");
  r.google = AccountAuthMethodInfo::fromJson(json::objectOrEmpty(methods, "google"));
  r.telegram = AccountAuthMethodInfo::fromJson(json::objectOrEmpty(methods, "telegram"));
  json::integer(map, "linked_methods_count", 0);  // unused, but must be an integer
  if (accountId.isEmpty()) refuse("invalid_account_auth_methods", "Missing account_id");
  return r;
}

ServerInfo ServerInfo::fromJson(const Json& map) {
  ServerInfo r;
  r.id = json::text(map, "id");
  r.name = json::optionalText(map, "name");
  r.nodeName = json::optionalText(map, "node_name");
  r.country = json::text(map, "country");
  r.ip = json::text(map, "ip");
  r.port = json::integer(map, "port", 0);
  r.protocol = json::text(map, "protocol");
  const Json* load = json::member(map, "load");
  r.load = (load != nullptr && load->is_number()) ? load->get<double>() : 0.0;
  return r;
}

Json ServerInfo::toJson() const {
  Json j = Json::object();
  j["id"] = utf8(id);
  j["name"] = optionalJson(name);
  j["node_name"] = optionalJson(nodeName);
  j["country"] = utf8(country);
  j["ip"] = utf8(ip);
  j["port"] = port;
  j["protocol"] = utf8(protocol);
  j["load"] = load;
  return j;
}

PlanInfo PlanInfo::fromJson(const Json& map) {
  PlanInfo r;
  r.code = json::text(map, "code");
  r.name = json::text(map, "name");
  r.days = json::integer(map, "days", 0);
  r.priceCents = json::integer(map, "price_cents", 0);
  r.basePriceCents = json::integer(map, "base_price_cents", r.priceCents);
  r.currency = json::text(map, "currency");
  const qint64 discount = json::numberAsInteger(map, "discount_percent", 0);
  if (discount >= 1) r.discountPercent = discount;
  r.promoCode = json::optionalText(map, "promo_code");
  return r;
}

ActivePromoInfo ActivePromoInfo::fromJson(const Json& map) {
  ActivePromoInfo r;
  r.code = json::text(map, "code").trimmed();
  r.discountPercent = json::numberAsInteger(map, "discount_percent", 0);
  if (r.code.isEmpty()) refuse("invalid_active_promo", "Missing promo code");
  return r;
}

BillingOffersResponse BillingOffersResponse::fromJson(const Json& map) {
  BillingOffersResponse r;
  r.plans = readList<PlanInfo>(json::listOrEmpty(map, "plans"));
  const Json* promo = json::member(map, "active_promo");
  if (promo != nullptr && promo->is_object()) r.activePromo = ActivePromoInfo::fromJson(*promo);
  return r;
}

CheckoutCreateResponse CheckoutCreateResponse::fromJson(const Json& map) {
  CheckoutCreateResponse r;
  r.intentId = json::text(map, "intent_id");
  r.payUrl = json::text(map, "pay_url");
  json::integer(map, "amount_cents", 0);  // unused, but must be an integer
  if (r.intentId.isEmpty()) refuse("invalid_checkout_response", "Missing intent_id");
  return r;
}

CheckoutStatusResponse CheckoutStatusResponse::fromJson(const Json& map) {
  CheckoutStatusResponse r;
  r.paid = json::flag(map, "paid");
  const QString provider = json::text(map, "provider_status");
  if (!provider.trimmed().isEmpty()) r.providerStatus = provider;
  if (json::text(map, "intent_id").isEmpty()) refuse("invalid_checkout_status", "Missing intent_id");
  return r;
}

PromoActivationResponse PromoActivationResponse::fromJson(const Json& map) {
  PromoActivationResponse r;
  r.bonusDaysApplied = json::numberAsInteger(map, "bonus_days_applied", 0);
  r.discountPercent = json::numberAsInteger(map, "discount_percent", 0);
  r.discountActive = json::flag(map, "discount_active");
  return r;
}

ReferralInfo ReferralInfo::fromJson(const Json& map) {
  ReferralInfo r;
  r.referralCode = json::text(map, "referral_code").trimmed();
  r.referralUrl = json::optionalText(map, "referral_url");
  r.inviterBonusDays = json::numberAsInteger(map, "inviter_bonus_days", 0);
  r.invitedBonusDays = json::numberAsInteger(map, "invited_bonus_days", 0);
  r.referralsTotal = json::numberAsInteger(map, "referrals_total", 0);
  r.referralsRewarded = json::numberAsInteger(map, "referrals_rewarded", 0);
  if (r.referralCode.isEmpty()) refuse("invalid_referral_response", "Missing referral code");
  return r;
}

AppUpdateInfo AppUpdateInfo::fromJson(const Json& map) {
  AppUpdateInfo r;
  r.latestVersion = json::text(map, "latest_version").trimmed();
  r.latestBuild = json::integer(map, "latest_build", 0);
  r.minSupportedBuild = json::integer(map, "min_supported_build", 0);
  r.promptNonce = json::numberAsInteger(map, "prompt_nonce", 0);
  r.force = json::flag(map, "force");
  r.title = json::optionalText(map, "title").value_or(QStringLiteral("Доступно обновление"));
  r.message = json::optionalText(map, "message");
  r.downloadUrl = json::text(map, "download_url").trimmed();
  if (r.latestBuild <= 0 || r.latestVersion.isEmpty() || r.downloadUrl.isEmpty()) {
    refuse("invalid_app_update_response", "Missing app update version/build/url");
  }
  return r;
}

// ---------------------------------------------------------------------------
// Client and transport core

QNetworkRequest RealVpnApi::_buildRequest(const QUrl& url) {
  QNetworkRequest request(url);
  // Never carry the session token to another origin.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  request.setTransferTimeout(int(kConnectTimeLimit.count()));
  request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);
  return request;
}

RealVpnApi::RealVpnApi(QString baseUrl, QString clientKey, QNetworkAccessManager* client,
                       std::chrono::milliseconds timeLimit)
    : core_(std::make_shared<Core>()) {
  core_->baseUrl = std::move(baseUrl);
  core_->clientKey = std::move(clientKey);
  core_->timeLimit = timeLimit;
  if (client == nullptr) {
    core_->ownedClient.reset(new QNetworkAccessManager());
    client = core_->ownedClient.get();
  }
  core_->client = client;
}

RealVpnApi::RealVpnApi(const AppEnv& env) : RealVpnApi(env.apiBaseUrl, env.apiClientKey) {}

RealVpnApi::~RealVpnApi() = default;

const QString& RealVpnApi::baseUrl() const { return core_->baseUrl; }
const QString& RealVpnApi::clientKey() const { return core_->clientKey; }

void RealVpnApi::setRateLimitRetryDelay(std::chrono::milliseconds delay) { core_->rateLimitRetryDelay = delay; }

QUrl RealVpnApi::_u(const QString& path) const { return core_->url(path); }

QList<QPair<QByteArray, QByteArray>> RealVpnApi::_jsonHeaders(const QString& token) const {
  return core_->headers(token);
}

QCoro::Task<Json> RealVpnApi::_getJsonMap(QString path, QString token) { return getMap(core_, path, token); }

QCoro::Task<Json> RealVpnApi::_getJsonList(QString path, QString token) { return getList(core_, path, token); }

QCoro::Task<Json> RealVpnApi::_postJson(QString path, Json body, QString token) {
  return postMap(core_, path, std::move(body), token);
}

QCoro::Task<Json> RealVpnApi::_patchJson(QString path, Json body, QString token) {
  return patchMap(core_, path, std::move(body), token);
}

QCoro::Task<void> RealVpnApi::_deleteJson(QString path, Json body, QString token) {
  return deleteWithBody(core_, path, std::move(body), token);
}

VpnApiException RealVpnApi::_networkException(QNetworkReply::NetworkError error, const QString& errorText,
                                              const QString& path) {
  QString text = errorText.trimmed();
  if (text.isEmpty()) text = QStringLiteral("Network request failed for ") + path;
  const bool lookupFailed =
      error == QNetworkReply::HostNotFoundError || text.toLower().contains(QStringLiteral("failed host lookup"));
  return VpnApiException(lookupFailed ? QStringLiteral("dns_lookup_failed") : QStringLiteral("network_error"), text);
}

QString RealVpnApi::_responseSnippet(const QString& body) {
  const QString folded = body.simplified();
  if (folded.isEmpty()) return QStringLiteral("<empty>");
  if (folded.size() <= 240) return folded;
  return folded.left(240) + QStringLiteral("...");
}

QString RealVpnApi::_decodeBody(const QByteArray& body, const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  const QByteArray mime = parts.value(0).trimmed().toLower();
  std::optional<QByteArray> charset;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype eq = parameter.indexOf('=');
    if (eq < 0 || parameter.left(eq).trimmed().toLower() != "charset") continue;
    QByteArray value = parameter.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    charset = value.trimmed();
    break;
  }
  if (!charset && mime == "application/json") return QString::fromUtf8(body);
  if (charset && !charset->isEmpty()) {
    QStringDecoder decoder(charset->constData());
    if (decoder.isValid()) return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

bool RealVpnApi::_isAllowedBaseUrl(const QString& baseUrl) {
  const QUrl url(baseUrl);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = url.host().toLower();
  if (host == QLatin1String("localhost")) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

// ---------------------------------------------------------------------------
// Endpoints. Each runs on its own copy of the shared state (`core`), never
// on `this`, so nothing dangles when the client goes away mid-request.

namespace {

QCoro::Task<RegisterResponse> doRegister(CorePtr core, QString deviceId, std::optional<QString> referralCode) {
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  if (referralCode && !referralCode->trimmed().isEmpty()) body["referral_code"] = utf8(referralCode->trimmed());
  const Json answer = co_await postMap(core, QStringLiteral("/register"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<ProfileResponse> doProfile(CorePtr core, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await getMap(core, QStringLiteral("/profile"), t);
  co_return ProfileResponse::fromJson(answer);
}

QCoro::Task<void> doSetDisplayName(CorePtr core, QString displayName, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  const QString name = displayName.trimmed();
  if (name.size() < 2) refuse("invalid_display_name", "Display name is too short");
  Json body = Json::object();
  body["display_name"] = utf8(name);
  co_await patchMap(core, QStringLiteral("/profile/display-name"), body, t);
}

QCoro::Task<std::optional<QString>> doSetGeneratedAvatar(CorePtr core, std::optional<QString> seed, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  if (seed && !seed->trimmed().isEmpty()) body["seed"] = utf8(seed->trimmed());
  const Json answer = co_await patchMap(core, QStringLiteral("/profile/avatar"), body, t);
  co_return pictureUrlOf(answer);
}

QCoro::Task<std::optional<QString>> doUploadCustomAvatar(CorePtr core, QByteArray bytes, QString fileName,
                                                         QString mimeType, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  if (bytes.isEmpty()) refuse("invalid_image", "Image is empty");
  Json body = Json::object();
  body["image_base64"] = bytes.toBase64().toStdString();
  body["mime_type"] = utf8(mimeType.trimmed());
  body["file_name"] = utf8(fileName.trimmed());
  const QString path = QStringLiteral("/profile/avatar/upload");
  try {
    const Json answer = co_await patchMap(core, path, body, t);
    co_return pictureUrlOf(answer);
  } catch (const VpnApiException& e) {
    if (e.status() != 429) throw;
  }
  // Refused for too many requests: one more identical attempt after a pause.
  co_await QCoro::sleepFor(core->rateLimitRetryDelay);
  const Json answer = co_await patchMap(core, path, body, t);
  co_return pictureUrlOf(answer);
}

QCoro::Task<TelegramStartResponse> doTelegramStart(CorePtr core, QString deviceId) {
  const QString device = deviceId.trimmed();
  if (device.isEmpty()) refuse("invalid_device_id", "Device id is empty");
  Json body = Json::object();
  body["device_id"] = utf8(device);
  const Json answer = co_await postMap(core, QStringLiteral("/auth/telegram/start"), body, QString());
  co_return TelegramStartResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> doTelegramConfirm(CorePtr core, QString code, QString deviceId) {
  const QString device = deviceId.trimmed();
  if (device.isEmpty()) refuse("invalid_device_id", "Device id is empty");
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_code", "Code is empty");
  Json body = Json::object();
  body["device_id"] = utf8(device);
  body["code"] = utf8(c);
  const Json answer = co_await postMap(core, QStringLiteral("/auth/telegram/confirm"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> doGoogleAuth(CorePtr core, QString deviceId, QString idToken) {
  const QString id = idToken.trimmed();
  if (id.isEmpty()) refuse("invalid_id_token", "idToken is empty");
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  body["id_token"] = utf8(id);
  const Json answer = co_await postMap(core, QStringLiteral("/auth/google"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<PairStartResponse> doPairingStart(CorePtr core, QString token) {
  const Json answer = co_await postMap(core, QStringLiteral("/auth/pair/start"), Json::object(), token);
  co_return PairStartResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> doPairingComplete(CorePtr core, QString code, QString deviceId) {
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_code", "Code is empty");
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  body["code"] = utf8(c);
  const Json answer = co_await postMap(core, QStringLiteral("/auth/pair/complete"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<AccountAuthMethodsResponse> doAccountAuthMethods(CorePtr core, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await getMap(core, QStringLiteral("/account/auth-methods"), t);
  co_return AccountAuthMethodsResponse::fromJson(answer);
}

QCoro::Task<TelegramStartResponse> doTelegramStartWithToken(CorePtr core, QString path, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await postMap(core, path, Json::object(), t);
  co_return TelegramStartResponse::fromJson(answer);
}

// POST to one of the link/unlink paths; `field` names the one body member
// (checked with `emptyCode`/`emptyMessage`), or none for an empty body.
QCoro::Task<AccountAuthMethodsResponse> doAuthMethodChange(CorePtr core, QString path, QString token,
                                                           const char* field, QString value,
                                                           const char* emptyCode, const char* emptyMessage) {
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  if (field != nullptr) {
    const QString v = value.trimmed();
    if (v.isEmpty()) refuse(emptyCode, emptyMessage);
    body[field] = utf8(v);
  }
  const Json answer = co_await postMap(core, path, body, t);
  co_return authMethodsFrom(answer);
}

QCoro::Task<void> doDeleteAccount(CorePtr core, QString confirmText, QString token,
                                  std::optional<QString> googleIdToken, std::optional<QString> telegramCode) {
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  body["confirm_text"] = utf8(confirmText);
  if (googleIdToken && !googleIdToken->trimmed().isEmpty()) body["google_id_token"] = utf8(googleIdToken->trimmed());
  if (telegramCode && !telegramCode->trimmed().isEmpty()) body["telegram_code"] = utf8(telegramCode->trimmed());
  co_await deleteWithBody(core, QStringLiteral("/account"), body, t);
}

QCoro::Task<void> doReportClientError(CorePtr core, QString code, std::optional<QString> context,
                                      std::optional<QString> deviceId, std::optional<QString> message,
                                      std::optional<QString> source, std::optional<QString> token) {
  const QString c = code.trimmed();
  if (c.isEmpty()) co_return;
  Json body = Json::object();
  body["code"] = utf8(c);
  const std::pair<const char*, const std::optional<QString>*> optionalMembers[] = {
      {"device_id", &deviceId}, {"message", &message}, {"source", &source}, {"context", &context}};
  for (const auto& [key, value] : optionalMembers) {
    if (*value && !(*value)->trimmed().isEmpty()) body[key] = utf8((*value)->trimmed());
  }
  const QString t = token.value_or(QString());
  co_await postMap(core, QStringLiteral("/client/errors"), body, t);
}

QCoro::Task<QList<ServerInfo>> doServers(CorePtr core, QString token) {
  const Json answer = co_await getList(core, QStringLiteral("/servers"), token);
  co_return readList<ServerInfo>(answer);
}

QCoro::Task<GetConfigResponse> doGetConfig(CorePtr core, std::optional<QString> country, QString deviceId,
                                           std::optional<QString> serverId, QString token) {
  Json body = Json::object();
  if (country && !country->isEmpty()) body["country"] = utf8(*country);
  if (serverId && !serverId->isEmpty()) body["server_id"] = utf8(*serverId);
  const QString device = deviceId.trimmed();
  if (!device.isEmpty()) body["device_id"] = utf8(device);
  body["platform"] = "windows";
  const Json answer = co_await postMap(core, QStringLiteral("/get-config"), body, token);
  co_return GetConfigResponse::fromJson(answer);
}

QCoro::Task<QList<PlanInfo>> doPlans(CorePtr core) {
  const Json answer = co_await getList(core, QStringLiteral("/plans"), QString());
  co_return readList<PlanInfo>(answer);
}

QCoro::Task<BillingOffersResponse> doBillingOffers(CorePtr core, QString token) {
  const Json answer = co_await getMap(core, QStringLiteral("/billing/offers"), token);
  co_return BillingOffersResponse::fromJson(answer);
}

QCoro::Task<CheckoutCreateResponse> doCheckoutCreate(CorePtr core, QString planCode, QString token) {
  const QString plan = planCode.trimmed();
  if (plan.isEmpty()) refuse("invalid_plan_code", "Plan code is empty");
  Json body = Json::object();
  body["plan_code"] = utf8(plan);
  const Json answer = co_await postMap(core, QStringLiteral("/checkout/create"), body, token);
  co_return CheckoutCreateResponse::fromJson(answer);
}

QCoro::Task<CheckoutStatusResponse> doCheckoutStatus(CorePtr core, QString intentId, QString token) {
  const QString intent = intentId.trimmed();
  if (intent.isEmpty()) refuse("invalid_intent_id", "Intent id is empty");
  const QString path = QStringLiteral("/checkout/status?intent_id=") + encodeQueryComponent(intent);
  const Json answer = co_await getMap(core, path, token);
  co_return CheckoutStatusResponse::fromJson(answer);
}

QCoro::Task<void> doCheckoutMockConfirm(CorePtr core, QString intentId) {
  const QString intent = intentId.trimmed();
  if (intent.isEmpty()) refuse("invalid_intent_id", "Intent id is empty");
  Json body = Json::object();
  body["intent_id"] = utf8(intent);
  co_await postMap(core, QStringLiteral("/checkout/mock-confirm"), body, QString());
}

QCoro::Task<PromoActivationResponse> doPromoActivate(CorePtr core, QString code, QString token) {
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_promo_code", "Promo code is empty");
  Json body = Json::object();
  body["code"] = utf8(c);
  const Json answer = co_await postMap(core, QStringLiteral("/promo/activate"), body, token);
  co_return PromoActivationResponse::fromJson(answer);
}

QCoro::Task<ReferralInfo> doReferral(CorePtr core, QString token) {
  const Json answer = co_await getMap(core, QStringLiteral("/referral"), token);
  co_return ReferralInfo::fromJson(answer);
}

QCoro::Task<std::optional<AppUpdateInfo>> doAppUpdate(CorePtr core) {
  const Json answer = co_await getMap(core, QStringLiteral("/app/update/windows?channel=prod"), QString());
  if (!json::flag(answer, "enabled")) co_return std::nullopt;
  co_return AppUpdateInfo::fromJson(answer);
}

}  // namespace

QCoro::Task<RegisterResponse> RealVpnApi::registerDevice(QString deviceId, std::optional<QString> referralCode) {
  return doRegister(core_, std::move(deviceId), std::move(referralCode));
}
QCoro::Task<ProfileResponse> RealVpnApi::profile(QString token) { return doProfile(core_, std::move(token)); }
QCoro::Task<void> RealVpnApi::setDisplayName(QString displayName, QString token) {
  return doSetDisplayName(core_, std::move(displayName), std::move(token));
}
QCoro::Task<std::optional<QString>> RealVpnApi::setGeneratedAvatar(std::optional<QString> seed, QString token) {
  return doSetGeneratedAvatar(core_, std::move(seed), std::move(token));
}
QCoro::Task<std::optional<QString>> RealVpnApi::uploadCustomAvatar(QByteArray bytes, QString fileName,
                                                                   QString mimeType, QString token) {
  return doUploadCustomAvatar(core_, std::move(bytes), std::move(fileName), std::move(mimeType), std::move(token));
}
QCoro::Task<TelegramStartResponse> RealVpnApi::telegramStart(QString deviceId) {
  return doTelegramStart(core_, std::move(deviceId));
}
QCoro::Task<RegisterResponse> RealVpnApi::telegramConfirm(QString code, QString deviceId) {
  return doTelegramConfirm(core_, std::move(code), std::move(deviceId));
}
QCoro::Task<RegisterResponse> RealVpnApi::googleAuth(QString deviceId, QString idToken) {
  return doGoogleAuth(core_, std::move(deviceId), std::move(idToken));
}
QCoro::Task<PairStartResponse> RealVpnApi::pairingStart(QString token) {
  return doPairingStart(core_, std::move(token));
}
QCoro::Task<RegisterResponse> RealVpnApi::pairingComplete(QString code, QString deviceId) {
  return doPairingComplete(core_, std::move(code), std::move(deviceId));
}
QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountAuthMethods(QString token) {
  return doAccountAuthMethods(core_, std::move(token));
}
QCoro::Task<TelegramStartResponse> RealVpnApi::accountTelegramStart(QString token) {
  return doTelegramStartWithToken(core_, QStringLiteral("/account/auth-methods/telegram/start"), std::move(token));
}
QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountTelegramConfirm(QString code, QString token) {
  return doAuthMethodChange(core_, QStringLiteral("/account/auth-methods/telegram/confirm"), std::move(token),
                            "code", std::move(code), "invalid_code", "Code is empty");
}
QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountTelegramUnlink(QString token) {
  return doAuthMethodChange(core_, QStringLiteral("/account/auth-methods/telegram/unlink"), std::move(token),
                            nullptr, QString(), nullptr, nullptr);
}
QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountGoogleLink(QString idToken, QString token) {
  return doAuthMethodChange(core_, QStringLiteral("/account/auth-methods/google/link"), std::move(token),
                            "id_token", std::move(idToken), "invalid_id_token", "idToken is empty");
}
QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountGoogleUnlink(QString token) {
  return doAuthMethodChange(core_, QStringLiteral("/account/auth-methods/google/unlink"), std::move(token),
                            nullptr, QString(), nullptr, nullptr);
}
QCoro::Task<TelegramStartResponse> RealVpnApi::deleteAccountTelegramStart(QString token) {
  return doTelegramStartWithToken(core_, QStringLiteral("/account/delete/telegram/start"), std::move(token));
}
QCoro::Task<void> RealVpnApi::deleteAccount(QString confirmText, QString token, std::optional<QString> googleIdToken,
                                            std::optional<QString> telegramCode) {
  return doDeleteAccount(core_, std::move(confirmText), std::move(token), std::move(googleIdToken),
                         std::move(telegramCode));
}
QCoro::Task<void> RealVpnApi::reportClientError(QString code, std::optional<QString> context,
                                                std::optional<QString> deviceId, std::optional<QString> message,
                                                std::optional<QString> source, std::optional<QString> token) {
  return doReportClientError(core_, std::move(code), std::move(context), std::move(deviceId), std::move(message),
                             std::move(source), std::move(token));
}
QCoro::Task<QList<ServerInfo>> RealVpnApi::servers(QString token) { return doServers(core_, std::move(token)); }
QCoro::Task<GetConfigResponse> RealVpnApi::getConfig(std::optional<QString> country, QString deviceId,
                                                     std::optional<QString> serverId, QString token) {
  return doGetConfig(core_, std::move(country), std::move(deviceId), std::move(serverId), std::move(token));
}
QCoro::Task<QList<PlanInfo>> RealVpnApi::plans() { return doPlans(core_); }
QCoro::Task<BillingOffersResponse> RealVpnApi::billingOffers(QString token) {
  return doBillingOffers(core_, std::move(token));
}
QCoro::Task<CheckoutCreateResponse> RealVpnApi::checkoutCreate(QString planCode, QString token) {
  return doCheckoutCreate(core_, std::move(planCode), std::move(token));
}
QCoro::Task<CheckoutStatusResponse> RealVpnApi::checkoutStatus(QString intentId, QString token) {
  return doCheckoutStatus(core_, std::move(intentId), std::move(token));
}
QCoro::Task<void> RealVpnApi::checkoutMockConfirm(QString intentId) {
  return doCheckoutMockConfirm(core_, std::move(intentId));
}
QCoro::Task<PromoActivationResponse> RealVpnApi::promoActivate(QString code, QString token) {
  return doPromoActivate(core_, std::move(code), std::move(token));
}
QCoro::Task<ReferralInfo> RealVpnApi::referral(QString token) { return doReferral(core_, std::move(token)); }
QCoro::Task<std::optional<AppUpdateInfo>> RealVpnApi::appUpdate() { return doAppUpdate(core_); }

}  // namespace tarlix
