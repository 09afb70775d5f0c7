// The tray icon as a StatusNotifierItem on a private session bus, with a
// tray host and a notification server of the test's own; the platform theme
// needs an X display, so the test runs on Xvfb as well.

#include "status_notifier_tray.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarlix::test {

// The tray host's side: the status notifier watcher, as a panel runs it.
class FakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  // The registration arrives on the desktop's thread while the test reads here, hence the lock and
  // the returned copy. Empty means that no icon has registered since the last forgetItem.
  QString item() {
    std::lock_guard lock(mutex_);
    return item_;
  }
  void forgetItem() {
    std::lock_guard lock(mutex_);
    item_.clear();
  }

 public Q_SLOTS:
  // The latest registration replaces the earlier one. The stored string is later the bus
  // destination for Desktop::call.
  Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) {
    std::lock_guard lock(mutex_);
    item_ = service;
  }
  Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

 private:
  std::mutex mutex_;
  QString item_;
};

// The desktop's notification server.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 public Q_SLOTS:
  // The parameter types and their order form the D-Bus signature callers must match, so unused
  // parameters stay in place, unnamed.
  Q_SCRIPTABLE uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                           const QStringList&, const QVariantMap&, int) {
    std::lock_guard lock(mutex_);
    shown_ << summary + QLatin1Char('|') + body;
    // The size is taken after the append, so ids run 1, 2, 3 and are never 0.
    return static_cast<uint>(shown_.size());
  }
  Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }

 private:
  std::mutex mutex_;
  QStringList shown_;
};

namespace {

using linuxhost::StatusNotifierTray;
using linuxhost::TrayClick;

// The desktop side lives on a connection and a thread of its own, as it
// would in another process.
struct Desktop {
  QThread thread;
  // Made and ended on the desktop's thread's terms (deleteLater).
  FakeWatcher& watcher = *new FakeWatcher;
  FakeNotifications& notifications = *new FakeNotifications;
  // A named connection is separate from the application's default session connection, so calls
  // between the two sides really cross the bus.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));

  bool start() {
    // Each object is registered before its service name, so whoever sees the name appear finds the
    // object already there. The chain stops at the first failure, which main treats as fatal.
    const bool registered =
        bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                           QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties) &&
        bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
        bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                           QDBusConnection::ExportScriptableContents) &&
        bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    thread.start();
    // An object can be moved only from the thread it lives in, here the main one. From then on its
    // slots run on the desktop's thread and can answer while the main thread is busy.
    watcher.moveToThread(&thread);
    notifications.moveToThread(&thread);
    return registered;
  }
  ~Desktop() {
    // The objects leave the bus first, so no new call reaches them. Their deletion is then queued
    // on their own thread, which carries it out at the latest as it finishes, and wait() keeps the
    // QThread from being destroyed while running.
    bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    watcher.deleteLater();
    notifications.deleteLater();
    thread.quit();
    thread.wait();
  }

  // Calls the icon as the tray host does; the reply, once it came.
  QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args) {
    // The destination is the name the icon registered, so a call makes sense only after
    // registration, which SetUp waits for.
    auto message = QDBusMessage::createMethodCall(watcher.item(), path, interface, method);
    message.setArguments(args);
    // The call must not block: the icon was created on this same thread and could not answer a
    // caller that holds it up.
    QDBusPendingCall pending = bus.asyncCall(message);
    spinUntil([&] { return pending.isFinished(); });
    // If the wait ended without an answer, this is an invalid message rather than a reply, which
    // is why menu() checks the type.
    return pending.reply();
  }
};

// Set by main around the test run; the fixture and the tests use it without a null check.
Desktop* g_desktop = nullptr;

struct MenuEntry {
  int id = 0;
  QString label;
  bool separator = false;
};

// Flattens the menu tree depth first, a parent before its children. A node is read strictly in the
// order id, properties, children, because a D-Bus argument is a forward-only stream. The root is
// only a container and is not recorded.
void collectMenu(const QDBusArgument& node, std::vector<MenuEntry>& entries, bool isRoot) {
  int id = 0;
  QVariantMap properties;
  node.beginStructure();
  node >> id >> properties;
  if (!isRoot) {
    // A missing property reads as an empty string, so an entry without a type counts as an
    // ordinary one.
    entries.push_back({id, properties.value(QStringLiteral("label")).toString(),
                       properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")});
  }
  node.beginArray();
  while (!node.atEnd()) {
    QDBusVariant child;
    // Each child comes wrapped in a variant, which has to be unpacked before its structure can be
    // read.
    node >> child;
    collectMenu(qvariant_cast<QDBusArgument>(child.variant()), entries, false);
  }
  node.endArray();
  node.endStructure();
}

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop outlives each test, so the previous icon's name is cleared first; otherwise the
    // wait at the end of SetUp would pass on a stale one.
    g_desktop->watcher.forgetItem();
    linuxhost::TrayEvents events;
    events.clicked = [this](TrayClick click) { clicks_.push_back(click); };
    events.commandChosen = [this](std::uint32_t command) { commands_.push_back(command); };
    icon_ = StatusNotifierTray::create(std::move(events));
    ASSERT_NE(icon_, nullptr) << "the platform theme offers no status notifier item";
    icon_->setToolTip(QStringLiteral("Tarlix — Ожидание"));
    // The middle entry, with id 0 and no text, is the one the menu test expects to see as a
    // separator.
    icon_->setMenu({{1, "Показать Tarlix"}, {0, ""}, {3, "Выход"}});
    ASSERT_TRUE(spinUntil([] { return !g_desktop->watcher.item().isEmpty(); })) << "the icon never registered";
  }

  std::vector<MenuEntry> menu() {
    // Asks for the layout from the root (0), at full depth (-1), with no filter on properties. The
    // layout is the reply's second argument, after the revision.
    const QDBusMessage reply = g_desktop->call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                               QStringLiteral("GetLayout"), {0, -1, QStringList()});
    std::vector<MenuEntry> entries;
    // A failed call yields an empty list, so the callers' size checks fail instead of reading a
    // bad argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
    collectMenu(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries, true);
    return entries;
  }

  std::unique_ptr<StatusNotifierTray> icon_;
  std::vector<TrayClick> clicks_;
  std::vector<std::uint32_t> commands_;
};

TEST_F(StatusNotifierTrayTest, TheTrayHostSeesTheMenuAndItsChoiceReachesTheHost) {
  const auto entries = menu();
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0].label, QStringLiteral("Показать Tarlix"));
  EXPECT_TRUE(entries[1].separator);
  EXPECT_EQ(entries[2].label, QStringLiteral("Выход"));

  // The click uses the id the menu published, not the command number. The third entry was set with
  // command 3, so 3 must come back whatever id it has on the bus.
  g_desktop->call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                  {entries[2].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0U});
  ASSERT_TRUE(spinUntil([this] { return !commands_.empty(); }));
  EXPECT_EQ(commands_, std::vector<std::uint32_t>{3});

  // A new menu replaces the old one; the same menu again leaves it be.
  icon_->setMenu({{2, "Подключить VPN"}});
  icon_->setMenu({{2, "Подключить VPN"}});
  const auto replaced = menu();
  ASSERT_EQ(replaced.size(), 1U);
  EXPECT_EQ(replaced[0].label, QStringLiteral("Подключить VPN"));
}

TEST_F(StatusNotifierTrayTest, ActivatingTheItemIsAPrimaryClick) {
  g_desktop->call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                  QStringLiteral("Activate"), {10, 10});
  ASSERT_TRUE(spinUntil([this] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_, std::vector<TrayClick>{TrayClick::Primary});
  // A click on the icon itself must not also be reported as a menu choice.
  EXPECT_TRUE(commands_.empty());
}

TEST_F(StatusNotifierTrayTest, AMessageBecomesADesktopNotification) {
  icon_->showMessage(QStringLiteral("Tarlix"), QStringLiteral("VPN подключён"));
  ASSERT_TRUE(spinUntil([] { return !g_desktop->notifications.shown().isEmpty(); }));
  // Comparing the whole list also catches a duplicate. The list is not cleared between tests, so
  // this holds while no other test here shows a message.
  EXPECT_EQ(g_desktop->notifications.shown(), QStringList{QStringLiteral("Tarlix|VPN подключён")});
}

}  // namespace
}  // namespace tarlix::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither a display nor a bus, so it returns before either is started.
  if (tarlix::test::listingTestsOnly()) return RUN_ALL_TESTS();
  // The display and the bus come before QGuiApplication, which connects to the display as it is
  // built. Destruction runs in reverse, so the desktop and the application go while both servers
  // still exist.
  tarlix::test::VirtualDisplay display;
  tarlix::test::PrivateSessionBus bus;
  if (!display.ready() || !bus.ready()) {
    std::fprintf(stderr, "Xvfb or dbus-daemon did not start\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  // The tray host must be there before the platform theme first asks.
  tarlix::test::Desktop desktop;
  if (!desktop.start()) {
    std::fprintf(stderr, "the test's tray host could not start\n");
    return 1;
  }
  tarlix::test::g_desktop = &desktop;
  const int result = RUN_ALL_TESTS();
  // Cleared before desktop is destroyed on return, so the pointer never dangles.
  tarlix::test::g_desktop = nullptr;
  return result;
}

#include "status_notifier_tray_test.moc"
