// The log screen in the home shell, used through the window as a user would:
// the empty text, lines arriving, follow, copy, clear, and the stand-alone page.
#include <QQuickItem>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "notice_center.h"
#include "quick_view_support.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/settings/vpn_logs_controller.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {
namespace {

using testing::clickItem;
using testing::findItem;
using testing::waitUntil;

class VpnLogsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenServices services;
    services.store = LocalStore(LocalStore::makeBackends(storeDir_.path()));
    services.copyText = [this](const QString& text) { copied_.append(text); };
    home_ = std::make_unique<HomeController>(new ScreenContext(std::move(services)), nullptr);
    NoticeCenter::instance()->clear();
  }

  std::unique_ptr<QQuickView> showShell() {
    return testing::loadScreen("screens/home/HomeShell.qml", {{"home", QVariant::fromValue(home_.get())}});
  }

  static void publish(int from, int to, const QString& prefix = QStringLiteral("INFO line ")) {
    for (int i = from; i <= to; ++i) emit WindowsVpnEngine::globalLogStream()->line(prefix + QString::number(i));
  }

  static VpnLogsController* controllerOf(QQuickView& view) {
    return view.rootObject()->findChild<VpnLogsController*>(QStringLiteral("logsController"));
  }

  static int builtRows(QQuickItem* list) {
    const auto rows = list->property("contentItem").value<QQuickItem*>()->childItems();
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](QQuickItem* r) { return r->isVisible(); }));
  }

  QTemporaryDir storeDir_;
  std::unique_ptr<HomeController> home_;
  QStringList copied_;
};

TEST_F(VpnLogsScreenTest, EmbeddedSectionShowsLinesFollowsCopiesAndClears) {
  home_->setSection(QStringLiteral("logs"));
  auto view = showShell();
  QQuickItem* empty = findItem(*view, QStringLiteral("logEmptyText"));
  QQuickItem* list = findItem(*view, QStringLiteral("logList"));
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->property("text").toString(), QStringLiteral("Логи появятся при подключении VPN"));
  VpnLogsController* logs = controllerOf(*view);
  ASSERT_NE(logs, nullptr);

  publish(1, 2500);
  ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 2000; }));
  EXPECT_FALSE(empty->isVisible());
  EXPECT_EQ(logs->model()->line(0), QStringLiteral("INFO line 501"));
  // Following: the newest line is in sight, and only the rows in sight exist.
  ASSERT_TRUE(waitUntil([&] { return list->property("atYEnd").toBool(); }));
  EXPECT_LT(builtRows(list), 80);
  EXPECT_GT(builtRows(list), 5);

  // Follow off: new lines leave the view where it is.
  ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("logFollowButton"))));
  EXPECT_EQ(logs->followTooltip(), QStringLiteral("Автопрокрутка выкл"));
  QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 1000), Q_ARG(int, 1 /* ListView.Beginning */));
  const auto topLine = [&] {
    int row = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 10.0),
                              Q_ARG(qreal, list->property("contentY").toReal() + 2.0));
    return logs->model()->line(row);
  };
  const QString before = topLine();
  ASSERT_FALSE(before.isEmpty());
  publish(2501, 2510);
  ASSERT_TRUE(waitUntil([&] { return logs->model()->line(1999) == QStringLiteral("INFO line 2510"); }));
  QTest::qWait(50);
  EXPECT_FALSE(list->property("atYEnd").toBool());
  EXPECT_EQ(topLine(), before);

  ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("logCopyButton"))));
  ASSERT_EQ(copied_.size(), 1);
  EXPECT_TRUE(copied_.front().startsWith(QStringLiteral("INFO line 511\nINFO line 512\n")));
  EXPECT_TRUE(copied_.front().endsWith(QStringLiteral("\nINFO line 2510")));
  EXPECT_EQ(NoticeCenter::instance()->text(), QStringLiteral("Скопировано в буфер обмена"));

  ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("logClearButton"))));
  ASSERT_TRUE(waitUntil([&] { return empty->isVisible(); }));
  EXPECT_EQ(list->property("count").toInt(), 0);
  ASSERT_TRUE(clickItem(*view, findItem(*view, QStringLiteral("logCopyButton"))));
  ASSERT_EQ(copied_.size(), 2);
  EXPECT_EQ(copied_.back(), QString());
}

TEST_F(VpnLogsScreenTest, EveryOpeningStartsEmptyAndClosedSectionsDoNotListen) {
  home_->setSection(QStringLiteral("logs"));
  auto view = showShell();
  publish(1, 10);
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view)->model()->rowCount() == 10; }));
  home_->setSection(QStringLiteral("dashboard"));
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view) == nullptr; }));
  publish(11, 20);  // nobody listens
  home_->setSection(QStringLiteral("logs"));
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view) != nullptr; }));
  VpnLogsController* logs = controllerOf(*view);
  EXPECT_TRUE(logs->isEmpty());
  publish(21, 21);
  ASSERT_TRUE(waitUntil([&] { return logs->model()->rowCount() == 1; }));
  EXPECT_EQ(logs->model()->line(0), QStringLiteral("INFO line 21"));
}

TEST_F(VpnLogsScreenTest, StandalonePageHasATitleBarAndGoesBack) {
  auto view = showShell();
  home_->navigator()->open(Navigator::Page::Logs);
  QQuickItem* back = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (back = findItem(*view, QStringLiteral("logBackButton"))) != nullptr; }));
  VpnLogsController* logs = controllerOf(*view);
  ASSERT_NE(logs, nullptr);
  publish(1, 3, QStringLiteral("WARN slow "));
  ASSERT_TRUE(waitUntil([&] { return logs->model()->rowCount() == 3; }));
  ASSERT_TRUE(waitUntil([&] { return clickItem(*view, back); }));
  EXPECT_TRUE(waitUntil([&] { return home_->navigator()->current() == Navigator::Page::NoPage; }));
  EXPECT_TRUE(waitUntil([&] { return controllerOf(*view) == nullptr; }));
}

}  // namespace
}  // namespace tarlix
