// Where the window's notices show, through the real root and home shell:
// at the bottom of the page area, never over the sidebar ("Выйти"), above a
// page's bottom action ("Оформить подписку"), set off from what lies under
// them in both themes. Pictures go to $TARLIX_SHOTS_DIR (else
// /tmp/tarlix-shots) for a look by eye.
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

#include "main.h"
#include "notice_center.h"
#include "quick_view_support.h"
#include "screens/home/home_controller.h"
#include "tarlix_theme.h"
#include "vpn_app.h"

namespace tarlix {
namespace {

using testing::findItem;
using testing::waitUntil;

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
  const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const auto luminance = [&](const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class NoticePlacement : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    theme = QString::fromUtf8(GetParam());
    LocalStoreBackends backends = LocalStore::makeBackends(dir.path());
    backends.secure = std::make_shared<MemorySecureStore>();
    backends.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    LocalStore store(backends);
    store.setOnboardingSeen();
    store.setThemeMode(theme);
    RootServices services;
    services.store = store;
    // A development build without a service: the home shell at once.
    AppEnv env;
    env.devAuthBypass = true;
    env.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    root = std::make_unique<VpnAppController>(env, services);
    root->start();
    view = std::make_unique<QQuickView>();
    view->resize(920, 620);
    ASSERT_TRUE(showRootView(*view, root.get()));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    ASSERT_TRUE(waitUntil([&] { return findItem(*view, "sidebar") && root->home(); }));
    NoticeCenter::instance()->clear();
  }
  void TearDown() override {
    NoticeCenter::instance()->clear();
    view.reset();
    root.reset();
    TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
  }

  // Shows `text` and waits until it is fully in; its bubble.
  QQuickItem* showNotice(const QString& text) {
    NoticeCenter::instance()->replace(text);
    QQuickItem* bubble = nullptr;
    waitUntil([&] {
      bubble = findItem(*view, "noticeBubble");
      return bubble && bubble->isVisible() && bubble->opacity() >= 1.0;
    });
    QTest::qWait(250);  // the page settles under it
    return bubble;
  }
  void shot(const QString& name) {
    const QString dir = qEnvironmentVariable("TARLIX_SHOTS_DIR", QStringLiteral("/tmp/tarlix-shots"));
    QDir().mkpath(dir);
    view->grabWindow().save(dir + u'/' + name + u'-' + theme + QStringLiteral(".png"));
  }

  QString theme;
  QTemporaryDir dir;
  std::unique_ptr<VpnAppController> root;
  std::unique_ptr<QQuickView> view;
};

TEST_P(NoticePlacement, AtTheBottomOfThePageAreaAboveItsActions) {
  HomeController* home = root->home();
  const QRectF sidebar = sceneRect(findItem(*view, "sidebar"));
  const QRectF signOut = sceneRect(findItem(*view, "signOutButton"));
  const QString longText = QStringLiteral("Сеть изменилась. Переподключаемся к серверу, это займёт несколько секунд…");

  struct Case {
    const char* name;
    const char* section;
    Navigator::Page page;
    const char* bottomAction;  // the notice stays above it
  } cases[] = {
      {"notice-dashboard", "dashboard", Navigator::Page::NoPage, nullptr},
      {"notice-tariffs-section", "plans", Navigator::Page::NoPage, "checkoutButton"},
      {"notice-tariffs-page", "dashboard", Navigator::Page::Tariffs, "checkoutButton"},
      {"notice-settings", "settings", Navigator::Page::NoPage, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home->navigator()->close();
    home->setSection(QString::fromLatin1(c.section));
    if (c.page != Navigator::Page::NoPage) home->navigator()->open(c.page);
    if (c.bottomAction) {
      ASSERT_TRUE(waitUntil([&] {
        QQuickItem* action = findItem(*view, c.bottomAction);
        return action && action->isVisible() && action->height() > 0;
      }, 20000));
    }
    QQuickItem* bubble = showNotice(longText);
    ASSERT_NE(bubble, nullptr);
    const QRectF notice = sceneRect(bubble);
    if (c.page == Navigator::Page::NoPage) {  // a stand-alone page covers the sidebar itself
      EXPECT_GE(notice.left(), sidebar.right()) << "over the sidebar";
      EXPECT_FALSE(notice.intersects(signOut)) << "over \"Выйти\"";
    }
    EXPECT_LE(notice.bottom(), view->height());
    EXPECT_GT(notice.top(), view->height() / 2.0) << "at the bottom";
    if (c.bottomAction) {
      const QRectF action = sceneRect(findItem(*view, c.bottomAction));
      EXPECT_LE(notice.bottom(), action.top()) << "over " << c.bottomAction;
    }
    // Its edge stands out from what lies just beside it.
    const QImage image = view->grabWindow();
    const int y = int(notice.center().y());
    const QColor beside = image.pixelColor(int(notice.left()) - 6, y);
    double edgeContrast = 0;
    for (int x = int(notice.left()) - 1; x <= int(notice.left()) + 2; ++x) {
      edgeContrast = std::max(edgeContrast, contrast(image.pixelColor(x, y), beside));
    }
    EXPECT_GE(edgeContrast, 2.0) << "beside " << beside.name().toStdString();
    shot(QString::fromLatin1(c.name));
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, NoticePlacement, ::testing::Values("dark", "light"));

}  // namespace
}  // namespace tarlix
