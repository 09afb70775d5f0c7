// The engine process controller against a real child process: the stand-in
// engine program built with the tests, which behaves as its configuration
// file says.
#include "services/engine_log_history.h"
#include "services/windows_vpn_adapter.h"

#include "await_task.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace tarlix {
namespace {

using namespace std::chrono_literals;

const QString kTestEngine = QStringLiteral(TARLIX_TEST_ENGINE_PROGRAM);

QString configFor(const QString& testObject) {
  return QStringLiteral(R"({"outbounds":[{"type":"direct","tag":"direct"}],"test":)") + testObject +
         QStringLiteral("}");
}

bool processAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

// Collects the lines of one stream.
struct LineRecorder {
  QStringList lines;
  QMetaObject::Connection connection;
  explicit LineRecorder(EngineLogStream* stream) {
    connection = QObject::connect(stream, &EngineLogStream::line, [this](const QString& l) { lines << l; });
  }
  ~LineRecorder() { QObject::disconnect(connection); }
  bool has(const QString& line) const { return lines.contains(line); }
};

// Collects debug lines.
struct DebugRecorder {
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  QtMessageHandler previous;
  DebugRecorder() {
    lines().clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
      lines() << msg;
    });
  }
  ~DebugRecorder() { qInstallMessageHandler(previous); }
};

class WindowsVpnEngineTest : public ::testing::Test {
 protected:
  QTemporaryDir root_;
  QTemporaryDir programs_;

  WindowsVpnEngine::Options options(QStringList candidates = {kTestEngine}) {
    WindowsVpnEngine::Options o;
    o.programCandidates = std::move(candidates);
    o.temporaryRoot = root_.path();
    o.survivalWait = 150ms;
    o.exitCodeWait = 100ms;
    o.stopWait = 2000ms;
    return o;
  }

  QStringList leftoverFolders() const {
    return QDir(root_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // A copy of the stand-in engine under `name` in its own folder.
  QString plantProgram(const QString& folder, const QString& name = QStringLiteral("sing-box")) {
    QDir(programs_.path()).mkpath(folder);
    const QString path = QDir(programs_.path()).filePath(folder + QStringLiteral("/") + name);
    QFile::copy(kTestEngine, path);
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
};

TEST_F(WindowsVpnEngineTest, TakesTheFirstExistingAbsoluteCandidate) {
  const QString first = plantProgram(QStringLiteral("first"));
  const QString second = plantProgram(QStringLiteral("second"));
  const QString missing = QDir(programs_.path()).filePath(QStringLiteral("missing/sing-box"));
  const QString relative = QStringLiteral("sing-box");
  struct Case {
    const char* name;
    QStringList candidates;
    QString expected;
  } cases[] = {
      {"first wins", {first, second}, first},
      {"missing skipped", {missing, second}, second},
      {"bare name never searched", {relative, second}, second},
      {"nothing", {missing, relative}, QString()},
  };
  for (const auto& c : cases) {
    WindowsVpnEngine engine(options(c.candidates));
    EXPECT_EQ(engine.resolveProgram(), c.expected) << c.name;
  }
}

TEST_F(WindowsVpnEngineTest, DefaultPlacesAreBesideTheHostThenSystemFolders) {
  const QStringList expected = {QStringLiteral("/opt/tarlix/sing-box"), QStringLiteral("/usr/bin/sing-box"),
                                QStringLiteral("/usr/local/bin/sing-box")};
  EXPECT_EQ(WindowsVpnEngine::defaultProgramCandidates(QStringLiteral("/opt/tarlix")), expected);
  EXPECT_EQ(WindowsVpnEngine::defaultProgramLabel(), QStringLiteral("sing-box"));
}

TEST_F(WindowsVpnEngineTest, ProgramInTheWorkingFolderIsNeverStarted) {
  if (QFileInfo::exists(QStringLiteral("/usr/bin/sing-box")) ||
      QFileInfo::exists(QStringLiteral("/usr/local/bin/sing-box"))) {
    GTEST_SKIP() << "an engine program is installed on this machine";
  }
  const QString planted = plantProgram(QStringLiteral("cwd"));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QFileInfo(planted).path()));
  WindowsVpnEngine::Options o = options();
  o.programCandidates.clear();  // the real places
  WindowsVpnEngine engine(o);
  EXPECT_TRUE(engine.resolveProgram().isEmpty());
  try {
    test::await(engine.start(configFor(QStringLiteral(R"({"mode":"stay"})"))));
    ADD_FAILURE() << "started a program from the working folder";
  } catch (const SingboxEngineException& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не удалось запустить sing-box: "))) << e.message().toStdString();
  }
  QDir::setCurrent(previous);
  EXPECT_FALSE(engine.isRunning());
  EXPECT_TRUE(leftoverFolders().isEmpty());
}

TEST_F(WindowsVpnEngineTest, StartsWithRunDashCAndConfigInAFreshFolder) {
  WindowsVpnEngine engine(options());
  LineRecorder lines(engine.logStream());
  const QString config = configFor(QStringLiteral(R"({"mode":"args"})"));
  test::await(engine.start(config));
  ASSERT_TRUE(engine.isRunning());

  const QString folder = engine.temporaryDirectory();
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("tarlix-vpn-")));
  EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(root_.path()).absoluteFilePath());
  const QString configPath = QDir(folder).filePath(QStringLiteral("config.json"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines.lines.size() >= 5; }, 10000));
  EXPECT_EQ(lines.lines.mid(0, 5),
            (QStringList{QStringLiteral("arg=run"), QStringLiteral("arg=-c"), QStringLiteral("arg=") + configPath,
                         QStringLiteral("cwd=") + QFileInfo(folder).canonicalFilePath(),
                         QStringLiteral("config=") + config}));

  test::await(engine.stop());
  EXPECT_FALSE(engine.isRunning());
  EXPECT_TRUE(engine.temporaryDirectory().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(WindowsVpnEngineTest, FailedStartsReportAndRemoveTheFolder) {
  const QString missing = QDir(programs_.path()).filePath(QStringLiteral("missing/sing-box"));
  const QString notExecutable = QDir(programs_.path()).filePath(QStringLiteral("plain-file"));
  {
    QFile f(notExecutable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
  }
  struct Case {
    const char* name;
    QStringList candidates;
    QString test;
    QString messagePrefix;
  } cases[] = {
      {"exit 1 after 50 ms", {kTestEngine}, R"({"mode":"exit","code":1,"delay_ms":50})",
       "sing-box завершился сразу (exit=1). Проверь config, наличие wintun.dll и права администратора."},
      {"exit 0 at once", {kTestEngine}, R"({"mode":"exit","code":0})",
       "sing-box завершился сразу (exit=0). Проверь config, наличие wintun.dll и права администратора."},
      {"no program", {missing}, R"({"mode":"stay"})", "Не удалось запустить sing-box: "},
      {"not executable", {notExecutable}, R"({"mode":"stay"})", "Не удалось запустить sing-box: "},
  };
  for (const auto& c : cases) {
    WindowsVpnEngine engine(options(c.candidates));
    bool thrown = false;
    try {
      test::await(engine.start(configFor(c.test)));
    } catch (const SingboxEngineException& e) {
      thrown = true;
      EXPECT_TRUE(e.message().startsWith(c.messagePrefix)) << c.name << ": " << e.message().toStdString();
      EXPECT_EQ(e.toString(), QStringLiteral("SingboxEngineException(") + e.message() + QStringLiteral(")"));
    }
    EXPECT_TRUE(thrown) << c.name;
    EXPECT_FALSE(engine.isRunning()) << c.name;
    EXPECT_TRUE(engine.temporaryDirectory().isEmpty()) << c.name;
    EXPECT_TRUE(leftoverFolders().isEmpty()) << c.name << ": " << leftoverFolders().join(',').toStdString();
  }
}

TEST_F(WindowsVpnEngineTest, UnwritableFolderIsAFileError) {
  WindowsVpnEngine::Options o = options();
  o.temporaryRoot = QDir(root_.path()).filePath(QStringLiteral("no/such/folder"));
  WindowsVpnEngine engine(o);
  EXPECT_THROW(test::await(engine.start(configFor(QStringLiteral(R"({"mode":"stay"})")))), EngineFileError);
  EXPECT_FALSE(engine.isRunning());
}

TEST_F(WindowsVpnEngineTest, SecondStartWhileRunningKeepsTheFirstProcess) {
  WindowsVpnEngine engine(options());
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"stay"})"))));
  const qint64 pid = engine.processId();
  const QString folder = engine.temporaryDirectory();
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"stay"})"))));
  EXPECT_EQ(engine.processId(), pid);
  EXPECT_EQ(engine.temporaryDirectory(), folder);
  EXPECT_EQ(leftoverFolders().size(), 1);
  test::await(engine.stop());
  EXPECT_FALSE(processAlive(pid));
}

TEST_F(WindowsVpnEngineTest, StopKillsAnEngineThatIgnoresTerminate) {
  WindowsVpnEngine::Options o = options();
  o.stopWait = 200ms;
  WindowsVpnEngine engine(o);
  LineRecorder lines(engine.logStream());
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"ignore_term"})"))));
  // The handler is in place once the program said so.
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines.has(QStringLiteral("ignoring terminate")); }, 10000));
  const qint64 pid = engine.processId();
  const QString folder = engine.temporaryDirectory();
  DebugRecorder debug;
  test::await(engine.stop());
  EXPECT_FALSE(engine.isRunning());
  EXPECT_FALSE(engine.isStopping());
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // An exit during stop is not an unexpected exit.
  EXPECT_FALSE(DebugRecorder::lines().join('\n').contains(QStringLiteral("exited unexpectedly")));
}

TEST_F(WindowsVpnEngineTest, LaterExitIsLoggedAndLeavesTheFolderUntilStop) {
  WindowsVpnEngine engine(options());
  DebugRecorder debug;
  QList<int> exits;
  QObject::connect(&engine, &WindowsVpnEngine::exitedUnexpectedly, [&](int code) {
    EXPECT_FALSE(engine.holdsProcess()) << "told before the engine forgot the process";
    exits << code;
  });
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"exit","code":3,"delay_ms":1000})"))));
  ASSERT_TRUE(engine.isRunning());
  const QString folder = engine.temporaryDirectory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.holdsProcess(); }, 10000));
  EXPECT_TRUE(DebugRecorder::lines().contains(
      QStringLiteral("[WindowsVpnEngine] sing-box exited unexpectedly (code=3)")));
  EXPECT_EQ(exits, QList<int>{3}) << "the exit watch tells its listeners at once";
  EXPECT_TRUE(QFileInfo::exists(folder));

  // A new start works and replaces the old folder.
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"stay"})"))));
  EXPECT_TRUE(engine.isRunning());
  EXPECT_FALSE(QFileInfo::exists(folder));
  test::await(engine.stop());
  EXPECT_TRUE(leftoverFolders().isEmpty());
  EXPECT_EQ(exits, QList<int>{3}) << "a stop is no unexpected exit";
}

TEST_F(WindowsVpnEngineTest, OutputLinesReachBothStreamsJoinedAndComplete) {
  WindowsVpnEngine engine(options());
  LineRecorder own(engine.logStream());
  LineRecorder global(WindowsVpnEngine::globalLogStream());
  test::await(engine.start(configFor(QStringLiteral(R"({"mode":"partial","linger_ms":1000})"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.holdsProcess(); }, 10000));
  // The last line without line end comes once the process has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return own.has(QStringLiteral("tail without end")); }, 10000));

  QStringList standardOutput, standardError;
  for (const QString& line : own.lines) (line.startsWith(QStringLiteral("err")) ? standardError : standardOutput) << line;
  EXPECT_EQ(standardOutput, (QStringList{QStringLiteral("héllo world"), QStringLiteral("second"),
                                          QStringLiteral("third"), QStringLiteral("tail without end")}));
  EXPECT_EQ(standardError, (QStringList{QStringLiteral("err one"), QStringLiteral("err two")}));
  EXPECT_EQ(global.lines, own.lines);
  test::await(engine.stop());
}

TEST_F(WindowsVpnEngineTest, ManyLinesArriveInOrder) {
  WindowsVpnEngine engine(options());
  LineRecorder lines(engine.logStream());
  const int count = 20000;
  test::await(engine.start(
      configFor(QStringLiteral(R"({"mode":"lines","count":%1,"width":40,"then":"stay"})").arg(count))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines.lines.size() >= count; }, 30000));
  ASSERT_EQ(lines.lines.size(), count);
  const QString pad(40, u'x');
  for (int i = 0; i < count; i += 997) {
    EXPECT_EQ(lines.lines[i], QStringLiteral("line %1 ").arg(i) + pad);
  }
  EXPECT_EQ(lines.lines.last(), QStringLiteral("line %1 ").arg(count - 1) + pad);
  test::await(engine.stop());
}

TEST_F(WindowsVpnEngineTest, TheProcessKeepsItsNewestLinesWhileNobodyListens) {
  EngineLogHistory* history = WindowsVpnEngine::globalLogHistory();
  history->clear();
  WindowsVpnEngine engine(options());
  LineRecorder lines(engine.logStream());
  const int count = 2500;
  test::await(engine.start(
      configFor(QStringLiteral(R"({"mode":"lines","count":%1,"width":10,"then":"stay"})").arg(count))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return lines.lines.size() >= count; }, 30000));
  test::await(engine.stop());
  const QStringList kept = history->lines();
  ASSERT_EQ(kept.size(), EngineLogHistory::kDefaultCapacity);
  const QString pad(10, u'x');
  EXPECT_EQ(kept.front(), QStringLiteral("line %1 ").arg(count - EngineLogHistory::kDefaultCapacity) + pad);
  EXPECT_EQ(kept.back(), QStringLiteral("line %1 ").arg(count - 1) + pad);
  history->clear();
}

}  // namespace
}  // namespace tarlix
