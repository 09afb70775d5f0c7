/*
 * Passes sign-in events on to the hooks stored at construction. An unset hook is skipped, since
 * calling an empty std::function would throw std::bad_function_call.
 */
#include "sign_in_context.h"

namespace tarlix {

SignInContext::SignInContext(AppEnv env, Hooks hooks, QObject* parent)
    : QObject(parent), env_(std::move(env)), hooks_(std::move(hooks)) {}

void SignInContext::loggedIn() const {
  if (hooks_.loggedIn) hooks_.loggedIn();
}

void SignInContext::busyStart() const {
  if (hooks_.busyStart) hooks_.busyStart();
}

void SignInContext::busyEnd() const {
  if (hooks_.busyEnd) hooks_.busyEnd();
}

void SignInContext::profileLoaded(const ProfileResponse& profile) const {
  if (hooks_.profileLoaded) hooks_.profileLoaded(profile);
}

}  // namespace tarlix
