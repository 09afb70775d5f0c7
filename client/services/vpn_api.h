#pragma once

// The service client: RealVpnApi, one method per endpoint of the service's
// API, over VpnApiTransport (vpn_api_transport.h), reading answers into the
// records of vpn_api_records.h.
//
// Every failure of a call surfaces as VpnApiException (see vpn_json.h):
// argument checks and the base URL check before sending (no status),
// transport failures ("timeout", "network_error", "dns_lookup_failed"),
// unreadable answers ("invalid_json") and error answers (the service's own
// "error" code or "http_<status>"). A member of the wrong JSON kind where a
// record needs an integer, object, list, number or boolean raises
// RecordUnreadable instead.
//
// Writing an endpoint: declare it below, in its area, and define it once in
// the area's source (vpn_api_account.cpp for the account and sign-in,
// vpn_api.cpp for the rest). Endpoints are coroutines that may still be
// suspended when their RealVpnApi is destroyed (a screen closed mid-request).
// So an endpoint copies what it needs from `this` (the transport pointer,
// settings) into locals before its first co_await and never touches `this`
// afterwards; the transport keeps itself alive for as long as a request of
// it runs.

#include "services/vpn_api_records.h"
#include "services/vpn_api_transport.h"
#include "services/vpn_engine_types.h"
#include "services/vpn_json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tarlix {

struct AppEnv;

class RealVpnApi {
 public:
  // Pause before the one repeat of an avatar upload refused with 429.
  static constexpr std::chrono::milliseconds kRateLimitRetryDelay{1500};

  // `client` is used when given (not owned; it must outlive the requests);
  // otherwise the client makes and owns its own. The base URL must be https,
  // or plain http to a loopback host; with any other base URL every call
  // fails with "insecure_base_url" before sending.
  RealVpnApi(QString baseUrl, QString clientKey, QNetworkAccessManager* client = nullptr,
             std::chrono::milliseconds timeLimit = VpnApiTransport::kExchangeTimeLimit);
  explicit RealVpnApi(const AppEnv& env);
  ~RealVpnApi();
  RealVpnApi(const RealVpnApi&) = delete;
  RealVpnApi& operator=(const RealVpnApi&) = delete;

  const QString& baseUrl() const;
  const QString& clientKey() const;
  void setRateLimitRetryDelay(std::chrono::milliseconds delay);

  // --- Account and sign-in (vpn_api_account.cpp) ---------------------------
  // Registration and profile
  QCoro::Task<RegisterResponse> registerDevice(QString deviceId,
                                               std::optional<QString> referralCode = std::nullopt);
  QCoro::Task<ProfileResponse> profile(QString token);
  QCoro::Task<void> setDisplayName(QString displayName, QString token);
  QCoro::Task<std::optional<QString>> setGeneratedAvatar(std::optional<QString> seed, QString token);
  // Refused with 429, the identical request is sent once more after a pause.
  QCoro::Task<std::optional<QString>> uploadCustomAvatar(QByteArray bytes, QString fileName,
                                                         QString mimeType, QString token);
  // Sign-in
  QCoro::Task<TelegramStartResponse> telegramStart(QString deviceId);
  QCoro::Task<RegisterResponse> telegramConfirm(QString code, QString deviceId);
  QCoro::Task<RegisterResponse> googleAuth(QString deviceId, QString idToken);
  QCoro::Task<PairStartResponse> pairingStart(QString token);
  QCoro::Task<RegisterResponse> pairingComplete(QString code, QString deviceId);
  // Sign-in methods of the account
  QCoro::Task<AccountAuthMethodsResponse> accountAuthMethods(QString token);
  QCoro::Task<TelegramStartResponse> accountTelegramStart(QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountTelegramConfirm(QString code, QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountTelegramUnlink(QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountGoogleLink(QString idToken, QString token);
  QCoro::Task<AccountAuthMethodsResponse> accountGoogleUnlink(QString token);
  // Deletion and error reports
  QCoro::Task<TelegramStartResponse> deleteAccountTelegramStart(QString token);
  QCoro::Task<void> deleteAccount(QString confirmText, QString token,
                                  std::optional<QString> googleIdToken = std::nullopt,
                                  std::optional<QString> telegramCode = std::nullopt);
  // An empty code sends nothing. The answer is ignored.
  QCoro::Task<void> reportClientError(QString code, std::optional<QString> context,
                                      std::optional<QString> deviceId, std::optional<QString> message,
                                      std::optional<QString> source, std::optional<QString> token);

  // --- Catalogue, billing, referral, update (vpn_api.cpp) -------------------
  // Catalogue
  QCoro::Task<QList<ServerInfo>> servers(QString token);
  // Connection configuration for one server (or for a country when no
  // server is chosen).
  QCoro::Task<GetConfigResponse> getConfig(std::optional<QString> country, QString deviceId,
                                           std::optional<QString> serverId, QString token);
  // Billing
  QCoro::Task<QList<PlanInfo>> plans();
  QCoro::Task<BillingOffersResponse> billingOffers(QString token);
  QCoro::Task<CheckoutCreateResponse> checkoutCreate(QString planCode, QString token);
  QCoro::Task<CheckoutStatusResponse> checkoutStatus(QString intentId, QString token);
  QCoro::Task<void> checkoutMockConfirm(QString intentId);
  QCoro::Task<PromoActivationResponse> promoActivate(QString code, QString token);
  // Referral and update
  QCoro::Task<ReferralInfo> referral(QString token);
  // Nothing unless the service says an update is enabled.
  QCoro::Task<std::optional<AppUpdateInfo>> appUpdate();

 private:
  std::shared_ptr<VpnApiTransport> transport_;
  std::chrono::milliseconds rateLimitRetryDelay_{kRateLimitRetryDelay};
};

}  // namespace tarlix
