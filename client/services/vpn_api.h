#pragma once

// The service client: one class, RealVpnApi, talking JSON over HTTPS to the
// service's API, and the records its answers are read into.
//
// Every failure of a call surfaces as VpnApiException (see vpn_json.h):
// argument checks and the base URL check before sending (no status),
// transport failures ("timeout", "network_error", "dns_lookup_failed"),
// unreadable answers ("invalid_json") and error answers (the service's own
// "error" code or "http_<status>"). A member of the wrong JSON kind where a
// record needs an integer, object, list, number or boolean raises
// RecordUnreadable instead.

#include "services/vpn_engine_types.h"
#include "services/vpn_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarlix {

struct AppEnv;

// ---------------------------------------------------------------------------
// Records of the account and sign-in endpoints

// Answer of registration and of every sign-in that creates a session.
struct RegisterResponse {
  QString token;
  QString userId;

  // Both must be non-empty: "invalid_register_response".
  static RegisterResponse fromJson(const Json& map);
  bool operator==(const RegisterResponse&) const = default;
};

// The signed-in account as the client sees it.
struct ProfileResponse {
  QString id;
  QString deviceId;
  std::optional<QString> email;
  std::optional<QString> displayName;
  bool canSetDisplayName = false;
  std::optional<QString> name;
  std::optional<QString> pictureUrl;
  std::optional<QString> authProvider;  // lower case
  std::optional<QString> lastAuthProvider;
  std::optional<QDateTime> lastAuthAt;  // local time
  QString accountId;
  qint64 devicesCount = 0;
  QDateTime subscriptionExpireAt;  // local time; the epoch when unknown

  // id, device_id and account_id are required: "invalid_profile_response".
  static ProfileResponse fromJson(const Json& map);
  // Fixed member order; date-times in UTC ISO 8601; absent values as null.
  // fromJson(toJson()) gives an equal record.
  Json toJson() const;
  bool operator==(const ProfileResponse&) const = default;
};

// A messenger-bot confirmation challenge.
struct TelegramStartResponse {
  QString code;
  QString botLink;
  QDateTime expiresAt;  // local time; the epoch when unknown

  static TelegramStartResponse fromJson(const Json& map);
  bool operator==(const TelegramStartResponse&) const = default;
};

// A pairing code shown on a signed-in device.
struct PairStartResponse {
  QString code;
  QDateTime expiresAt;  // local time; the epoch when unknown

  static PairStartResponse fromJson(const Json& map);
  bool operator==(const PairStartResponse&) const = default;
};

// One sign-in method of the account.
struct AccountAuthMethodInfo {
  bool linked = false;
  bool canUnlink = false;
  std::optional<QString> telegramId;
  std::optional<QString> alias;
  std::optional<QString> displayName;

  static AccountAuthMethodInfo fromJson(const Json& map);
  bool operator==(const AccountAuthMethodInfo&) const = default;
};

// All sign-in methods of the account.
struct AccountAuthMethodsResponse {
  // Methods ("google", "telegram") with which an account deletion must be
  // confirmed.
  QStringList deleteReauthMethods;
  AccountAuthMethodInfo google;
  AccountAuthMethodInfo telegram;

  // account_id must be present: "invalid_account_auth_methods".
  static AccountAuthMethodsResponse fromJson(const Json& map);
  bool operator==(const AccountAuthMethodsResponse&) const = default;
};

// ---------------------------------------------------------------------------
// Records of the catalogue, billing, referral and update endpoints

// One VPN server of the list.
struct ServerInfo {
  QString id;
  std::optional<QString> name;
  std::optional<QString> nodeName;
  QString country;  // country code
  QString ip;
  qint64 port = 0;
  QString protocol;
  double load = 0.0;

  static ServerInfo fromJson(const Json& map);
  // Members in fixed order; fromJson(toJson()) gives an equal record.
  Json toJson() const;
  bool operator==(const ServerInfo&) const = default;
};

// One subscription plan.
struct PlanInfo {
  QString code;
  QString name;
  qint64 days = 0;
  qint64 priceCents = 0;
  qint64 basePriceCents = 0;  // priceCents when the service names none
  QString currency;
  std::optional<qint64> discountPercent;  // none below 1
  std::optional<QString> promoCode;

  static PlanInfo fromJson(const Json& map);
  bool operator==(const PlanInfo&) const = default;
};

// A promo code whose discount currently applies.
struct ActivePromoInfo {
  QString code;
  qint64 discountPercent = 0;

  // The code is required: "invalid_active_promo".
  static ActivePromoInfo fromJson(const Json& map);
  bool operator==(const ActivePromoInfo&) const = default;
};

struct BillingOffersResponse {
  QList<PlanInfo> plans;
  std::optional<ActivePromoInfo> activePromo;

  static BillingOffersResponse fromJson(const Json& map);
  bool operator==(const BillingOffersResponse&) const = default;
};

struct CheckoutCreateResponse {
  QString intentId;
  QString payUrl;  // "mock://..." marks the service's test payment provider

  // intent_id is required: "invalid_checkout_response".
  static CheckoutCreateResponse fromJson(const Json& map);
  bool operator==(const CheckoutCreateResponse&) const = default;
};

struct CheckoutStatusResponse {
  bool paid = false;
  std::optional<QString> providerStatus;  // untrimmed; none when blank

  // intent_id is required: "invalid_checkout_status".
  static CheckoutStatusResponse fromJson(const Json& map);
  bool operator==(const CheckoutStatusResponse&) const = default;
};

struct PromoActivationResponse {
  qint64 bonusDaysApplied = 0;
  qint64 discountPercent = 0;
  bool discountActive = false;

  static PromoActivationResponse fromJson(const Json& map);
  bool operator==(const PromoActivationResponse&) const = default;
};

struct ReferralInfo {
  QString referralCode;
  std::optional<QString> referralUrl;
  qint64 inviterBonusDays = 0;
  qint64 invitedBonusDays = 0;
  qint64 referralsTotal = 0;
  qint64 referralsRewarded = 0;

  // The referral code is required: "invalid_referral_response".
  static ReferralInfo fromJson(const Json& map);
  bool operator==(const ReferralInfo&) const = default;
};

struct AppUpdateInfo {
  QString latestVersion;
  qint64 latestBuild = 0;
  qint64 minSupportedBuild = 0;
  qint64 promptNonce = 0;
  bool force = false;
  QString title;  // "Доступно обновление" when the service gives none
  std::optional<QString> message;
  QString downloadUrl;

  // Version, a positive build and the download address are required:
  // "invalid_app_update_response".
  static AppUpdateInfo fromJson(const Json& map);
  bool operator==(const AppUpdateInfo&) const = default;
};

// ---------------------------------------------------------------------------
// The client

class RealVpnApi {
 public:
  // Time limit of one whole exchange, from sending to the complete answer.
  static constexpr std::chrono::milliseconds kExchangeTimeLimit{25000};
  // Pause before the one repeat of an avatar upload refused with 429.
  static constexpr std::chrono::milliseconds kRateLimitRetryDelay{1500};
  // The client's own limits. Qt 6.4 has no connect time-out of its own: a
  // request during which no byte moves for this long (a connect that never
  // completes included) is aborted by the transfer time-out.
  static constexpr std::chrono::milliseconds kConnectTimeLimit{25000};
  // How long an idle pooled connection is kept (Qt keeps it 120 s unless
  // told). At most 6 connections per host is Qt's fixed pool size.
  static constexpr int kIdleConnectionSeconds = 15;

  // `client` is used when given (not owned; it must outlive the requests);
  // otherwise the instance makes and owns its own. The base URL must be https,
  // or plain http to a loopback host; with any other base URL every call
  // fails with "insecure_base_url" before sending.
  RealVpnApi(QString baseUrl, QString clientKey, QNetworkAccessManager* client = nullptr,
             std::chrono::milliseconds timeLimit = kExchangeTimeLimit);
  explicit RealVpnApi(const AppEnv& env);
  ~RealVpnApi();
  RealVpnApi(const RealVpnApi&) = delete;
  RealVpnApi& operator=(const RealVpnApi&) = delete;

  const QString& baseUrl() const;
  const QString& clientKey() const;
  void setRateLimitRetryDelay(std::chrono::milliseconds delay);

  // --- Account and sign-in -------------------------------------------------
  QCoro::Task<RegisterResponse> registerDevice(QString deviceId,
                                               std::optional<QString> referralCode = std::nullopt);
  QCoro::Task<ProfileResponse> profile(QString token);
  QCoro::Task<void> setDisplayName(QString displayName, QString token);
  QCoro::Task<std::optional<QString>> setGeneratedAvatar(std::optional<QString> seed, QString token);
  // Refused with 429, the identical request is sent once more after a pause.
  QCoro::Task<std::optional<QString>> uploadCustomAvatar(QByteArray bytes, QString fileName,
                                                         QString mimeType, QString token);
  QCoro::Task<TelegramStartResponse> telegramStart(QString deviceId);
  QCoro::Task<RegisterResponse> telegramConfirm(QString code, QString deviceId);
  QCoro::Task<RegisterResponse> googleAuth(QString deviceId, QString idToken);
  QCoro::Task<PairStartResponse> pairingStart(QString token);
  QCoro::Task<RegisterResponse> pairingComplete(QString code, QString deviceId);
  QCoro::Task<AccountAuthMethodsResponse> accountAuthMethods(QString token);
  QCoro::Task<TelegramStartResponse> accountTelegramStart(QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountTelegramConfirm(QString code, QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountTelegramUnlink(QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountGoogleLink(QString idToken, QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountGoogleUnlink(QString token);
  QCoro::Task<TelegramStartResponse> deleteAccountTelegramStart(QString token);
  QCoro::Task<void> deleteAccount(QString confirmText, QString token,
                                  std::optional<QString> googleIdToken = std::nullopt,
                                  std::optional<QString> telegramCode = std::nullopt);
  // An empty code sends nothing. The answer is ignored.
  QCoro::Task<void> reportClientError(QString code, std::optional<QString> context,
                                      std::optional<QString> deviceId, std::optional<QString> message,
                                      std::optional<QString> source, std::optional<QString> token);

  // --- Catalogue, billing, referral, update ---------------------------------
  QCoro::Task<QList<ServerInfo>> servers(QString token);
  // Connection configuration for one server (or for a country when no
  // server is chosen).
  QCoro::Task<GetConfigResponse> getConfig(std::optional<QString> country, QString deviceId,
                                           std::optional<QString> serverId, QString token);
  QCoro::Task<QList<PlanInfo>> plans();
  QCoro::Task<BillingOffersResponse> billingOffers(QString token);
  QCoro::Task<CheckoutCreateResponse> checkoutCreate(QString planCode, QString token);
  QCoro::Task<CheckoutStatusResponse> checkoutStatus(QString intentId, QString token);
  QCoro::Task<void> checkoutMockConfirm(QString intentId);
  QCoro::Task<PromoActivationResponse> promoActivate(QString code, QString token);
  QCoro::Task<ReferralInfo> referral(QString token);
  // Nothing unless the service says an update is enabled.
  QCoro::Task<std::optional<AppUpdateInfo>> appUpdate();

  // --- Transport core --------------------------------------------------------
  // Base URL (less one trailing "/") joined with the path ("/" added in
  // front when missing). A query in the path is kept as it is.
  QUrl _u(const QString& path) const;
  // In order: content-type; x-client-key when the trimmed key is not empty;
  // authorization when the token is not empty (sent unchanged).
  QList<QPair<QByteArray, QByteArray>> _jsonHeaders(const QString& token = {}) const;
  QCoro::Task<Json> _getJsonMap(QString path, QString token = {});
  QCoro::Task<Json> _getJsonList(QString path, QString token = {});
  QCoro::Task<Json> _postJson(QString path, Json body, QString token = {});
  QCoro::Task<Json> _patchJson(QString path, Json body, QString token);
  // DELETE with a JSON body: success for 2xx (body ignored), otherwise the
  // answer's "error" (or "http_<status>") with the message "HTTP <status>".
  QCoro::Task<void> _deleteJson(QString path, Json body, QString token);

  // "dns_lookup_failed" for a failed host lookup, else "network_error"; the
  // message is the platform's error text, or a fixed text when it has none.
  static VpnApiException _networkException(QNetworkReply::NetworkError error, const QString& errorText,
                                           const QString& path);
  // Whitespace runs folded to one blank, trimmed, at most 240 characters
  // (then "..." follows); "<empty>" for nothing.
  static QString _responseSnippet(const QString& body);
  // Body text by the answer's content type: application/json without a
  // charset is UTF-8; a named charset when known; otherwise Latin-1.
  static QString _decodeBody(const QByteArray& body, const QByteArray& contentType);
  // True for https, and for plain http to 127.0.0.1 (any 127/8), ::1 or
  // localhost.
  static bool _isAllowedBaseUrl(const QString& baseUrl);
  // A request to `url` with the client's time limits, the same-origin
  // redirect policy and no headers yet.
  static QNetworkRequest _buildRequest(const QUrl& url);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tarlix
