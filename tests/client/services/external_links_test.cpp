#include "services/external_links.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarlix {
namespace {

TEST(ExternalLinks, OnlyWebLinksAndTheMessengerSchemeAreOpened) {
  struct Case {
    const char* url;
    ExternalLinkKind kind;
  };
  const Case cases[] = {
      {"https://t.me/tarlix_bot?start=abc", ExternalLinkKind::web},
      {"http://127.0.0.1:8787/oauth/google/authorize?state=x", ExternalLinkKind::web},
      {"HTTPS://Example.COM/", ExternalLinkKind::web},
      {"tg://resolve?domain=tarlix_bot&start=abc", ExternalLinkKind::messengerApp},
      {"TG://resolve?domain=x", ExternalLinkKind::messengerApp},
      {"file:///etc/passwd", ExternalLinkKind::refused},
      {"javascript:alert(1)", ExternalLinkKind::refused},
      {"mailto:support@example.com", ExternalLinkKind::refused},
      {"ftp://example.com/file", ExternalLinkKind::refused},
      {"ms-settings:network", ExternalLinkKind::refused},
      {"https://example.com@evil.example/", ExternalLinkKind::refused},
      {"https://user:secret@example.com/", ExternalLinkKind::refused},
      {"http:///no-host", ExternalLinkKind::refused},
      {"t.me/tarlix_bot", ExternalLinkKind::refused},
      {"", ExternalLinkKind::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyExternalLink(QUrl(QString::fromUtf8(c.url)), QStringLiteral("tg")), c.kind) << c.url;
  }
  // Without a messenger scheme nothing but the web is opened.
  EXPECT_EQ(classifyExternalLink(QUrl(QStringLiteral("tg://resolve?domain=x")), QString()),
            ExternalLinkKind::refused);
}

TEST(ExternalLinks, RefusedLinksAreNeverHandedOn) {
  EXPECT_FALSE(openExternalLink(QUrl(QStringLiteral("file:///etc/shadow"))));
  EXPECT_FALSE(openExternalLink(QUrl(QStringLiteral("javascript:alert(1)"))));
  EXPECT_FALSE(openExternalLink(QUrl()));
}

TEST(ExternalLinks, InvokingUserComesFromSudoThenPkexec) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string nobodyUid = std::to_string(nobody->pw_uid);
  struct Case {
    const char* sudo;
    const char* pkexec;
    std::optional<uid_t> expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nobodyUid.c_str(), nullptr, nobody->pw_uid},
      {nullptr, nobodyUid.c_str(), nobody->pw_uid},
      {"0", nullptr, std::nullopt},                   // root is not a user to drop to
      {"abc", nobodyUid.c_str(), nobody->pw_uid},     // not a number: the next source
      {"-1", nullptr, std::nullopt},
      {"1e3", nullptr, std::nullopt},
      {" 65534", nullptr, std::nullopt},
      {"4294967296", nullptr, std::nullopt},
      {"3999999999", nobodyUid.c_str(), std::nullopt},  // a number naming nobody: no guessing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invokingUserOf(c.sudo, c.pkexec), c.expected)
        << (c.sudo ? c.sudo : "(null)") << " / " << (c.pkexec ? c.pkexec : "(null)");
  }
}

// A root client opens links as the invoking user: a real child process runs a
// stand-in opener, which records who it runs as and what it got.
TEST(ExternalLinks, RootOpensLinksAsTheInvokingUserWithoutAShell) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change to another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0777), 0);
  const QString report = dir.filePath(QStringLiteral("report.txt"));
  const QString opener = dir.filePath(QStringLiteral("opener.sh"));
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "{ id -u; printf '%s\\n' \"$#\" \"$1\" \"$HOME\" \"$(id -G)\"; } > '%1.tmp'\n"
                                "mv '%1.tmp' '%1'\n")
                     .arg(report)
                     .toUtf8());
  }
  ASSERT_EQ(chmod(opener.toLocal8Bit().constData(), 0755), 0);

  const std::string url = "https://example.com/?q=';touch /tmp/x;$(id)`id`&r=1 2";
  ASSERT_TRUE(runLinkOpenerAs(nobody->pw_uid, opener.toStdString(), url));

  QFile result(report);
  for (int i = 0; i < 100 && !result.exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(result.open(QIODevice::ReadOnly)) << "the opener did not run";
  const QStringList lines = QString::fromUtf8(result.readAll()).split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 5);
  EXPECT_EQ(lines[0].toUInt(), nobody->pw_uid);
  EXPECT_EQ(lines[1], QStringLiteral("1"));  // the link is exactly one argument
  EXPECT_EQ(lines[2].toStdString(), url);
  EXPECT_EQ(lines[3], QString::fromLocal8Bit(nobody->pw_dir));
  EXPECT_FALSE(lines[4].split(QLatin1Char(' ')).contains(QStringLiteral("0")))
      << "root's group kept: " << lines[4].toStdString();

  EXPECT_FALSE(runLinkOpenerAs(0, opener.toStdString(), url));
  EXPECT_FALSE(runLinkOpenerAs(nobody->pw_uid, opener.toStdString(), ""));
}

}  // namespace
}  // namespace tarlix
