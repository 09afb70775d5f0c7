// The profile section's view-model against the local service: the load,
// renaming, the avatar actions and the ways on to other pages.
#include "screens/account/profile_controller.h"
#include "screens/account/avatar_photo.h"
#include "screens/account/profile_texts.h"

#include "account_support.h"
#include "photo_files.h"

#include <QSignalSpy>

namespace tarlix {
namespace {
using namespace testing;

// Drives the view-model against a running local service and judges it by what shows outside:
// texts, notices, pages, and the requests counted in the service's log. A test builds the
// controller, waits for the first load to settle and only then acts, because many actions finish
// later through the event loop. `notices` grows as a test goes on, so its size tells which step
// has ended. Failures are staged through `/dev/settings`, where a count says how many requests are
// affected.
class ProfileControllerTest : public AccountFixture {
 protected:
  // The notice connection comes before `setHome`, because that call starts the load and a notice
  // sent during it would otherwise be missed. The connection captures `this`, so the controller
  // must not outlive the fixture; the tests hold it in a local variable.
  std::unique_ptr<ProfileController> makeController() {
    auto controller = std::make_unique<ProfileController>();
    QObject::connect(controller.get(), &ProfileController::notice, [this](const QString& text) { notices.append(text); });
    controller->setHome(makeHome());
    return controller;
  }
  // Settled means a result in either direction. `loading()` alone could pass before the load has
  // begun, when there is neither a profile nor a failure.
  static bool loaded(ProfileController& c) { return !c.loading() && (c.hasProfile() || c.failed()); }

  // The avatar the service now serves for this account.
  httplib::Result currentAvatar() {
    // Asks the service afresh instead of using the controller's own picture address, so the check
    // covers what the service stored.
    const ProfileResponse profile = await(RealVpnApi(baseUrl(), QString()).profile(token));
    const QUrl url(profile.pictureUrl.value_or(QString()));
    // `http` already points at the service, so just the path is requested; the host and any query
    // in the address are dropped.
    return http->Get(url.path().toStdString().c_str());
  }
};

TEST_F(ProfileControllerTest, LoadsTheProfileAndKeepsTheLastKnownOneOnFailure) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  ASSERT_TRUE(controller->hasProfile());
  EXPECT_EQ(controller->displayName(), QStringLiteral("Пользователь"));
  EXPECT_TRUE(controller->subscriptionActive());
  EXPECT_TRUE(controller->subscriptionLabel().startsWith(QStringLiteral("Активна (")))
      << controller->subscriptionLabel().toStdString();
  EXPECT_TRUE(store.getCachedProfileJson().has_value()) << "the profile is kept for the next start";
  EXPECT_EQ(controller->versionLine(), QStringLiteral("Tarlix v2.0.9 (260409017)"));

  // The service fails every time now: the screen keeps what it knows, silently.
  post("/dev/settings", {{"faults", {{"/profile", {{"status", 500}, {"error", "server_error"}, {"count", 10}}}}}});
  // Cleared so that the emptiness check below speaks for the failed reload alone.
  notices.clear();
  controller->reload();
  ASSERT_TRUE(eventually([&] { return !controller->loading(); }));
  EXPECT_TRUE(controller->hasProfile());
  // The request failed, but `failed()` stays false as long as there is a profile to show; the next
  // test has none and gets the error state.
  EXPECT_FALSE(controller->failed());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(ProfileControllerTest, WithoutSessionAndCacheTheErrorStateShows) {
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  EXPECT_TRUE(controller->failed());
  // Without a session the referral entry, rename and both avatar actions do nothing.
  QSignalSpy picker(controller.get(), &ProfileController::photoPickerRequested);
  controller->openReferral();
  controller->startRename();
  controller->generateAvatar();
  controller->choosePhoto();
  // There is no event to wait for when nothing should happen, so queued work gets ten turns of the
  // event loop, at most 20 ms each. A page, dialog or request started by mistake can then appear
  // before the checks.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(home->navigator()->current(), Navigator::Page::NoPage);
  EXPECT_FALSE(controller->renameOpen());
  EXPECT_FALSE(controller->avatarBusy());
  EXPECT_EQ(picker.count(), 0);
  // Without a space after the path the text also matches `/profile/avatar/upload`, so one check
  // covers both avatar actions.
  EXPECT_EQ(countLog("PATCH /profile/avatar"), 0);
}

TEST_F(ProfileControllerTest, RenameChecksTheNameAndUpdatesTheProfile) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  controller->startRename();
  ASSERT_TRUE(eventually([&] { return controller->renameOpen(); }));
  // The field starts from the stored display name, not from the shown one, which is the
  // placeholder "Пользователь" for a new account.
  EXPECT_EQ(controller->renameText(), QString()) << "no display name yet";

  // The length counts after trimming: "  b " has four characters but one letter, so it is refused
  // like "A".
  for (const char* tooShort : {"A", "  b ", ""}) {
    EXPECT_FALSE(controller->submitRename(QString::fromUtf8(tooShort))) << tooShort;
    EXPECT_TRUE(controller->renameOpen()) << tooShort;
    EXPECT_EQ(controller->renameError(), QStringLiteral("Минимум 2 символа")) << tooShort;
  }
  EXPECT_EQ(countLog("PATCH /profile/display-name"), 0);

  EXPECT_TRUE(controller->submitRename(QStringLiteral("  Анна  ")));
  ASSERT_TRUE(eventually([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Имя обновлено")});
  EXPECT_EQ(controller->displayName(), QStringLiteral("Анна"));
  // The new name must reach the profile cache too, or its readers would keep the old one.
  EXPECT_EQ(profileCache.get()->displayName, std::optional<QString>(QStringLiteral("Анна")));

  // "Отмена" sends nothing; a refused rename leaves the name as it was.
  controller->startRename();
  ASSERT_TRUE(eventually([&] { return controller->renameOpen(); }));
  EXPECT_EQ(controller->renameText(), QStringLiteral("Анна"));
  controller->dismissRename();
  post("/dev/settings", {{"faults", {{"/profile/display-name", {{"status", 500}, {"error", "server_error"}, {"count", 1}}}}}});
  // The fault covers one request and the dismissed dialog sent none, so it is this rename that
  // meets it.
  controller->startRename();
  ASSERT_TRUE(eventually([&] { return controller->renameOpen(); }));
  controller->submitRename(QStringLiteral("Борис"));
  ASSERT_TRUE(eventually([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Не удалось обновить имя"));
  EXPECT_EQ(controller->displayName(), QStringLiteral("Анна"));
  // The accepted and the refused rename make two; the short names and the dismissed dialog add
  // nothing.
  EXPECT_EQ(countLog("PATCH /profile/display-name"), 2);
}

TEST_F(ProfileControllerTest, GeneratedAvatar) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  EXPECT_EQ(controller->pictureUrl(), QString());
  controller->generateAvatar();
  controller->generateAvatar();  // ignored while the first runs
  EXPECT_TRUE(controller->avatarBusy());
  ASSERT_TRUE(eventually([&] { return !controller->avatarBusy(); }));
  EXPECT_EQ(notices, QStringList{QStringLiteral("Аватар обновлен")});
  EXPECT_TRUE(controller->pictureUrl().contains(QStringLiteral("/avatars/generated/")));
  // The space ends the path, so uploads are not counted here. One request for two calls shows that
  // the second call was dropped.
  EXPECT_EQ(countLog("PATCH /profile/avatar "), 1);
}

TEST_F(ProfileControllerTest, UploadChecksTheFileBeforeAnyRequest) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  // Noise keeps the file large: 700 x 700 pixels at 3 bytes are about 1.47 MB, under the 2 MiB
  // limit, and `paddedPng` fills the rest. With a picture over the limit it would return empty
  // bytes, which `writeFile` still reports as written.
  const QByteArray png = noisePng(700, 700);
  const QString exact = dir.filePath("PHOTO.PNG");
  const QString tooBig = dir.filePath("big.png");
  const QString notes = dir.filePath("notes.jpg");
  ASSERT_TRUE(writeFile(exact, paddedPng(png, kMaxAvatarUploadBytes)));
  ASSERT_TRUE(writeFile(tooBig, paddedPng(png, kMaxAvatarUploadBytes + 1)));
  ASSERT_TRUE(writeFile(notes, "not a picture at all"));

  controller->uploadPhoto(QUrl::fromLocalFile(tooBig));
  ASSERT_TRUE(eventually([&] { return notices.size() == 1; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Файл слишком большой (максимум 2 МБ)"));
  // The name ends in .jpg, so this refusal has to come from the content.
  controller->uploadPhoto(QUrl::fromLocalFile(notes));
  ASSERT_TRUE(eventually([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices.last(), profile_text::kNotAnImage);
  EXPECT_FALSE(controller->avatarBusy());
  EXPECT_EQ(countLog("PATCH /profile/avatar/upload"), 0) << "refused files send nothing";

  // Exactly 2 MiB goes, as image/png by its content; a 429 answer is
  // repeated once.
  post("/dev/settings", {{"throttle", {{"/profile/avatar/upload", 1}}}});
  controller->uploadPhoto(QUrl::fromLocalFile(exact));
  ASSERT_TRUE(eventually([&] { return notices.size() == 3; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Фото профиля обновлено"));
  // The throttle covers one request: the first attempt gets 429, its repeat 200, and the user sees
  // a single notice.
  EXPECT_EQ(countLog("PATCH /profile/avatar/upload 429"), 1);
  EXPECT_EQ(countLog("PATCH /profile/avatar/upload 200"), 1);
  auto avatar = currentAvatar();
  // The result is empty when no answer came, so it is tested before the status is read.
  ASSERT_TRUE(avatar && avatar->status == 200);
  EXPECT_EQ(avatar->get_header_value("Content-Type"), "image/png");
  // The full length, padding included, shows that the file's own bytes were sent and not a
  // re-encoded picture.
  EXPECT_EQ(avatar->body.size(), static_cast<size_t>(kMaxAvatarUploadBytes));

  // A second refusal fails the upload.
  post("/dev/settings", {{"throttle", {{"/profile/avatar/upload", 2}}}});
  // This file was accepted a moment ago, so the failure comes from the staged answers: the first
  // attempt and its repeat use up both.
  controller->uploadPhoto(QUrl::fromLocalFile(exact));
  ASSERT_TRUE(eventually([&] { return notices.size() == 4; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Не удалось загрузить фото"));
  EXPECT_FALSE(controller->avatarBusy());
}

TEST_F(ProfileControllerTest, UploadNamesTheTypeOfTheContent) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  const QString gif = dir.filePath("avatar.png");
  ASSERT_TRUE(writeFile(gif, tinyGif()));
  controller->uploadPhoto(QUrl::fromLocalFile(gif));
  ASSERT_TRUE(eventually([&] { return notices.size() == 1; }));
  EXPECT_EQ(notices.last(), QStringLiteral("Фото профиля обновлено"));
  auto avatar = currentAvatar();
  ASSERT_TRUE(avatar && avatar->status == 200);
  EXPECT_EQ(avatar->get_header_value("Content-Type"), "image/gif") << "a GIF named .png is sent as a GIF";
}

TEST_F(ProfileControllerTest, EntriesLeadOn) {
  signIn();
  auto controller = makeController();
  ASSERT_TRUE(eventually([&] { return loaded(*controller); }));
  controller->openTariffs();
  // The tariffs are a section of the home and not a page of the navigator, hence the different
  // check.
  EXPECT_EQ(home->currentSection(), QStringLiteral("plans"));
  controller->openReferral();
  // The referral page is waited for, while the two pages after it must be current as soon as their
  // calls return.
  ASSERT_TRUE(eventually([&] { return home->navigator()->current() == Navigator::Page::Referral; }));
  controller->openSecurity();
  EXPECT_EQ(home->navigator()->current(), Navigator::Page::AccountSecurity);
  controller->openPairing();
  EXPECT_EQ(home->navigator()->current(), Navigator::Page::PairingShare);
}

}  // namespace
}  // namespace tarlix
