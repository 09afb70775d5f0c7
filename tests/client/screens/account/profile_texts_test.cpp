// The profile's texts and the avatar rules, case by case.
#include "screens/account/profile_texts.h"
#include "services/app_version.h"

#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Checks the functions behind the profile's texts with tables of input and expected result; no
// service or controller takes part. The current time is passed in, so the outcome does not depend
// on the clock. `profileWith` builds the profiles: an empty argument leaves that field absent, and
// the account id is `acc-1` each time, which the avatar seed check relies on. Its four arguments
// share one type, so a swapped pair still compiles. The version test ends by reading the version
// this build carries.
ProfileResponse profileWith(std::optional<QString> provider, std::optional<QString> displayName,
                            std::optional<QString> name, std::optional<QString> email) {
  ProfileResponse p;
  p.authProvider = provider;
  p.displayName = displayName;
  p.name = name;
  p.email = email;
  p.accountId = QStringLiteral("acc-1");
  return p;
}

TEST(ProfileTexts, NameProviderAndEmailLines) {
  struct Case {
    const char* what;
    ProfileResponse profile;
    QString name, provider, email;
  };
  // `authProvider` is absent here, so the line has to come from `lastAuthProvider`, and its
  // capital G must not matter.
  ProfileResponse lastOnly = profileWith(std::nullopt, std::nullopt, QStringLiteral("Anna"), QStringLiteral("a@b.c"));
  lastOnly.lastAuthProvider = QStringLiteral("Google");
  // The name is the first one present of display name, name and e-mail, with "Пользователь" as the
  // last resort. An e-mail that already serves as the name is not repeated on its own line, and
  // the telegram row shows its e-mail in neither place.
  const Case cases[] = {
      {"telegram without names", profileWith(QStringLiteral("telegram"), {}, {}, QStringLiteral("t@x.y")),
       QStringLiteral("Пользователь"), QStringLiteral("Вход через Telegram"), QString()},
      {"google with name and e-mail", profileWith(QStringLiteral("google"), {}, QStringLiteral("Anna"), QStringLiteral("a@b.c")),
       QStringLiteral("Anna"), QStringLiteral("Вход через Google"), QStringLiteral("a@b.c")},
      {"display name first", profileWith(QStringLiteral("google"), QStringLiteral("Ann"), QStringLiteral("Anna"), {}),
       QStringLiteral("Ann"), QStringLiteral("Вход через Google"), QString()},
      {"e-mail as name", profileWith(QStringLiteral("google"), {}, {}, QStringLiteral("a@b.c")),
       QStringLiteral("a@b.c"), QStringLiteral("Вход через Google"), QString()},
      {"other provider", profileWith(QStringLiteral("pairing"), {}, {}, {}), QStringLiteral("Пользователь"), QString(), QString()},
      {"last provider, any case", lastOnly, QStringLiteral("Anna"), QStringLiteral("Вход через Google"), QStringLiteral("a@b.c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(profileDisplayName(c.profile), c.name);
    EXPECT_EQ(profileProviderLine(c.profile), c.provider);
    EXPECT_EQ(profileEmailLine(c.profile), c.email);
  }
}

TEST(ProfileTexts, SubscriptionLabels) {
  const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
  // Units are cut, not rounded, and at most two are shown. 25 h 30 min gives 1 day 1 hour; 24 h 10
  // min leaves 0 hours, so the day stands alone; 5 h 59 min stays 5 hours. With 30 seconds left
  // there is no figure to show, yet the subscription is still active.
  struct Case {
    qint64 secondsAhead;
    const char* label;
    bool active;
  } cases[] = {
      {25 * 3600 + 30 * 60, "Активна (1 дн. 1 ч.)", true},
      {24 * 3600 + 10 * 60, "Активна (1 дн.)", true},
      {45 * 60, "Активна (45 мин.)", true},
      {30, "Активна", true},
      {-1, "Истекла", false},
      {5 * 3600 + 59 * 60, "Активна (5 ч.)", true},
      {30 * 86400 + 23 * 3600, "Активна (30 дн. 23 ч.)", true},
  };
  for (const Case& c : cases) {
    const QDateTime expiry = now.addSecs(c.secondsAhead);
    EXPECT_EQ(subscriptionLabel(expiry, now), QString::fromUtf8(c.label)) << c.secondsAhead;
    EXPECT_EQ(subscriptionActive(expiry, now), c.active) << c.secondsAhead;
  }
  // An unreadable expiry reads as 1970: expired.
  EXPECT_EQ(subscriptionLabel(QDateTime::fromSecsSinceEpoch(0), now), QStringLiteral("Истекла"));
}

// The service's picture address is loaded only from https (or plain http to
// a loopback host); a local file or any other scheme shows the default
// avatar.
TEST(ProfileTexts, ShownPictureAddresses) {
  // Spaces around an address are trimmed first. A blank or absent address gives the same empty
  // result as a refused one, so the caller has one case to handle.
  struct Case {
    std::optional<QString> given;
    QString shown;
  } cases[] = {
      {QStringLiteral(" https://cdn.example/a.png "), QStringLiteral("https://cdn.example/a.png")},
      {QStringLiteral("http://127.0.0.1:8787/avatars/1.png"), QStringLiteral("http://127.0.0.1:8787/avatars/1.png")},
      {QStringLiteral("http://cdn.example/a.png"), QString()},
      {QStringLiteral("file:///dev/zero"), QString()},
      {QStringLiteral("qrc:/qt/qml/Tarlix/icons/logo.svg"), QString()},
      {QStringLiteral("image://icon/user/ffffff"), QString()},
      {QStringLiteral("   "), QString()},
      {std::nullopt, QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(shownPictureUrl(c.given), c.shown) << c.given.value_or("<none>").toStdString();
}

TEST(ProfileTexts, AvatarRules) {
  // Both kinds of separator split the path on whatever platform the test runs, and the letter case
  // of the name is kept.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Users\\me\\Pictures\\PHOTO.PNG", "PHOTO.PNG"},
      {"/home/me/avatar.gif", "avatar.gif"},
      {"/home/me/x.WebP", "x.WebP"},
      {"/home/me/me.jpeg", "me.jpeg"},
      {"noextension", "noextension"},
  };
  for (const Case& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    EXPECT_EQ(avatarFileName(path), QString::fromUtf8(c.name)) << c.path;
  }
  // The seed joins the display name and the given number with a dash. This number does not fit in
  // 32 bits, so it must not be narrowed on the way.
  ProfileResponse named = profileWith({}, QStringLiteral("Anna"), {}, {});
  EXPECT_EQ(avatarSeed(named, 1700000000123), QStringLiteral("Anna-1700000000123"));
  // `name` takes no part in the seed: without a display name the account id steps in, giving
  // "acc-1-5".
  ProfileResponse unnamed = profileWith({}, {}, QStringLiteral("ignored"), {});
  EXPECT_EQ(avatarSeed(unnamed, 5), QStringLiteral("acc-1-5"));
}

TEST(ProfileTexts, VersionLine) {
  EXPECT_EQ(versionLine(QStringLiteral("2.0.9"), 260409017), QStringLiteral("Tarlix v2.0.9 (260409017)"));
  // Without a version the "v" and the bracketed build are both left out, while the space after the
  // first word stays.
  EXPECT_EQ(versionLine(QString(), 0), QStringLiteral("Tarlix "));
  const AppVersion parsed = parseProductVersion(QStringLiteral("2.0.9+260409017"));
  EXPECT_EQ(parsed.version, QStringLiteral("2.0.9"));
  EXPECT_EQ(parsed.build, 260409017);
  // The build is 0 both when there is no "+" part and when that part is not a number.
  EXPECT_EQ(parseProductVersion(QStringLiteral("3.1")).build, 0);
  EXPECT_EQ(parseProductVersion(QStringLiteral("3.1+beta")).build, 0);
  // This build carries the host's version block.
  EXPECT_EQ(currentAppVersion().version, QStringLiteral("2.0.9"));
  // A new version block means new figures here and in the version line expected by the profile
  // controller's load test.
  EXPECT_EQ(currentAppVersion().build, 260409017);
}

}  // namespace
}  // namespace tarlix
