#include "vpn_app.h"

#include <QDebug>

#include "screens/home/home_controller.h"
#include "screens/onboarding/onboarding_controller.h"
#include "tarlix_theme.h"

namespace tarlix {

QString rootScreenName(RootScreen screen) {
  switch (screen) {
    case RootScreen::onboarding: return QStringLiteral("onboarding");
    case RootScreen::signIn: return QStringLiteral("signin");
    case RootScreen::home: return QStringLiteral("home");
    case RootScreen::waiting: break;
  }
  return QStringLiteral("waiting");
}

RootScreen chooseRootScreen(bool onboardingSeen, bool devAuthBypass, std::optional<bool> isLoggedIn) {
  if (!onboardingSeen) return RootScreen::onboarding;
  if (devAuthBypass) return RootScreen::home;
  if (!isLoggedIn) return RootScreen::waiting;
  return *isLoggedIn ? RootScreen::home : RootScreen::signIn;
}

VpnAppController::VpnAppController(AppEnv env, RootServices services, QObject* parent)
    : QObject(parent), env_(std::move(env)), services_(std::move(services)) {
  lastScreen_ = screen();
  syncScreenObjects();
}

VpnAppController::~VpnAppController() = default;

void VpnAppController::start() {
  loadTheme();
  loadOnboarding();
  checkAuth();
}

RootScreen VpnAppController::screen() const {
  return chooseRootScreen(onboardingSeen_, env_.devAuthBypass, isLoggedIn_);
}

QCoro::Task<> VpnAppController::loadOnboarding() {
  QPointer<VpnAppController> self(this);
  bool seen = inMemoryOnboardingSeen_;
  try {
    if (services_.readOnboardingSeen) seen = co_await services_.readOnboardingSeen();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[VpnApp] onboarding flag unreadable:" << e.what();
    seen = false;
  }
  if (!self) co_return;
  onboardingSeen_ = seen;
  syncScreenObjects();
}

QCoro::Task<> VpnAppController::loadTheme() {
  if (!services_.readThemeMode) co_return;  // keep the theme in force
  QPointer<VpnAppController> self(this);
  QString stored = QStringLiteral("dark");
  try {
    stored = co_await services_.readThemeMode();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[VpnApp] theme unreadable:" << e.what();
  }
  if (!self) co_return;
  TarlixTheme::instance()->setMode(TarlixTheme::modeFromString(stored));
}

QCoro::Task<> VpnAppController::checkAuth() {
  QPointer<VpnAppController> self(this);
  const quint64 generation = ++authGeneration_;
  if (env_.devAuthBypass) {
    setLoggedIn(true);
    co_return;
  }
  bool signedIn = false;
  try {
    if (services_.checkSession) signedIn = co_await services_.checkSession();
  } catch (const std::exception& e) {
    qDebug().noquote() << "[VpnApp] session check failed:" << e.what();
    signedIn = false;
  }
  // The last check to finish decides; a check started later overrides.
  if (!self || generation != authGeneration_) co_return;
  setLoggedIn(signedIn);
}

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

void VpnAppController::onboardingDone() {
  if (onboardingSeen_) return;
  if (services_.storeOnboardingSeen) {
    services_.storeOnboardingSeen();
  } else {
    inMemoryOnboardingSeen_ = true;
  }
  onboardingSeen_ = true;
  syncScreenObjects();
}

void VpnAppController::loggedIn() {
  skipTransition_ = true;
  setLoggedIn(true);
}

void VpnAppController::transitionSettled() {
  if (!skipTransition_) return;
  skipTransition_ = false;
  setBusy(false);
}

void VpnAppController::busyStart() { setBusy(true); }
void VpnAppController::busyEnd() { setBusy(false); }

void VpnAppController::sessionChanged() {
  setBusy(false);
  ++authGeneration_;
  setLoggedIn(std::nullopt);
  checkAuth();
}

void VpnAppController::syncScreenObjects() {
  const RootScreen now = screen();
  if (now == RootScreen::home && !home_) {
    home_ = new HomeController(this);
    if (services_.homeCreated) {
      services_.homeCreated(home_);
    } else {
      // Without connection logic there is nothing to stop: end the session at once.
      connect(home_, &HomeController::signOutRequested, this, &VpnAppController::sessionChanged);
    }
    emit homeChanged();
  } else if (now != RootScreen::home && home_) {
    HomeController* old = home_;
    home_ = nullptr;
    emit homeChanged();
    old->deleteLater();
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
    lastScreen_ = now;
    emit screenChanged();
  }
}

}  // namespace tarlix
