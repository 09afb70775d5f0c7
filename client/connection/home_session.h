#pragma once

// The connection's hold on the session: the device id and the session
// token, read from the store once and then kept in memory. Development
// builds without a sign-in screen check a stored token once per session and
// register the device again when the service refuses it.
//
// The token is never logged.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "services/local_store.h"
#include "services/profile_cache.h"
#include "services/vpn_api.h"

namespace tarlix {

class HomeSession : public QObject {
  Q_OBJECT
 public:
  using ApiFactory = std::function<std::shared_ptr<RealVpnApi>()>;

  // `profile` (may be null) receives the profile read at a development
  // registration.
  HomeSession(LocalStore store, bool devAuthBypass, ApiFactory api, ProfileCache* profile, QObject* parent);

  // Reads the device id and the stored token (failures are logged; the
  // token is then read again when it is needed).
  QCoro::Task<void> load();

  // The token to send: the one held, else the stored one; in development
  // builds without sign-in a checked or newly registered one. None when
  // there is no session.
  QCoro::Task<std::optional<QString>> ensureToken();
  QCoro::Task<QString> deviceId();

  std::optional<QString> token() const { return token_; }
  std::optional<QString> knownDeviceId() const { return deviceId_; }

  // Drops the token held in memory (the stored one stays).
  void forget() { token_.reset(); }
  // Drops the token held and the stored one; a failed removal is logged.
  QCoro::Task<void> clear();

 private:
  // Development builds: the stored token if the service still takes it,
  // else a token of a fresh device registration.
  QCoro::Task<std::optional<QString>> checkedDevToken(std::optional<QString> stored);
  QCoro::Task<std::optional<QString>> registerDevice();

  LocalStore store_;
  bool devAuthBypass_;
  ApiFactory api_;
  QPointer<ProfileCache> profile_;
  bool devTokenChecked_ = false;
  std::optional<QString> deviceId_;
  std::optional<QString> token_;
};

}  // namespace tarlix
