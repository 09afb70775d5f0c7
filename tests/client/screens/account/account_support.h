// Shared parts of the account screen tests: the local service in this
// process, a store in a temporary folder, and a home screen whose context
// records what went to the clipboard and how often the session ended.
#pragma once

#include "await_task.h"
#include "local_service.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "services/local_store.h"
#include "services/vpn_api.h"
#include "bootstrap_retry.h"
#include "services/profile_cache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tarlix::testing {

using namespace std::chrono_literals;
using RawJson = nlohmann::json;

// Spins the event loop until `done` holds; false when it never did within a
// generous bound (a hang guard, not a timing check).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A blocking wait that passes the coroutine's exception on.
template <typename T>
T await(QCoro::Task<T> task) {
  return tarlix::test::await(std::move(task));
}

inline std::atomic<int> nextTelegramId{700100001};

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    setBootstrapRetryUnit(20ms);
    profileCache.clear();
    local::ServiceOptions options;
    options.dbPath = dir.filePath(QStringLiteral("service.db")).toStdString();
    options.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      serviceLog.push_back(line);
    };
    service = std::make_unique<local::LocalService>(options);
    port = service->start(0);
    ASSERT_GT(port, 0);
    http = std::make_unique<httplib::Client>("127.0.0.1", port);
    http->set_read_timeout(20);

    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(dir.filePath(QStringLiteral("preferences.ini")));
    backends.secure = std::make_shared<MemorySecureStore>();
    backends.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    store = LocalStore(backends);
    env.apiBaseUrl = baseUrl();
    env.googleClientId = QStringLiteral("tarlix-local-dev");
    env.isDevBuild = true;
  }

  void TearDown() override {
    home.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    service->stop();
    profileCache.clear();
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  ScreenServices screenServices() {
    ScreenServices services{env, store};
    services.profile = &profileCache;
    const QString base = baseUrl();
    services.makeApi = [base] { return std::make_shared<RealVpnApi>(base, QString()); };
    services.sessionEnded = [this] { ++sessionsEnded; };
    services.copyText = [this](const QString& text) { copied.append(text); };
    services.openLink = [this](const QUrl& url) {
      opened.append(url);
      return true;
    };
    return services;
  }

  // The home screen with its context, as the root makes it.
  HomeController* makeHome() {
    home = std::make_unique<HomeController>(new ScreenContext(screenServices()), nullptr);
    return home.get();
  }

  // A new device registered with the service, its token stored.
  QString signIn() {
    const QString deviceId = await(store.getOrCreateDeviceId());
    const RawJson body = {{"device_id", deviceId.toStdString()}};
    auto res = http->Post("/register", body.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : std::string("no answer"));
    token = QString::fromStdString(RawJson::parse(res->body).at("token").get<std::string>());
    await(store.setToken(token));
    return token;
  }

  RawJson post(const std::string& path, const RawJson& body) {
    auto res = http->Post(path.c_str(), body.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << path << ": " << (res ? res->body : std::string("no answer"));
    return res && res->status == 200 ? RawJson::parse(res->body) : RawJson();
  }

  // A user who opens the bot page from `botLink` and presses Start there.
  bool pressStartInBot(const QUrl& botLink, const std::string& telegramId, const std::string& alias = "tester") {
    const std::string target = botLink.path().toStdString() + "?" + botLink.query(QUrl::FullyEncoded).toStdString();
    auto page = http->Get(target.c_str());
    if (!page || page->status != 200) return false;
    const std::string code = QUrlQuery(botLink).queryItemValue("start", QUrl::FullyDecoded).toStdString();
    httplib::Params form{{"code", code}, {"telegram_id", telegramId}, {"alias", alias}, {"display_name", ""}};
    auto pressed = http->Post((botLink.path().toStdString() + "/start").c_str(), form);
    return pressed && pressed->status == 200;
  }

  // Lines the service logged for `needle` ("PATCH /profile/avatar/upload").
  int countLog(const std::string& needle) {
    std::lock_guard<std::mutex> lock(logMutex);
    int n = 0;
    for (const std::string& line : serviceLog) n += line.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }

  QTemporaryDir dir;
  std::unique_ptr<local::LocalService> service;
  int port = 0;
  std::unique_ptr<httplib::Client> http;
  LocalStore store;
  AppEnv env;
  QString token;
  ProfileCache profileCache;  // the root's, shared by the screens
  std::unique_ptr<HomeController> home;
  int sessionsEnded = 0;
  QStringList copied;
  QList<QUrl> opened;
  QStringList notices;
  std::mutex logMutex;
  std::vector<std::string> serviceLog;
};

}  // namespace tarlix::testing
