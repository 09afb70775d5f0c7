// The account screens as a user sees them: real clicks on an offscreen
// window against the local service, and a picture of every screen in both
// themes ($TARLIX_SHOTS_DIR, else /tmp/tarlix-shots) for a look by eye.
#include "screens/account/account_security_controller.h"
#include "screens/account/profile_controller.h"

#include "account_support.h"
#include "notice_center.h"
#include "quick_view_support.h"
#include "tarlix_theme.h"

#include <QDir>
#include <QQuickItem>
#include <QTcpServer>

namespace tarlix {
namespace {
using namespace testing;

// Drives the account pages in real QML windows with clicks and keys, and saves pictures along the
// way. Each test runs once per theme; the fixture sets the theme before a view loads and returns
// to dark afterwards. The helpers find items by name and poll for them, because pages, sheets and
// dialogs appear with a delay. A test signs in first, then makes the home controller, then loads
// the view bound to it, and checks both what is on screen and the state of the controllers. The
// folder for the pictures is created when it is absent.
QString shotsDir() {
  const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
  QDir().mkpath(dir);
  return dir;
}

class AccountScreens : public AccountFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    theme = QString::fromUtf8(GetParam());
    TarlixTheme::instance()->setModeName(theme);
  }
  void TearDown() override {
    // The view goes first because its QML is bound to the controllers. Left to member order,
    // security would be destroyed before the view, as it is declared after it.
    view.reset();
    security.reset();
    // The notice centre and the theme are shared by the whole process; a notice left here could
    // satisfy a text check in the next test.
    NoticeCenter::instance()->clear();
    TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
    AccountFixture::TearDown();
  }

  // The theme is part of the file name, as in "profile-dark.png", so the two runs do not overwrite
  // each other. A failed assertion in here ends only this helper, and the test goes on.
  void shot(const QString& name) {
    QTest::qWait(450);  // transitions and loaders settle
    const QImage image = view->grabWindow();
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    image.save(shotsDir() + u'/' + name + u'-' + theme + QStringLiteral(".png"));
  }
  // Popups live in the window's overlay, outside the root item.
  QQuickItem* item(const char* name) { return findItemIn(view->contentItem(), QString::fromUtf8(name)); }
  // Looks the item up again on each poll, since it may not exist yet or may still be hidden.
  // Returns false when it has not become visible within 10 seconds.
  bool click(const char* name) {
    QQuickItem* found = nullptr;
    if (!eventually([&] { return (found = item(name)) && found->isVisible(); }, 10s)) return false;
    return clickItem(*view, found);
  }
  bool shown(const char* name) {
    return eventually([&] { QQuickItem* i = item(name); return i && i->isVisible(); }, 20s);
  }
  // The keys go to whatever has focus in the window, so the field must have it before. A character
  // outside Latin-1 is typed as a space, which limits this to Latin text.
  void type(const QString& text) {
    for (const QChar ch : text) QTest::keyClick(view.get(), ch.toLatin1() ? ch.toLatin1() : ' ');
  }

  QString theme;
  std::unique_ptr<QQuickView> view;
  std::unique_ptr<AccountSecurityController> security;
};

TEST_P(AccountScreens, ProfileRenameAvatarAndPages) {
  signIn();
  HomeController* shell = makeHome();
  // Chosen before the view loads, so the shell opens on the profile at once.
  shell->setSection(QStringLiteral("profile"));
  view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(shell)}});
  ASSERT_NE(view->rootObject(), nullptr);
  ASSERT_TRUE(shown("profileName"));
  // The subscription text changes once the account data has arrived, so it is polled; only its
  // beginning is compared.
  ASSERT_TRUE(eventually([&] { return item("subscriptionLabel")->property("text").toString().startsWith("Активна"); }));
  EXPECT_EQ(item("versionLine")->property("text").toString(), QStringLiteral("Tarlix v2.0.9 (260409017)"));
  shot(QStringLiteral("profile"));

  // The avatar menu rises from the bottom edge.
  QObject* avatarMenu = nullptr;
  // The menu is a popup and not an item, so the lookup by item name does not apply. QML adds a
  // generated suffix to the class name of a component, hence the match on the beginning.
  for (QObject* child : view->rootObject()->findChildren<QObject*>()) {
    if (QLatin1String(child->metaObject()->className()).startsWith(QLatin1String("AvatarMenuSheet_"))) avatarMenu = child;
  }
  ASSERT_NE(avatarMenu, nullptr);
  QMetaObject::invokeMethod(avatarMenu, "open");
  // A popup reports opened only after its enter transition, and visible stays true until its exit
  // transition is over. Waiting on these two keeps half-finished movements out of the picture and
  // of the next click.
  ASSERT_TRUE(eventually([&] { return avatarMenu->property("opened").toBool(); }));
  shot(QStringLiteral("profile-avatar-sheet"));
  QMetaObject::invokeMethod(avatarMenu, "close");
  ASSERT_TRUE(eventually([&] { return !avatarMenu->property("visible").toBool(); }));

  // Rename: one letter stays in the dialog with its hint.
  ASSERT_TRUE(click("renameButton"));
  ASSERT_TRUE(shown("renameField"));
  item("renameField")->forceActiveFocus();
  type(QStringLiteral("A"));
  ASSERT_TRUE(click("renameSave"));
  ASSERT_TRUE(shown("renameError"));
  EXPECT_EQ(item("renameError")->property("text").toString(), QStringLiteral("Минимум 2 символа"));
  shot(QStringLiteral("profile-rename"));
  // The refused "A" is still in the field, so these three letters complete it to "Anna", which
  // passes the minimum of 2.
  type(QStringLiteral("nna"));
  ASSERT_TRUE(click("renameSave"));
  ASSERT_TRUE(eventually([&] { return item("profileName")->property("text").toString() == QLatin1String("Anna"); }));
  EXPECT_EQ(NoticeCenter::instance()->text(), QStringLiteral("Имя обновлено"));

  // "Выбрать из галереи" opens the file dialog; Escape cancels it and
  // nothing is uploaded.
  ASSERT_TRUE(click("avatarButton"));
  ASSERT_TRUE(click("avatarFromGallery"));
  QObject* picker = nullptr;
  // The pointer found here is used again below, to see the dialog close after Escape.
  ASSERT_TRUE(eventually([&] {
    picker = findFileDialog(*view, QStringLiteral("photoPicker"));
    return picker && picker->property("visible").toBool();
  }));
  shot(QStringLiteral("profile-photo-picker"));
  QTest::keyClick(view.get(), Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return !picker->property("visible").toBool(); }));
  // Checked in the service's own log: no avatar request arrived, so cancelling did more than hide
  // the dialog.
  EXPECT_EQ(countLog("/profile/avatar"), 0);

  // "Добавить устройство" shows the pairing QR code.
  ASSERT_TRUE(click("addDeviceButton"));
  ASSERT_TRUE(eventually([&] { return shell->navigator()->current() == Navigator::Page::PairingShare; }));
  ASSERT_TRUE(shown("pairingQr"));
  shot(QStringLiteral("pairing-share"));
  shell->navigator()->close();

  // "Пригласить друга".
  ASSERT_TRUE(click("entryReferral"));
  // The navigator is asked as well as the screen, so a click that opened the wrong page is caught
  // before its items are looked for.
  ASSERT_TRUE(eventually([&] { return shell->navigator()->current() == Navigator::Page::Referral; }));
  ASSERT_TRUE(shown("referralLink"));
  shot(QStringLiteral("referral"));
  ASSERT_TRUE(click("referralCopy"));
  // The list starts empty for each test, so one click on copy must leave exactly one entry.
  EXPECT_EQ(copied.size(), 1);
  shell->navigator()->close();

  // "Способы входа", and from there another device.
  ASSERT_TRUE(click("entrySecurity"));
  ASSERT_TRUE(shown("tileGoogle"));
  shot(QStringLiteral("account-security"));
  ASSERT_TRUE(click("tileAddDevice"));
  ASSERT_TRUE(shown("pairingQr"));
  shell->navigator()->close();

  // "Тарифы" switches the section.
  ASSERT_TRUE(click("entryTariffs"));
  EXPECT_EQ(shell->currentSection(), QStringLiteral("plans"));
}

TEST_P(AccountScreens, SecurityDialogsAndTheBrowserWait) {
  signIn();
  quint16 port = 0;
  {
    // Port 0 lets the system pick a free port. The probe closes at the end of the block, which
    // frees the number for the listener that waits for the browser's answer.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  // Set before the controllers are made, and with the port just found, so the redirect does not
  // depend on a fixed port being free.
  env.googleDesktopRedirectUri = QStringLiteral("http://127.0.0.1:%1/google-auth-callback").arg(port);
  HomeController* shell = makeHome();
  AccountSecurityDeps deps;
  // The launcher claims that the browser opened, but no answer follows. Sign-in therefore keeps
  // waiting, up to 60 seconds, which leaves time to show and cancel the wait.
  deps.google = GoogleAuthTokenProvider::Options{baseUrl() + "/oauth/google/authorize", 60s,
                                                 [](const QUrl&) { return true; }};  // a tab that never answers
  deps.launch = [](const QUrl&, LaunchMode) { return false; };
  security = std::make_unique<AccountSecurityController>(shell, deps);
  view = loadScreen(QStringLiteral("screens/account/AccountSecurityPage.qml"),
                    {{"home", QVariant::fromValue(shell)}, {"controller", QVariant::fromValue(security.get())}});
  ASSERT_NE(view->rootObject(), nullptr);
  ASSERT_TRUE(shown("tileDelete"));

  ASSERT_TRUE(click("tileDelete"));
  ASSERT_TRUE(shown("confirmYes"));
  shot(QStringLiteral("account-security-delete-confirm"));
  // Refusing the first question must end the deletion there, before any choice of method.
  ASSERT_TRUE(click("confirmNo"));
  EXPECT_FALSE(security->deleteSheetOpen());

  // Nothing linked yet: the tile and the deletion say what is missing
  // instead of offering an empty choice.
  EXPECT_EQ(item("tileDeletionMethods")->property("subtitle").toString(),
            QStringLiteral("Нет привязанного способа: привяжите Google или Telegram"));
  ASSERT_TRUE(click("tileDelete"));
  ASSERT_TRUE(click("confirmYes"));
  // Agreeing with nothing linked leads to this notice; the sheet stays closed, as the check after
  // it shows.
  ASSERT_TRUE(eventually([&] {
    return NoticeCenter::instance()->text() ==
           QStringLiteral("Удаление подтверждается через Google или Telegram. Сначала привяжите один из них.");
  }));
  EXPECT_FALSE(security->deleteSheetOpen());
  shot(QStringLiteral("account-security-no-deletion-method"));

  ASSERT_TRUE(click("tileGoogle"));
  ASSERT_TRUE(shown("browserWaitCancel"));
  // The wait has to keep the controller busy, otherwise the later check that cancelling ends it
  // would mean nothing.
  EXPECT_TRUE(security->busy());
  shot(QStringLiteral("account-security-browser-wait"));
  ASSERT_TRUE(click("browserWaitCancel"));
  // Cancelling finishes asynchronously, so the notice is read only after the controller is no
  // longer busy.
  ASSERT_TRUE(eventually([&] { return !security->busy(); }));
  EXPECT_EQ(NoticeCenter::instance()->text(), QStringLiteral("Вход через Google отменен"));
}

// Each value is both the mode name given to the theme and the ending of the picture names.
INSTANTIATE_TEST_SUITE_P(Themes, AccountScreens, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tarlix
