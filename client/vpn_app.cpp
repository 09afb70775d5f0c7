/*
 * Works out which root screen shows and keeps the objects behind it in step. The screen follows
 * from three inputs, onboardingSeen_, the development flag and isLoggedIn_; a method that changes
 * an input then runs syncScreenObjects(), which builds or drops the home session and the
 * onboarding object and emits the signals. Session checks are coroutines numbered by
 * authGeneration_, so a later check overrules an earlier one. The controller can be destroyed
 * during any wait, so coroutines and hooks hold a QPointer to it and test that before touching
 * members.
 */
#include "vpn_app.h"
#include "services/subsystem_log.h"

#include <QDebug>

#include "connection/connection_controller.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "screens/onboarding/onboarding_controller.h"
#include "services/app_build_number.h"
#include "services/vpn_api.h"
#include "screens/updates/windows_update_notifier.h"
#include "tarlix_theme.h"

namespace tarlix {

// The waiting case leaves the switch, so it shares the final return with any value outside the
// enum.
QString rootScreenName(RootScreen screen) {
  switch (screen) {
    case RootScreen::onboarding: return QStringLiteral("onboarding");
    case RootScreen::signIn: return QStringLiteral("signin");
    case RootScreen::home: return QStringLiteral("home");
    case RootScreen::waiting: break;
  }
  return QStringLiteral("waiting");
}

// With onboarding seen and no bypass, an empty isLoggedIn gives waiting and false gives signIn.
// The emptiness test has to stay ahead of the dereference in the last line.
RootScreen chooseRootScreen(bool onboardingSeen, bool devAuthBypass, std::optional<bool> isLoggedIn) {
  if (!onboardingSeen) return RootScreen::onboarding;
  if (devAuthBypass) return RootScreen::home;
  if (!isLoggedIn) return RootScreen::waiting;
  return *isLoggedIn ? RootScreen::home : RootScreen::signIn;
}

// Members are initialised in the order the class declares them, not the order written here.
// store_, profile_ and updateCheck_ read services_ or store_, so those two must stay declared
// before their users. The services parameter is moved from; only services_ may be read afterwards.
VpnAppController::VpnAppController(AppEnv env, RootServices services, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      services_(std::move(services)),
      store_(services_.store ? *services_.store : LocalStore()),
      profile_(services_.profile ? services_.profile : new ProfileCache(this)),
      updateCheck_(store_, [this] { return makeApi(); },
                   services_.runningBuild ? services_.runningBuild : std::function<qint64()>(runningBuildNumber),
                   WindowsUpdateNotifier::instance()) {
  QPointer<VpnAppController> self(this);
  SignInContext::Hooks hooks;
  hooks.loggedIn = [self] {
    if (self) self->loggedIn();
  };
  hooks.busyStart = [self] {
    if (self) self->busyStart();
  };
  hooks.busyEnd = [self] {
    if (self) self->busyEnd();
  };
  hooks.profileLoaded = [self](const ProfileResponse& profile) {
    if (self) self->profile_->set(profile);
  };
  signInContext_ = new SignInContext(env_, std::move(hooks), this);
  // Set before the first sync, so construction emits no screenChanged. onboardingSeen_ starts true
  // and isLoggedIn_ empty, so the screen is waiting here, or home with the development bypass; in
  // that case the sync below already starts a session.
  lastScreen_ = screen();
  syncScreenObjects();
}

VpnAppController::~VpnAppController() = default;

// The theme and the onboarding flag are applied before checkAuth() begins. Its task is not
// awaited: it runs to its first real wait and goes on from the event loop.
void VpnAppController::start() {
  loadTheme();
  loadOnboarding();
  checkAuth();
}

RootScreen VpnAppController::screen() const {
  return chooseRootScreen(onboardingSeen_, env_.devAuthBypass, isLoggedIn_);
}

// makeApi is handed on as given and may be empty; the fallback to a default client in the root's
// own makeApi() is not part of it. sessionEnded leads back to sessionChanged().
ScreenServices VpnAppController::screenServices() {
  QPointer<VpnAppController> self(this);
  return ScreenServices{.env = env_,
                        .store = store_,
                        .makeApi = services_.makeApi,
                        .engine = services_.engine,
                        .channel = services_.nativeChannel,
                        .sessionEnded =
                            [self] {
                              if (self) self->sessionChanged();
                            },
                        .profile = profile_,
                        // The system clipboard and link opener.
                        .copyText = {},
                        .openLink = {}};
}

// A factory that returns null is treated like no factory: the default client is used.
std::shared_ptr<RealVpnApi> VpnAppController::makeApi() const {
  if (services_.makeApi) {
    if (std::shared_ptr<RealVpnApi> api = services_.makeApi()) return api;
  }
  return std::make_shared<RealVpnApi>(env_);
}

// An unseen flag outranks everything else in chooseRootScreen(), so a home that the constructor
// started under the development bypass is ended again by this sync.
void VpnAppController::loadOnboarding() {
  onboardingSeen_ = store_.hasSeenOnboarding();
  syncScreenObjects();
}

void VpnAppController::loadTheme() { TarlixTheme::instance()->setMode(TarlixTheme::modeFromString(store_.getThemeMode())); }

QCoro::Task<> VpnAppController::checkAuth() {
  QPointer<VpnAppController> self(this);
  // Example: a check running as 1 is outdated when sessionChanged() raises the counter to 2 and
  // the new check takes 3; current() is then false for the first one.
  const quint64 generation = ++authGeneration_;
  // A check started later decides; an older one that ends after it changes
  // nothing (it would show a screen for a session that is already gone).
  auto current = [&] { return self && generation == authGeneration_; };
  // A copy in the coroutine's frame, so calls on it after a wait do not depend on the controller
  // still being there.
  LocalStore store = store_;

  if (env_.devAuthBypass) {
    // The bypass already selects home, so this only records the state. The token decides whether a
    // registration is needed; an unreadable token ends the check without one.
    setLoggedIn(true);
    std::optional<QString> token;
    try {
      token = co_await store.getToken();
    } catch (const std::exception& e) {
      qCDebug(lcApp).noquote() << "[VpnApp] session token unreadable:" << e.what();
      co_return;
    }
    if (!current()) co_return;
    // A registration still under way (retrying) brings the session.
    if ((!token || token->isEmpty()) && !devAutoLoginRunning_) performDevAutoLogin();
    co_return;
  }

  std::optional<QString> token;
  try {
    // When the read throws, token stays empty and the code below treats it like a missing token:
    // profile cleared, sign-in shown.
    token = co_await store.getToken();
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] session token unreadable:" << e.what();
  }
  if (!current()) co_return;
  if (!token || token->isEmpty()) {
    profile_->clear();
    setLoggedIn(false);
    co_return;
  }

  // Checked once, without retry: only a dead session signs the user out;
  // no network, a server error or "unauthorized" keep the stored session so
  // the home screen opens offline.
  bool signedIn = true;
  const std::shared_ptr<RealVpnApi> api = makeApi();
  std::optional<ProfileResponse> profile;
  bool dead = false;
  try {
    profile = co_await api->profile(*token);
  } catch (const std::exception& e) {
    dead = isDeadSessionError(e);
    qCDebug(lcApp).noquote() << "[VpnApp] session check failed:" << e.what() << (dead ? "(session ended)" : "(kept)");
  }
  if (!current()) co_return;
  if (profile) {
    profile_->set(std::move(profile));
  } else if (dead) {
    signedIn = false;
    profile_->clear();
    try {
      // Only the token that was refused; a newer one stays.
      const std::optional<QString> stored = co_await store.getToken();
      if (stored == token) co_await store.setToken(std::nullopt);
    } catch (const std::exception& e) {
      qCDebug(lcApp).noquote() << "[VpnApp] session token not removed:" << e.what();
    }
    // The waits on the store above may have let a newer check start or the controller go, so both
    // are tested again before the result is applied.
    if (!current()) co_return;
  }
  setLoggedIn(signedIn);
}

// Two steps, each run through runBootstrapRetry(). Only a failure in the first one, up to storing
// the token, signs the user out. If just the profile fails, the token is already stored, so the
// user is signed in with an empty profile.
QCoro::Task<> VpnAppController::performDevAutoLogin() {
  QPointer<VpnAppController> self(this);
  devAutoLoginRunning_ = true;
  // The destructor resets the flag on every way out, the early co_return included, and does
  // nothing if the controller is gone.
  struct Running {
    QPointer<VpnAppController> self;
    ~Running() {
      if (self) self->devAutoLoginRunning_ = false;
    }
  } running{self};
  LocalStore store = store_;
  const ClipboardReader clipboard = services_.clipboard ? services_.clipboard : ClipboardReader(systemClipboardText);
  // Made before the first wait: the root may be gone when it resumes.
  std::shared_ptr<RealVpnApi> api = makeApi();
  // The profile cache can belong to the caller and outlive the controller, so it has its own guard
  // and is updated even when self is already null.
  const QPointer<ProfileCache> cached = profile_;
  QString token;
  try {
    const QString deviceId = co_await store.getOrCreateDeviceId();
    const std::optional<QString> referralCode = co_await resolvePendingReferralCode(store, clipboard);
    // Captures by value: the client stays alive through the waits, and every attempt sends the
    // same device id and referral code.
    std::function<QCoro::Task<RegisterResponse>()> registerOnce = [api, deviceId, referralCode] {
      return api->registerDevice(deviceId, referralCode);
    };
    const RegisterResponse registered = co_await runBootstrapRetry(registerOnce);
    token = registered.token;
    co_await store.setToken(token);
    // Cleared only once the token is stored. If registering or storing throws, this line is
    // skipped and the pending code is not cleared.
    store.clearPendingReferralCode();
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] automatic registration failed:" << e.what();
    if (cached) cached->clear();
    if (self) setLoggedIn(false);
    co_return;
  }

  std::function<QCoro::Task<ProfileResponse>()> profileOnce = [api, token] { return api->profile(token); };
  try {
    ProfileResponse registeredProfile = co_await runBootstrapRetry(profileOnce);
    if (cached) cached->set(std::move(registeredProfile));
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] profile after registration failed:" << e.what();
    if (cached) cached->clear();
  }
  if (self) setLoggedIn(true);
}

// Empty and false compare as different, so going from unknown to signed out counts as a change.
void VpnAppController::setLoggedIn(std::optional<bool> value) {
  if (value == isLoggedIn_) return;
  isLoggedIn_ = value;
  syncScreenObjects();
}

void VpnAppController::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged();
}

// A failed write is only logged; the flag in memory still moves the user on for this run.
void VpnAppController::onboardingDone() {
  if (onboardingSeen_) return;
  try {
    store_.setOnboardingSeen();
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] onboarding flag not stored:" << e.what();
  }
  onboardingSeen_ = true;
  syncScreenObjects();
}

// The flag goes first because its property is announced by screenChanged, which setLoggedIn() can
// emit; in the other order the view would read the old value.
void VpnAppController::loggedIn() {
  skipTransition_ = true;
  setLoggedIn(true);
}

// Lifts the busy state only when a sign-in set the flag, so other calls leave an overlay alone.
void VpnAppController::transitionSettled() {
  if (!skipTransition_) return;
  skipTransition_ = false;
  setBusy(false);
}

void VpnAppController::checkForAppUpdate() { updateCheck_.checkForAppUpdate(); }

void VpnAppController::busyStart() { setBusy(true); }
void VpnAppController::busyEnd() { setBusy(false); }

// Raising the generation first makes a check still waiting worthless. Without the bypass, the
// empty state then shows the waiting page and ends the session, so a login confirmed by the new
// check gets a fresh context and home.
void VpnAppController::sessionChanged() {
  setBusy(false);
  ++authGeneration_;
  setLoggedIn(std::nullopt);
  checkAuth();
}

// The connection goes into the context before the home is built on it, and homeChanged comes last,
// when everything is in place. A factory returning null counts as no connection.
void VpnAppController::startSession() {
  session_ = new ScreenContext(screenServices(), this);
  if (services_.makeConnection) {
    if (ConnectionController* connection = services_.makeConnection(session_)) {
      connection->setParent(session_);
      session_->setConnection(connection);
    }
  }
  home_ = new HomeController(session_, this);
  if (!session_->connection()) {
    // Without connection logic there is nothing to stop: end the session at once.
    connect(home_, &HomeController::signOutRequested, this, &VpnAppController::sessionChanged);
  }
  if (services_.homeCreated) services_.homeCreated(home_);
  emit homeChanged();
}

// Can run inside a signal of the home itself (signOutRequested, then sessionChanged()), so
// deletion is deferred. home_ is emptied and announced first, which lets bindings release the
// object while it still exists.
void VpnAppController::endSession() {
  HomeController* old = home_;
  home_ = nullptr;
  emit homeChanged();
  old->deleteLater();
  // The connection ends with its session; a tunnel still running is stopped.
  if (session_) session_->deleteLater();
  session_ = nullptr;
}

// Compares the wanted screen with what exists, so repeated calls change nothing. Objects are built
// or dropped before screenChanged, so a view reacting to it already finds the matching home or
// onboarding object.
void VpnAppController::syncScreenObjects() {
  const RootScreen now = screen();
  if (now == RootScreen::home && !home_) {
    startSession();
  } else if (now != RootScreen::home && home_) {
    endSession();
  }
  if (now == RootScreen::onboarding && !onboarding_) {
    onboarding_ = new OnboardingController(this);
    connect(onboarding_, &OnboardingController::done, this, &VpnAppController::onboardingDone);
    emit onboardingChanged();
  } else if (now != RootScreen::onboarding && onboarding_) {
    OnboardingController* old = onboarding_;
    onboarding_ = nullptr;
    emit onboardingChanged();
    old->deleteLater();
  }
  if (now != lastScreen_) {
    // Stored before the signal, so a nested call from a slot compares against the new screen and
    // does not announce it twice.
    lastScreen_ = now;
    emit screenChanged();
  }
}

}  // namespace tarlix
