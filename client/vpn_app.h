#pragma once

// The root of the user interface: which of onboarding, a waiting page,
// sign-in and home fills the window, the session check at start, the theme,
// and the blocking busy overlay.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "screens/home/home_controller.h"
#include "screens/onboarding/onboarding_controller.h"
#include "screens/updates/app_update_check.h"
#include "services/app_env.h"
#include "services/local_store.h"
#include "screen_context.h"
#include "sign_in_context.h"
#include "bootstrap_retry.h"
#include "referral_code.h"
#include "services/profile_cache.h"
#include "session_errors.h"

namespace tarlix {

class ConnectionController;
class MethodChannel;
class RealVpnApi;
class WindowsVpnEngine;

enum class RootScreen { onboarding, waiting, signIn, home };

QString rootScreenName(RootScreen screen);

// First match wins: onboarding not seen; development sign-in; session
// unknown; signed in; otherwise sign-in.
RootScreen chooseRootScreen(bool onboardingSeen, bool devAuthBypass, std::optional<bool> isLoggedIn);

// What the root works with outside itself. Every member has a desktop
// default, so RootServices{} is the running application; tests put in a
// store in a temporary folder, a client of a local service and a clipboard.
struct RootServices {
  // The local store; empty: the process-wide stores.
  std::optional<LocalStore> store;
  // Makes a fresh service client for one exchange; empty: RealVpnApi(env).
  std::function<std::shared_ptr<RealVpnApi>()> makeApi;
  // Where a referral code copied before installing is looked for at the
  // automatic registration of the development mode; empty: the system
  // clipboard.
  ClipboardReader clipboard;
  // The one engine controller and the "vpn/native" channel of the process
  // (not owned; they outlive the root). Either may be absent (tests, a
  // process without a host).
  WindowsVpnEngine* engine = nullptr;
  MethodChannel* nativeChannel = nullptr;
  // Makes the connection of a new signed-in session from the session's
  // context (the connection becomes the context's child, so it ends with the
  // session: signed out, session ended, the application quits). Empty: no
  // connection logic, and the home's sign-out ends the session at once.
  std::function<ConnectionController*(ScreenContext*)> makeConnection;
  // Called with each new home view-model (observers, tests). The home's
  // parent is the root; it is deleted when it is no longer shown.
  std::function<void(HomeController*)> homeCreated;
  // The account's last-known profile, shared by the screens; none: the
  // root's own.
  ProfileCache* profile = nullptr;
  // The running build number for the update check; empty: the program's own.
  std::function<qint64()> runningBuild;
};

class VpnAppController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Created by the application entry")
  Q_PROPERTY(QString screen READ screenName NOTIFY screenChanged)
  Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
  Q_PROPERTY(bool skipTransition READ skipTransition NOTIFY screenChanged)
  Q_PROPERTY(HomeController* home READ home NOTIFY homeChanged)
  Q_PROPERTY(OnboardingController* onboarding READ onboarding NOTIFY onboardingChanged)
  // What the sign-in screen is handed (environment, sign-in hooks).
  Q_PROPERTY(tarlix::SignInContext* signInContext READ signInContext CONSTANT)

 public:
  VpnAppController(AppEnv env, RootServices services, QObject* parent = nullptr);
  ~VpnAppController() override;

  // Runs the three start-up reads concurrently; each applies its result when
  // it arrives.
  void start();

  RootScreen screen() const;
  QString screenName() const { return rootScreenName(screen()); }
  bool isBusy() const { return busy_; }
  bool skipTransition() const { return skipTransition_; }
  std::optional<bool> isLoggedIn() const { return isLoggedIn_; }
  bool onboardingSeen() const { return onboardingSeen_; }
  HomeController* home() const { return home_; }
  OnboardingController* onboarding() const { return onboarding_; }
  SignInContext* signInContext() const { return signInContext_; }
  const AppEnv& env() const { return env_; }
  const LocalStore& store() const { return store_; }
  ProfileCache* profile() const { return profile_; }
  // The process's engine controller and host channel (may be null).
  WindowsVpnEngine* engine() const { return services_.engine; }
  MethodChannel* nativeChannel() const { return services_.nativeChannel; }

  Q_INVOKABLE void onboardingDone();
  // Sign-in callbacks.
  Q_INVOKABLE void loggedIn();
  Q_INVOKABLE void busyStart();
  Q_INVOKABLE void busyEnd();
  // Called after a session ended (sign-out, forced sign-in, account deletion;
  // the screens reach it through their context's session-ended hook): shows
  // the waiting page and checks the session again.
  Q_INVOKABLE void sessionChanged();
  // The view calls this after the frame following a sign-in was drawn.
  Q_INVOKABLE void transitionSettled();
  // The update check: after the first frame and on every return to the
  // foreground. One at a time; it never fails.
  Q_INVOKABLE void checkForAppUpdate();

 signals:
  void screenChanged();
  void busyChanged();
  void homeChanged();
  void onboardingChanged();

 private:
  void loadOnboarding();
  void loadTheme();
  QCoro::Task<> checkAuth();
  QCoro::Task<> performDevAutoLogin();
  std::shared_ptr<RealVpnApi> makeApi() const;
  // What the signed-in screens are handed.
  ScreenServices screenServices();
  void setLoggedIn(std::optional<bool> value);
  void setBusy(bool busy);
  void syncScreenObjects();
  // The signed-in session begins (its context, connection and home) or ends.
  void startSession();
  void endSession();

  AppEnv env_;
  RootServices services_;
  LocalStore store_;
  ProfileCache* profile_;
  std::optional<bool> isLoggedIn_;
  bool skipTransition_ = false;
  bool busy_ = false;
  bool onboardingSeen_ = true;  // onboarding never flashes before the stored flag is read
  quint64 authGeneration_ = 0;
  bool devAutoLoginRunning_ = false;  // one automatic registration at a time
  RootScreen lastScreen_ = RootScreen::waiting;
  // The signed-in session: its context and, inside it, the connection.
  QPointer<ScreenContext> session_;
  QPointer<HomeController> home_;
  QPointer<OnboardingController> onboarding_;
  SignInContext* signInContext_ = nullptr;
  AppUpdateCheck updateCheck_;
};

}  // namespace tarlix
