#pragma once

// The records the service's answers are read into, each with its reader
// (fromJson) and, where the client caches a record, its JSON form (toJson).
//
// Readers are lenient about absent members and text kinds. A required member
// missing raises VpnApiException with the record's own code (no status); a
// member of the wrong JSON kind where a record needs an integer, object,
// list, number or boolean raises RecordUnreadable.

#include "services/vpn_json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarlix {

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
  // The installer's size in bytes when the service announces one ("size",
  // a positive integer; anything else counts as not announced).
  std::optional<qint64> size;

  // Version, a positive build and the download address are required:
  // "invalid_app_update_response".
  static AppUpdateInfo fromJson(const Json& map);
  bool operator==(const AppUpdateInfo&) const = default;
};

// ---------------------------------------------------------------------------
// Lists

// The records of a JSON list, each entry of which must be an object
// (otherwise RecordUnreadable).
template <typename Record>
QList<Record> readRecordList(const Json& list) {
  QList<Record> out;
  for (const Json& entry : list) {
    if (!entry.is_object()) throw RecordUnreadable("expected an object in the list");
    out.append(Record::fromJson(entry));
  }
  return out;
}

}  // namespace tarlix
