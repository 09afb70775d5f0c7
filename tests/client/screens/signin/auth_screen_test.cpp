// The sign-in screens in an offscreen view: the buttons appear and act, the
// pairing pages show their parts. Each state is also saved as a picture in
// $TARLIX_SHOTS_DIR (else /tmp/tarlix-shots) for a look by eye.
#include "screens/signin/auth_controller.h"
#include "screens/signin/pairing_controller.h"
#include "signin_support.h"

#include "notice_center.h"
#include "quick_view_support.h"
#include "tarlix_theme.h"
#include "vpn_app.h"

#include <QDir>
#include <QKeyEvent>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace tarlix;
using namespace tarlix::testing;

namespace {

// The fallback applies only when the variable is unset. mkpath also creates missing parents and
// accepts an existing directory, so this can run before each picture.
QString shotsDir() {
  const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
  QDir().mkpath(dir);
  return dir;
}

// Types text into the focused item of the window, one key event per
// character (QTest types only Latin-1 into a window).
void typeText(QWindow* window, const QString& text) {
  for (const QChar ch : text) {
    // The key code stays 0 and the character travels as the event's text, which is what a text
    // field inserts. That is how Cyrillic letters get in.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    // sendEvent delivers before it returns, so events on the stack are enough and the letters
    // arrive in order.
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
  }
}

// Takes the name without its extension: "signin-wide-dark" becomes signin-wide-dark.png in
// shotsDir(). The wait runs the event loop, so animations go on to their end before the window is
// grabbed.
void saveShot(QQuickView& view, const QString& name) {
  QTest::qWait(900);  // entrance animation and fades
  view.grabWindow().save(shotsDir() + u'/' + name + QStringLiteral(".png"));
}

// The parameter is a theme mode name, so each TEST_P below runs once per theme and puts the name
// into its picture files.
class SignInScreens : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A static call that concerns later stores too, so it comes before the test body builds its
    // controllers.
    LocalStore::setDefaultBackends(temp.makeBackends());
    TarlixTheme::instance()->setModeName(QString::fromUtf8(GetParam()));
  }
  // The theme object is shared by the whole process. Without this reset the light run would leave
  // its mode to the tests that follow.
  void TearDown() override { TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark); }

  TempStore temp;
};

}  // namespace

TEST_P(SignInScreens, AuthScreenWideAndNarrow) {
  const QString theme = QString::fromUtf8(GetParam());
  // The address is the one the pairing tests use for an unreachable service; the screen has to
  // appear without an answer.
  VpnAppController app(AppEnv{QStringLiteral("http://127.0.0.1:9")}, RootServices{});
  auto view = loadScreen("screens/signin/AuthScreen.qml", {{"app", QVariant::fromValue(&app)}});
  ASSERT_NE(view->rootObject(), nullptr);
  for (const char* name : {"googleButton", "telegramButton", "deviceButton"}) {
    QQuickItem* button = findItem(*view, name);
    ASSERT_NE(button, nullptr) << name;
    // The fade is read on the parent: an item's own opacity property stays at 1 while its parent
    // is still transparent.
    EXPECT_TRUE(waitUntil([&] { return button->parentItem()->opacity() == 1.0; })) << name;
  }
  saveShot(*view, "signin-wide-" + theme);
  view->resize(640, 620);
  saveShot(*view, "signin-narrow-" + theme);

  // The device button opens the join page.
  ASSERT_TRUE(clickItem(*view, findItem(*view, "deviceButton")));
  // The lookup is repeated on each poll because the join page's items do not exist until the page
  // has been opened.
  ASSERT_TRUE(waitUntil([&] { return findItem(*view, "connectButton") != nullptr; }));
  // Back to a wide window, since the narrow picture above left it at 640 pixels.
  view->resize(920, 620);
  saveShot(*view, "pairing-join-" + theme);
}

TEST_P(SignInScreens, DisplayNameDialog) {
  const QString theme = QString::fromUtf8(GetParam());
  VpnAppController app(AppEnv{QStringLiteral("http://127.0.0.1:9")}, RootServices{});
  auto view = loadScreen("screens/signin/AuthScreen.qml", {{"app", QVariant::fromValue(&app)}});
  ASSERT_NE(view->rootObject(), nullptr);
  // The controller is taken from the loaded screen, so the dialog opened through it is the one
  // this window shows.
  auto* controller = view->rootObject()->property("controller").value<AuthController*>();
  ASSERT_NE(controller, nullptr);

  // The task stays pending while the dialog is open and is kept here; the second Enter below
  // completes it.
  auto asked = controller->askInitialDisplayName();
  QQuickItem* field = nullptr;
  // The search starts at the window's content item, so a field outside the root object's own
  // subtree is found too. The condition also assigns field, which the click below uses.
  ASSERT_TRUE(waitUntil([&] { return (field = findItemIn(view->contentItem(), "displayNameField")) && field->isVisible(); }));
  saveShot(*view, "signin-display-name-" + theme);

  // One letter is refused under the field; the dialog stays.
  ASSERT_TRUE(clickItem(*view, field));
  typeText(view.get(), QStringLiteral("Я"));
  QTest::keyClick(view.get(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return controller->displayNameError() == signin_text::kDisplayNameTooShort; }));
  EXPECT_TRUE(controller->displayNameDialogOpen());
  saveShot(*view, "signin-display-name-short-" + theme);

  // A longer name is taken with Enter, trimmed.
  typeText(view.get(), QStringLiteral("на "));
  QTest::keyClick(view.get(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return asked.isReady(); }));
  EXPECT_FALSE(controller->displayNameDialogOpen());
  // The refused letter stayed in the field, so "Я" and "на " make "Яна ", and trimming gives
  // "Яна". The task is ready by now and is moved because its result is taken once.
  EXPECT_EQ(QCoro::waitFor(std::move(asked)), std::optional<QString>(QStringLiteral("Яна")));
}

TEST_P(SignInScreens, ShareScreenWithoutSession) {
  const QString theme = QString::fromUtf8(GetParam());
  // No token was put into this store, so the share side has no session to ask for a code with.
  PairingShareController share(std::make_shared<RealVpnApi>(QStringLiteral("http://127.0.0.1:9"), QString()), temp.store);
  auto view = loadScreen("screens/signin/PairingShareScreen.qml", {{"controller", QVariant::fromValue(&share)}});
  ASSERT_NE(view->rootObject(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !share.loading(); }));
  EXPECT_FALSE(share.hasCode());
  saveShot(*view, "pairing-share-empty-" + theme);
}

TEST_P(SignInScreens, ShareScreenWithCode) {
  LocalServiceProcess service;
  ASSERT_TRUE(service.start());
  const QString theme = QString::fromUtf8(GetParam());
  auto api = std::make_shared<RealVpnApi>(service.baseUrl(), QString());
  const QString deviceId = QCoro::waitFor(temp.store.getOrCreateDeviceId());
  // The order matters: the device id is made in the store, registered, and its token saved to the
  // same store, where the share controller looks for the session.
  QCoro::waitFor(temp.store.setToken(QCoro::waitFor(api->registerDevice(deviceId)).token));
  PairingShareController share(api, temp.store);
  // Nothing here calls open(), unlike in the pairing tests, so a code can arrive only if the
  // screen asks for it.
  auto view = loadScreen("screens/signin/PairingShareScreen.qml", {{"controller", QVariant::fromValue(&share)}});
  ASSERT_NE(view->rootObject(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return share.hasCode(); }, 20000));
  QQuickItem* qr = findItem(*view, "pairingQr");
  ASSERT_NE(qr, nullptr);
  EXPECT_TRUE(qr->isVisible());
  saveShot(*view, "pairing-share-" + theme);
}

// Index 0 is the dark run and index 1 the light one, as in
// Themes/SignInScreens.DisplayNameDialog/1.
INSTANTIATE_TEST_SUITE_P(Themes, SignInScreens, ::testing::Values("dark", "light"));
