// The session token's store on Linux against a real key ring: GNOME Keyring's
// daemon on a private session bus (a real dbus-daemon), its login collection
// created and unlocked with a password on its standard input. QtKeychain,
// which earlier builds stored the token with, reads and writes the same
// entries through libsecret on that bus.
#include "services/secret_service_store.h"

#include "await_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <gtest/gtest.h>

#include <memory>

namespace tarlix {
namespace {

const QString kService = QStringLiteral("TarlixVPN");
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");
const QString kLoginCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kBusConnection = QStringLiteral("secret-service-test");
constexpr int kStartLimitMs = 15000;

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty() || keyring.isEmpty()) return;  // each test skips
    home_ = std::make_unique<QTemporaryDir>();
    const QString runtime = home_->filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // No display: a prompt of the key ring can never open a window here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessEnvironment(env);
    bus_->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus_->waitForStarted() || !bus_->waitForReadyRead(kStartLimitMs)) return;
    address_ = QString::fromUtf8(bus_->readLine()).trimmed();
    // libsecret (under QtKeychain) takes the process's session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);

    keyring_ = std::make_unique<QProcess>();
    keyring_->setProcessEnvironment(env);
    keyring_->start(keyring, {QStringLiteral("--unlock"), QStringLiteral("--foreground"),
                              QStringLiteral("--components=secrets")});
    if (!keyring_->waitForStarted()) return;
    keyring_->write("test-password");
    keyring_->closeWriteChannel();

    QDBusConnection connection = QDBusConnection::connectToBus(address_, kBusConnection);
    const QDeadlineTimer limit(kStartLimitMs);
    while (!limit.hasExpired() && !connection.interface()->isServiceRegistered(kSecretsName)) QTest::qWait(50);
    ready_ = connection.interface()->isServiceRegistered(kSecretsName);
  }

  static void TearDownTestSuite() {
    QDBusConnection::disconnectFromBus(kBusConnection);
    for (auto* process : {keyring_.get(), bus_.get()}) {
      if (process == nullptr) continue;
      process->kill();
      process->waitForFinished();
    }
    keyring_.reset();
    bus_.reset();
    home_.reset();
  }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not available";
  }

  static QDBusConnection bus() { return QDBusConnection(kBusConnection); }

  // The key ring's own count of entries named like ours.
  static int entries(const QString& key) {
    QDBusMessage search = QDBusMessage::createMethodCall(kSecretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    QMap<QString, QString> attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), kService}};
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus().call(search);
    if (reply.type() != QDBusMessage::ReplyMessage) return -1;
    return int(qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).size() +
               qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).size());
  }

  static void lockOrUnlockLogin(const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(kSecretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"), method);
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kLoginCollection)});
    bus().call(call);
  }

  static inline std::unique_ptr<QTemporaryDir> home_;
  static inline std::unique_ptr<QProcess> bus_;
  static inline std::unique_ptr<QProcess> keyring_;
  static inline QString address_;
  static inline bool ready_ = false;
};

TEST_F(SecretServiceStoreTest, StoresReplacesAndRemovesOneEntry) {
  SecretServiceStore store(bus(), kService);
  const QString key = QStringLiteral("session_token");
  EXPECT_EQ(test::await(store.read(key)), std::nullopt);

  // Text beyond ASCII and a second write of the same key: one entry, the
  // last value.
  for (const QString& value : {QStringLiteral("first-token"), QStringLiteral("второй.токен/+=")}) {
    test::await(store.write(key, value));
    EXPECT_EQ(test::await(store.read(key)), std::optional<QString>(value));
  }
  EXPECT_EQ(entries(key), 1);
  // Another key of the same service is its own entry.
  test::await(store.write(QStringLiteral("other"), QStringLiteral("x")));
  EXPECT_EQ(test::await(store.read(key)), std::optional<QString>(QStringLiteral("второй.токен/+=")));

  test::await(store.remove(key));
  EXPECT_EQ(test::await(store.read(key)), std::nullopt);
  EXPECT_EQ(entries(key), 0);
  EXPECT_NO_THROW(test::await(store.remove(key)));  // removing what is not stored
  EXPECT_EQ(test::await(store.read(QStringLiteral("other"))), std::optional<QString>(QStringLiteral("x")));
  test::await(store.remove(QStringLiteral("other")));
}

// A session stored by an earlier build (QtKeychain through libsecret) is
// still signed in, and one stored now survives going back to such a build.
TEST_F(SecretServiceStoreTest, SharesItsEntriesWithQtKeychain) {
  SecretServiceStore store(bus(), kService);
  const QString key = QStringLiteral("compat_token");

  QKeychain::WritePasswordJob write(kService);
  write.setAutoDelete(false);
  write.setKey(key);
  write.setTextData(QStringLiteral("written-by-qtkeychain"));
  QSignalSpy writeDone(&write, &QKeychain::Job::finished);
  write.start();
  ASSERT_TRUE(!writeDone.isEmpty() || writeDone.wait(kStartLimitMs));
  ASSERT_EQ(write.error(), QKeychain::NoError) << write.errorString().toStdString();
  EXPECT_EQ(test::await(store.read(key)), std::optional<QString>(QStringLiteral("written-by-qtkeychain")));

  // Our write replaces QtKeychain's entry instead of adding a second one.
  test::await(store.write(key, QStringLiteral("written-here")));
  EXPECT_EQ(entries(key), 1);
  QKeychain::ReadPasswordJob read(kService);
  read.setAutoDelete(false);
  read.setKey(key);
  QSignalSpy readDone(&read, &QKeychain::Job::finished);
  read.start();
  ASSERT_TRUE(!readDone.isEmpty() || readDone.wait(kStartLimitMs));
  ASSERT_EQ(read.error(), QKeychain::NoError) << read.errorString().toStdString();
  EXPECT_EQ(read.textData(), QStringLiteral("written-here"));
  test::await(store.remove(key));
}

// Where the key ring cannot be used, the store says so (the caller then
// keeps the session in memory) instead of answering "not stored" or waiting.
TEST_F(SecretServiceStoreTest, ReportsAnUnusableKeyRingAsUnavailable) {
  const QString key = QStringLiteral("locked_token");
  SecretServiceStore store(bus(), kService);
  test::await(store.write(key, QStringLiteral("kept")));

  // A locked collection whose unlock prompt cannot be shown (no display).
  lockOrUnlockLogin(QStringLiteral("Lock"));
  try {
    test::await(store.read(key));
    ADD_FAILURE() << "a locked key ring was read";
  } catch (const SecureStoreError& error) {
    EXPECT_EQ(error.kind(), SecureStoreError::Kind::unavailable);
  }
  EXPECT_THROW(test::await(store.write(key, QStringLiteral("new"))), SecureStoreError);

  // No bus at all.
  SecretServiceStore offline(QDBusConnection(QStringLiteral("never-connected")), kService);
  EXPECT_THROW(test::await(offline.read(key)), SecureStoreError);
  EXPECT_THROW(test::await(offline.write(key, QStringLiteral("v"))), SecureStoreError);
  EXPECT_THROW(test::await(offline.remove(key)), SecureStoreError);
}

}  // namespace
}  // namespace tarlix
