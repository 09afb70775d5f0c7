// Shared parts of the sign-in tests: the local service as a child process,
// a store in a temporary folder and blocking HTTP calls to the service.
#pragma once

#include "services/local_store.h"
#include "services/vpn_api.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <httplib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <signal.h>
#include <sys/prctl.h>

namespace tarlix::testing {

// tarlix-local-service on a free loopback port with its own SQLite file.
class LocalServiceProcess {
 public:
  bool start(const QStringList& extraArgs = {}) {
    if (!dir_.isValid()) return false;
    process_.setProgram(QStringLiteral(TARLIX_LOCAL_SERVICE_PATH));
    process_.setArguments(QStringList{"--db", dir_.filePath("service.db"), "--port", "0"} + extraArgs);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The service ends with the test process, also when a test crashes.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(10000)) return false;
    static const QRegularExpression listening(QStringLiteral("listening on (http://[^\\s]+)"));
    while (process_.waitForReadyRead(10000)) {
      log_ += process_.readAllStandardOutput();
      const auto match = listening.match(QString::fromUtf8(log_));
      if (match.hasMatch()) {
        baseUrl_ = match.captured(1);
        port_ = QUrl(baseUrl_).port();
        return true;
      }
    }
    return false;
  }

  ~LocalServiceProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }

  const QString& baseUrl() const { return baseUrl_; }
  int port() const { return port_; }

  // Everything the service printed so far (one line per request).
  QString log() {
    log_ += process_.readAllStandardOutput();
    return QString::fromUtf8(log_);
  }
  int countLog(const QString& needle) { return log().count(needle); }

  // A blocking call; the service runs in its own process.
  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& contentType = "application/json") {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    return client.Post(path.c_str(), body, contentType.c_str());
  }
  httplib::Result get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10);
    return client.Get(path.c_str());
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QByteArray log_;
  QString baseUrl_;
  int port_ = 0;
};

// A local store of its own: preferences file in a temporary folder, the
// secure store in memory, no machine identifier (a fresh device id).
struct TempStore {
  QTemporaryDir dir;
  std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
  LocalStore store;

  TempStore() : store(makeBackends()) {}

  LocalStoreBackends makeBackends() {
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(dir.filePath("preferences.ini"));
    backends.secure = secure;
    backends.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    return backends;
  }
};

inline std::string jsonText(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A test suite whose tests share one local service child.
class LocalServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new LocalServiceProcess;
    ASSERT_TRUE(service->start()) << "the local service did not start";
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }

  static inline LocalServiceProcess* service = nullptr;
};

// Runs the event loop until `predicate` holds; false when it never did
// within a generous bound (a hang guard, not a timing check).
template <typename Predicate>
bool eventually(Predicate predicate) {
  return QTest::qWaitFor(predicate, 60000);
}

}  // namespace tarlix::testing
