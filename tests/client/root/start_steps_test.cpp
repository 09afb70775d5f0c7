// The entry's clean-up steps with real processes and a channel.
#include "main.h"
#include "main_windows.h"
#include "services/windows_proxy.h"

#include <QFile>
#include <QQuickView>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app_entry.h"
#include "await_task.h"
#include "runtime_log.h"
#include "services/local_store.h"
#include "vpn_app.h"
#include "services/method_channel.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {
namespace {

using test::await;

// Runs the start-up clean-up against real child processes and fixed-reply channels, then drives
// the registered application entry as a whole. The fixture copies the sleep program under chosen
// names, starts the copies through QProcess and kills what still runs at the end, so matching is
// tried on real executables. The other tests check how a channel reply turns into a result or an
// exception, that one engine object is shared, and that the entry writes its trace lines in order.
// The entry test redirects the state folder and the default store backends before it calls the
// entry.
class StaleEngines : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override {
    for (auto& p : processes) {
      // A test that stopped at a failed assertion leaves its children running. Waiting after
      // kill() lets them end before their QProcess objects are destroyed.
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(2000);
      }
    }
  }

  // A copy of the sleep program under `name` in the test folder.
  QString program(const QString& name) {
    const QString path = dir.filePath(name);
    // QFile::copy does not overwrite, so a second request for the same name gets the copy that is
    // already there.
    if (!QFile::exists(path)) {
      EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
      QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    }
    return path;
  }

  QProcess* run(const QString& path) {
    auto p = std::make_unique<QProcess>();
    // Thirty seconds is well beyond the 5 second wait in ended(), so a copy that ends within it
    // was killed and did not just finish.
    p->start(path, {QStringLiteral("30")});
    EXPECT_TRUE(p->waitForStarted(5000)) << path.toStdString();
    processes.push_back(std::move(p));
    return processes.back().get();
  }

  // The state is read first because waitForFinished() returns false for a process that has already
  // finished.
  static bool ended(QProcess* p) { return p->state() == QProcess::NotRunning || p->waitForFinished(5000); }

  // Declared before the processes and so destroyed after them: the folder with their executables
  // goes last.
  QTemporaryDir dir;
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(StaleEngines, OnlyTheEngineProgramIsEnded) {
  const QString engine = program(QStringLiteral("sing-box"));
  QProcess* stale1 = run(engine);
  QProcess* stale2 = run(engine);
  QProcess* other = run(program(QStringLiteral("other-tool")));
  QTemporaryDir elsewhere;
  const QString sameNameElsewhere = elsewhere.filePath(QStringLiteral("sing-box"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sameNameElsewhere));
  QFile::setPermissions(sameNameElsewhere, QFile::permissions(sameNameElsewhere) | QFileDevice::ExeOwner);
  QProcess* unrelated = run(sameNameElsewhere);

  // The count is 2 for the two copies started from the engine path. The missing candidate adds
  // nothing, and neither does the program of the same file name in another folder, so the match is
  // on the whole path.
  EXPECT_EQ(killUserProcessesRunning({engine, dir.filePath(QStringLiteral("missing/sing-box"))}), 2);
  ASSERT_TRUE(ended(stale1));
  ASSERT_TRUE(ended(stale2));
  // QProcess reports death by a signal as CrashExit; a sleep that ran out would give NormalExit.
  EXPECT_EQ(stale1->exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(stale2->exitStatus(), QProcess::CrashExit);
  // state() changes only when QProcess handles the end of its child, so the event loop gets a turn
  // before the two survivors are checked.
  QTest::qWait(50);
  EXPECT_EQ(other->state(), QProcess::Running);
  EXPECT_EQ(unrelated->state(), QProcess::Running);
}

TEST_F(StaleEngines, LinkedAndReplacedProgramsAreFound) {
  const QString engine = program(QStringLiteral("sing-box"));
  const QString link = dir.filePath(QStringLiteral("engine-link"));
  ASSERT_TRUE(QFile::link(engine, link));
  QProcess* viaLink = run(engine);
  // The process was started by its real path and only the link is passed in, so a count of 1 needs
  // the link to be resolved.
  EXPECT_EQ(killUserProcessesRunning({link}), 1);
  EXPECT_TRUE(ended(viaLink));

  // An engine whose program file was removed while it ran (an update).
  QProcess* orphan = run(engine);
  ASSERT_TRUE(QFile::remove(link));
  ASSERT_TRUE(QFile::remove(engine));
  // Neither name exists on disk any more while the process still runs. The earlier process has
  // ended by now, so the count is 1 and not 2.
  EXPECT_EQ(killUserProcessesRunning({engine}), 1);
  EXPECT_TRUE(ended(orphan));
}

TEST_F(StaleEngines, NothingToEndIsFine) {
  EXPECT_EQ(killUserProcessesRunning({}), 0);
  EXPECT_EQ(killUserProcessesRunning({dir.filePath(QStringLiteral("sing-box"))}), 0);
  await(killStaleSingboxProcesses());  // never fails
}

// A channel whose host answers every call with a fixed reply.
class FixedChannel : public MethodChannel {
 public:
  explicit FixedChannel(MethodReply reply) : reply_(std::move(reply)) {}
  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    calls.append(method);
    co_return reply_;
  }
  void setMethodCallHandler(Handler) override {}
  QStringList calls;

 private:
  MethodReply reply_;
};

TEST(StaleKillSwitch, AsksTheHostOnce) {
  // A success that carries a null value counts as false and does not throw.
  struct Case {
    MethodReply reply;
    bool result;
  } cases[] = {{MethodReply::success(true), true},
               {MethodReply::success(false), false},
               {MethodReply::success(QVariant()), false}};
  for (const auto& c : cases) {
    // A new channel for each case keeps its list of calls down to that case's single request.
    FixedChannel channel(c.reply);
    EXPECT_EQ(await(cleanupStaleKillSwitch(&channel)), c.result);
    EXPECT_EQ(channel.calls, QStringList{QStringLiteral("cleanupStaleKillSwitch")});
  }
  // A host that does not know the method is an error and not a plain false, so the caller can tell
  // the two apart.
  FixedChannel noHost(MethodReply::notImplemented());
  EXPECT_THROW(await(cleanupStaleKillSwitch(&noHost)), KillSwitchChannelError);
}

TEST(ProcessEngine, OneForTheProcess) {
  WindowsVpnEngine* engine = processVpnEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(processVpnEngine(), engine);
  // With the application object as parent, the engine is deleted along with it.
  EXPECT_EQ(engine->parent(), QCoreApplication::instance());
}

// The registered entry as the embedding layer calls it, with the logs and
// the store in a temporary folder.
TEST(AppEntry, RunsTheStartSequenceThenShowsTheRoot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray previousState = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", dir.path().toUtf8());
  LocalStoreBackends backends = LocalStore::makeBackends(dir.filePath(QStringLiteral("store")));
  // Replaces the secure backend that makeBackends() supplied, so the secure values of this run
  // stay in memory.
  backends.secure = std::make_shared<MemorySecureStore>();
  LocalStore::setDefaultBackends(backends);

  FixedChannel channel(MethodReply::success(true));
  QQuickView view;
  view.resize(920, 620);
  AppEntryContext context{&view, &channel, {QStringLiteral("--minimized")}};
  ASSERT_TRUE(registeredAppEntry());
  registeredAppEntry()(context);
  // The root becomes a descendant of the view only once the start steps are through, so the event
  // loop has to run while the test looks for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChild<VpnAppController*>() != nullptr; }, 10000));
  auto* root = view.findChild<VpnAppController*>();
  EXPECT_EQ(root->engine(), processVpnEngine());
  EXPECT_EQ(root->nativeChannel(), &channel);
  EXPECT_EQ(channel.calls, QStringList{QStringLiteral("cleanupStaleKillSwitch")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return root->screen() == RootScreen::onboarding; }, 5000));

  QFile trace(logDirectory() + QStringLiteral("/startup-trace.log"));
  ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(trace.readAll()).split(u'\n', Qt::SkipEmptyParts);
  // Removes the leading run of non-space characters and one space. The inner space of
  // "main_windows:run-app minimized=true" stays, since the pattern is anchored to the start of the
  // line.
  static const QRegularExpression stamp(QStringLiteral("^\\S+ "));
  for (QString& line : lines) line.remove(stamp);
  EXPECT_EQ(lines, (QStringList{QStringLiteral("main_windows:start"), QStringLiteral("main_windows:kill-stale-singbox:ok"),
                                QStringLiteral("main_windows:cleanup-stale:done"),
                                QStringLiteral("main_windows:run-app minimized=true")}));

  // The root goes first, while the channel it points to, the log handler and the temporary state
  // folder are still in place.
  delete root;
  WindowsRuntimeLog::uninstall();
  qputenv("XDG_STATE_HOME", previousState);
}

}  // namespace
}  // namespace tarlix
