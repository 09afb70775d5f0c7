/*
 * Turns the service's JSON answers into typed records, and the profile and server records back
 * into JSON. A fromJson fills its record member by member through the json helpers, and where the
 * record is useless without certain members it then refuses the answer with a code of its own.
 * Because those checks come last, a member of the wrong kind met on the way is reported first.
 * Larger records are built from smaller ones, so a refusal inside a nested record fails the whole
 * answer. The toJson methods write the same member names that fromJson reads, so their output can
 * be read back. No state is shared between calls.
 */
#include "services/vpn_api_records.h"

#include "services/vpn_api_support.h"

#include <cstdint>
#include <limits>

namespace tarlix {

using api_support::refuse;
using api_support::utf8;

namespace {

// Absent values are written as null instead of being left out, so the written object has the same
// members every time.
Json optionalJson(const std::optional<QString>& value) {
  return value ? Json(utf8(*value)) : Json(nullptr);
}

// Stands for "no date" in members that are not optional: the start of 1970 in UTC, converted to
// local time.
QDateTime epochLocal() { return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).toLocalTime(); }

// A missing date becomes the epoch, which compares as long past. An absent expiry therefore reads
// as already expired, never as unlimited.
QDateTime dateTimeOrEpoch(const Json& map, const char* key) {
  return json::dateTime(map, key).value_or(epochLocal());
}

// Converting to UTC first makes the text independent of the machine's time zone: 12:00 at an
// offset of +03:00 is written as 09:00:00.000Z.
QString utcText(const QDateTime& value) { return value.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

// ---------------------------------------------------------------------------
// Account and sign-in

RegisterResponse RegisterResponse::fromJson(const Json& map) {
  RegisterResponse r;
  r.token = json::text(map, "token");
  // A missing "user" object is read as an empty one, so its id comes out empty and the single
  // check below covers both cases.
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
  // Lower-cased so that "Google" and "google" are the same provider to later comparisons;
  // last_auth_provider keeps the spelling it was sent with.
  if (auto provider = json::optionalText(map, "auth_provider")) r.authProvider = provider->toLower();
  r.lastAuthProvider = json::optionalText(map, "last_auth_provider");
  // Stays empty when the service sends no date, unlike subscription_expire_at below, which falls
  // back to the epoch.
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
  // An invalid date has no usable text, so it is written as null, just like an absent one.
  j["last_auth_at"] = lastAuthAt && lastAuthAt->isValid() ? Json(utf8(utcText(*lastAuthAt))) : Json(nullptr);
  j["account_id"] = utf8(accountId);
  j["devices_count"] = devicesCount;
  // This member is never null: an invalid date is written as the epoch, the same value that
  // fromJson gives to a missing one.
  j["subscription_expire_at"] = utf8(utcText(subscriptionExpireAt.isValid() ? subscriptionExpireAt : epochLocal()));
  return j;
}

TelegramStartResponse TelegramStartResponse::fromJson(const Json& map) {
  TelegramStartResponse r;
  r.code = json::text(map, "code");
  r.botLink = json::text(map, "bot_link");
  // A missing expiry is not refused; the challenge then carries the epoch and looks expired to a
  // caller that compares it with the current time.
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
  // Nothing is required here: an empty object gives a method that is neither linked nor
  // unlinkable. The caller below relies on this for providers the answer does not mention.
  r.linked = json::flag(map, "linked");
  r.canUnlink = json::flag(map, "can_unlink");
  r.telegramId = json::optionalText(map, "telegram_id");
  r.alias = json::optionalText(map, "alias");
  r.displayName = json::optionalText(map, "display_name");
  return r;
}

AccountAuthMethodsResponse AccountAuthMethodsResponse::fromJson(const Json& map) {
  AccountAuthMethodsResponse r;
  // Serves only to validate the answer; it is not stored in the record.
  const QString accountId = json::text(map, "account_id").trimmed();
  for (const Json& entry : json::listOrEmpty(map, "delete_reauth_methods")) {
    // Blank entries are dropped. The rest keep their order, and repeated names are kept.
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

// ---------------------------------------------------------------------------
// Catalogue, billing, referral and update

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
  // Read without the strict helpers, so a missing load or one of another kind counts as 0.0 and
  // does not cost the caller the server. An integer is accepted and converted.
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
  // Falls back to the price just read, so the price has to be read first. With price_cents 900 and
  // no base price both are 900, which shows no reduction.
  r.basePriceCents = json::integer(map, "base_price_cents", r.priceCents);
  r.currency = json::text(map, "currency");
  const qint64 discount = json::numberAsInteger(map, "discount_percent", 0);
  // Values below 1 leave the member at its initial state: 0 or -5 sets nothing, 1 is stored.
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
  r.plans = readRecordList<PlanInfo>(json::listOrEmpty(map, "plans"));
  const Json* promo = json::member(map, "active_promo");
  // An absent, null or non-object promo simply means that none is active. An object with a blank
  // code is different: ActivePromoInfo::fromJson refuses it, and the plans already read are lost
  // with it.
  if (promo != nullptr && promo->is_object()) r.activePromo = ActivePromoInfo::fromJson(*promo);
  return r;
}

CheckoutCreateResponse CheckoutCreateResponse::fromJson(const Json& map) {
  CheckoutCreateResponse r;
  r.intentId = json::text(map, "intent_id");
  r.payUrl = json::text(map, "pay_url");
  json::integer(map, "amount_cents", 0);  // unused, but must be an integer
  // The intent id is the one required member, because checkoutStatus needs it to ask about the
  // payment. An empty pay_url is let through for the caller to handle.
  if (r.intentId.isEmpty()) refuse("invalid_checkout_response", "Missing intent_id");
  return r;
}

CheckoutStatusResponse CheckoutStatusResponse::fromJson(const Json& map) {
  CheckoutStatusResponse r;
  r.paid = json::flag(map, "paid");
  const QString provider = json::text(map, "provider_status");
  // Trimmed for the test only; the stored status keeps its original spacing.
  if (!provider.trimmed().isEmpty()) r.providerStatus = provider;
  // The id confirms that this is a checkout answer, and is not kept in the record.
  if (json::text(map, "intent_id").isEmpty()) refuse("invalid_checkout_status", "Missing intent_id");
  return r;
}

PromoActivationResponse PromoActivationResponse::fromJson(const Json& map) {
  PromoActivationResponse r;
  // No member is required: an empty object reads as no bonus days, no discount and an inactive
  // discount.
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
  // The counters default to 0 when missing, but a referral record without a code is of no use and
  // is refused.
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
  // Only the title has a fallback text; a missing message stays empty.
  r.title = json::optionalText(map, "title").value_or(QStringLiteral("Доступно обновление"));
  r.message = json::optionalText(map, "message");
  r.downloadUrl = json::text(map, "download_url").trimmed();
  // Only a bound for the download: an unusable value leaves the record
  // readable and the bound at its fixed maximum.
  if (const Json* size = json::member(map, "size"); size && size->is_number_integer()) {
    // The range is tested before the conversion because an unsigned value above the signed maximum
    // would not survive it. 9223372036854775808 is one above that maximum, so it does not fit and
    // is skipped; a signed value fits by its type.
    const bool fits = !size->is_number_unsigned() ||
                      size->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max());
    // Zero and negative sizes are ignored too, as they could not bound a download.
    if (fits && size->get<qint64>() > 0) r.size = size->get<qint64>();
  }
  // A missing build was read as 0, so this check catches it together with zero and negative
  // builds. min_supported_build is not checked and may stay 0.
  if (r.latestBuild <= 0 || r.latestVersion.isEmpty() || r.downloadUrl.isEmpty()) {
    refuse("invalid_app_update_response", "Missing app update version/build/url");
  }
  return r;
}

}  // namespace tarlix
