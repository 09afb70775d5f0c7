// The service client's construction and the endpoints of the catalogue,
// billing, referral and update areas (the account and sign-in endpoints are
// in vpn_api_account.cpp). See vpn_api.h for how an endpoint is written.

#include "services/vpn_api.h"

#include "services/app_env.h"
#include "services/vpn_api_support.h"

#include <utility>

namespace tarlix {

using api_support::refuse;
using api_support::utf8;

namespace {

using TransportPtr = std::shared_ptr<VpnApiTransport>;

// The platform the service prepares connection configurations for.
constexpr const char* kConfigPlatform = "windows";

// Query component encoding: unreserved characters stay, a space becomes
// "+", everything else is percent-encoded.
QString encodeQueryComponent(const QString& value) {
  // Letters, digits and "-._~" stay as they are. A "+" in the value has already become "%2B" when
  // the spaces are replaced, so the two cannot be confused: "a b+c" turns into "a%20b%2Bc" and
  // then "a+b%2Bc".
  QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(value));
  encoded.replace(QStringLiteral("%20"), QStringLiteral("+"));
  return encoded;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

RealVpnApi::RealVpnApi(QString baseUrl, QString clientKey, QNetworkAccessManager* client,
                       std::chrono::milliseconds timeLimit)
    : transport_(VpnApiTransport::create(std::move(baseUrl), std::move(clientKey), client, timeLimit)) {}

// Delegates with no network manager and the default time limit, so a client built from the
// environment makes and owns its own manager.
RealVpnApi::RealVpnApi(const AppEnv& env) : RealVpnApi(env.apiBaseUrl, env.apiClientKey) {}

// Gives up this object's share of the transport. An endpoint still suspended holds a second share
// in its local, so its request can finish.
RealVpnApi::~RealVpnApi() = default;

const QString& RealVpnApi::baseUrl() const { return transport_->baseUrl(); }
const QString& RealVpnApi::clientKey() const { return transport_->clientKey(); }

// Affects uploads started after this call: uploadCustomAvatar copies the delay when it begins, and
// one already running keeps the old value.
void RealVpnApi::setRateLimitRetryDelay(std::chrono::milliseconds delay) { rateLimitRetryDelay_ = delay; }

// ---------------------------------------------------------------------------
// Catalogue

QCoro::Task<QList<ServerInfo>> RealVpnApi::servers(QString token) {
  const TransportPtr transport = transport_;
  const Json answer = co_await transport->getJsonList(QStringLiteral("/servers"), token);
  co_return readRecordList<ServerInfo>(answer);
}

QCoro::Task<GetConfigResponse> RealVpnApi::getConfig(std::optional<QString> country, QString deviceId,
                                                     std::optional<QString> serverId, QString token) {
  const TransportPtr transport = transport_;
  Json body = Json::object();
  // Country and server id are independent. Each is left out when missing or empty; when both are
  // given both are sent, and the choice between them is left to the service.
  if (country && !country->isEmpty()) body["country"] = utf8(*country);
  if (serverId && !serverId->isEmpty()) body["server_id"] = utf8(*serverId);
  const QString device = deviceId.trimmed();
  // A blank device id is left out of the body here, where telegramStart would refuse it.
  if (!device.isEmpty()) body["device_id"] = utf8(device);
  body["platform"] = kConfigPlatform;
  const Json answer = co_await transport->postJson(QStringLiteral("/get-config"), body, token);
  co_return GetConfigResponse::fromJson(answer);
}

// ---------------------------------------------------------------------------
// Billing

QCoro::Task<QList<PlanInfo>> RealVpnApi::plans() {
  const TransportPtr transport = transport_;
  // The method takes no token and hands the transport an empty one, so plans can be asked for
  // before there is an account.
  const Json answer = co_await transport->getJsonList(QStringLiteral("/plans"), QString());
  co_return readRecordList<PlanInfo>(answer);
}

QCoro::Task<BillingOffersResponse> RealVpnApi::billingOffers(QString token) {
  const TransportPtr transport = transport_;
  const Json answer = co_await transport->getJsonMap(QStringLiteral("/billing/offers"), token);
  co_return BillingOffersResponse::fromJson(answer);
}

QCoro::Task<CheckoutCreateResponse> RealVpnApi::checkoutCreate(QString planCode, QString token) {
  const TransportPtr transport = transport_;
  const QString plan = planCode.trimmed();
  // The check comes before the first co_await, so nothing is sent for a blank code. Since this is
  // a coroutine, the refusal reaches the caller when the task is awaited, not from the call
  // itself.
  if (plan.isEmpty()) refuse("invalid_plan_code", "Plan code is empty");
  Json body = Json::object();
  body["plan_code"] = utf8(plan);
  const Json answer = co_await transport->postJson(QStringLiteral("/checkout/create"), body, token);
  co_return CheckoutCreateResponse::fromJson(answer);
}

QCoro::Task<CheckoutStatusResponse> RealVpnApi::checkoutStatus(QString intentId, QString token) {
  const TransportPtr transport = transport_;
  const QString intent = intentId.trimmed();
  if (intent.isEmpty()) refuse("invalid_intent_id", "Intent id is empty");
  // The id goes into a query string, so it must be encoded: "a&b" is sent as "intent_id=a%26b",
  // where a raw "&" would end the value after "a" and start another parameter.
  const QString path = QStringLiteral("/checkout/status?intent_id=") + encodeQueryComponent(intent);
  const Json answer = co_await transport->getJsonMap(path, token);
  co_return CheckoutStatusResponse::fromJson(answer);
}

QCoro::Task<void> RealVpnApi::checkoutMockConfirm(QString intentId) {
  const TransportPtr transport = transport_;
  const QString intent = intentId.trimmed();
  if (intent.isEmpty()) refuse("invalid_intent_id", "Intent id is empty");
  Json body = Json::object();
  body["intent_id"] = utf8(intent);
  // The answer is dropped, but the request is still awaited, so a transport failure or an error
  // answer reaches the caller as an exception.
  co_await transport->postJson(QStringLiteral("/checkout/mock-confirm"), body, QString());
}

QCoro::Task<PromoActivationResponse> RealVpnApi::promoActivate(QString code, QString token) {
  const TransportPtr transport = transport_;
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_promo_code", "Promo code is empty");
  Json body = Json::object();
  body["code"] = utf8(c);
  const Json answer = co_await transport->postJson(QStringLiteral("/promo/activate"), body, token);
  co_return PromoActivationResponse::fromJson(answer);
}

// ---------------------------------------------------------------------------
// Referral and update

QCoro::Task<ReferralInfo> RealVpnApi::referral(QString token) {
  const TransportPtr transport = transport_;
  const Json answer = co_await transport->getJsonMap(QStringLiteral("/referral"), token);
  co_return ReferralInfo::fromJson(answer);
}

QCoro::Task<std::optional<AppUpdateInfo>> RealVpnApi::appUpdate() {
  const TransportPtr transport = transport_;
  const Json answer = co_await transport->getJsonMap(QStringLiteral("/app/update/windows?channel=prod"), QString());
  // The flag is tested before the record is read because AppUpdateInfo::fromJson refuses an answer
  // without version, build or address. An answer of just {"enabled": false} therefore gives
  // nothing instead of "invalid_app_update_response".
  if (!json::flag(answer, "enabled")) co_return std::nullopt;
  co_return AppUpdateInfo::fromJson(answer);
}

}  // namespace tarlix
