/*
 * Shows the last-known profile at once, refreshes it from the service, and runs renames and avatar
 * changes as coroutines that read the profile again after a successful write. The getters work
 * from profile_, which load() fills from the cache and applyProfile() replaces together with the
 * cache. Coroutines hold a QPointer to the controller and test it after a suspension before they
 * touch members, since the screen may be gone by then. shown_ adds a second condition: after
 * detach() the object may live on, but results are no longer announced. Work against the account
 * first asks for a session token and makes no request without one.
 */
#include "screens/account/profile_controller.h"
#include "services/subsystem_log.h"

#include "screen_context.h"
#include "screens/account/avatar_photo.h"
#include "screens/account/profile_texts.h"
#include "services/app_version.h"
#include "bootstrap_retry.h"
#include "services/profile_cache.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

namespace tarlix {

// The clock can be replaced through setClock(). The timer is only configured here and first runs
// when a load ends.
ProfileController::ProfileController(QObject* parent)
    : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {
  labelTimer_.setInterval(kLabelRefreshMs);
  // The subscription getters depend on the current time, so their values can change while profile_
  // does not. Emitting changed() makes the view ask for them again.
  connect(&labelTimer_, &QTimer::timeout, this, &ProfileController::changed);
}

ProfileController::~ProfileController() { shown_ = false; }

// The old client came from the previous home's context, so it is dropped and api() builds another
// on demand. Without a context nothing is loaded here, and reload() has to be called once there is
// one.
void ProfileController::setHome(HomeController* home) {
  if (home_ == home) return;
  home_ = home;
  api_.reset();
  emit homeChanged();
  if (home_ && home_->context()) reload();
}

// An empty function falls back to the system clock, because calling an empty std::function throws.
void ProfileController::setClock(Clock clock) {
  clock_ = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
  emit changed();
}

ScreenContext* ProfileController::context() const { return home_ ? home_->context() : nullptr; }

// Created on first use and null while there is no context. Coroutines copy the pointer before
// suspending, so a later setHome() cannot take the client away from a running request.
std::shared_ptr<RealVpnApi> ProfileController::api() {
  if (!api_ && context()) api_ = context()->makeApi();
  return api_;
}

QString ProfileController::displayName() const { return profile_ ? profileDisplayName(*profile_) : QString(); }
QString ProfileController::providerLine() const { return profile_ ? profileProviderLine(*profile_) : QString(); }
QString ProfileController::emailLine() const { return profile_ ? profileEmailLine(*profile_) : QString(); }
QString ProfileController::pictureUrl() const { return profile_ ? shownPictureUrl(profile_->pictureUrl) : QString(); }
QString ProfileController::subscriptionLabel() const {
  // The namespace is needed: inside this class the plain name finds the member function, which
  // hides the free one.
  return profile_ ? tarlix::subscriptionLabel(profile_->subscriptionExpireAt, clock_()) : QString();
}
bool ProfileController::subscriptionActive() const {
  return profile_ && tarlix::subscriptionActive(profile_->subscriptionExpireAt, clock_());
}
QString ProfileController::versionLine() const {
  const AppVersion version = currentAppVersion();
  return tarlix::versionLine(version.version, version.build);
}

QUrl ProfileController::picturesFolder() const {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return QUrl::fromLocalFile(folder.isEmpty() ? QDir::homePath() : folder);
}

// Final for this object, as nothing here sets shown_ back to true. Requests already sent are not
// cancelled; their coroutines finish and leave out the notices.
void ProfileController::detach() {
  shown_ = false;
  labelTimer_.stop();
  if (renameOpen_) closeRename();
}

// The shared cache is updated along with this screen's copy, so a later load() starts from the new
// profile.
void ProfileController::applyProfile(const ProfileResponse& profile) {
  if (ScreenContext* ctx = context(); ctx && ctx->profile()) ctx->profile()->set(profile);
  profile_ = profile;
  emit changed();
}

void ProfileController::setAvatarBusy(bool busy) {
  if (busy == avatarBusy_) return;
  avatarBusy_ = busy;
  emit changed();
}

// --- load ---------------------------------------------------------------------

void ProfileController::reload() { load(); }

// One load runs at a time, and a call during it returns without effect. The flag is set before the
// first suspension, which is what makes the check reliable.
QCoro::Task<void> ProfileController::load() {
  ScreenContext* ctx = context();
  if (loading_ || !ctx) co_return;
  loading_ = true;
  emit changed();
  QPointer<ProfileController> self(this);
  LocalStore store = ctx->store();
  std::shared_ptr<RealVpnApi> api = this->api();
  // The root's cache; a context without one keeps the profile for this screen only.
  ProfileCache local;
  const QPointer<ProfileCache> shared = ctx->profile();
  // Looked up on each use because the shared cache can be destroyed during a suspension. The load
  // then goes on with the local one instead of a dangling pointer.
  const auto cached = [&]() -> ProfileCache* { return shared ? shared.data() : &local; };
  if (!cached()->get()) {
    try {
      const std::optional<QString> text = store.getCachedProfileJson();
      // Missing text, text that does not parse and JSON other than an object, such as an array,
      // are all passed over.
      if (auto parsed = text ? json::parseBounded(text->toStdString()) : std::nullopt; parsed && parsed->is_object()) {
        if (!cached()->get()) cached()->set(ProfileResponse::fromJson(*parsed));
      }
    } catch (...) {
      // A missing or unreadable copy leaves nothing to show meanwhile.
    }
    if (!self) co_return;
  }
  // The last-known profile is shown while the service is asked.
  profile_ = cached()->get();
  emit changed();

  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[Profile]"));
  if (!self) co_return;
  if (token) {
    try {
      // Kept in a named variable so that it lives in the coroutine frame while the retries run. It
      // captures copies and makes a new request on each call.
      std::function<QCoro::Task<ProfileResponse>()> once = [api, token] { return api->profile(*token); };
      const ProfileResponse fresh = co_await runBootstrapRetry(once);
      // Cache and store are written before self is checked, so a fetched profile is kept even when
      // the screen closed meanwhile.
      cached()->set(fresh);
      // A failed write has its own handler, so it is not logged as a failed request; the fresh
      // profile is already in the cache.
      try {
        store.setCachedProfileJson(QString::fromStdString(fresh.toJson().dump()));
      } catch (...) {
      }
    } catch (const std::exception& e) {
      // Silent: the last-known profile stays on screen.
      qCDebug(lcAccount).noquote() << "[Profile] profile request failed:" << e.what();
    }
    if (!self) co_return;
  }
  // All three values change before the single signal, because failed() reads them together. With
  // no token and nothing cached, loadEnded_ is true, loading_ false and profile_ empty, so
  // failed() is true.
  loading_ = false;
  loadEnded_ = true;
  profile_ = cached()->get();
  if (shown_) labelTimer_.start();
  emit changed();
}

// --- rename -------------------------------------------------------------------

void ProfileController::startRename() { rename(); }

QCoro::Task<void> ProfileController::rename() {
  QPointer<ProfileController> self(this);
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[Profile]"));
  // renameOpen_ is tested after the wait: two quick clicks can both get this far, and the second
  // must not reset the open dialog.
  if (!self || !token || !shown_ || renameOpen_) co_return;
  renameText_ = profile_ && profile_->displayName ? *profile_->displayName : QString();
  renameError_.clear();
  renameOpen_ = true;
  emit renameChanged();
}

// The name is taken by value to survive the suspensions. The profile is then fetched again, so the
// screen shows what the service holds and not the typed text.
QCoro::Task<void> ProfileController::saveName(QString name) {
  QPointer<ProfileController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[Profile]"));
  if (!self || !token || !shown_) co_return;
  try {
    co_await api->setDisplayName(name, *token);
    const ProfileResponse fresh = co_await api->profile(*token);
    if (!self || !shown_) co_return;
    applyProfile(fresh);
    emit notice(profile_text::kNameUpdated);
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[Profile] rename failed:" << e.what();
    if (self && shown_) emit notice(profile_text::kNameFailed);
  }
}

// Length is measured after trimming: " a " counts as 1 and keeps the dialog open with an error,
// while " Al " counts as 2 and is sent as "Al".
bool ProfileController::submitRename(const QString& text) {
  if (!renameOpen_) return false;
  if (text.trimmed().size() < 2) {
    renameError_ = profile_text::kNameTooShort;
    emit renameChanged();
    return false;
  }
  // Closed before the request is sent, so a failure from the service arrives as a notice and not
  // inside the dialog.
  closeRename();
  // Sent from the event loop, not inside the button's handler.
  QPointer<ProfileController> self(this);
  const QString name = text.trimmed();
  QMetaObject::invokeMethod(this, [self, name] {
    if (self) self->saveName(name);
  }, Qt::QueuedConnection);
  return true;
}

void ProfileController::dismissRename() {
  if (renameOpen_) closeRename();
}

// renameText_ is left alone, since rename() fills it again before the next opening.
void ProfileController::closeRename() {
  renameOpen_ = false;
  renameError_.clear();
  emit renameChanged();
}

// --- avatar -------------------------------------------------------------------

void ProfileController::generateAvatar() { generate(); }

QCoro::Task<void> ProfileController::generate() {
  if (avatarBusy_ || !context()) co_return;
  // Set before the first suspension so that a second click is refused. Each later exit with a live
  // controller must clear it, also after detach().
  setAvatarBusy(true);
  QPointer<ProfileController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[Profile]"));
  if (!self) co_return;
  if (!token) {
    setAvatarBusy(false);
    co_return;
  }
  const QString seed = avatarSeed(profile_.value_or(ProfileResponse{}), QDateTime::currentMSecsSinceEpoch());
  try {
    co_await api->setGeneratedAvatar(seed, *token);
    const ProfileResponse fresh = co_await api->profile(*token);
    if (!self) co_return;
    if (shown_) {
      applyProfile(fresh);
      emit notice(profile_text::kAvatarUpdated);
    }
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[Profile] avatar generation failed:" << e.what();
    if (self && shown_) emit notice(profile_text::kAvatarFailed);
  }
  if (self) setAvatarBusy(false);
}

// Busy is checked again after the token arrives, as another avatar change may have started. The
// inner coroutine takes self as a parameter and not as a capture: the closure is a temporary that
// is gone after the call, while parameters live in the frame.
void ProfileController::choosePhoto() {
  if (avatarBusy_ || !context()) return;
  QPointer<ProfileController> self(this);
  [](QPointer<ProfileController> self) -> QCoro::Task<void> {
    const std::optional<QString> token = co_await sessionTokenOf(self->context(), QStringLiteral("[Profile]"));
    if (self && token && self->shown_ && !self->avatarBusy_) emit self->photoPickerRequested();
  }(self);
}

void ProfileController::uploadPhoto(const QUrl& file) {
  if (file.isEmpty()) return;  // nothing chosen
  // A URL that is not a local file goes on as text, and prepareAvatarPhoto() refuses it if it does
  // not name a readable file.
  upload(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

QCoro::Task<void> ProfileController::upload(QString path) {
  if (avatarBusy_ || !context()) co_return;
  QPointer<ProfileController> self(this);
  std::shared_ptr<RealVpnApi> api = this->api();
  const std::optional<QString> token = co_await sessionTokenOf(context(), QStringLiteral("[Profile]"));
  // There is no suspension between this check and setAvatarBusy(true), so two uploads cannot both
  // pass. A refused file ends before the flag is set and needs no clearing.
  if (!self || !token || avatarBusy_) co_return;
  // Runs to its end on this thread, including any scaling, before the upload starts.
  const PreparedAvatarPhoto prepared = prepareAvatarPhoto(path);
  if (!prepared.photo) {
    if (shown_) emit notice(prepared.problem);
    co_return;
  }
  setAvatarBusy(true);
  const AvatarPhoto photo = *prepared.photo;
  try {
    co_await api->uploadCustomAvatar(photo.bytes, photo.fileName, photo.mimeType, *token);
    const ProfileResponse fresh = co_await api->profile(*token);
    if (!self) co_return;
    if (shown_) {
      applyProfile(fresh);
      emit notice(profile_text::kPhotoUpdated);
    }
  } catch (const std::exception& e) {
    qCDebug(lcAccount).noquote() << "[Profile] photo upload failed:" << e.what();
    if (self && shown_) emit notice(profile_text::kPhotoFailed);
  }
  if (self) setAvatarBusy(false);
}

// --- navigation ---------------------------------------------------------------

void ProfileController::openTariffs() {
  // Tariffs are a section of the home shell, so this switches the section, while the other
  // destinations open as pages through the navigator.
  if (home_) home_->showSection(HomeController::Section::Plans);
}

// Opens only with a session, and only if the screen and its home are still there once the token is
// known.
void ProfileController::openReferral() {
  QPointer<ProfileController> self(this);
  [](QPointer<ProfileController> self) -> QCoro::Task<void> {
    const std::optional<QString> token = co_await sessionTokenOf(self->context(), QStringLiteral("[Profile]"));
    if (self && token && self->shown_ && self->home_) self->home_->navigator()->open(Navigator::Page::Referral);
  }(self);
}

void ProfileController::openSecurity() {
  if (home_) home_->navigator()->open(Navigator::Page::AccountSecurity);
}

void ProfileController::openPairing() {
  if (home_) home_->navigator()->open(Navigator::Page::PairingShare);
}

}  // namespace tarlix
