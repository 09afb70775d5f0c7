// Shared parts of the tariff screen tests: a signed-in account on the local
// service, a store that survives a "restart", and the notices shown.
#pragma once

#include "notice_center.h"
#include "screen_context.h"
#include "screens/billing/tariffs_controller.h"
#include "signin_support.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QUuid>

namespace tarlix::testing {

// A store whose preferences file and key store outlive the objects reading
// them, as the user's state outlives a run of the application.
struct PersistentStore {
  QTemporaryDir dir;
  std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();

  // A fresh store over the same state (a new run reads the file again).
  LocalStore open() const {
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(dir.filePath("preferences.ini"));
    backends.secure = secure;
    backends.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    return LocalStore(backends);
  }
};

// Every notice shown while it lives.
struct NoticeLog {
  QStringList texts;
  QMetaObject::Connection connection =
      QObject::connect(NoticeCenter::instance(), &NoticeCenter::shown, [this](const QString& t) { texts.append(t); });
  ~NoticeLog() { QObject::disconnect(connection); }
};

// Registers a new device; the answer's session token.
inline QString registerAccount(const QString& baseUrl) {
  RealVpnApi api(baseUrl, QString());
  const QString device = QStringLiteral("test:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  return QCoro::waitFor(api.registerDevice(device)).token;
}

// What a screen of the home works with, pointed at `baseUrl`.
struct ScreenRecorders {
  QList<QUrl> opened;
  QStringList copied;
  std::function<bool(const QUrl&)> browser = [](const QUrl&) { return true; };
};

inline std::unique_ptr<ScreenContext> makeContext(const QString& baseUrl, LocalStore store, ScreenRecorders& rec) {
  ScreenServices services;
  services.env.apiBaseUrl = baseUrl;
  services.store = std::move(store);
  services.makeApi = [baseUrl] { return std::make_shared<RealVpnApi>(baseUrl, QString()); };
  services.copyText = [&rec](const QString& text) { rec.copied.append(text); };
  services.openLink = [&rec](const QUrl& url) {
    rec.opened.append(url);
    return rec.browser(url);
  };
  return std::make_unique<ScreenContext>(std::move(services));
}

}  // namespace tarlix::testing
