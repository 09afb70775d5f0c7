// The tariff screen as a user meets it: the "Тарифы" section and the
// stand-alone page rendered offscreen in both themes (pictures for a look by
// eye in $TARLIX_SHOTS_DIR, else /tmp/tarlix-shots), the carousel driven with
// the mouse, and the browser checkout end to end: the local service in page
// mode, its payment page pressed in headless Chromium, the window left and
// activated again.
#include "billing_support.h"
#include "quick_view_support.h"
#include "screens/home/home_controller.h"
#include "tarlix_theme.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tarlix;
using namespace tarlix::testing;

namespace {

QString shotsDir() {
  const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
  QDir().mkpath(dir);
  return dir;
}

QString chromiumPath() {
  return QStandardPaths::findExecutable(qEnvironmentVariable("TARLIX_CHROMIUM", QStringLiteral("chromium")));
}

class TariffScreens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new LocalServiceProcess;
    ASSERT_TRUE(service->start({"--pay-mode", "page"})) << "the local service did not start";
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  void TearDown() override {
    for (QProcess* browser : browsers) {
      browser->kill();
      browser->waitForFinished(5000);
      delete browser;
    }
    TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
  }

  // The home shell over this test's store, on `section` or with `page` open.
  std::unique_ptr<QQuickView> showShell(const QString& section, Navigator::Page page = Navigator::Page::NoPage) {
    view.reset();
    home.reset();
    home = std::make_unique<HomeController>(makeContext(service->baseUrl(), persistent.open(), rec).release(), nullptr);
    home->setSection(section);
    home->navigator()->open(page);
    auto shown = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(home.get())}});
    EXPECT_TRUE(waitUntil([&] { return findItemIn(shown->rootObject(), "planCard0") != nullptr; }, 60000));
    return shown;
  }
  TariffsController* controllerIn(QQuickView& v) {
    QQuickItem* carousel = findItem(v, "planCarousel");
    for (QObject* o = carousel; o; o = o->parent()) {
      if (auto* c = o->findChild<TariffsController*>(QString(), Qt::FindDirectChildrenOnly)) return c;
    }
    return nullptr;
  }
  void save(QQuickView& v, const QString& name) {
    QTest::qWait(450);
    const QImage image = v.grabWindow();
    ASSERT_FALSE(image.isNull());
    image.save(shotsDir() + u'/' + name + u'-' + TarlixTheme::instance()->modeName() + QStringLiteral(".png"));
  }

  // Opens the payment page in headless Chromium and presses one of its
  // buttons from a script, as the user would.
  bool payInChromium(const QUrl& url, const QString& button) {
    const QString chromium = chromiumPath();
    if (chromium.isEmpty()) return false;
    auto page = service->get(url.path().toStdString());
    if (!page || page->status != 200) return false;
    QString html = QString::fromStdString(page->body);
    const QString address = url.toString(QUrl::FullyEncoded);
    html.replace("<head>", "<head><base href=\"" + address + "\">");
    html += QStringLiteral("<script>const f=document.querySelector('form');f.action='%1';"
                           "f.querySelector('button[value=%2]').click();</script>")
                .arg(address, button);
    QFile file(browserDir.filePath(QStringLiteral("pay-%1.html").arg(browsers.size())));
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0) return false;
    file.close();
    auto* browser = new QProcess;
    browser->setProgram(chromium);
    browser->setArguments({"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--user-data-dir=" + browserDir.filePath(QString::number(browsers.size())),
                           QUrl::fromLocalFile(file.fileName()).toString()});
    browser->setProcessChannelMode(QProcess::MergedChannels);
    browser->start();
    browsers.append(browser);
    return browser->waitForStarted(10000);
  }

  // The window goes to the tray and comes back, as a user returns from the
  // browser. The offscreen platform never changes the application's state,
  // so the change the window system would report is announced here.
  static bool leaveAndReturn(QQuickView& v) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    v.hide();
    emit app->applicationStateChanged(Qt::ApplicationInactive);
    v.show();
    v.requestActivate();
    emit app->applicationStateChanged(Qt::ApplicationActive);
    return QTest::qWaitForWindowExposed(&v);
  }

  // Arrows, a tap and (where the mouse drags it) a drag on the carousel
  // shown in `view`.
  void walkTheCarousel(bool mouseDrags);
  void dragToTheLastPage(TariffsController* controller, QQuickItem* carousel, const std::function<qreal()>& contentX) {
    const qreal beforeDrag = contentX();
    const QPointF centre = carousel->mapToScene(QPointF(carousel->width() / 2, carousel->height() / 2));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    for (int step = 1; step <= 20; ++step) {
      QTest::mouseMove(view.get(), (centre - QPointF(step * 40, 0)).toPoint(), 16);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, (centre - QPointF(800, 0)).toPoint(), 16);
    ASSERT_TRUE(waitUntil([&] { return !carousel->property("moving").toBool() && controller->pageIndex() == 3; }));
    EXPECT_GT(contentX(), beforeDrag);
    EXPECT_EQ(controller->selectedPlan()->code, "Y1");
  }

  static inline LocalServiceProcess* service = nullptr;
  PersistentStore persistent;
  ScreenRecorders rec;
  std::unique_ptr<HomeController> home;
  std::unique_ptr<QQuickView> view;
  NoticeLog notices;
  QTemporaryDir browserDir;
  QList<QProcess*> browsers;
};

}  // namespace

TEST_F(TariffScreens, PicturesInBothThemes) {
  const QString token = registerAccount(service->baseUrl());
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    TarlixTheme::instance()->setModeName(QString::fromLatin1(theme));
    QCoro::waitFor(persistent.open().setToken(std::nullopt));
    view = showShell("plans");
    EXPECT_FALSE(findItem(*view, "promoBanner")->isVisible());
    save(*view, "tariffs-section");
    view = showShell("dashboard", Navigator::Page::Tariffs);
    save(*view, "tariffs-page");
    QCoro::waitFor(persistent.open().setToken(token));
    RealVpnApi api(service->baseUrl(), QString());
    if (QString::fromLatin1(theme) == "dark") QCoro::waitFor(api.promoActivate(QStringLiteral("SALE20"), token));
    view = showShell("plans");
    ASSERT_TRUE(waitUntil([&] { return findItem(*view, "promoBanner")->isVisible(); }));
    clickItem(*view, findItem(*view, "nextPlan"));
    ASSERT_TRUE(waitUntil([&] { return controllerIn(*view)->pageIndex() == 1; }));
    save(*view, "tariffs-section-promo");
    view = showShell("dashboard", Navigator::Page::Tariffs);
    save(*view, "tariffs-page-promo");
  }
}

// Both forms: the "Тарифы" section and the stand-alone page an expired
// account lands on (a mouse is the main pointer on a desktop).
TEST_F(TariffScreens, CarouselMovesWithArrowsDragAndTap) {
  for (const bool standalone : {false, true}) {
    SCOPED_TRACE(standalone ? "stand-alone page" : "section");
    view = standalone ? showShell("dashboard", Navigator::Page::Tariffs) : showShell("plans");
    walkTheCarousel(!standalone);
  }
}

void TariffScreens::walkTheCarousel(bool mouseDrags) {
  TariffsController* controller = controllerIn(*view);
  ASSERT_NE(controller, nullptr);
  auto* carousel = findItem(*view, "planCarousel");
  const auto contentX = [&] { return carousel->property("contentX").toReal(); };
  EXPECT_FALSE(findItem(*view, "previousPlan")->isVisible());
  ASSERT_TRUE(findItem(*view, "nextPlan")->isVisible());
  EXPECT_EQ(findItem(*view, "pageDot0")->width(), 24);
  EXPECT_EQ(findItem(*view, "pageDot1")->width(), 8);

  // Right arrow: one page on, the second plan chosen.
  const qreal start = contentX();
  clickItem(*view, findItem(*view, "nextPlan"));
  ASSERT_TRUE(waitUntil([&] { return controller->pageIndex() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !carousel->property("moving").toBool() && contentX() > start; }));
  EXPECT_EQ(controller->selectedPlan()->code, "M3");
  EXPECT_TRUE(findItem(*view, "previousPlan")->isVisible());
  EXPECT_TRUE(waitUntil([&] { return findItem(*view, "pageDot1")->width() == 24; }));

  // A tap on the neighbour chooses it without scrolling.
  QTest::qWait(400);
  const qreal rested = contentX();
  auto* card2 = findItem(*view, "planCard2");
  const QPointF edge = card2->mapToScene(QPointF(30, card2->height() / 2));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, edge.toPoint());
  ASSERT_TRUE(waitUntil([&] { return controller->pageIndex() == 2; }));
  EXPECT_EQ(controller->selectedPlan()->code, "M6");
  QTest::qWait(400);
  EXPECT_EQ(contentX(), rested);

  // A mouse drag to the left over two pages lets go on the last page.
  if (mouseDrags) dragToTheLastPage(controller, carousel, contentX);

  // To the last page: no right arrow.
  for (int presses = 0; findItem(*view, "nextPlan")->isVisible() && presses < controller->planCount(); ++presses) {
    ASSERT_TRUE(clickItem(*view, findItem(*view, "nextPlan")));
    ASSERT_TRUE(waitUntil([&] { return !carousel->property("moving").toBool(); }));
  }
  EXPECT_EQ(controller->pageIndex(), controller->planCount() - 1);
  EXPECT_FALSE(findItem(*view, "nextPlan")->isVisible());
  EXPECT_TRUE(findItem(*view, "previousPlan")->isVisible());
}

// The browser cannot be started: the page shows the waiting payment with
// "Открыть снова" and "Проверить оплату"; the second try opens the page, the
// user pays there, and the check confirms it.
TEST_F(TariffScreens, APaymentTheBrowserCouldNotOpenWaitsOnThePage) {
  const QString token = registerAccount(service->baseUrl());
  QCoro::waitFor(persistent.open().setToken(token));
  rec = {};
  bool browserStarts = false;
  rec.browser = [&](const QUrl&) { return browserStarts; };
  view = showShell("dashboard", Navigator::Page::Tariffs);
  TariffsController* controller = controllerIn(*view);
  QQuickItem* awaiting = findItem(*view, "awaitingPayment");
  ASSERT_NE(awaiting, nullptr);
  EXPECT_FALSE(awaiting->isVisible());

  notices.texts.clear();
  ASSERT_TRUE(clickItem(*view, findItem(*view, "checkoutButton")));
  ASSERT_TRUE(waitUntil([&] { return awaiting->isVisible(); }, 60000));
  EXPECT_EQ(notices.texts, QStringList{tariffs_text::kBrowserFailed});
  ASSERT_EQ(rec.copied.size(), 1);
  EXPECT_EQ(findItem(*view, "awaitingText")->property("text").toString(), tariffs_text::kAwaitingNoBrowser);
  // Nothing covers the buttons: the checkout button and the panel are apart.
  const QRectF panel = awaiting->mapRectToScene(QRectF(0, 0, awaiting->width(), awaiting->height()));
  QQuickItem* checkout = findItem(*view, "checkoutButton");
  EXPECT_LE(panel.bottom(), checkout->mapToScene(QPointF(0, 0)).y());
  save(*view, "tariffs-page-awaiting-payment");

  // Not paid yet: the check says so and the panel stays.
  notices.texts.clear();
  ASSERT_TRUE(clickItem(*view, findItem(*view, "checkPayment")));
  ASSERT_TRUE(waitUntil([&] { return notices.texts.contains(tariffs_text::kNotPaidYet); }, 60000));
  EXPECT_TRUE(awaiting->isVisible());

  // "Открыть снова" with a browser this time.
  browserStarts = true;
  ASSERT_TRUE(clickItem(*view, findItem(*view, "reopenPayment")));
  ASSERT_EQ(rec.opened.size(), 2);
  EXPECT_EQ(rec.opened[1], rec.opened[0]);
  EXPECT_EQ(findItem(*view, "awaitingText")->property("text").toString(), tariffs_text::kAwaitingOpened);

  auto paid = service->post(rec.opened[1].path().toStdString(), "action=pay", "application/x-www-form-urlencoded");
  ASSERT_TRUE(paid && paid->status == 200);
  QSignalSpy closed(home->navigator(), &Navigator::closed);
  ASSERT_TRUE(clickItem(*view, findItem(*view, "checkPayment")));
  ASSERT_TRUE(waitUntil([&] { return notices.texts.contains(tariffs_text::kPaid); }, 60000));
  EXPECT_FALSE(controller->awaitingPayment());
  EXPECT_FALSE(persistent.open().getPendingCheckoutIntentId().has_value());
  // The stand-alone page closes itself after a confirmed payment.
  ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
}

// Pays (or cancels) on the service's page in Chromium; the window comes back
// and the screen tells the outcome.
TEST_F(TariffScreens, BrowserCheckoutEndToEnd) {
  ASSERT_FALSE(chromiumPath().isEmpty())
      << "Chromium is not installed (Debian package 'chromium', listed in scripts/packages/signin.txt)";
  struct Case {
    const char* button;
    QString notice;
    qint64 extraDays;
  };
  const Case cases[] = {{"pay", tariffs_text::kPaid, 90}, {"cancel", tariffs_text::kCanceled, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const QString token = registerAccount(service->baseUrl());
    QCoro::waitFor(persistent.open().setToken(token));
    RealVpnApi api(service->baseUrl(), QString());
    const QDateTime before = QCoro::waitFor(api.profile(token)).subscriptionExpireAt;
    rec = {};
    rec.browser = [&](const QUrl& url) { return payInChromium(url, QString::fromLatin1(c.button)); };
    view = showShell("plans");
    TariffsController* controller = controllerIn(*view);
    clickItem(*view, findItem(*view, "nextPlan"));
    ASSERT_TRUE(waitUntil([&] { return controller->pageIndex() == 1; }));
    notices.texts.clear();
    const int posts = service->countLog("POST /pay/");
    ASSERT_TRUE(clickItem(*view, findItem(*view, "checkoutButton")));
    ASSERT_TRUE(waitUntil([&] { return !notices.texts.isEmpty(); }, 60000));
    EXPECT_EQ(notices.texts, QStringList{tariffs_text::kOpeningPayPage});
    ASSERT_EQ(rec.opened.size(), 1);
    EXPECT_TRUE(rec.opened[0].toString().startsWith(service->baseUrl() + "/pay/pi_"));
    const QString intent = controller->pendingIntent().value_or(QString());
    EXPECT_TRUE(rec.opened[0].path().endsWith(intent));
    EXPECT_EQ(persistent.open().getPendingCheckoutIntentId(), intent);
    // The page was pressed in the browser.
    ASSERT_TRUE(waitUntil([&] { return service->countLog("POST /pay/") > posts; }, 60000))
        << browsers.last()->readAll().toStdString();
    ASSERT_TRUE(leaveAndReturn(*view));
    ASSERT_TRUE(waitUntil([&] { return notices.texts.size() == 2; }, 60000));
    EXPECT_EQ(notices.texts.last(), c.notice);
    EXPECT_FALSE(controller->pendingIntent().has_value());
    EXPECT_FALSE(persistent.open().getPendingCheckoutIntentId().has_value());
    const QDateTime after = QCoro::waitFor(api.profile(token)).subscriptionExpireAt;
    EXPECT_EQ(before.daysTo(after), c.extraDays);
  }
}

// A checkout started in one run is confirmed in the next as soon as the
// tariff screen opens.
TEST_F(TariffScreens, PendingPaymentOutlivesARestart) {
  const QString token = registerAccount(service->baseUrl());
  QCoro::waitFor(persistent.open().setToken(token));
  RealVpnApi api(service->baseUrl(), QString());
  const QDateTime before = QCoro::waitFor(api.profile(token)).subscriptionExpireAt;
  view = showShell("plans");
  ASSERT_TRUE(clickItem(*view, findItem(*view, "checkoutButton")));
  ASSERT_TRUE(waitUntil([&] { return rec.opened.size() == 1; }, 60000));
  const QUrl payUrl = rec.opened[0];
  // The client ends before the user pays.
  view.reset();
  home.reset();
  ASSERT_TRUE(waitUntil([&] { return persistent.open().getPendingCheckoutIntentId().has_value(); }));
  auto paid = service->post(payUrl.path().toStdString(), "action=pay", "application/x-www-form-urlencoded");
  ASSERT_TRUE(paid && paid->status == 200);

  // The next run: the dashboard first, then "Тарифы".
  notices.texts.clear();
  home = std::make_unique<HomeController>(makeContext(service->baseUrl(), persistent.open(), rec).release(), nullptr);
  view = loadScreen(QStringLiteral("screens/home/HomeShell.qml"), {{"home", QVariant::fromValue(home.get())}});
  ASSERT_TRUE(clickItem(*view, findItem(*view, "nav_plans")));
  ASSERT_TRUE(waitUntil([&] { return notices.texts.contains(tariffs_text::kPaid); }, 60000));
  EXPECT_EQ(notices.texts, QStringList{tariffs_text::kPaid});
  EXPECT_FALSE(persistent.open().getPendingCheckoutIntentId().has_value());
  EXPECT_EQ(before.daysTo(QCoro::waitFor(api.profile(token)).subscriptionExpireAt), 30);
}
