// Table tests of the update rules: the build number, the dismissed marker,
// the download address rule and the host's launch reply.

#include "screens/updates/windows_installer_launch.h"
#include "screens/updates/windows_update_notifier.h"
#include "services/app_build_number.h"
#include "services/update_download.h"

#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace tarlix {
namespace {

// The build is the text after the plus, and it counts only when all of it is a plain number that
// fits qint64; anything else gives 0. So "1.0.0+12a" gives 0 and not 12, "1+2+3" gives neither 2
// nor 3, "+-5" is refused for its sign, and the twenty-digit value gives 0 instead of wrapping.
// Nothing is needed before the plus, as "+42" shows.
TEST(UpdateRules, BuildNumberFromVersion) {
  const std::pair<const char*, qint64> cases[] = {
      {"2.0.9+260409017", 260409017}, {"1.0.0+1", 1}, {"1.0.0", 0},        {"1.0.0+", 0},
      {"1.0.0+abc", 0},               {"1.0.0+12a", 0}, {"1.0.0+-5", 0},   {"", 0},
      {"+42", 42},                    {"1+2+3", 0},    {"1.0+99999999999999999999", 0}};
  for (const auto& [version, build] : cases) EXPECT_EQ(buildNumberFromVersion(version), build) << version;
  // Zero is what a version without a usable build gives, so a positive value shows that the test
  // binary carries a real build number.
  EXPECT_GT(runningBuildNumber(), 0);
}

// Takes just the values that the banner decision depends on. The version text and the address stay
// the same, so two answers differ only in builds, nonce and force flag.
AppUpdateInfo update(qint64 latest, qint64 minimum, qint64 nonce, bool force = false) {
  AppUpdateInfo info;
  info.latestVersion = QStringLiteral("2.1.0");
  info.latestBuild = latest;
  info.minSupportedBuild = minimum;
  info.promptNonce = nonce;
  info.force = force;
  info.downloadUrl = QStringLiteral("https://example.invalid/TarlixVPN-Setup.exe");
  return info;
}

// The marker joins the latest build and the prompt nonce, so a dismissal holds for that one pair.
// Raising either number changes the text, and "101:1" no longer hides an answer marked "101:2" or
// "102:1".
TEST(UpdateRules, DismissedMarker) {
  EXPECT_EQ(dismissedUpdateMarker(update(101, 90, 7)), QStringLiteral("101:7"));
  struct Case {
    const char* what;
    std::optional<AppUpdateInfo> answer;
    std::optional<QString> dismissed;
    std::optional<bool> mandatory;  // none: no bar
    // True when there is no newer build to offer, even if nothing was dismissed. An update hidden
    // by its own dismissal keeps the marker, or the bar would come back at the next check.
    bool forget;
  };
  // The running build is 100 in every case. Latest 101 is newer and gets a bar, while 100 and 99
  // do not. Minimum 90 leaves the update optional; minimum 101 is above the running build and
  // makes it mandatory, as does the force flag even with minimum 0. A mandatory bar ignores the
  // matching marker "101:1".
  const Case cases[] = {
      {"optional update", update(101, 90, 1), std::nullopt, false, false},
      {"optional update dismissed", update(101, 90, 1), QStringLiteral("101:1"), std::nullopt, false},
      {"new nonce shows it again", update(101, 90, 2), QStringLiteral("101:1"), false, false},
      {"new build shows it again", update(102, 90, 1), QStringLiteral("101:1"), false, false},
      {"below the minimum: mandatory, dismissal ignored", update(101, 101, 1), QStringLiteral("101:1"), true, false},
      {"forced: mandatory", update(101, 0, 1, true), QStringLiteral("101:1"), true, false},
      {"up to date: no bar, dismissal forgotten", update(100, 90, 1), QStringLiteral("100:1"), std::nullopt, true},
      {"older answer: no bar", update(99, 0, 1), std::nullopt, std::nullopt, true},
      {"updates off: no bar, dismissal forgotten", std::nullopt, QStringLiteral("101:1"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    const UpdateCheckDecision d = decideUpdateBanner(100, c.answer, c.dismissed);
    EXPECT_EQ(d.forgetDismissal, c.forget) << c.what;
    // Stops the test on a mismatch, because the lines below dereference both optionals once a
    // banner is present.
    ASSERT_EQ(d.banner.has_value(), c.mandatory.has_value()) << c.what;
    if (d.banner) {
      EXPECT_EQ(d.banner->mandatory, *c.mandatory) << c.what;
      // The answer can be dereferenced here: each case that expects a bar also supplies one.
      EXPECT_EQ(d.banner->info, *c.answer) << c.what;
    }
  }
}

TEST(UpdateRules, DownloadAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://updates.tarlix.app/TarlixVPN-Setup.exe", true},
      {"HTTPS://updates.tarlix.app/x", true},
      {"http://127.0.0.1:8787/downloads/x", true},
      {"http://127.8.9.10/x", true},
      {"http://[::1]:8787/x", true},
      {"http://localhost:8787/x", true},
      {"http://updates.tarlix.app/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///tmp/x", false},
      {"https:///x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(isAllowedUpdateUrl(QUrl(url)), allowed) << url;
}

// Each member of the reply is read by its own rule. The started flag counts only as a real
// boolean, so 1 and "true" read as false. The exit code accepts 32-bit and 64-bit integers but
// drops text. The error is turned into text, so 7 becomes "7". A reply that is not a map, null
// included, becomes a failed launch with the error "invalid_native_result", while an empty map is
// a failed launch without any error.
TEST(UpdateRules, InstallerLaunchResultFromMap) {
  using R = WindowsInstallerLaunchResult;
  struct Case {
    const char* what;
    QVariant reply;
    R expected;
  };
  const Case cases[] = {
      {"started", QVariantMap{{"started", true}}, R{true, std::nullopt, std::nullopt}},
      {"early exit", QVariantMap{{"started", false}, {"earlyExitCode", 2}, {"error", "installer_exited_early:2"}},
       R{false, 2, QStringLiteral("installer_exited_early:2")}},
      {"shell failure", QVariantMap{{"started", false}, {"error", "shell_execute_failed:2"}},
       R{false, std::nullopt, QStringLiteral("shell_execute_failed:2")}},
      {"started as text", QVariantMap{{"started", "true"}}, R{false, std::nullopt, std::nullopt}},
      {"started as 1", QVariantMap{{"started", 1}}, R{false, std::nullopt, std::nullopt}},
      {"code as text", QVariantMap{{"started", false}, {"earlyExitCode", "2"}}, R{false, std::nullopt, std::nullopt}},
      {"code as 64-bit", QVariantMap{{"earlyExitCode", qlonglong(5)}}, R{false, 5, std::nullopt}},
      {"error as number", QVariantMap{{"error", 7}}, R{false, std::nullopt, QStringLiteral("7")}},
      {"empty map", QVariantMap{}, R{false, std::nullopt, std::nullopt}},
      {"a list", QVariantList{true}, R{false, std::nullopt, QStringLiteral("invalid_native_result")}},
      {"a bool", QVariant(true), R{false, std::nullopt, QStringLiteral("invalid_native_result")}},
      {"null", QVariant(), R{false, std::nullopt, QStringLiteral("invalid_native_result")}},
  };
  for (const auto& c : cases) EXPECT_EQ(R::fromMap(c.reply), c.expected) << c.what;
}

// The texts are compared whole, down to the single ellipsis character, so a change of wording has
// to be made here too.
TEST(UpdateRules, StageDescriptions) {
  EXPECT_EQ(winUpdateStageDescription(WinUpdateStage::idle),
            QStringLiteral("Скачайте и установите новую версию приложения."));
  EXPECT_EQ(winUpdateStageDescription(WinUpdateStage::downloading), QStringLiteral("Скачиваем обновление…"));
  EXPECT_EQ(winUpdateStageDescription(WinUpdateStage::launchingInstaller), QStringLiteral("Запускаем установку…"));
  EXPECT_EQ(winUpdateStageDescription(WinUpdateStage::installing),
            QStringLiteral("Установка уже идет. Приложение скоро откроется снова."));
  EXPECT_EQ(winUpdateStageDescription(WinUpdateStage::closing), QStringLiteral("Закрываем текущее окно…"));
}

}  // namespace
}  // namespace tarlix
