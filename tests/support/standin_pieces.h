#pragma once

// The pieces a connection runs against in tests: the local service on
// 127.0.0.1 with its database in a test folder, a store with preferences in
// that folder and an in-memory key store, the engine stand-in, and the
// environment that points at the service.

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>

#include "services/app_env.h"
#include "local_service.h"
#include "services/local_store.h"
#include "services/preferences_store.h"
#include "services/secure_store.h"
#include "services/windows_vpn_engine.h"

namespace tarlix::test {

struct StandinPieces {
  std::unique_ptr<local::LocalService> service;
  int port = 0;
  std::unique_ptr<httplib::Client> http;
  LocalStore store;
  std::unique_ptr<WindowsVpnEngine> engine;
  AppEnv env;
};

// Starts the service and makes the store and engine in `dir`; the machine's
// stable id is `deviceId`.
inline StandinPieces startStandinPieces(const QTemporaryDir& dir, const QString& deviceId) {
  using namespace std::chrono_literals;
  StandinPieces pieces;
  local::ServiceOptions options;
  options.dbPath = dir.filePath(QStringLiteral("service.db")).toStdString();
  options.log = [](const std::string&) {};
  pieces.service = std::make_unique<local::LocalService>(options);
  pieces.port = pieces.service->start(0);
  pieces.http = std::make_unique<httplib::Client>("127.0.0.1", pieces.port);

  LocalStoreBackends backends;
  backends.preferences = PreferencesStore::open(dir.filePath(QStringLiteral("preferences.ini")));
  backends.secure = std::make_shared<MemorySecureStore>();
  backends.stableDeviceId = [deviceId]() -> QCoro::Task<std::optional<QString>> { co_return deviceId; };
  pieces.store = LocalStore(backends);

  WindowsVpnEngine::Options engineOptions;
  engineOptions.programCandidates = {QStringLiteral(TARLIX_ENGINE_STANDIN_PATH)};
  engineOptions.temporaryRoot = dir.filePath(QStringLiteral("engine"));
  QDir().mkpath(engineOptions.temporaryRoot);
  engineOptions.survivalWait = 300ms;
  pieces.engine = std::make_unique<WindowsVpnEngine>(engineOptions);

  pieces.env.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(pieces.port);
  pieces.env.isDevBuild = true;
  return pieces;
}

}  // namespace tarlix::test
