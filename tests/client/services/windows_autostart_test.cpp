// Start with the session on Linux: the desktop entry in a real autostart
// folder (XDG_CONFIG_HOME pointed at a temporary folder).
#include "services/windows_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Each test gets its own temporary configuration folder. The environment variable belongs to the
// whole process, so it is put back after every test and later tests see the value they started
// with.
class WindowsAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one. The flag
    // keeps the two apart, so TearDown can remove a variable that was not there instead of leaving
    // it empty.
    hadPrevious_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }
  void TearDown() override {
    if (hadPrevious_) qputenv("XDG_CONFIG_HOME", previous_);
    else qunsetenv("XDG_CONFIG_HOME");
  }
  QString entryFile() const { return config_.path() + QStringLiteral("/autostart/tarlix-vpn.desktop"); }
  // ASSERT_TRUE leaves only this helper when the file cannot be opened; the calling test is marked
  // failed but goes on.
  void writeEntry(const QByteArray& text) {
    QDir().mkpath(config_.path() + QStringLiteral("/autostart"));
    QFile f(entryFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // A missing or unreadable file gives the same empty result as an empty file, so use
  // QFile::exists to tell them apart.
  QByteArray readEntry() {
    QFile f(entryFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir config_;
  QByteArray previous_;
  bool hadPrevious_ = false;
};

TEST_F(WindowsAutostartTest, EnableWritesAnEntryThatStartsThisProgramMinimised) {
  EXPECT_FALSE(WindowsAutostart::isEnabled());
  EXPECT_EQ(WindowsAutostart::entryPath(), entryFile().toStdString());
  WindowsAutostart::enable();
  EXPECT_TRUE(WindowsAutostart::isEnabled());

  const std::string program = WindowsAutostart::currentProgramPath();
  ASSERT_FALSE(program.empty());
  // /proc/self/exe links to the running binary, and canonicalFilePath resolves it, so both sides
  // are the real path even when the test is started through a link.
  EXPECT_EQ(QString::fromStdString(program), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  const std::string expectedExec = "\"" + program + "\" --minimized";
  EXPECT_EQ(WindowsAutostart::readRunValue(), expectedExec);
  const QByteArray text = readEntry();
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  // The newlines on both sides pin the whole line, so extra text before or after the command fails
  // too. The plain quoting in expectedExec fits only while the test binary's path has none of the
  // characters that commandFor escapes.
  EXPECT_TRUE(text.contains(QByteArray("\nExec=") + QByteArray::fromStdString(expectedExec) + "\n"));

  WindowsAutostart::deleteRunValue();
  EXPECT_FALSE(WindowsAutostart::isEnabled());
  EXPECT_FALSE(QFile::exists(entryFile()));
  // Deleting again does nothing.
  WindowsAutostart::deleteRunValue();
  EXPECT_FALSE(WindowsAutostart::isEnabled());
}

TEST_F(WindowsAutostartTest, ReadsWhatIsThereAsTheDesktopWould) {
  // No value means not enabled, while an empty string means enabled with an empty command. In the
  // "escapes" case the file holds four backslashes and the value two: one level of escaping is
  // undone and the Exec quoting stays. The carriage returns are dropped as well.
  struct Case {
    const char* name;
    QByteArray text;
    std::optional<std::string> value;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=\"/opt/t/app\" --minimized\n", "\"/opt/t/app\" --minimized"},
      {"empty exec counts", "[Desktop Entry]\nExec=\n", ""},
      {"no exec counts", "[Desktop Entry]\nType=Application\n", ""},
      {"hidden", "[Desktop Entry]\nExec=/opt/t/app\nHidden=true\n", std::nullopt},
      {"switched off", "[Desktop Entry]\nExec=/opt/t/app\nX-GNOME-Autostart-enabled=false\n", std::nullopt},
      {"exec of another group only", "[Other]\nExec=/x\n", std::nullopt},
      {"not an entry", "garbage\n\x01\x02", std::nullopt},
      {"empty file", "", std::nullopt},
      {"escapes", "[Desktop Entry]\r\nExec=\"/a\\\\\\\\b\" --minimized\r\n", "\"/a\\\\b\" --minimized"},
  };
  for (const auto& c : cases) {
    writeEntry(c.text);
    EXPECT_EQ(WindowsAutostart::readRunValue(), c.value) << c.name;
    EXPECT_EQ(WindowsAutostart::isEnabled(), c.value.has_value()) << c.name;
  }
}

TEST_F(WindowsAutostartTest, CommandQuotesThePathForTheExecLine) {
  // Inside the quotes a dollar sign, backtick, quote or backslash gets a backslash before it, and
  // a percent sign is doubled, so /x/100%/app becomes "/x/100%%/app" --minimized.
  struct Case {
    std::string path;
    std::string command;
  } cases[] = {
      {"/opt/tarlix/TarlixVPN", "\"/opt/tarlix/TarlixVPN\" --minimized"},
      {"/home/a b/app", "\"/home/a b/app\" --minimized"},
      {"/x/$HOME`id`\"q\"/app", "\"/x/\\$HOME\\`id\\`\\\"q\\\"/app\" --minimized"},
      {"/x/100%/app", "\"/x/100%%/app\" --minimized"},
      {"/x/back\\slash", "\"/x/back\\\\slash\" --minimized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsAutostart::commandFor(c.path), c.command) << c.path;
    // Survives the file's own escaping.
    WindowsAutostart::writeRunValue(c.command);
    // For /x/back\slash the command already holds two backslashes. Reading must return exactly
    // these two, neither one nor four, so writing and reading have to apply the same escaping once
    // each.
    EXPECT_EQ(WindowsAutostart::readRunValue(), c.command) << c.path;
  }
}

TEST_F(WindowsAutostartTest, UnusableFolderMeansFalseAndNothingElse) {
  // The configuration folder is a file: nothing can be written below it.
  const QString blocker = config_.path() + QStringLiteral("/file");
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // TearDown restores from previous_, so the test may change the variable as often as it needs.
  qputenv("XDG_CONFIG_HOME", blocker.toUtf8());
  // Neither call may throw here, since an exception would fail the test; the failure shows only in
  // isEnabled.
  WindowsAutostart::enable();
  EXPECT_FALSE(WindowsAutostart::isEnabled());
  WindowsAutostart::deleteRunValue();

  // The entry path is a folder.
  qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  // mkpath makes the last part of the path a folder too, so something exists under the entry's
  // name but cannot be read as a file.
  QDir().mkpath(entryFile());
  EXPECT_FALSE(WindowsAutostart::isEnabled());
}

}  // namespace
}  // namespace tarlix
