// The update bar's flow in process against the local service: download with
// progress, signature check, hand-over through a recording host channel, and
// every failure ending in the error line with nothing started.

#include "app_lifecycle.h"
#include "screens/updates/app_update_check.h"
#include "vpn_app.h"
#include "screens/updates/update_bar_controller.h"
#include "screens/updates/windows_update_notifier.h"
#include "services/method_channel.h"
#include "services/update_install_platform.h"
#include "signin_support.h"
#include "await_task.h"
#include "http_test_server.h"
#include "other_host_proxy.h"

#include <QDirIterator>
#include <QQuickWindow>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

// Stands in the global namespace because GoogleTest looks PrintTo up by the argument's type and
// QString lives there. With it, a failed comparison shows the text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tarlix {
namespace {

using testing::LocalServiceProcess;
using testing::TempStore;

// An unreadable file gives an empty array, just as an empty file does.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray fixture(const char* name) { return readFile(QStringLiteral(TARLIX_UPDATE_FIXTURES "/") + name); }

// Serves `body` at `path` in chunks of 32 KiB, without a declared length.
void serveChunked(test::HttpTestServer& server, const char* path, const QByteArray& body) {
  // Both lambdas hold their own copy of the body, since the server runs them long after this
  // function has returned.
  server.on("GET", path, [body](const httplib::Request&, httplib::Response& res) {
    // httplib calls the provider again and again with the number of bytes sent so far as offset.
    // For the suite's installer of 307218 bytes that is nine writes of 32768 bytes, one of the
    // remaining 12306, and a last call at the end offset that only reports done.
    res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
      if (offset < static_cast<size_t>(body.size())) {
        const size_t n = std::min<size_t>(32 * 1024, body.size() - offset);
        sink.write(body.constData() + offset, n);
      } else {
        sink.done();
      }
      return true;
    });
  });
}

// Stands in for the host: it notes each call in order and answers at once, so nothing is started
// on the machine. A test chooses the host's answer by setting launchReply before it runs the flow.
class RecordingChannel final : public MethodChannel {
 public:
  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant arguments) override {
    // Noted before the answer is chosen, so a launch that gets refused is in the list too. An
    // empty list therefore means the flow never reached the host.
    calls.append({method, arguments});
    co_return method == QLatin1String("launchInstallerUi") ? launchReply : MethodReply::success(true);
  }
  void setMethodCallHandler(Handler) override {}
  QList<QPair<QString, QVariant>> calls;
  MethodReply launchReply = MethodReply::success(QVariantMap{{"started", true}});
};

// The service child and the installer it serves are shared by the suite, while the store, channel,
// controller and temporary folder are new for each test. The offer travels through the
// WindowsUpdateNotifier singleton, which outlives a test and so has to be cleared after each one.
class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    installerDir = new QTemporaryDir;
    installerPath = installerDir->filePath("fake-installer");
    QFile installer(installerPath);
    ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
    // Large enough for several chunks.
    installer.write("#!/bin/sh\nexit 0\n" + QByteArray(300 * 1024, '#') + "\n");
    installer.close();
    service = new LocalServiceProcess;
    ASSERT_TRUE(service->start({"--update-enabled", "--update-file", installerPath, "--update-signing-key",
                                TARLIX_UPDATE_FIXTURES "/update_test_key.pem"}));
  }
  static void TearDownTestSuite() {
    // The service goes first: its child process is stopped before the folder with the file it
    // serves is removed.
    delete service;
    delete installerDir;
  }

  void SetUp() override {
    // Qt takes the temporary folder from TMPDIR, so the flow's download folders land in tmp, where
    // leftFiles and leftFolders look. The store's own folder was made before this line and lies
    // elsewhere, so its preferences file does not count as a leftover.
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    services.store = store.store;
    services.channel = &channel;
    // The trusted key is the public fixture that goes with the private key given to the service,
    // so the service's own signatures are accepted. Trimming drops the line end of the key file.
    services.makePlatform = [] {
      return makeUpdateInstallPlatform(UpdateTrust{fixture("update_test_key.pub.b64").trimmed(), {}});
    };
    services.appPath = [] { return QStringLiteral("/opt/tarlix/tarlix-vpn"); };
    // The exit code is only noted, because a real exit would end the test process in the middle of
    // the test.
    services.exitProcess = [this](int code) { exitCodes.append(code); };
    controller.configure(services);
    // Keeps a history of what the controller went through, since the stages, the progress and the
    // overlay of a finished run can no longer be read from it afterwards.
    QObject::connect(&controller, &UpdateBarController::changed, [this] {
      stages.append(controller.stageName());
      // Values of zero or below are left out, so a download without a known length leaves the list
      // empty.
      if (controller.stage() == WinUpdateStage::downloading && controller.progress() > 0) {
        progresses.append(controller.progress());
      }
      // Once true it stays true, even when the overlay is gone again by the end of the run.
      overlaySeen = overlaySeen || controller.overlayShown();
    });
  }
  void TearDown() override {
    // Without this the next test would begin with this test's offer still standing.
    WindowsUpdateNotifier::instance()->clear();
    qunsetenv("TMPDIR");
  }

  // Puts an offer straight into the notifier, without asking the service for one. That lets a test
  // point the download at any address; a size left out means the service announced none.
  void offer(const QString& url, bool mandatory = false, std::optional<qint64> size = std::nullopt) {
    AppUpdateInfo info;
    info.latestVersion = QStringLiteral("2.1.0");
    info.latestBuild = 260409018;
    info.promptNonce = 1;
    info.downloadUrl = url;
    info.size = size;
    WindowsUpdateNotifier::instance()->set(WindowsUpdateBannerState{info, mandatory});
  }

  void run() { test::await(controller.runUpdate()); }

  // Files left in the download folders (the helper script included).
  QStringList leftFiles() {
    // Only the file names are kept, from all levels below the test's folder, so an expected empty
    // list covers partial downloads and the helper script alike.
    QStringList out;
    QDirIterator it(tmp.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QFileInfo(it.next()).fileName();
    return out;
  }

  // Download folders left in the temporary folder.
  QStringList leftFolders() {
    // Looks at the top level only and also finds folders that are empty, which leftFiles cannot
    // see.
    return QDir(tmp.path()).entryList({QStringLiteral("tarlix-update-*")}, QDir::Dirs | QDir::Hidden);
  }

  UpdateBarServices services;
  static inline LocalServiceProcess* service = nullptr;
  static inline QTemporaryDir* installerDir = nullptr;
  static inline QString installerPath;
  QTemporaryDir tmp;
  TempStore store;
  RecordingChannel channel;
  UpdateBarController controller;
  QList<int> exitCodes;
  QStringList stages;
  QList<double> progresses;
  bool overlaySeen = false;
};

TEST_F(UpdateFlow, DownloadsVerifiesAndHandsOver) {
  offer(service->baseUrl() + "/downloads/TarlixVPN-Setup.exe");
  run();
  // Exactly one entry: the flow asked to exit once, with code 0. The checks below make sense only
  // after a completed hand-over, so the test stops here otherwise.
  ASSERT_EQ(exitCodes, QList<int>{0}) << controller.error().toStdString();
  EXPECT_EQ(controller.error(), QString());
  // Each progress step notifies again with the same stage, so the raw list repeats itself. Keeping
  // first occurrences turns idle, downloading, downloading, launchingInstaller into idle,
  // downloading, launchingInstaller; idle is then dropped because it lies outside the run itself.
  stages.removeDuplicates();
  stages.removeAll("idle");
  EXPECT_EQ(stages, (QStringList{"downloading", "launchingInstaller", "installing", "closing"}));
  ASSERT_FALSE(progresses.isEmpty());
  EXPECT_GT(progresses.size(), 1) << "progress after each chunk";
  // Equal neighbours are allowed, but progress must never go back.
  EXPECT_TRUE(std::is_sorted(progresses.begin(), progresses.end()));
  EXPECT_DOUBLE_EQ(progresses.last(), 1.0);
  EXPECT_TRUE(overlaySeen);

  ASSERT_GE(channel.calls.size(), 1);
  EXPECT_EQ(channel.calls[0].first, "launchInstallerUi");
  const QVariantMap launch = channel.calls[0].second.toMap();
  // The host is asked to start the shell with the helper script, not the installer. The
  // installer's path appears inside the script, which is checked further down.
  EXPECT_EQ(launch.value("filePath").toString(), "/bin/sh");
  // The script's path may come quoted. What is left is read as one path, so the script has to be
  // the only argument.
  const QString script = launch.value("arguments").toString().remove('"');
  const QString folder = QFileInfo(script).absolutePath();
  EXPECT_TRUE(folder.startsWith(tmp.path() + "/tarlix-update-"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the client's user can write the download folder";
  const QString installer = folder + "/TarlixVPN-Update";
  ASSERT_EQ(::stat(QFile::encodeName(installer).constData(), &st), 0);
  // Read and execute for the owner: the helper must still be able to start the file, but it can no
  // longer be written to after the signature check.
  EXPECT_EQ(st.st_mode & 0777, 0500u) << "the verified installer is read-only";
  EXPECT_EQ(readFile(installer), readFile(installerPath));
  const QString helper = QString::fromUtf8(readFile(script));
  EXPECT_TRUE(helper.contains("installer_path='" + installer + "'"));
  EXPECT_TRUE(helper.contains("app_path='/opt/tarlix/tarlix-vpn'"));
}

// Each failure: the error line, "Обновить" back (stage idle), no overlay,
// no hand-over, and the downloaded file is gone.
TEST_F(UpdateFlow, FailuresEndInTheErrorLine) {
  const QByteArray original = readFile(installerPath);
  // The genuine signature is fetched from the service so that it can be served next to a changed
  // file below.
  auto signature = service->get("/downloads/TarlixVPN-Setup.exe.sig");
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->status, 200);
  ASSERT_EQ(signature->body.size(), 64u);
  QByteArray tampered = original;
  // Flipping the lowest bit of the middle byte keeps the length the same, so only the signature
  // check can tell the two files apart.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] ^ 0x01;

  test::HttpTestServer other;
  other.reply("GET", "/tampered", 200, tampered.toStdString());
  other.reply("GET", "/tampered.sig", 200, signature->body);
  // No "/unsigned.sig" is registered, which is where the 404 in the expected error comes from.
  other.reply("GET", "/unsigned", 200, original.toStdString());
  other.reply("GET", "/foreign", 200, original.toStdString());
  // It has the length of a real signature, so the refusal comes from the verification itself and
  // not from a wrong size.
  QByteArray foreignSignature(64, '\x42');
  other.reply("GET", "/foreign.sig", 200, foreignSignature.toStdString());

  struct Case {
    const char* what;
    QString url;
    QString error;
  };
  const Case cases[] = {
      {"404", service->baseUrl() + "/no-such-download", "Ошибка: Exception: HTTP 404"},
      {"one byte changed", other.baseUrl() + "/tampered",
       "Ошибка: Exception: update signature is not valid"},
      {"no signature", other.baseUrl() + "/unsigned",
       "Ошибка: Exception: update signature: HTTP 404"},
      {"signature of someone else", other.baseUrl() + "/foreign",
       "Ошибка: Exception: update signature is not valid"},
      {"http to another host", "http://updates.tarlix.app/TarlixVPN-Setup.exe",
       "Ошибка: Exception: update address must use https (http only to a loopback host)"},
  };
  // One controller serves all cases, so each failure must leave it ready for the next run. The
  // recorded calls and exit codes are never cleared here: empty lists cover every case so far.
  for (const auto& c : cases) {
    offer(c.url);
    run();
    EXPECT_EQ(controller.error(), c.error) << c.what;
    EXPECT_EQ(controller.stage(), WinUpdateStage::idle) << c.what;
    EXPECT_FALSE(controller.overlayShown()) << c.what;
    EXPECT_TRUE(channel.calls.isEmpty()) << c.what;
    EXPECT_TRUE(exitCodes.isEmpty()) << c.what;
    EXPECT_EQ(leftFiles(), QStringList()) << c.what;
    EXPECT_EQ(leftFolders(), QStringList()) << c.what << ": no download folder stays after a failure";
  }
}

// The repro: an endless body wrote 2 GiB before the signature check refused
// it, a drip of one byte now and then downloaded for ever, and a redirect to
// plain http on another host was followed. Each ends in the error line now,
// with the other host never contacted and nothing left on disk.
TEST_F(UpdateFlow, DownloadsStayWithinTheirLimits) {
  const QByteArray original = readFile(installerPath);
  test::HttpTestServer other;
  test::HttpTestServer otherHost;
  // Declared after the server it is built on, so it is torn down before that server.
  test::OtherHostProxy proxy(otherHost);
  // Answers any path with the genuine installer, so a redirect that was followed would leave a
  // request here for the last check to find.
  otherHost.onPattern("GET", ".*", [original](const httplib::Request&, httplib::Response& res) {
    res.set_content(original.toStdString(), "application/octet-stream");
  });
  other.on("GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://updates.other.example/TarlixVPN-Setup.exe");
  });
  other.on("GET", "/drip", [&other](const httplib::Request&, httplib::Response& res) {
    // One byte about every 200 ms means the transfer is never silent for long, so a limit on idle
    // time would not end it. Only the limit on the total time does, after roughly ten bytes.
    res.set_chunked_content_provider("application/octet-stream", [&other](size_t, httplib::DataSink& sink) {
      other.waitUntilStopping(std::chrono::milliseconds(200));
      return sink.write("#", 1);
    });
  });
  // Streams until the client goes. Should the cap ever fail, the body ends
  // (unfinished) far past it instead of filling the disk.
  constexpr size_t kEndlessSafetyStop = 64 * 1024 * 1024;
  other.on("GET", "/endless", [](const httplib::Request&, httplib::Response& res) {
    // Each call sends 64 KiB, so the cap of 1 MiB set below is reached after 16 chunks, while the
    // safety stop lies 1024 chunks away. Returning false breaks the transfer off without marking
    // the body as complete.
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      const std::string chunk(64 * 1024, '#');
      return offset < kEndlessSafetyStop && sink.write(chunk.data(), chunk.size());
    });
  });
  DownloadLimits quick;
  // Long enough for several drips to arrive, short enough to keep the test quick.
  quick.totalTime = std::chrono::seconds(2);
  // The cap ends it long before this deadline, which only keeps a failure
  // from running on.
  DownloadLimits small;
  // This is the 1048576 in the expected error text.
  small.maxBytes = 1024 * 1024;
  small.totalTime = std::chrono::seconds(60);

  struct Case {
    const char* what;
    QString url;
    std::optional<DownloadLimits> limits;
    QString error;
  };
  const Case cases[] = {
      {"redirect to plain http on another host", other.baseUrl() + "/moved", std::nullopt,
       "Ошибка: Exception: update address redirected to a refused address"},
      {"a drip past the deadline", other.baseUrl() + "/drip", quick,
       "Ошибка: Exception: update download took too long"},
      {"endless body", other.baseUrl() + "/endless", small,
       "Ошибка: Exception: update file is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    // The limits reach the controller through configure, so it is called again for each case,
    // while the bar is idle. An empty value sets no limits of the test's own.
    services.downloadLimits = c.limits;
    controller.configure(services);
    offer(c.url);
    run();
    EXPECT_EQ(controller.error(), c.error) << c.what;
    EXPECT_EQ(controller.stage(), WinUpdateStage::idle) << c.what;
    EXPECT_TRUE(channel.calls.isEmpty()) << c.what;
    EXPECT_EQ(leftFiles(), QStringList()) << c.what << ": no partial file stays";
    EXPECT_EQ(leftFolders(), QStringList()) << c.what;
  }
  // The text after the check is evaluated only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(otherHost.requests().empty()) << otherHost.requests().front().target;
}

// The installer's size as the service announced it bounds the download,
// declared by the server or not; a size above the fixed maximum leaves that
// maximum in force.
TEST_F(UpdateFlow, AnnouncedSizeBoundsTheDownload) {
  const QByteArray original = readFile(installerPath);
  // 307218 bytes, so the cases below allow 307218, 307217 or 307216.
  const qint64 exact = original.size();
  auto signature = service->get("/downloads/TarlixVPN-Setup.exe.sig");
  ASSERT_TRUE(signature);
  test::HttpTestServer chunked;
  serveChunked(chunked, "/chunked", original);
  chunked.reply("GET", "/chunked.sig", 200, signature->body);
  const std::string served = (service->baseUrl() + "/downloads/TarlixVPN-Setup.exe").toStdString();
  // This redirect leads to the service on a loopback address, so it is followed, unlike the one to
  // another host in the test above.
  chunked.on("GET", "/moved", [served](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", served);
  });
  // The signature is asked for at the offered address plus ".sig", not at the redirect's target,
  // so it has to be served here.
  chunked.reply("GET", "/moved.sig", 200, signature->body);
  const QString declared = service->baseUrl() + "/downloads/TarlixVPN-Setup.exe";
  const QString undeclared = chunked.baseUrl() + "/chunked";
  DownloadLimits fixedMaximum;
  // Two bytes below the real size, where the other refusals use one, so the number in the error
  // shows which limit applied: 307216 is the fixed maximum, 307217 an announced size.
  fixedMaximum.maxBytes = exact - 2;

  struct Case {
    const char* what;
    QString url;
    std::optional<qint64> size;
    std::optional<DownloadLimits> limits;
    QString error;  // empty: handed over
  };
  const QString tooLarge = QStringLiteral("Ошибка: Exception: update file is larger than %1 bytes");
  const Case cases[] = {
      {"exact size, declared", declared, exact, std::nullopt, {}},
      {"exact size, undeclared", undeclared, exact, std::nullopt, {}},
      {"exact size, through a redirect", chunked.baseUrl() + "/moved", exact, std::nullopt, {}},
      {"one byte less, through a redirect", chunked.baseUrl() + "/moved", exact - 1, std::nullopt,
       tooLarge.arg(exact - 1)},
      {"one byte less, declared", declared, exact - 1, std::nullopt, tooLarge.arg(exact - 1)},
      {"one byte less, undeclared", undeclared, exact - 1, std::nullopt, tooLarge.arg(exact - 1)},
      {"above the fixed maximum", undeclared, exact, fixedMaximum, tooLarge.arg(exact - 2)},
  };
  for (const auto& c : cases) {
    // A bar of its own each time: a hand-over leaves the bar closing.
    UpdateBarController bar;
    services.downloadLimits = c.limits;
    bar.configure(services);
    // The channel and the exit codes are shared by all the bars, so a hand-over in an earlier case
    // must be wiped before this one is judged.
    exitCodes.clear();
    channel.calls.clear();
    // A hand-over leaves its folder for the installer; a failure none.
    const QStringList foldersBefore = leftFolders();
    offer(c.url, false, c.size);
    test::await(bar.runUpdate());
    EXPECT_EQ(bar.error(), c.error) << c.what;
    if (c.error.isEmpty()) {
      EXPECT_EQ(exitCodes, QList<int>{0}) << c.what;
    } else {
      EXPECT_TRUE(channel.calls.isEmpty()) << c.what;
      EXPECT_EQ(leftFolders(), foldersBefore) << c.what;
    }
  }
}

// "Отмена" while downloading: the download stops, its folder goes, and the
// bar is back at "Обновить" without an error line.
TEST_F(UpdateFlow, CancelStopsTheDownloadAndRemovesItsFolder) {
  test::HttpTestServer other;
  other.on("GET", "/drip", [&other](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&other](size_t, httplib::DataSink& sink) {
      other.waitUntilStopping(std::chrono::milliseconds(100));
      return sink.write("#", 1);
    });
  });
  offer(other.baseUrl() + "/drip");
  controller.cancelDownload();  // nothing runs yet: no effect
  // The task starts at once and runs up to its first wait. It is kept without being awaited, so
  // the test can act while the download is under way.
  QCoro::Task<> flow = controller.runUpdate();
  // A file on disk shows that the download has really begun. Cancelling earlier would not test the
  // removal of a partly filled folder.
  ASSERT_TRUE(testing::eventually([&] { return !leftFiles().isEmpty(); }));
  EXPECT_EQ(controller.stageName(), QStringLiteral("downloading"));
  controller.cancelDownload();
  // The clean-up belongs to the flow, so the checks have to wait until it has finished.
  QCoro::waitFor(std::move(flow));
  EXPECT_EQ(controller.stage(), WinUpdateStage::idle);
  EXPECT_EQ(controller.error(), QString());
  EXPECT_TRUE(controller.shown()) << "the update is still offered";
  EXPECT_EQ(leftFolders(), QStringList());
  EXPECT_TRUE(channel.calls.isEmpty());
}

// The download and the signature are good in every case, so the error can only come from the
// host's answer.
TEST_F(UpdateFlow, HostRefusalsEndInTheErrorLine) {
  struct Case {
    const char* what;
    MethodReply reply;
    QString error;
  };
  // An early exit code gets a message of its own even when an error text is present, otherwise the
  // error text is shown as it is, and a fixed message steps in when there is neither. A reply that
  // is not a map and a channel error are told apart from these.
  const Case cases[] = {
      {"shell failure", MethodReply::success(QVariantMap{{"started", false}, {"error", "shell_execute_failed:2"}}),
       "Ошибка: Exception: shell_execute_failed:2"},
      {"early exit",
       MethodReply::success(QVariantMap{{"started", false}, {"earlyExitCode", 2}, {"error", "installer_exited_early:2"}}),
       "Ошибка: Exception: установщик закрылся слишком рано (код 2)"},
      {"nothing said", MethodReply::success(QVariantMap{{"started", false}}),
       "Ошибка: Exception: не удалось открыть окно установки"},
      {"not a map", MethodReply::success(QVariantList{}), "Ошибка: Exception: invalid_native_result"},
      {"bad_args", MethodReply::error("bad_args", "Missing filePath"),
       "Ошибка: PlatformException(bad_args, Missing filePath)"},
  };
  for (const auto& c : cases) {
    channel.launchReply = c.reply;
    offer(service->baseUrl() + "/downloads/TarlixVPN-Setup.exe");
    run();
    EXPECT_EQ(controller.error(), c.error) << c.what;
    EXPECT_EQ(controller.stage(), WinUpdateStage::idle) << c.what;
    EXPECT_FALSE(controller.overlayShown()) << c.what;
    // No exit code means the client stays open to show the error.
    EXPECT_TRUE(exitCodes.isEmpty()) << c.what;
  }
}

TEST_F(UpdateFlow, NoContentLengthKeepsTheBarIndeterminate) {
  const QByteArray original = readFile(installerPath);
  auto signature = service->get("/downloads/TarlixVPN-Setup.exe.sig");
  ASSERT_TRUE(signature);
  test::HttpTestServer chunked;
  // A chunked answer carries no Content-Length and the offer names no size, so there is no total
  // to work out a fraction from.
  serveChunked(chunked, "/chunked", original);
  chunked.reply("GET", "/chunked.sig", 200, signature->body);
  offer(chunked.baseUrl() + "/chunked");
  run();
  // The missing length affects only the progress display; the update is still handed over.
  EXPECT_EQ(exitCodes, QList<int>{0}) << controller.error().toStdString();
  EXPECT_TRUE(progresses.isEmpty()) << "no content length: indeterminate throughout";
}

TEST_F(UpdateFlow, LaterHidesUntilANewNonce) {
  // It works on the same store and the same notifier as the controller, so it sees what later()
  // dismisses and the controller sees what it finds. The running build is fixed at 100.
  AppUpdateCheck check(
      store.store, [] { return std::make_shared<RealVpnApi>(service->baseUrl(), QString()); },
      [] { return qint64(100); }, WindowsUpdateNotifier::instance());
  auto settings = [](const QJsonObject& update) {
    return service->post("/dev/settings", testing::jsonText(QJsonObject{{"update", update}}));
  };
  // Build 101 is newer than the running 100, and 100 is not below the minimum of 90, so the update
  // is optional.
  ASSERT_TRUE(settings({{"latest_build", 101}, {"min_supported_build", 90}, {"prompt_nonce", 5}}));
  QCoro::waitFor(check.checkForAppUpdate());
  ASSERT_TRUE(controller.shown());
  EXPECT_FALSE(controller.mandatory());
  controller.later();
  EXPECT_FALSE(controller.shown());
  // The marker is saved in the background, so the test waits for it before checking again. It
  // joins build and nonce: 101 and 5 give "101:5".
  EXPECT_TRUE(testing::eventually([&] {
    return store.store.getDismissedOptionalUpdateMarker() == QStringLiteral("101:5");
  }));
  QCoro::waitFor(check.checkForAppUpdate());
  EXPECT_FALSE(controller.shown()) << "dismissed: stays away on resume";

  // Same build and nonce as dismissed, but the running 100 is now below the minimum of 101.
  ASSERT_TRUE(settings({{"latest_build", 101}, {"min_supported_build", 101}, {"prompt_nonce", 5}}));
  QCoro::waitFor(check.checkForAppUpdate());
  EXPECT_TRUE(controller.shown() && controller.mandatory()) << "mandatory ignores the dismissal";

  // Optional again, but the marker would now be "101:6", which no longer matches the stored
  // "101:5".
  ASSERT_TRUE(settings({{"latest_build", 101}, {"min_supported_build", 90}, {"prompt_nonce", 6}}));
  QCoro::waitFor(check.checkForAppUpdate());
  EXPECT_TRUE(controller.shown() && !controller.mandatory()) << "a new nonce shows it again";

  // The latest build now equals the running one. The bar still shows the previous offer until the
  // next check, so later() dismisses that offer first and the check then has a marker to remove.
  ASSERT_TRUE(settings({{"latest_build", 100}}));
  controller.later();
  QCoro::waitFor(check.checkForAppUpdate());
  EXPECT_FALSE(controller.shown());
  EXPECT_EQ(store.store.getDismissedOptionalUpdateMarker(), std::nullopt)
      << "up to date: the dismissal is forgotten";
}

// The root checks once its first frame is drawn (and on every return to the
// foreground, through the same observer).
TEST_F(UpdateFlow, RootChecksAfterTheFirstFrame) {
  // Build 120 against a running build of 100, so the root's check has something to offer.
  ASSERT_TRUE(service->post("/dev/settings", testing::jsonText(QJsonObject{{"update", QJsonObject{{"latest_build", 120}}}})));
  RootServices services;
  services.store = store.store;
  services.makeApi = [] { return std::make_shared<RealVpnApi>(service->baseUrl(), QString()); };
  services.runningBuild = [] { return qint64(100); };
  VpnAppController root(AppEnv{}, services);
  QQuickWindow window;
  observeAppLifecycle(&window, &root);
  // The event loop has not run and the window is not shown yet, so no frame can have been drawn.
  // The notifier starts out empty because each test clears it at its end.
  EXPECT_FALSE(WindowsUpdateNotifier::instance()->state().has_value()) << "nothing before a frame";
  window.resize(200, 100);
  window.show();
  EXPECT_TRUE(testing::eventually([] { return WindowsUpdateNotifier::instance()->state().has_value(); }));
  EXPECT_EQ(WindowsUpdateNotifier::instance()->state()->info.latestBuild, 120);
  // The same size that bounds the download when an offer carries it.
  EXPECT_EQ(WindowsUpdateNotifier::instance()->state()->info.size, QFileInfo(installerPath).size())
      << "the service announces the size of the installer it serves";
}

}  // namespace
}  // namespace tarlix
