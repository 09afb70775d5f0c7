// Endpoints of the account and sign-in: registration, profile and avatar,
// messenger-bot and Google sign-in, pairing, sign-in methods, deletion and
// error reports. See vpn_api.h for how an endpoint is written.

#include "services/vpn_api.h"

#include "services/vpn_api_support.h"

#include <QCoro/QCoroTimer>

#include <utility>

namespace tarlix {

using api_support::refuse;
using api_support::trimmedTokenOrRefuse;
using api_support::utf8;

namespace {

using TransportPtr = std::shared_ptr<VpnApiTransport>;

// Shared by the generated and the uploaded avatar, so both calls report the resulting picture from
// the same member of the answer.
std::optional<QString> pictureUrlOf(const Json& answer) { return json::optionalText(answer, "picture_url"); }

// Answers of the link and unlink methods carry the account's methods either
// under "auth_methods" or as the whole answer.
AccountAuthMethodsResponse authMethodsFrom(const Json& answer) {
  // A missing or null member means that the answer itself is the record. A member of another kind,
  // such as a list, raises an error instead of falling back, so a malformed answer is not read as
  // if the member were absent.
  const Json* inner = json::member(answer, "auth_methods");
  if (inner == nullptr || inner->is_null()) return AccountAuthMethodsResponse::fromJson(answer);
  if (!inner->is_object()) throw RecordUnreadable("expected an object: auth_methods");
  return AccountAuthMethodsResponse::fromJson(*inner);
}

// One link or unlink request: its path and, for a link, the one body member
// and how an empty value of it is refused. An unlink sends an empty body.
struct AuthMethodChange {
  // The pointers refer to string literals, so a copy of this struct stays valid for as long as a
  // suspended request needs it.
  const char* path;
  // Null marks an unlink: changeAuthMethod then ignores the value passed to it. When a field is
  // named, emptyCode and emptyMessage must be set too, because a blank value is refused with them.
  const char* field = nullptr;
  const char* emptyCode = nullptr;
  const char* emptyMessage = nullptr;
};

constexpr AuthMethodChange kTelegramConfirm{"/account/auth-methods/telegram/confirm", "code", "invalid_code",
                                            "Code is empty"};
constexpr AuthMethodChange kTelegramUnlink{"/account/auth-methods/telegram/unlink"};
constexpr AuthMethodChange kGoogleLink{"/account/auth-methods/google/link", "id_token", "invalid_id_token",
                                       "idToken is empty"};
constexpr AuthMethodChange kGoogleUnlink{"/account/auth-methods/google/unlink"};

// Takes everything by value and uses no client object: the transport pointer, the change and the
// strings live in the coroutine's own frame across the suspension. With kGoogleLink and the value
// " abc " it posts {"id_token":"abc"}; with kTelegramUnlink it posts {}. The token is checked
// before the value, so when both are blank the caller sees the refusal of the token.
QCoro::Task<AccountAuthMethodsResponse> changeAuthMethod(TransportPtr transport, AuthMethodChange change,
                                                         QString value, QString token) {
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  if (change.field != nullptr) {
    const QString v = value.trimmed();
    if (v.isEmpty()) refuse(change.emptyCode, change.emptyMessage);
    body[change.field] = utf8(v);
  }
  const Json answer = co_await transport->postJson(QString::fromLatin1(change.path), body, t);
  co_return authMethodsFrom(answer);
}

// A messenger-bot challenge asked for by a signed-in device.
QCoro::Task<TelegramStartResponse> startTelegramWithToken(TransportPtr transport, QString path, QString token) {
  // Linking a messenger account and confirming a deletion use this same exchange and differ just
  // in the path. As in changeAuthMethod, the by-value parameters keep the transport and the
  // strings alive while the request runs.
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await transport->postJson(path, Json::object(), t);
  co_return TelegramStartResponse::fromJson(answer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration and profile

QCoro::Task<RegisterResponse> RealVpnApi::registerDevice(QString deviceId, std::optional<QString> referralCode) {
  const TransportPtr transport = transport_;
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  // A blank referral code is left out, so registration goes ahead as if none had been given.
  if (referralCode && !referralCode->trimmed().isEmpty()) body["referral_code"] = utf8(referralCode->trimmed());
  // Sent with an empty token, since the token is what this call obtains:
  // RegisterResponse::fromJson refuses an answer that lacks one.
  const Json answer = co_await transport->postJson(QStringLiteral("/register"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<ProfileResponse> RealVpnApi::profile(QString token) {
  const TransportPtr transport = transport_;
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await transport->getJsonMap(QStringLiteral("/profile"), t);
  co_return ProfileResponse::fromJson(answer);
}

QCoro::Task<void> RealVpnApi::setDisplayName(QString displayName, QString token) {
  // Counted after trimming, in UTF-16 units as QString::size() does: " A " has size 1 and is
  // refused, while a single emoji stored as a surrogate pair has size 2 and passes.
  constexpr qsizetype kMinDisplayName = 2;
  const TransportPtr transport = transport_;
  const QString t = trimmedTokenOrRefuse(token);
  const QString name = displayName.trimmed();
  if (name.size() < kMinDisplayName) refuse("invalid_display_name", "Display name is too short");
  Json body = Json::object();
  body["display_name"] = utf8(name);
  // Nothing is read from the answer; a caller that needs the stored name has to ask for the
  // profile again.
  co_await transport->patchJson(QStringLiteral("/profile/display-name"), body, t);
}

QCoro::Task<std::optional<QString>> RealVpnApi::setGeneratedAvatar(std::optional<QString> seed, QString token) {
  const TransportPtr transport = transport_;
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  // Without a usable seed the body stays an empty object, and the request is still sent.
  if (seed && !seed->trimmed().isEmpty()) body["seed"] = utf8(seed->trimmed());
  const Json answer = co_await transport->patchJson(QStringLiteral("/profile/avatar"), body, t);
  co_return pictureUrlOf(answer);
}

QCoro::Task<std::optional<QString>> RealVpnApi::uploadCustomAvatar(QByteArray bytes, QString fileName,
                                                                   QString mimeType, QString token) {
  const TransportPtr transport = transport_;
  // Copied before the first co_await because the client may be gone by the time the pause is due.
  const std::chrono::milliseconds retryDelay = rateLimitRetryDelay_;
  const QString t = trimmedTokenOrRefuse(token);
  if (bytes.isEmpty()) refuse("invalid_image", "Image is empty");
  Json body = Json::object();
  // Base64 turns each 3 bytes into 4 characters, so an image of 300,000 bytes becomes 400,000
  // characters of body. The body is kept through the pause, as the second attempt sends it again.
  body["image_base64"] = bytes.toBase64().toStdString();
  body["mime_type"] = utf8(mimeType.trimmed());
  body["file_name"] = utf8(fileName.trimmed());
  const QString path = QStringLiteral("/profile/avatar/upload");
  // The handler just decides whether to go on; the pause and the second attempt stand after it
  // because C++ does not allow co_await inside a catch block. A successful first attempt returns
  // from within the try.
  try {
    const Json answer = co_await transport->patchJson(path, body, t);
    co_return pictureUrlOf(answer);
  } catch (const VpnApiException& e) {
    // Any other failure, including one with no status such as a timeout, goes to the caller
    // unchanged and is not repeated.
    if (e.status() != 429) throw;
  }
  // Refused for too many requests: one more identical attempt after a pause.
  qCInfo(lcApi) << "Avatar upload refused for too many requests; sending it once more";
  // Suspends this coroutine without blocking the thread, so the event loop keeps running during
  // the pause.
  co_await QCoro::sleepFor(retryDelay);
  // Outside the try, so a second 429 reaches the caller like any other error and at most two
  // requests are sent.
  const Json answer = co_await transport->patchJson(path, body, t);
  co_return pictureUrlOf(answer);
}

// ---------------------------------------------------------------------------
// Sign-in

QCoro::Task<TelegramStartResponse> RealVpnApi::telegramStart(QString deviceId) {
  const TransportPtr transport = transport_;
  const QString device = deviceId.trimmed();
  if (device.isEmpty()) refuse("invalid_device_id", "Device id is empty");
  Json body = Json::object();
  body["device_id"] = utf8(device);
  const Json answer = co_await transport->postJson(QStringLiteral("/auth/telegram/start"), body, QString());
  co_return TelegramStartResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> RealVpnApi::telegramConfirm(QString code, QString deviceId) {
  const TransportPtr transport = transport_;
  const QString device = deviceId.trimmed();
  // The device id is checked before the code, so with both blank the caller gets
  // "invalid_device_id".
  if (device.isEmpty()) refuse("invalid_device_id", "Device id is empty");
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_code", "Code is empty");
  Json body = Json::object();
  body["device_id"] = utf8(device);
  body["code"] = utf8(c);
  const Json answer = co_await transport->postJson(QStringLiteral("/auth/telegram/confirm"), body, QString());
  // A confirmed sign-in is answered with the same record as a registration, so callers take the
  // token and user id from it in the same way.
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> RealVpnApi::googleAuth(QString deviceId, QString idToken) {
  const TransportPtr transport = transport_;
  const QString id = idToken.trimmed();
  if (id.isEmpty()) refuse("invalid_id_token", "idToken is empty");
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  body["id_token"] = utf8(id);
  // No token is sent: the Google id token in the body identifies the user, and the answer brings
  // the service's own token.
  const Json answer = co_await transport->postJson(QStringLiteral("/auth/google"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

QCoro::Task<PairStartResponse> RealVpnApi::pairingStart(QString token) {
  const TransportPtr transport = transport_;
  const Json answer = co_await transport->postJson(QStringLiteral("/auth/pair/start"), Json::object(), token);
  co_return PairStartResponse::fromJson(answer);
}

QCoro::Task<RegisterResponse> RealVpnApi::pairingComplete(QString code, QString deviceId) {
  const TransportPtr transport = transport_;
  const QString c = code.trimmed();
  if (c.isEmpty()) refuse("invalid_code", "Code is empty");
  Json body = Json::object();
  body["device_id"] = utf8(deviceId);
  body["code"] = utf8(c);
  // Sent without a token, as the joining device may not have one yet; the code stands in for it
  // and the answer supplies the token.
  const Json answer = co_await transport->postJson(QStringLiteral("/auth/pair/complete"), body, QString());
  co_return RegisterResponse::fromJson(answer);
}

// ---------------------------------------------------------------------------
// Sign-in methods of the account

QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountAuthMethods(QString token) {
  const TransportPtr transport = transport_;
  const QString t = trimmedTokenOrRefuse(token);
  const Json answer = co_await transport->getJsonMap(QStringLiteral("/account/auth-methods"), t);
  // The answer is read directly as the record, whereas the link and unlink calls go through
  // authMethodsFrom, which also accepts it nested under "auth_methods".
  co_return AccountAuthMethodsResponse::fromJson(answer);
}

QCoro::Task<TelegramStartResponse> RealVpnApi::accountTelegramStart(QString token) {
  // A plain function, not a coroutine: transport_ is copied into the helper's parameter during the
  // call, so the returned task does not depend on this object. A refused token still surfaces when
  // the task is awaited.
  return startTelegramWithToken(transport_, QStringLiteral("/account/auth-methods/telegram/start"), std::move(token));
}

QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountTelegramConfirm(QString code, QString token) {
  return changeAuthMethod(transport_, kTelegramConfirm, std::move(code), std::move(token));
}

QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountTelegramUnlink(QString token) {
  // The empty value is only a filler, since kTelegramUnlink names no body field.
  return changeAuthMethod(transport_, kTelegramUnlink, QString(), std::move(token));
}

QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountGoogleLink(QString idToken, QString token) {
  return changeAuthMethod(transport_, kGoogleLink, std::move(idToken), std::move(token));
}

QCoro::Task<AccountAuthMethodsResponse> RealVpnApi::accountGoogleUnlink(QString token) {
  return changeAuthMethod(transport_, kGoogleUnlink, QString(), std::move(token));
}

// ---------------------------------------------------------------------------
// Deletion and error reports

QCoro::Task<TelegramStartResponse> RealVpnApi::deleteAccountTelegramStart(QString token) {
  // Same exchange as accountTelegramStart, but on the deletion path, so the challenge asked for
  // belongs to deleting the account and not to linking a method.
  return startTelegramWithToken(transport_, QStringLiteral("/account/delete/telegram/start"), std::move(token));
}

QCoro::Task<void> RealVpnApi::deleteAccount(QString confirmText, QString token, std::optional<QString> googleIdToken,
                                            std::optional<QString> telegramCode) {
  const TransportPtr transport = transport_;
  const QString t = trimmedTokenOrRefuse(token);
  Json body = Json::object();
  // Sent exactly as given, without trimming or an empty check; judging the text is left to the
  // service.
  body["confirm_text"] = utf8(confirmText);
  // Either proof of identity, both or neither may be sent. A blank one is left out, and no check
  // here demands one.
  if (googleIdToken && !googleIdToken->trimmed().isEmpty()) body["google_id_token"] = utf8(googleIdToken->trimmed());
  if (telegramCode && !telegramCode->trimmed().isEmpty()) body["telegram_code"] = utf8(telegramCode->trimmed());
  co_await transport->deleteJson(QStringLiteral("/account"), body, t);
}

QCoro::Task<void> RealVpnApi::reportClientError(QString code, std::optional<QString> context,
                                                std::optional<QString> deviceId, std::optional<QString> message,
                                                std::optional<QString> source, std::optional<QString> token) {
  const TransportPtr transport = transport_;
  const QString c = code.trimmed();
  // A blank code ends the task normally instead of raising a refusal, so a caller with nothing to
  // report needs no error handling for it.
  if (c.isEmpty()) co_return;
  Json body = Json::object();
  body["code"] = utf8(c);
  // The pointers refer to the coroutine's own parameters, which live as long as its frame, and the
  // table is used up before the first co_await.
  const std::pair<const char*, const std::optional<QString>*> optionalMembers[] = {
      {"device_id", &deviceId}, {"message", &message}, {"source", &source}, {"context", &context}};
  for (const auto& [key, value] : optionalMembers) {
    // Missing and blank values are both left out: a message of " " is dropped, while " x " is sent
    // as "x".
    if (*value && !(*value)->trimmed().isEmpty()) body[key] = utf8((*value)->trimmed());
  }
  // A report may be sent before sign-in: a missing token becomes an empty one.
  const QString t = token.value_or(QString());
  // A failed report still raises an exception, so a caller reporting an error must be ready for
  // this call to fail as well.
  co_await transport->postJson(QStringLiteral("/client/errors"), body, t);
}

}  // namespace tarlix
