// The desktop's colour scheme as the theme follows it: a private session bus
// (a real dbus-daemon) with a stand-in for the desktop portal's Settings
// interface, registered in this process.
#include "services/system_color_scheme.h"

#include "await_task.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/settings/settings_controller.h"
#include "tarlix_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Each test starts its own dbus-daemon and registers a fake portal on it, then lets
// SystemColorScheme read the scheme over that bus. The fixture puts the daemon's address into the
// process environment and also keeps it for sources built with an explicit address. Replies and
// signals travel through the Qt event loop, so the tests wait for a signal, poll a condition or
// let a fixed time pass before they look at the result. The fake's fields have to be set before a
// source is created, because they are used when its read is answered.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers Read("org.freedesktop.appearance", "color-scheme") with the value
// set, wrapped twice as the portal does; other keys get the portal's error.
class FakePortal : public QDBusVirtualObject {
 public:
  uint colorScheme = 0;
  // When false, even the colour scheme key is answered with the NotFound error, like a desktop
  // that lacks the setting.
  bool publishes = true;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Returning false tells Qt that the message was not handled here.
    if (message.interface() != kInterface || message.member() != QLatin1String("Read")) return false;
    const QVariantList args = message.arguments();
    // The size is tested before the elements, so args[0] and args[1] are not touched when the call
    // has fewer arguments.
    if (!publishes || args.size() != 2 || args[0] != QStringLiteral("org.freedesktop.appearance") ||
        args[1] != QStringLiteral("color-scheme")) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
      // An error reply is still an answer, so the message counts as handled.
      return true;
    }
    const QDBusVariant inner(QVariant::fromValue(colorScheme));
    // The reply is a variant holding a variant holding the uint. Dropping one layer would change
    // the D-Bus structure the client has to unpack.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner)))));
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

  // Updates the stored value before sending the signal, so a later Read agrees with it. The signal
  // wraps the value in one variant, whereas the Read reply uses two.
  void change(QDBusConnection& bus, uint value) {
    colorScheme = value;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    bus.send(signal);
  }
};

class SystemColorSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    daemon_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon_.waitForStarted());
    // The daemon prints its address on standard output, so the first readable data carries what
    // the connection below needs.
    ASSERT_TRUE(daemon_.waitForReadyRead(5000));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty());
    // The process's session bus is this one (read once, before any
    // connection is made).
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("portal")));
    ASSERT_TRUE(portalBus_->isConnected());
    ASSERT_TRUE(portalBus_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(portalBus_->registerVirtualObject(kPath, &portal_));
  }
  void TearDown() override {
    // TearDown also runs after SetUp skipped or failed, when the connection may not have been
    // made.
    if (portalBus_) {
      // The connection holds only a pointer to portal_, a member of the fixture, so the object is
      // unregistered before that member is destroyed.
      portalBus_->unregisterObject(kPath);
      QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
    daemon_.kill();
    daemon_.waitForFinished();
  }

  QProcess daemon_;
  QString address_;
  std::unique_ptr<QDBusConnection> portalBus_;
  FakePortal portal_;
};

TEST_F(SystemColorSchemeTest, ReadsThePortalAndFollowsItsChanges) {
  struct Case {
    uint value;
    SystemColorScheme::Scheme scheme;
  } cases[] = {{1, SystemColorScheme::Scheme::dark}, {2, SystemColorScheme::Scheme::light},
               {0, SystemColorScheme::Scheme::unknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    portal_.colorScheme = c.value;
    SystemColorScheme source(address_);
    if (c.scheme != SystemColorScheme::Scheme::unknown) {
      QSignalSpy changed(&source, &SystemColorScheme::changed);
      // The spy is attached after construction, so this relies on the first read finishing later,
      // in the event loop. A signal emitted inside the constructor would be missed and the wait
      // would time out.
      ASSERT_TRUE(changed.wait(5000));
    } else {
      // The unknown case does not wait for changed(); it gives the reply 200 ms to arrive before
      // the scheme is checked.
      QTest::qWait(200);
    }
    EXPECT_EQ(source.scheme(), c.scheme);
  }

  // Live: the portal's signal moves the scheme without asking again.
  portal_.colorScheme = 2;
  SystemColorScheme source(address_);
  QSignalSpy changed(&source, &SystemColorScheme::changed);
  // Waiting for the first answer (2, light) ensures that the switch to dark below comes from the
  // signal and not from the initial read.
  ASSERT_TRUE(changed.wait(5000));
  portal_.change(*portalBus_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.prefersDark(); }, 5000));
}

TEST_F(SystemColorSchemeTest, DesktopWithoutTheSettingReadsAsUnknown) {
  portal_.publishes = false;
  SystemColorScheme source(address_);
  QTest::qWait(300);
  EXPECT_EQ(source.scheme(), SystemColorScheme::Scheme::unknown);
  EXPECT_FALSE(source.prefersDark());
}

// The theme in "Как в системе" follows the session's portal; turning it off
// while the system is dark keeps the window dark and stores "dark".
TEST_F(SystemColorSchemeTest, ThemeFollowsTheSystemAndKeepsItWhenTurnedOff) {
  portal_.colorScheme = 1;
  QTemporaryDir dir;
  LocalStoreBackends backends = LocalStore::makeBackends(dir.path());
  // The session secret stays in memory, so the test does not depend on a key ring.
  backends.secure = std::make_shared<MemorySecureStore>();
  ScreenServices services;
  services.store = LocalStore(backends);
  auto* context = new ScreenContext(services);
  HomeController home(context, nullptr);
  // Home becomes the QObject parent of the context and deletes it; the test must not delete it as
  // well.
  context->setParent(&home);
  SettingsController settings;
  settings.setHome(&home);

  TarlixTheme* theme = TarlixTheme::instance();
  // Starting from Light means that a dark theme below can only come from following the system.
  theme->setMode(TarlixTheme::Mode::Light);
  settings.setFollowSystemTheme(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return theme->isDark(); }, 5000));
  EXPECT_TRUE(settings.themeFollowsSystem());
  EXPECT_EQ(settings.themeSubtitle(), QStringLiteral("Включена"));

  // A change of the system's scheme repaints through the theme's signal.
  QSignalSpy themeChanged(theme, &TarlixTheme::changed);
  // Emitted by hand with the scheme unchanged: the theme has to pass it on exactly once, whatever
  // the value.
  emit SystemColorScheme::instance()->changed();
  EXPECT_EQ(themeChanged.count(), 1);

  settings.setFollowSystemTheme(false);
  // The mode becomes Dark, the look in use at that moment, and does not return to the Light set
  // before following began.
  EXPECT_EQ(theme->mode(), TarlixTheme::Mode::Dark);
  EXPECT_TRUE(theme->isDark());
  EXPECT_EQ(services.store.getThemeMode(), QStringLiteral("dark"));
  theme->setMode(TarlixTheme::Mode::Dark);
}

}  // namespace
}  // namespace tarlix
