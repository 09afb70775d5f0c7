#pragma once

// What the sign-in screen works with, handed down by the root: the
// environment and the root's hooks for a finished sign-in and for the
// window's busy state. The sign-in controller takes a SignInContext and never
// reaches up to the root.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "services/app_env.h"
#include "services/vpn_api_records.h"

namespace tarlix {

class SignInContext : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Made by the application root")

 public:
  struct Hooks {
    std::function<void()> loggedIn;   // a session was stored: show the home screen
    std::function<void()> busyStart;  // the window's busy overlay on
    std::function<void()> busyEnd;    // and off
    // The signed-in account's profile arrived (kept for the other screens).
    std::function<void(const ProfileResponse&)> profileLoaded;
  };

  SignInContext(AppEnv env, Hooks hooks, QObject* parent = nullptr);

  const AppEnv& env() const { return env_; }
  void loggedIn() const;
  void busyStart() const;
  void busyEnd() const;
  void profileLoaded(const ProfileResponse& profile) const;

 private:
  AppEnv env_;
  Hooks hooks_;
};

}  // namespace tarlix
