/*
 * Supplies the token and device id to callers through coroutines, going from memory to the store
 * and, with devAuthBypass_ set, on to a profile check and a device registration. The object may be
 * destroyed while a coroutine is suspended, so each one that touches members after a wait holds a
 * QPointer to it and tests that first. Store calls run on a local copy for the same reason.
 */
#include "connection/home_session.h"

#include <QPointer>

#include "connection/connection_log.h"
#include "bootstrap_retry.h"
#include "referral_code.h"
#include "session_errors.h"

namespace tarlix {

namespace {

// An empty stored token counts as no session, the same as an absent one.
bool present(const std::optional<QString>& token) { return token && !token->isEmpty(); }

}  // namespace

HomeSession::HomeSession(LocalStore store, bool devAuthBypass, ApiFactory api, ProfileCache* profile, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      devAuthBypass_(devAuthBypass),
      api_(std::move(api)),
      profile_(profile) {}

QCoro::Task<void> HomeSession::load() {
  QPointer<HomeSession> self(this);
  LocalStore store = store_;
  try {
    co_await deviceId();
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] device id unreadable:" << e.what();
  }
  if (!self) co_return;
  try {
    const std::optional<QString> stored = co_await store.getToken();
    // A token that another call set during the wait is kept; the stored one only fills a gap.
    if (self && present(stored) && !token_) token_ = stored;
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] stored session unreadable:" << e.what();
  }
}

QCoro::Task<QString> HomeSession::deviceId() {
  QPointer<HomeSession> self(this);
  if (deviceId_ && !deviceId_->isEmpty()) co_return *deviceId_;
  LocalStore store = store_;
  const QString id = co_await store.getOrCreateDeviceId();
  if (self) deviceId_ = id;
  co_return id;
}

QCoro::Task<void> HomeSession::clear() {
  // Memory is cleared before the first wait, so token() reports none while the removal is still
  // running.
  token_.reset();
  LocalStore store = store_;
  try {
    co_await store.setToken(std::nullopt);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] stored session not removed:" << e.what();
  }
}

QCoro::Task<std::optional<QString>> HomeSession::ensureToken() {
  QPointer<HomeSession> self(this);
  std::optional<QString> token = token_;
  if (!present(token)) {
    LocalStore store = store_;
    // A failing store read is not caught here and reaches the caller.
    token = co_await store.getToken();
    if (!self) co_return std::nullopt;
  }
  if (!devAuthBypass_) {
    if (!present(token)) co_return std::nullopt;
    token_ = token;
    co_return token;
  }
  // Automatic registration: a stored token is checked once per session.
  if (present(token)) {
    // Once a check or a registration has succeeded, later calls return the token without asking
    // the service again.
    if (devTokenChecked_) {
      token_ = token;
      co_return token;
    }
    const std::optional<QString> checked = co_await checkedDevToken(token);
    if (!self) co_return std::nullopt;
    if (checked) co_return checked;
  }
  co_return co_await registerDevice();
}

// Needs a value in stored, as it is dereferenced below. An empty result tells ensureToken to go on
// to registration.
QCoro::Task<std::optional<QString>> HomeSession::checkedDevToken(std::optional<QString> stored) {
  QPointer<HomeSession> self(this);
  std::shared_ptr<RealVpnApi> client = api_();
  LocalStore store = store_;
  const QPointer<ProfileCache> cached = profile_;
  try {
    // Client and token are captured by value, so a repeated attempt does not depend on this
    // object.
    std::function<QCoro::Task<ProfileResponse>()> fetch = [client, t = *stored]() { return client->profile(t); };
    const ProfileResponse profile = co_await runBootstrapRetry<ProfileResponse>(fetch);
    if (!self) co_return std::nullopt;
    if (cached) cached->set(profile);
    token_ = stored;
    devTokenChecked_ = true;
    co_return stored;
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] stored session refused, registering again:" << e.what();
  }
  // Successful paths have returned by now. The clean-up stands after the handler because C++ does
  // not allow co_await inside a catch block.
  if (self) token_.reset();
  try {
    co_await store.setToken(std::nullopt);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] refused session not removed:" << e.what();
  }
  if (cached) cached->clear();
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HomeSession::registerDevice() {
  QPointer<HomeSession> self(this);
  LocalStore store = store_;
  try {
    const QString id = co_await deviceId();
    if (!self) co_return std::nullopt;
    const std::optional<QString> referral = co_await resolvePendingReferralCode(store);
    if (!self) co_return std::nullopt;
    std::shared_ptr<RealVpnApi> client = api_();
    const RegisterResponse registered = co_await client->registerDevice(id, referral);
    // The token is saved before the referral code is dropped: if saving throws, the code stays for
    // the next attempt. Both happen before the self test, so a completed registration is kept even
    // when this object is gone.
    co_await store.setToken(registered.token);
    store.clearPendingReferralCode();
    if (!self) co_return std::nullopt;
    token_ = registered.token;
    devTokenChecked_ = true;
    co_return registered.token;
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] automatic registration failed:" << e.what();
  }
  co_return std::nullopt;
}

}  // namespace tarlix
