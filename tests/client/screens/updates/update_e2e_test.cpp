// The whole update on Linux: a client process (tarlix-upd-e2e) sees the bar,
// "Обновить" downloads from the local service with progress, the signature is
// checked, the host code starts the updater helper, the client exits, and the
// helper waits for it and runs the fake installer with "--silent". Exit code 0
// restarts the client; code 2 leaves the failure shown.

#include "signin_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tarlix {
namespace {

using testing::LocalServiceProcess;

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString findFile(const QString& root, const QString& name) {
  QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
  return it.hasNext() ? it.next() : QString();
}

struct ClientRun {
  QString output;
  int exitCode = -1;
  QString dir;
};

class UpdateEndToEnd : public ::testing::Test {
 protected:
  // Serves a fake installer that records its arguments and exits with `code`,
  // then runs the client until it ends.
  ClientRun runUpdate(int code) {
    const QString installer = work.filePath(QStringLiteral("fake-installer-%1").arg(code));
    QFile file(installer);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$TARLIX_E2E_DIR/installer-ran\"\nexit %1\n")
                   .arg(code)
                   .toUtf8() +
               "#" + QByteArray(400 * 1024, '#') + "\n");  // several chunks: progress in between
    file.close();
    EXPECT_TRUE(service.start({"--update-enabled", "--update-file", installer, "--update-signing-key",
                               TARLIX_UPDATE_FIXTURES "/update_test_key.pem"}));
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", work.path());
    env.insert("TARLIX_E2E_DIR", work.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(TARLIX_UPDATE_E2E_CLIENT),
                 {"--service", service.baseUrl(), "--build", "100", "--state", work.path(), "--key",
                  readText(TARLIX_UPDATE_FIXTURES "/update_test_key.pub.b64").trimmed()});
    EXPECT_TRUE(client.waitForFinished(120000));
    return {QString::fromUtf8(client.readAllStandardOutput()), client.exitCode(), work.path()};
  }

  // Waits for the helper's window stand-in to say it is done.
  QString finalStatus() {
    QString status;
    testing::eventually([&] {
      status = readText(findFile(work.path(), "TarlixVPN-Update-Helper.status"));
      return status.contains("closable=1");
    });
    return status;
  }

  QTemporaryDir work;
  LocalServiceProcess service;
};

void expectClientRan(const ClientRun& run) {
  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QString::fromUtf8("bar-shown title=Доступно обновление 1.1.0 later=1")))
      << run.output.toStdString();
  // Progress after chunks, strictly between nothing and everything at least once.
  static const QRegularExpression progress("stage=downloading progress=(0\\.\\d+)");
  bool partial = false;
  for (auto it = progress.globalMatch(run.output); it.hasNext();) {
    const double p = it.next().captured(1).toDouble();
    partial = partial || (p > 0 && p < 1);
  }
  EXPECT_TRUE(partial) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains("channel launchInstallerUi"));
  EXPECT_TRUE(run.output.contains("stage=installing"));
  EXPECT_TRUE(run.output.contains("stage=closing"));
  EXPECT_FALSE(run.output.contains("error=Ошибка"));
}

TEST_F(UpdateEndToEnd, InstallerSuccessRestartsTheClient) {
  const ClientRun run = runUpdate(0);
  expectClientRan(run);
  EXPECT_TRUE(testing::eventually([&] { return QFile::exists(work.filePath("restarted")); }))
      << readText(findFile(work.path(), "TarlixVPN-Update-Helper.log")).toStdString();
  EXPECT_EQ(readText(work.filePath("installer-ran")), "--silent\n");
  const QString log = readText(findFile(work.path(), "TarlixVPN-Update-Helper.log"));
  const QString installerPath = findFile(work.path(), "TarlixVPN-Update");
  QStringList messages;
  for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d ").match(line).hasMatch())
        << line.toStdString();
    messages << line.mid(20);
  }
  EXPECT_EQ(messages, (QStringList{"helper:shown", "app:wait-start name=tarlix-upd-e2e", "app:wait-done",
                                   "installer:start " + installerPath, "installer:exit 0",
                                   "app:restart " + QStringLiteral(TARLIX_UPDATE_E2E_CLIENT)}));
  const QString status = finalStatus();
  EXPECT_TRUE(status.contains("progress=1000")) << status.toStdString();
}

TEST_F(UpdateEndToEnd, InstallerFailureIsShownAndNothingRestarts) {
  const ClientRun run = runUpdate(2);
  expectClientRan(run);
  const QString status = finalStatus();
  EXPECT_TRUE(status.contains(QString::fromUtf8("title=Не удалось установить обновление"))) << status.toStdString();
  EXPECT_TRUE(status.contains(QString::fromUtf8("subtitle=Код ошибки установщика: 2"))) << status.toStdString();
  EXPECT_TRUE(status.contains("subtitle_color=255,199,199"));
  EXPECT_TRUE(status.contains("progress=100\n"));
  EXPECT_EQ(readText(work.filePath("installer-ran")), "--silent\n");
  const QString log = readText(findFile(work.path(), "TarlixVPN-Update-Helper.log"));
  EXPECT_TRUE(log.contains("installer:exit 2"));
  EXPECT_FALSE(log.contains("app:restart"));
  EXPECT_FALSE(log.contains("app:force-stop"));
  EXPECT_FALSE(QFile::exists(work.filePath("restarted")));
}

}  // namespace
}  // namespace tarlix
