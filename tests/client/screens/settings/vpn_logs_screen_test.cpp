// The log screen in the home shell, used through the window as a user would:
// the empty text, lines arriving, follow, copy, clear, and the stand-alone page.
#include <QFontMetricsF>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <utility>

#include "notice_center.h"
#include "quick_view_support.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/settings/vpn_logs_controller.h"
#include "services/engine_log_history.h"
#include "services/windows_vpn_adapter.h"
#include "tarlix_theme.h"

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
    WindowsVpnEngine::globalLogHistory()->clear();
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

  // The built row that shows `text`, or null.
  static QQuickItem* rowShowing(QQuickItem* list, const QString& text) {
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems()) {
      if (row->isVisible() && row->property("lineText").toString() == text) return row;
    }
    return nullptr;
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

TEST_F(VpnLogsScreenTest, OpeningShowsTheSessionSoFarAndClosedSectionsDoNotListen) {
  publish(1, 5);  // before the log was ever opened
  home_->setSection(QStringLiteral("logs"));
  auto view = showShell();
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view) != nullptr; }));
  EXPECT_EQ(controllerOf(*view)->model()->rowCount(), 5);
  EXPECT_FALSE(findItem(*view, QStringLiteral("logEmptyText"))->isVisible());
  publish(6, 10);
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view)->model()->rowCount() == 10; }));
  home_->setSection(QStringLiteral("dashboard"));
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view) == nullptr; }));
  publish(11, 20);  // no screen listens; the process keeps them
  home_->setSection(QStringLiteral("logs"));
  ASSERT_TRUE(waitUntil([&] { return controllerOf(*view) != nullptr; }));
  VpnLogsController* logs = controllerOf(*view);
  ASSERT_EQ(logs->model()->rowCount(), 20);
  EXPECT_EQ(logs->model()->line(0), QStringLiteral("INFO line 1"));
  EXPECT_EQ(logs->model()->line(19), QStringLiteral("INFO line 20"));
  publish(21, 21);
  ASSERT_TRUE(waitUntil([&] { return logs->model()->rowCount() == 21; }));
  EXPECT_EQ(logs->model()->line(20), QStringLiteral("INFO line 21"));
  // The newest line is in sight at the opening.
  QQuickItem* list = findItem(*view, QStringLiteral("logList"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(waitUntil([&] { return list->property("atYEnd").toBool(); }));
}

// Following a full log, a batch builds rows only for what comes into sight,
// however many lines it brings, and the view ends on the newest line.
TEST_F(VpnLogsScreenTest, FollowingAFullLogBuildsOnlyTheRowsInSight) {
  home_->setSection(QStringLiteral("logs"));
  auto view = showShell();
  QQuickItem* list = findItem(*view, QStringLiteral("logList"));
  ASSERT_NE(list, nullptr);
  VpnLogsController* logs = controllerOf(*view);
  ASSERT_NE(logs, nullptr);
  publish(1, 2000);
  ASSERT_TRUE(waitUntil([&] { return rowShowing(list, QStringLiteral("INFO line 2000")) != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return list->property("atYEnd").toBool(); }));
  const int inSight = builtRows(list);
  ASSERT_GT(inSight, 5);

  // Every row made or let go changes the list's children once.
  int changes = 0;
  auto* rows = list->property("contentItem").value<QQuickItem*>();
  QObject::connect(rows, &QQuickItem::childrenChanged, [&] { ++changes; });
  for (const auto& [from, to] : {std::pair{2001, 2250}, std::pair{2251, 2500}, std::pair{2501, 3000}}) {
    publish(from, to);  // one batch
    const QString newest = QStringLiteral("INFO line %1").arg(to);
    ASSERT_TRUE(waitUntil([&] { return rowShowing(list, newest) != nullptr && list->property("atYEnd").toBool(); }))
        << to;
    ASSERT_EQ(logs->model()->rowCount(), 2000);
    EXPECT_EQ(logs->model()->line(0), QStringLiteral("INFO line %1").arg(to - 1999));
  }
  QTest::qWait(50);  // rows let go are deleted later
  // Three batches, each replacing the rows in sight: about six changes per
  // row in sight; a row built for every line would make hundreds.
  EXPECT_LE(changes, 8 * (inSight + 2)) << inSight << " rows in sight";
  EXPECT_NEAR(builtRows(list), inSight, 1);
}

// A row shorter than its text breaks between words; a token wider than the
// row is broken inside, so it never runs past the row's edge.
TEST_F(VpnLogsScreenTest, LinesBreakBetweenWordsAndOnlyLongTokensInside) {
  home_->setSection(QStringLiteral("logs"));
  auto view = showShell();
  QQuickItem* list = findItem(*view, QStringLiteral("logList"));
  ASSERT_NE(list, nullptr);

  const QString token(600, u'x');
  emit WindowsVpnEngine::globalLogStream()->line(token);
  QQuickItem* tokenRow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (tokenRow = rowShowing(list, token)) != nullptr; }));
  const qreal rowWidth = tokenRow->width();
  const qreal charWidth = QFontMetricsF(tokenRow->property("font").value<QFont>()).horizontalAdvance(u'x');
  ASSERT_GT(charWidth, 0);
  EXPECT_GE(tokenRow->property("lineCount").toInt(), 2);
  EXPECT_LE(tokenRow->property("contentWidth").toReal(), rowWidth + 0.5) << "the long token fits the row";
  // A full line of the token: the characters a row holds.
  const int perRow = static_cast<int>(tokenRow->property("contentWidth").toReal() / charWidth + 0.5);
  ASSERT_GT(perRow, 20);

  // Words whose length puts the row's end inside a word.
  int period = 6;
  while (perRow % period < 2 || perRow % period > period - 3) ++period;
  QString words;
  while (words.size() < 3 * perRow) words += QString(period - 1, u'y') + u' ';
  words = words.trimmed();
  emit WindowsVpnEngine::globalLogStream()->line(words);
  QQuickItem* wordRow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (wordRow = rowShowing(list, words)) != nullptr; }));
  EXPECT_GE(wordRow->property("lineCount").toInt(), 3);
  // Broken between words, the widest line holds whole words (with or
  // without the space after them); broken inside a word, it would be as
  // full as the token's, at least two characters more.
  const int wholeWords = perRow / period;
  const qreal widest = wordRow->property("contentWidth").toReal();
  EXPECT_GE(widest, (wholeWords * period - 1) * charWidth - 0.5) << "period " << period << ", " << perRow;
  EXPECT_LE(widest, wholeWords * period * charWidth + 0.5) << "period " << period << ", " << perRow;
}

// The toolbar's tooltips take the theme's card, border and text colours.
TEST_F(VpnLogsScreenTest, ToolTipsWearTheTheme) {
  for (const TarlixTheme::Mode mode : {TarlixTheme::Mode::Dark, TarlixTheme::Mode::Light}) {
    TarlixTheme::instance()->setMode(mode);
    home_->setSection(QStringLiteral("logs"));
    auto view = showShell();
    QQuickItem* follow = findItem(*view, QStringLiteral("logFollowButton"));
    ASSERT_NE(follow, nullptr);
    QObject* tip = follow->findChild<QObject*>(QStringLiteral("logToolTip"));
    ASSERT_NE(tip, nullptr);
    // The pointer comes from elsewhere and rests on the button.
    QTest::mouseMove(view.get(), QPoint(5, 5));
    QTest::mouseMove(view.get(), follow->mapToScene(QPointF(follow->width() / 2, follow->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return tip->property("opened").toBool(); }))
        << "visible " << tip->property("visible").toBool();
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Автопрокрутка вкл"));
    auto* background = tip->property("background").value<QQuickItem*>();
    auto* content = tip->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->property("color").value<QColor>(), TarlixTheme::instance()->textPrimary());

    QTest::qWait(100);
    const QImage shot = view->grabWindow();
    // Inside the border, above the text.
    const QPoint inside = background->mapToScene(QPointF(background->width() / 2, 3)).toPoint();
    const QColor card = TarlixTheme::instance()->card();
    const QColor seen = shot.pixelColor(inside * shot.devicePixelRatio());
    EXPECT_LE(std::abs(seen.red() - card.red()) + std::abs(seen.green() - card.green()) +
                  std::abs(seen.blue() - card.blue()),
              12)
        << "theme " << TarlixTheme::instance()->modeName().toStdString() << ": " << seen.name().toStdString()
        << " instead of " << card.name().toStdString();
  }
  TarlixTheme::instance()->setMode(TarlixTheme::Mode::Dark);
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
