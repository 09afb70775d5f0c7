// The log screen's view-model: listening while open, batching, follow, copy
// and clear; and the lines of a real engine stand-in reaching it.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "notice_center.h"
#include "screen_context.h"
#include "screens/settings/vpn_logs_controller.h"
#include "services/engine_log_history.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {
namespace {

// Drives the log view-model without a window: a case emits lines on a stream and calls flush() in
// place of the frame that would move the waiting lines into the model. The fixture gives the
// controller the stream alone, so most cases open on an empty log; the one that passes the history
// too sees lines from before the opening. Copied texts land in a list and notices in the
// process-wide NoticeCenter. The last case leaves the fixture and fills a controller from a child
// process.
class VpnLogsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScreenServices services;
    services.store = LocalStore(LocalStore::makeBackends(storeDir_.path()));
    // Each copy becomes one entry, so copying an empty log is still seen, as an empty string.
    services.copyText = [this](const QString& text) { copied_.append(text); };
    context_ = std::make_unique<ScreenContext>(std::move(services));
    controller_.setContext(context_.get());
    controller_.setSource(&stream_);
    // The notice center outlives a test, so a notice left by an earlier case would otherwise still
    // be visible here.
    NoticeCenter::instance()->clear();
  }

  // Both ends are inclusive, and nothing here returns to the event loop, so the whole range is
  // emitted before a timer or frame can run.
  void emitLines(int from, int to) {
    for (int i = from; i <= to; ++i) emit stream_.line(QStringLiteral("line %1").arg(i));
  }

  QTemporaryDir storeDir_;
  std::unique_ptr<ScreenContext> context_;
  // Declared before history_, whose initializer takes its address; members are destroyed in
  // reverse, so the controller and the history go before the stream they were given.
  EngineLogStream stream_;
  EngineLogHistory history_{&stream_};
  VpnLogsController controller_;
  QStringList copied_;
};

TEST_F(VpnLogsControllerTest, ListensOnlyWhileOpenAndEveryOpeningStartsEmpty) {
  emitLines(1, 3);  // before opening: not shown
  controller_.open();
  EXPECT_TRUE(controller_.isEmpty());
  emitLines(4, 5);
  controller_.flush();
  ASSERT_EQ(controller_.model()->rowCount(), 2);
  EXPECT_EQ(controller_.model()->line(0), QStringLiteral("line 4"));

  controller_.close();
  emitLines(6, 7);
  // Zero without a flush: lines emitted while closed are not even queued, so they cannot slip into
  // the next opening.
  EXPECT_EQ(controller_.pendingCount(), 0);
  controller_.open();
  EXPECT_TRUE(controller_.isEmpty());
  emitLines(8, 8);
  controller_.flush();
  EXPECT_EQ(controller_.model()->joined(), QStringLiteral("line 8"));
}

TEST_F(VpnLogsControllerTest, OpeningShowsTheKeptLinesOnceAndClearingForgetsThem) {
  controller_.setSource(&stream_, &history_);
  emitLines(1, 2500);  // before the first opening: the newest 2000 are kept
  // No flush follows: the kept lines must be in the model when open() returns.
  controller_.open();
  ASSERT_EQ(controller_.model()->rowCount(), 2000);
  EXPECT_EQ(controller_.model()->line(0), QStringLiteral("line 501"));
  EXPECT_FALSE(controller_.isEmpty());
  emitLines(2501, 2502);
  controller_.flush();
  EXPECT_EQ(controller_.model()->line(1999), QStringLiteral("line 2502"));
  EXPECT_EQ(controller_.model()->line(1997), QStringLiteral("line 2500")) << "no line twice";

  // Closed, the log listens no more; the lines meanwhile are shown at the next opening.
  controller_.close();
  emitLines(2503, 2504);
  EXPECT_EQ(controller_.pendingCount(), 0);
  controller_.open();
  EXPECT_EQ(controller_.model()->line(0), QStringLiteral("line 505"));
  EXPECT_EQ(controller_.model()->line(1999), QStringLiteral("line 2504"));

  // Cleared stays cleared when the log is opened again.
  controller_.clear();
  // Clearing has to reach the history as well as the model, or the next opening would bring the
  // old lines back.
  EXPECT_EQ(history_.count(), 0);
  controller_.close();
  controller_.open();
  EXPECT_TRUE(controller_.isEmpty());
  emitLines(2505, 2505);
  controller_.flush();
  EXPECT_EQ(controller_.model()->joined(), QStringLiteral("line 2505"));
}

TEST_F(VpnLogsControllerTest, LinesGoInAsOneBatchPerFrame) {
  controller_.open();
  // Attached after open(), so only what the lines below cause is counted.
  QSignalSpy inserted(controller_.model(), &EngineLogModel::rowsInserted);
  QSignalSpy follow(&controller_, &VpnLogsController::scrollToEndRequested);
  emitLines(1, 300);
  EXPECT_EQ(inserted.size(), 0);  // nothing until the frame
  ASSERT_TRUE(QTest::qWaitFor([&] { return !inserted.isEmpty(); }, 2000));
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(controller_.model()->rowCount(), 300);
  // The request to scroll is made once for the batch, not once for each line.
  EXPECT_EQ(follow.size(), 1);
}

TEST_F(VpnLogsControllerTest, TwentyFiveHundredLinesLeaveLines501To2500) {
  controller_.open();
  for (int i = 1; i <= 2500; ++i) {
    emit stream_.line(QStringLiteral("line %1").arg(i));
    if (i % 250 == 0) controller_.flush();
  }
  ASSERT_EQ(controller_.model()->rowCount(), 2000);
  EXPECT_EQ(controller_.model()->line(0), QStringLiteral("line 501"));
  EXPECT_EQ(controller_.model()->line(1999), QStringLiteral("line 2500"));

  // Many more lines than fit while no frame is drawn: what waits stays bounded.
  emitLines(2501, 9000);
  // 6500 lines arrive without a flush. The check is an upper bound, leaving open when the queue is
  // trimmed, as long as the newest 2000 survive: 9000 - 1999 = 7001 is then row 0.
  EXPECT_LE(controller_.pendingCount(), 2 * EngineLogModel::kDefaultCapacity);
  controller_.flush();
  EXPECT_EQ(controller_.model()->line(0), QStringLiteral("line 7001"));
  EXPECT_EQ(controller_.model()->line(1999), QStringLiteral("line 9000"));
}

TEST_F(VpnLogsControllerTest, FollowToggleTooltipsAndNoJumpWhileOff) {
  controller_.open();
  QSignalSpy follow(&controller_, &VpnLogsController::scrollToEndRequested);
  EXPECT_TRUE(controller_.autoScroll());
  EXPECT_EQ(controller_.followTooltip(), QStringLiteral("Автопрокрутка вкл"));
  EXPECT_EQ(controller_.followIcon(), QStringLiteral("arrow-down-to-line"));
  controller_.toggleAutoScroll();
  EXPECT_FALSE(controller_.autoScroll());
  EXPECT_EQ(controller_.followTooltip(), QStringLiteral("Автопрокрутка выкл"));
  EXPECT_EQ(controller_.followIcon(), QStringLiteral("pause"));
  emitLines(1, 10);
  controller_.flush();
  EXPECT_EQ(follow.size(), 0);
  // On again: no jump now, only when the next line arrives.
  controller_.toggleAutoScroll();
  EXPECT_EQ(follow.size(), 0);
  emitLines(11, 11);
  controller_.flush();
  EXPECT_EQ(follow.size(), 1);
}

TEST_F(VpnLogsControllerTest, CopyClearAndEmpty) {
  struct Case {
    const char* name;
    QStringList lines;
    QString copied;
  } cases[] = {
      {"empty buffer copies an empty text", {}, QString()},
      {"one line", {QStringLiteral("INFO a")}, QStringLiteral("INFO a")},
      {"lines joined with a line feed", {QStringLiteral("a"), QStringLiteral("ERROR b"), QString(), QStringLiteral("c")},
       QStringLiteral("a\nERROR b\n\nc")},
  };
  // Each round opens and closes the log, so lines of one case do not reach the next. The third
  // case has an empty line before "c", which must survive as two line feeds in a row.
  for (const Case& c : cases) {
    controller_.open();
    copied_.clear();
    NoticeCenter::instance()->clear();
    for (const QString& line : c.lines) emit stream_.line(line);
    // Lines still waiting for a frame are copied too.
    controller_.copyAll();
    ASSERT_EQ(copied_.size(), 1) << c.name;
    EXPECT_EQ(copied_.front(), c.copied) << c.name;
    EXPECT_TRUE(NoticeCenter::instance()->isVisible()) << c.name;
    EXPECT_EQ(NoticeCenter::instance()->text(), QStringLiteral("Скопировано в буфер обмена")) << c.name;
    // No flush() was called, so this also shows that copyAll() took the waiting lines in.
    EXPECT_EQ(controller_.isEmpty(), c.lines.isEmpty()) << c.name;
    controller_.close();
  }

  controller_.open();
  QSignalSpy emptyChanged(&controller_, &VpnLogsController::emptyChanged);
  emitLines(1, 5);
  controller_.flush();
  EXPECT_FALSE(controller_.isEmpty());
  emitLines(6, 7);  // still waiting: cleared as well
  controller_.clear();
  EXPECT_TRUE(controller_.isEmpty());
  EXPECT_EQ(controller_.pendingCount(), 0);
  // One change when the first flush fills the model, one when clear() empties it.
  EXPECT_EQ(emptyChanged.size(), 2);
  NoticeCenter::instance()->clear();
  controller_.copyAll();
  // copied_ still ends with the text of the last table case, so an empty last entry proves that a
  // new copy was made.
  EXPECT_EQ(copied_.back(), QString());
}

// The engine stand-in as a real child process writes a flood of lines; they
// reach an open log through the process-wide stream, in batches.
TEST(VpnLogsControllerEngine, ShowsTheLinesOfARunningEngine) {
  // Set before the start, because a child process takes its environment when it is launched.
  qputenv("TARLIX_STANDIN_NO_TUN", "1");
  QTemporaryDir root;
  WindowsVpnEngine::Options options;
  options.programCandidates = {QStringLiteral(TARLIX_ENGINE_STANDIN_PATH)};
  options.temporaryRoot = root.path();
  options.survivalWait = std::chrono::milliseconds(50);
  WindowsVpnEngine engine(options);
  VpnLogsController controller;
  controller.open();
  // With one insertion per line the count would be at least 2000 by the time the model is full,
  // which the limit of 1000 below rules out.
  QSignalSpy inserted(controller.model(), &EngineLogModel::rowsInserted);
  const QString config = QStringLiteral(R"({
    "dns": {"servers": [{"tag": "remote-dns", "address": "https://1.1.1.1/dns-query", "detour": "proxy"},
                        {"tag": "local-dns", "type": "local", "detour": "direct"}]},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "TarlixTun", "address": ["172.19.0.1/30"]}],
    "outbounds": [{"type": "vless", "tag": "proxy", "server": "127.0.0.1", "server_port": 24431},
                  {"type": "direct", "tag": "direct"}],
    "route": {"rules": [], "final": "proxy"},
    "experimental": {"tarlix_standin": {"log_lines_per_second": 5000}}
  })");
  QCoro::waitFor(engine.start(config));
  ASSERT_TRUE(engine.isRunning());
  // Kept in a variable and asserted only after stop(), so a wait that times out does not leave the
  // test with the engine still running.
  const bool full = QTest::qWaitFor([&] { return controller.model()->rowCount() == 2000; }, 20000);
  QCoro::waitFor(engine.stop());
  ASSERT_TRUE(full);
  // Far fewer model updates than lines, and the warning and error lines are there.
  EXPECT_LT(inserted.size(), 1000);
  const QString text = controller.model()->joined();
  EXPECT_TRUE(text.contains(QLatin1String("WARN[")));
  EXPECT_TRUE(text.contains(QLatin1String("ERROR[")));
  EXPECT_TRUE(text.contains(QLatin1String("outbound connection to")));
}

}  // namespace
}  // namespace tarlix
