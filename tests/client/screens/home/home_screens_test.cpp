// The dashboard and the server picker driven through real mouse clicks on an
// offscreen window.
#include <QImage>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "quick_view_support.h"
#include "screens/home/home_controller.h"
#include "shown_status.h"
#include "tarlix_theme.h"
#include "ui_images.h"

namespace tarlix {
namespace {
using testing::clickItem;
using testing::findItem;
using testing::loadScreen;
using testing::waitUntil;

// The first field is the id the tests click by: "ams" is found as item server_ams and comes back
// as the argument of serverSelectionRequested. The entries differ on purpose in form: a name with
// a two-letter country, no name with a country written out, and a name with a country that does
// not exist.
QList<ServerEntry> sampleServers() {
  return {{"fra", "Frankfurt 2", "", "DE", "10.0.0.1"},
          {"ams", "", "", "Netherlands", "10.0.0.2"},
          {"xx", "Atlantis Node", "", "Atlantis", "10.0.0.3"}};
}

// The member order matters. home holds a pointer to status, and the QML in view holds home, so
// destruction in reverse order takes down the view first, then the controller, then the status.
class HomeScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    status.setServers(sampleServers());
    view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(&home)}});
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the view
    // without checking it again.
    ASSERT_NE(view->rootObject(), nullptr);
  }
  ConnectionStatus status;
  HomeController home{&status};
  std::unique_ptr<QQuickView> view;
};

// The last case shows that the label does not decide: it reads the same as the first, yet with
// disconnecting set a click must send no request.
TEST_F(HomeScreens, ConnectButtonReachesViewModelOnlyWhenEnabled) {
  struct Case {
    VpnStatus status;
    bool disconnecting;
    int expectedRequests;
    const char* label;
  } cases[] = {
      {VpnStatus::disconnected, false, 1, "Подключить"},
      {VpnStatus::connected, false, 1, "Отключить"},
      {VpnStatus::connecting, false, 0, "Подключение…"},
      {VpnStatus::disconnected, true, 0, "Подключить"},
  };
  for (const auto& c : cases) {
    testing::showAs(status, c.status, c.disconnecting);
    // A new spy for each case, made after the status change, starts its count at zero.
    QSignalSpy spy(&home, &HomeController::connectRequested);
    QQuickItem* button = findItem(*view, "connectButton");
    ASSERT_TRUE(clickItem(*view, button)) << c.label;
    // Queued events are delivered before counting; otherwise a late request could slip past the
    // cases that expect none.
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), c.expectedRequests) << c.label;
    EXPECT_EQ(home.connectButtonText(), QString::fromUtf8(c.label));
  }
}

// The glow costs redraws, so it runs only while the tunnel is up or coming up
// and somebody can see the window.
TEST_F(HomeScreens, PulseRunsOnlyWhileConnectedOrConnectingAndOnScreen) {
  QQuickItem* face = findItem(*view, "connectButton");
  ASSERT_NE(face, nullptr);
  // The named item is the inner face of the button; the pulsing property belongs to its parent.
  QQuickItem* button = face->parentItem();
  const auto pulsing = [&] { return button->property("pulsing").toBool(); };

  struct Case {
    VpnStatus status;
    bool pulse;
  } cases[] = {{VpnStatus::disconnected, false}, {VpnStatus::connecting, true}, {VpnStatus::connected, true}};
  for (const auto& c : cases) {
    testing::showAs(status, c.status);
    EXPECT_TRUE(waitUntil([&] { return pulsing() == c.pulse; })) << int(c.status);
  }

  // The loop leaves the status at connected, so from here each step changes only the window's
  // state and expects the opposite of the step before.
  view->hide();
  EXPECT_TRUE(waitUntil([&] { return !pulsing(); })) << "hidden in the tray";
  view->show();
  EXPECT_TRUE(waitUntil(pulsing)) << "shown again";
  view->showMinimized();
  EXPECT_TRUE(waitUntil([&] { return !pulsing(); })) << "minimised";
  view->showNormal();
  EXPECT_TRUE(waitUntil(pulsing)) << "restored";
}

// Once the tunnel is up the glow breathes a few times and then rests as a
// steady glow, so a connected window redraws nothing; coming up it breathes on.
TEST_F(HomeScreens, GlowRestsAfterAFewBreathsOnceConnected) {
  QQuickItem* button = findItem(*view, "connectButton")->parentItem();
  const auto pulsing = [&] { return button->property("pulsing").toBool(); };
  const int cycleMs = 120;  // short breaths, the same count
  button->setProperty("cycleMs", cycleMs);
  // Read from the button, so the test holds for whatever count is set there. A missing property
  // would read as 0 and stop at the check below.
  const int breaths = button->property("breathsWhenUp").toInt();
  ASSERT_GT(breaths, 0);

  testing::showAs(status, VpnStatus::connecting);
  ASSERT_TRUE(waitUntil(pulsing));
  // Two cycles longer than a connected glow breathes. With 3 breaths, say, that is 5 * 120 = 600
  // ms against 360 ms, so a glow that rested while connecting would be caught.
  QTest::qWait((breaths + 2) * cycleMs);
  EXPECT_TRUE(pulsing()) << "coming up, it breathes on";

  testing::showAs(status, VpnStatus::connected);
  // Checked without waiting: going from connecting to connected must not interrupt the breathing.
  EXPECT_TRUE(pulsing());
  ASSERT_TRUE(waitUntil([&] { return !pulsing(); }));
  // Phase 0 means that the animation stopped at the edge of a cycle. The opacity then tells a
  // resting glow from none at all, which reads exactly 0.0 after the disconnect below.
  EXPECT_EQ(button->property("phase").toReal(), 0.0) << "at rest mid-breath";
  EXPECT_GT(button->property("glowOpacity").toReal(), 0.2) << "the glow stays";
  // Two more cycles pass to show that the rest lasts and is not a gap between breaths.
  QTest::qWait(2 * cycleMs);
  EXPECT_FALSE(pulsing());

  // Down and up again: a few breaths again.
  testing::showAs(status, VpnStatus::disconnected);
  EXPECT_EQ(button->property("glowOpacity").toReal(), 0.0);
  testing::showAs(status, VpnStatus::connected);
  EXPECT_TRUE(waitUntil(pulsing));
  EXPECT_TRUE(waitUntil([&] { return !pulsing(); }));
}

// The connected time ticks while the window shows it; hidden in the tray or
// minimised the shell does no work, and it is current again at once.
TEST_F(HomeScreens, ConnectedTimeTicksOnlyOnScreen) {
  // Set before the status turns connected, so the first figures shown already have a start time,
  // five seconds back.
  status.setConnectedAt(QDateTime::currentDateTime().addSecs(-5));
  testing::showAs(status, VpnStatus::connected);
  QSignalSpy ticks(&home, &HomeController::figuresChanged);
  EXPECT_TRUE(waitUntil([&] { return ticks.count() >= 1; }, 3000)) << "shown";

  // An ASSERT in this lambda leaves only the lambda, so a failure in the first call still lets the
  // second one run. Each call ends with the window back on screen, which the next one needs as its
  // start.
  const auto staysStill = [&](const char* how, const std::function<void()>& leave) {
    leave();
    ASSERT_TRUE(waitUntil([&] { return !home.isOnScreen(); })) << how;
    QTest::qWait(200);  // the window's state settles
    ASSERT_FALSE(home.isOnScreen()) << how;
    // Cleared only after the window has settled, so that ticks sent on the way out do not count.
    // From here the count must stay 0 for 1600 ms.
    ticks.clear();
    QTest::qWait(1600);
    EXPECT_EQ(ticks.count(), 0) << how;
    view->showNormal();
    ASSERT_TRUE(waitUntil([&] { return home.isOnScreen(); })) << how;
    // The count was 0 just before the window came back, and nothing is waited for beyond
    // isOnScreen, so a signal counted here came with the return itself.
    EXPECT_GE(ticks.count(), 1) << how << ": current again at once";
  };
  staysStill("hidden in the tray", [&] { view->hide(); });
  staysStill("minimised", [&] { view->showMinimized(); });
}

// The picker's entries can be clicked only once they exist, hence the wait for server_ams after
// the section has changed.
TEST_F(HomeScreens, ServerCardOpensPickerAndTapsReachViewModel) {
  ASSERT_TRUE(clickItem(*view, findItem(*view, "serverCard")));
  ASSERT_TRUE(waitUntil([&] { return home.currentSection() == QLatin1String("servers"); }));
  ASSERT_TRUE(waitUntil([&] { return findItem(*view, "server_ams") != nullptr; }));

  QSignalSpy spy(&home, &HomeController::serverSelectionRequested);
  const char* taps[] = {"server_ams", "server_fra", "autoEntry"};
  for (const char* name : taps) ASSERT_TRUE(clickItem(*view, findItem(*view, name))) << name;
  // Fatal, because the lines below index the spy up to 2.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("ams"));
  EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("fra"));
  // The automatic entry asks for an empty id. Qt compares a null and an empty string as equal, so
  // either form passes.
  EXPECT_EQ(spy.at(2).at(0).toString(), QString());
}

// No selection and a blank one both count as automatic. An id that is not in the list, "gone",
// marks nothing at all: neither the automatic entry nor a server.
TEST_F(HomeScreens, PickerMarksOnlyTheSelectedEntry) {
  home.setSection(QStringLiteral("servers"));
  ASSERT_TRUE(waitUntil([&] { return findItem(*view, "server_fra") != nullptr; }));
  struct Case {
    std::optional<QString> selected;
    bool autoMarked;
    const char* markedServer;
  } cases[] = {
      {std::nullopt, true, nullptr},
      {QStringLiteral("  "), true, nullptr},
      {QStringLiteral("fra"), false, "server_fra"},
      {QStringLiteral("gone"), false, nullptr},
  };
  for (const auto& c : cases) {
    // Set on the status, not on the controller, so the mark has to travel through home into the
    // QML.
    status.setSelectedServerId(c.selected);
    QCoreApplication::processEvents();
    EXPECT_EQ(findItem(*view, "autoCheck")->isVisible(), c.autoMarked);
    for (const char* name : {"server_fra", "server_ams", "server_xx"}) {
      const bool marked = findItem(*view, name)->property("selected").toBool();
      // With markedServer null the && gives false before the comparison, so all three servers must
      // be unmarked.
      EXPECT_EQ(marked, c.markedServer && QLatin1String(name) == QLatin1String(c.markedServer)) << name;
    }
  }
}

TEST_F(HomeScreens, SidebarSwitchesSections) {
  // Neighbours in this list differ, so each click after the first has to change the section. It
  // ends on the dashboard, from where the promo button is clicked.
  const char* order[] = {"servers", "plans", "profile", "settings", "logs", "dashboard"};
  // Exactly the entry of the section on show is highlighted.
  const auto expectHighlighted = [&](const char* section) {
    // All six entries are checked each time, so a highlight left on the previous section fails
    // too.
    for (const char* entry : order) {
      QQuickItem* item = findItem(*view, QStringLiteral("nav_") + entry);
      ASSERT_NE(item, nullptr) << entry;
      EXPECT_EQ(item->property("selected").toBool(), qstrcmp(entry, section) == 0) << entry << " on " << section;
    }
  };
  for (const char* section : order) {
    ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("nav_") + section))) << section;
    EXPECT_EQ(home.currentSection(), QLatin1String(section));
    expectHighlighted(section);
  }
  ASSERT_TRUE(clickItem(*view, findItem(*view, "promoButton")));
  EXPECT_EQ(home.currentSection(), QStringLiteral("settings"));
  // The logo header opens the profile too, and its entry shows it.
  ASSERT_TRUE(clickItem(*view, findItem(*view, "sidebarHeader")));
  EXPECT_EQ(home.currentSection(), QStringLiteral("profile"));
  expectHighlighted("profile");

  QSignalSpy signOut(&home, &HomeController::signOutRequested);
  ASSERT_TRUE(clickItem(*view, findItem(*view, "signOutButton")));
  EXPECT_EQ(signOut.count(), 1);
}

// The flag image has rounded corners: its corner pixels show the badge, its
// middle shows the flag.
TEST(CountryFlagBadgeLook, FlagCornersAreRounded) {
  // Declared before the view, so the flag file is deleted only after the view that loads it is
  // gone.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // One flat colour, and a different flat one for the badge, let the pixels be compared exactly.
  QImage red(64, 64, QImage::Format_ARGB32);
  red.fill(QColor(220, 0, 0));
  const QString flagPath = dir.filePath(QStringLiteral("flag.png"));
  ASSERT_TRUE(red.save(flagPath));

  auto view = testing::loadScreen(QStringLiteral("screens/home/CountryFlagBadge.qml"),
                                  {{"flagUrl", QUrl::fromLocalFile(flagPath).toString()},
                                   {"hasCountryCode", true},
                                   {"background", QColor(0, 0, 200)}});
  ASSERT_NE(view->rootObject(), nullptr);
  QQuickItem* corners = testing::findItem(*view, "flagCorners");
  ASSERT_NE(corners, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return corners->isVisible(); })) << "the flag never loaded";
  const QImage shot = view->grabWindow();
  // grabWindow() returns device pixels while the items are laid out in logical ones. At a scale of
  // 2 and an origin of (10, 10), at(14, 14) reads pixel (48, 48).
  const qreal scale = shot.width() / qreal(view->width());
  // The flag's own square (the frame item reaches 4 px beyond it), 28 x 28.
  const QPointF origin = corners->mapToScene(QPointF(4, 4));
  const auto at = [&](qreal x, qreal y) {
    return QColor(shot.pixel(int((origin.x() + x) * scale), int((origin.y() + y) * scale)));
  };
  EXPECT_EQ(at(14, 14), QColor(220, 0, 0)) << "middle of the flag";
  // Red right at the edge shows that only the corners are cut, not a border all round.
  EXPECT_EQ(at(14, 0.5), QColor(220, 0, 0)) << "middle of the top edge";
  // Half a pixel inside each corner: at scale 1 the cut to int turns 0.5 into the first and 27.5
  // into the last of the 28 pixels.
  for (const QPointF corner : {QPointF(0.5, 0.5), QPointF(27.5, 0.5), QPointF(0.5, 27.5), QPointF(27.5, 27.5)}) {
    EXPECT_EQ(at(corner.x(), corner.y()), QColor(0, 0, 200)) << corner.x() << "," << corner.y();
  }
}

// The logo is a real image asset, so the drawn stand-in never shows.
TEST(LogoAsset, IsBundledAndUsed) {
  const QImage logo(QStringLiteral(":/qt/qml/Tarlix/neon.png"));
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size(), QSize(256, 256));
  EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0) << "round, not square";
  EXPECT_EQ(qAlpha(logo.pixel(128, 128)), 255);
  EXPECT_EQ(TarlixTheme::instance()->logoSource(), QStringLiteral("image://brand/logo"));

  // Served at the size asked for, round; an unknown name gives nothing.
  BrandImageProvider brand;
  QSize size;
  // The provider reports the size through the second argument as well, and it must match the image
  // it returns.
  const QImage served = brand.requestImage(QStringLiteral("logo"), &size, QSize(84, 84));
  EXPECT_EQ(served.size(), QSize(84, 84));
  EXPECT_EQ(size, QSize(84, 84));
  EXPECT_EQ(qAlpha(served.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(served.pixel(42, 42)), 255);
  EXPECT_TRUE(brand.requestImage(QStringLiteral("../neon.png"), &size, QSize()).isNull());
}

}  // namespace
}  // namespace tarlix
