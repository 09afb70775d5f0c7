// The updater helper templates: quoting, the encoded command, the
// placeholders, and the two templates' phase and log tables compared line by
// line. The Linux helper's progress formula runs here in /bin/sh.

#include "services/update_helper_scripts.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace tarlix {
namespace {

// The tests build helper scripts from the templates and check them mostly as text:
// decodePowershell reverses the command encoding by joining byte pairs, low byte first, and
// matches collects regular expression captures for comparing the two platforms. Only the functions
// part of the Linux template is executed, through runLinuxHelperFunction, and its numbers are
// compared with expectedTarget, a C++ copy of the same formula. A change to the wording, order or
// progress curve in one template therefore has to be made in the other template or in the tables
// here.
QString decodePowershell(const QString& encoded) {
  const QByteArray bytes = QByteArray::fromBase64(encoded.toLatin1());
  QString text;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    text.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8))));
  }
  return text;
}

// Returns the first capturing group of each match in text order. Patterns must keep the wanted
// part in group 1 and use (?:...) for other grouping.
QStringList matches(const QString& text, const QString& pattern) {
  QStringList out;
  auto it = QRegularExpression(pattern).globalMatch(text);
  while (it.hasNext()) out << it.next().captured(1);
  return out;
}

// PowerShell doubles a quote inside a single-quoted string. In sh a quote cannot be escaped there,
// so the string is closed, an escaped quote is added and the string is reopened: O'Brien becomes
// O'\''Brien. Neither function adds the outer quotes, which is why empty text stays empty.
TEST(UpdateHelperScripts, SingleQuoting) {
  struct Case {
    QString text, powershell, shell;
  };
  const Case cases[] = {
      {"", "", ""},
      {"C:\\Program Files\\Tarlix\\TarlixVPN.exe", "C:\\Program Files\\Tarlix\\TarlixVPN.exe",
       "C:\\Program Files\\Tarlix\\TarlixVPN.exe"},
      {"O'Brien", "O''Brien", "O'\\''Brien"},
      {"''", "''''", "'\\'''\\''"},
      {"'start and end'", "''start and end''", "'\\''start and end'\\''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(psSingleQuote(c.text), c.powershell) << c.text.toStdString();
    EXPECT_EQ(shSingleQuote(c.text), c.shell) << c.text.toStdString();
  }
}

TEST(UpdateHelperScripts, EncodedCommandRoundTrip) {
  // Both paths mix an apostrophe with Cyrillic letters, so quoting and UTF-16 encoding are
  // exercised together.
  const QString appPath = QString::fromUtf8("C:\\Users\\Д'Артаньян\\Программы\\TarlixVPN.exe");
  const QString installerPath = QString::fromUtf8("C:\\ProgramData\\Обновление'1\\TarlixVPN-Update.exe");
  const QString script = buildWindowsUpdaterHelperScript(appPath, installerPath);
  ASSERT_FALSE(script.isEmpty());
  const QString encoded = powershellEncodedCommand(script);
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(encoded).hasMatch());
  EXPECT_EQ(decodePowershell(encoded), script);
  // The first bytes: "$" then "E", each as a little-endian UTF-16 unit.
  EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1()).left(4), QByteArray("$\0E\0", 4));
  EXPECT_TRUE(script.contains(QString::fromUtf8("$TarlixAppPath = 'C:\\Users\\Д''Артаньян\\Программы\\TarlixVPN.exe'")));
  EXPECT_TRUE(
      script.contains(QString::fromUtf8("$TarlixInstallerPath = 'C:\\ProgramData\\Обновление''1\\TarlixVPN-Update.exe'")));
  EXPECT_EQ(powershellEncodedCommand(QString()), QString());
  // "a" is the bytes 61 00 in little-endian UTF-16, which is YQA= in Base64.
  EXPECT_EQ(powershellEncodedCommand(QStringLiteral("a")), QStringLiteral("YQA="));
}

TEST(UpdateHelperScripts, PlaceholdersInstallerFirstThenApp) {
  const QString windows = windowsUpdaterHelperTemplate();
  const QString linux = linuxUpdaterHelperTemplate();
  for (const QString& text : {windows, linux}) {
    ASSERT_EQ(text.count(QLatin1String(kInstallerPathPlaceholder)), 1);
    ASSERT_EQ(text.count(QLatin1String(kAppPathPlaceholder)), 1);
  }
  // An installer path that itself holds the application placeholder is
  // filled in again by the second replacement: the installer goes first.
  const QString script = buildWindowsUpdaterHelperScript(QStringLiteral("APP"), QStringLiteral("X__APP_PATH__"));
  EXPECT_TRUE(script.contains(QStringLiteral("$TarlixInstallerPath = 'XAPP'")));
  EXPECT_TRUE(script.contains(QStringLiteral("$TarlixAppPath = 'APP'")));
  EXPECT_FALSE(script.contains(QLatin1String(kInstallerPathPlaceholder)));
  const QString shell = buildLinuxUpdaterHelperScript(QStringLiteral("/opt/it's/tarlix-vpn"), QStringLiteral("/tmp/u/i"));
  EXPECT_TRUE(shell.contains(QStringLiteral("installer_path='/tmp/u/i'")));
  EXPECT_TRUE(shell.contains(QStringLiteral("app_path='/opt/it'\\''s/tarlix-vpn'")));
}

TEST(UpdateHelperScripts, PowershellCommandLine) {
  EXPECT_EQ(windowsPowerShellPath(QStringLiteral("D:\\Win")), QStringLiteral("D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  // An empty system root falls back to a fixed path on drive C.
  EXPECT_EQ(windowsPowerShellPath(QString()),
            QStringLiteral("C:\\\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
  // The arguments form a single string. The encoded command can go in unquoted because Base64 has
  // no spaces or quotes.
  EXPECT_EQ(powershellHelperArguments(QStringLiteral("QQ==")),
            QStringLiteral("-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -STA -EncodedCommand QQ=="));
}

// The log messages, phases and user-visible texts of both templates, in the
// order they are written, must be the same.
TEST(UpdateHelperScripts, TemplatesShareTheirTables) {
  const QString windows = windowsUpdaterHelperTemplate();
  const QString linux = linuxUpdaterHelperTemplate();
  // The optional parenthesis also catches messages built by concatenation; the capture is then
  // just the first literal piece.
  const QStringList windowsLog = matches(windows, R"(Write-TarlixLog \(?'([^']*)')");
  // The capture stops at "$" as well, so a message is cut just before its first variable. That
  // leaves the trailing space seen in several table entries.
  const QStringList linuxLog = matches(linux, R"(write_log ["']([^"'$]*))");
  // This is the order in the template text, not the order at run time: function bodies come first,
  // so "app:wait-start" is last although it names the start of the wait.
  const QStringList table = {"app:force-stop name=", "app:force-stop:error ", "app:wait-done", "installer:start ",
                             "installer:error ",     "installer:exit ",      "app:restart ",  "app:restart:error ",
                             "installer:timeout",    "installer:timeout-kill:error ",
                             "helper:shown",         "app:wait-start name="};
  EXPECT_EQ(windowsLog, table);
  // Fatal on purpose: the loop below indexes both lists with the same counter.
  ASSERT_EQ(linuxLog.size(), windowsLog.size());
  for (qsizetype i = 0; i < windowsLog.size(); ++i) EXPECT_EQ(linuxLog[i], windowsLog[i]) << "log line " << i;

  const QStringList windowsPhases = matches(windows, R"((?:Set-TarlixPhase|TarlixUpdatePhase =) '([a-z-]+)')");
  const QStringList linuxPhases = matches(linux, R"((?:set_phase |update_phase=)'([a-z-]+)')");
  EXPECT_EQ(windowsPhases, (QStringList{"waiting-for-app-exit", "installing", "failed", "failed", "failed"}));
  EXPECT_EQ(linuxPhases, windowsPhases);

  // Picks quoted text with at least one letter from U+0400 to U+04FF, which leaves out log
  // messages and phase names in ASCII.
  const QString cyrillic = QStringLiteral("['\"]([^'\"]*[\\x{0400}-\\x{04FF}][^'\"$]*)");
  EXPECT_EQ(matches(linux, cyrillic), matches(windows, cyrillic));
  // Two empty lists would also compare equal, so the count proves that the pattern really found
  // the texts.
  EXPECT_EQ(matches(windows, cyrillic).size(), 11);

  const QStringList states = {"StartedAt", "TimedOut", "Process", "Phase", "PhaseStartedAt", "ForceStopAttempted",
                              "Completed", "Error", "ExitCode"};
  for (const QString& s : states) {
    EXPECT_TRUE(windows.contains("$global:TarlixUpdate" + s + " = ")) << s.toStdString();
  }
}

// Keeps what stands before the "# --- run ---" marker and appends the call. The marker must stay
// between the functions and the code that uses them: if it were missing, section() would return
// the whole template and the test would run the updater itself.
QString runLinuxHelperFunction(const QString& call) {
  const QString functions = linuxUpdaterHelperTemplate().section(QStringLiteral("# --- run ---"), 0, 0);
  QProcess sh;
  sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), functions + QLatin1Char('\n') + call});
  sh.waitForFinished(20000);
  // Trimming removes the last newline, so split('\n') in the callers gives no extra empty item.
  return QString::fromUtf8(sh.readAllStandardOutput()).trimmed();
}

// Each phase rises quickly and then levels off: waiting goes from 36 towards 180, installing from
// 180 towards 940. After 5 seconds of waiting, 144 * (1 - 1/e) is about 91.03, so the target is 36
// + 91 = 127. After 20 seconds of installing, 760 * (1 - 1/e) is about 480.4, which gives 660.
int expectedTarget(bool waiting, double elapsed) {
  std::fesetround(FE_TONEAREST);  // nearbyint: halves go to the even neighbour
  if (waiting) return std::min(180, 36 + static_cast<int>(std::nearbyint(144 * (1 - std::exp(-elapsed / 5)))));
  return std::min(940, 180 + static_cast<int>(std::nearbyint(760 * (1 - std::exp(-elapsed / 20)))));
}

TEST(UpdateHelperScripts, LinuxHelperProgressFormula) {
  // The halves tell this rounding from the usual one: 0.5 goes to 0 and 2.5 to 2, where rounding
  // halves up would give 1 and 3.
  const QStringList halves = runLinuxHelperFunction(
      "for x in 0.5 1.5 2.5 3.5 2.4 2.6 0 7; do round_half_even $x; done").split('\n');
  EXPECT_EQ(halves, (QStringList{"0", "2", "2", "4", "2", "3", "0", "7"}));

  const double times[] = {0, 0.25, 1, 2.5, 5, 11.75, 30, 60, 179.75, 400};
  QString calls;
  for (double t : times) {
    // One arg() fills both %1 marks. Each time yields two output lines, waiting at index 2 * i and
    // installing at 2 * i + 1.
    calls += QStringLiteral("progress_target waiting-for-app-exit %1; progress_target installing %1; ").arg(t);
  }
  const QStringList got = runLinuxHelperFunction(calls).split('\n');
  ASSERT_EQ(got.size(), 2 * static_cast<qsizetype>(std::size(times)));
  for (size_t i = 0; i < std::size(times); ++i) {
    EXPECT_EQ(got[2 * i].toInt(), expectedTarget(true, times[i])) << "waiting at " << times[i];
    EXPECT_EQ(got[2 * i + 1].toInt(), expectedTarget(false, times[i])) << "installing at " << times[i];
  }
  // These three values are fixed numbers, so they hold the ends of the curve even if
  // expectedTarget and the script were changed together. At 400 seconds the exponential part is
  // too small to survive rounding, so both phases sit at their upper limit.
  EXPECT_EQ(got.first().toInt(), 36);
  EXPECT_EQ(got[got.size() - 2].toInt(), 180);
  EXPECT_EQ(got.last().toInt(), 940);
}

}  // namespace
}  // namespace tarlix
