// The log files of the application, written for real into a temporary
// state folder.
#include "main_windows.h"
#include "runtime_log.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Checks the log folder, the time stamp format, the message handler that copies debug output to a
// file, and the trace of the start sequence. The fixture points XDG_STATE_HOME at a temporary
// folder before a test, and removes the handler before it puts the variable back. Tests that look
// at the console install a recording handler first, so that the runtime log chains to it, and undo
// both in reverse order. Files are read back as lines without blanks, an unreadable file giving an
// empty list, and time stamps are stripped before comparing.
QStringList readLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Turns "2026-04-09T17:05:03.120 text" into "text". A line without a stamp gets a marker in front,
// so a missing stamp fails the comparison instead of passing unseen.
QString stripTimestamp(const QString& line) {
  static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3} "));
  const auto m = stamp.match(line);
  return m.hasMatch() ? line.mid(m.capturedLength()) : QStringLiteral("<no timestamp> ") + line;
}

// A Qt message handler is a plain function pointer and cannot capture anything, so the messages go
// to a global. It outlives a single test, which is why the tests clear it first.
QStringList consoleSeen;
void recordingConsole(QtMsgType, const QMessageLogContext&, const QString& message) { consoleSeen.append(message); }

class LogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    previousState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", dir.path().toUtf8());
    logDir = dir.path() + QStringLiteral("/TarlixVPN/logs");
  }
  void TearDown() override {
    // Covers a test that left at a failed assertion before its own uninstall(), and runs while the
    // folder still exists.
    WindowsRuntimeLog::uninstall();
    // qgetenv() gives an empty array for an unset variable, so an unset one comes back as empty.
    // logDirectory() uses the home folder for an empty value, as the folder test checks.
    qputenv("XDG_STATE_HOME", previousState);
  }
  QTemporaryDir dir;
  QByteArray previousState;
  QString logDir;
};

TEST_F(LogFiles, FolderFollowsStateLocation) {
  EXPECT_EQ(logDirectory(), logDir);
  // A relative value is ignored and not resolved against the working folder; the result is the
  // same as for an empty one.
  qputenv("XDG_STATE_HOME", "relative/not/allowed");
  EXPECT_EQ(logDirectory(), QDir::homePath() + QStringLiteral("/.local/state/TarlixVPN/logs"));
  qputenv("XDG_STATE_HOME", "");
  EXPECT_EQ(logDirectory(), QDir::homePath() + QStringLiteral("/.local/state/TarlixVPN/logs"));
}

TEST(LogTimestamp, LocalIsoWithMilliseconds) {
  // One-digit parts show the padding: month 4 becomes 04 and second 3 becomes 03.
  const QDateTime t(QDate(2026, 4, 9), QTime(17, 5, 3, 120), Qt::LocalTime);
  EXPECT_EQ(formatLogTimestamp(t), QStringLiteral("2026-04-09T17:05:03.120"));
}

TEST_F(LogFiles, RuntimeLogChainsToConsoleAndSkipsEmptyMessages) {
  consoleSeen.clear();
  // The recorder has to be in place before ensureInstalled(), which chains to the handler it
  // finds.
  const QtMessageHandler before = qInstallMessageHandler(recordingConsole);
  WindowsRuntimeLog::ensureInstalled();
  WindowsRuntimeLog::ensureInstalled();  // a second call changes nothing
  ASSERT_TRUE(WindowsRuntimeLog::isInstalled());
  const QString file = logDir + QStringLiteral("/runtime-debug.log");
  EXPECT_EQ(WindowsRuntimeLog::filePath(), QDir::toNativeSeparators(file));

  qDebug().noquote() << "[Test] first";
  // An empty message is passed on to the console but leaves no line in the file.
  qDebug().noquote() << "";
  qWarning().noquote() << "[Test] second";
  // Undone in the reverse order of installing: first the runtime log, then the recorder under it.
  WindowsRuntimeLog::uninstall();
  qInstallMessageHandler(before);

  QStringList lines;
  for (const QString& l : readLines(file)) lines.append(stripTimestamp(l));
  // Installing writes the line with the file path itself. It stands here once although
  // ensureInstalled() was called twice.
  const QStringList expected = {QStringLiteral("[WindowsRuntimeLog] file=") + QDir::toNativeSeparators(file),
                                QStringLiteral("[Test] first"), QStringLiteral("[Test] second")};
  EXPECT_EQ(lines, expected);
  // Every message reached the console exactly once, the empty one included.
  EXPECT_EQ(consoleSeen.count(QStringLiteral("[Test] first")), 1);
  // A null QString compares equal to an empty one, so this counts the empty message.
  EXPECT_EQ(consoleSeen.count(QString()), 1);
  EXPECT_EQ(consoleSeen.count(QStringLiteral("[Test] second")), 1);
}

TEST_F(LogFiles, RuntimeLogAppendsAcrossInstalls) {
  const QString file = logDir + QStringLiteral("/runtime-debug.log");
  ASSERT_TRUE(QDir().mkpath(logDir));
  {
    // The inner scope closes the file, so its line is on disk before the log opens it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("kept line\n");
  }
  WindowsRuntimeLog::ensureInstalled();
  qDebug().noquote() << "[Test] appended";
  WindowsRuntimeLog::uninstall();
  const QStringList lines = readLines(file);
  // At least the kept line, the line written on installing and the appended message; only the
  // first and the last are compared.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.first(), QStringLiteral("kept line"));
  EXPECT_EQ(stripTimestamp(lines.last()), QStringLiteral("[Test] appended"));
}

TEST_F(LogFiles, UnwritableFolderKeepsConsole) {
  // A file where the folder should be: the log cannot open, nothing throws.
  ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/TarlixVPN")));
  // Opening for writing creates a plain file under the folder's own name, so the folder cannot be
  // made.
  QFile blocker(logDir);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  consoleSeen.clear();
  const QtMessageHandler before = qInstallMessageHandler(recordingConsole);
  WindowsRuntimeLog::ensureInstalled();
  EXPECT_FALSE(WindowsRuntimeLog::isInstalled());
  qDebug().noquote() << "[Test] console only";
  // The trace writes to the same blocked folder and has to give up quietly as well.
  writeStartupTrace(QStringLiteral("lost"));
  WindowsRuntimeLog::uninstall();
  qInstallMessageHandler(before);
  EXPECT_EQ(consoleSeen.count(QStringLiteral("[Test] console only")), 1);
}

// An hour is far past the 50 ms step limit, so to the start sequence this looks like a call that
// gets no answer.
QCoro::Task<> never() {
  QTimer t;
  t.start(std::chrono::hours(1));
  co_await t;
}

TEST_F(LogFiles, StartSequenceTracesEveryStepAndGoesOn) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> kill;
    std::function<QCoro::Task<bool>()> cleanup;
    QStringList args;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"all well",
       []() -> QCoro::Task<> { co_return; },
       []() -> QCoro::Task<bool> { co_return true; },
       {QStringLiteral("--minimized")},
       {"main_windows:start", "main_windows:kill-stale-singbox:ok", "main_windows:cleanup-stale:done",
        "main_windows:run-app minimized=true"}},
      {"failures",
       []() -> QCoro::Task<> {
         throw std::runtime_error("taskkill missing");
         // Never reached, but it makes the lambda a coroutine: the exception is then stored in the
         // task and appears when the task is awaited, not when the lambda is called.
         co_return;
       },
       []() -> QCoro::Task<bool> {
         throw std::runtime_error("bad_args");
         co_return false;
       },
       {},
       {"main_windows:start", "main_windows:kill-stale-singbox:error taskkill missing",
        "main_windows:cleanup-stale:error bad_args", "main_windows:run-app minimized=false"}},
      {"host silent",
       []() -> QCoro::Task<> { co_await never(); },
       []() -> QCoro::Task<bool> {
         // A clean-up that runs over the limit is still traced as done, while the same delay in
         // the engine step is traced as a TimeoutException.
         co_await never();
         co_return true;
       },
       {},
       {"main_windows:start", "main_windows:kill-stale-singbox:error TimeoutException after 50 ms",
        "main_windows:cleanup-stale:done", "main_windows:run-app minimized=false"}},
  };
  const QString file = logDir + QStringLiteral("/startup-trace.log");
  for (const auto& c : cases) {
    // Each case starts without a trace file, so lines of the case before cannot mix in.
    QFile::remove(file);
    bool appRan = false;
    StartSteps steps;
    steps.killStaleEngine = c.kill;
    steps.cleanupStaleKillSwitch = c.cleanup;
    steps.runApp = [&] { appRan = true; };
    // This limit is the source of "after 50 ms" in the expected trace.
    steps.stepLimit = std::chrono::milliseconds(50);
    QCoro::waitFor(runStartSequence(c.args, steps));
    // The application has to start in each case: neither a failed step nor a silent one may hold
    // it back.
    EXPECT_TRUE(appRan) << c.name;
    QStringList lines;
    for (const QString& l : readLines(file)) lines.append(stripTimestamp(l));
    EXPECT_EQ(lines, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarlix
