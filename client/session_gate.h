#pragma once

// Session rules shared by the root and the home screen: which errors mean the
// session is gone, the retry rule for start-up requests, the process-wide
// last-known profile, and the referral code picked up at registration.

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "services/local_store.h"
#include "services/vpn_api.h"
#include "services/vpn_json.h"

namespace tarlix {

// True for a VpnApiException with status 401 or one of the codes
// "invalid_token", "user_not_found", "account_not_found", "unauthorized".
bool isAuthSessionError(const std::exception& error);
bool isAuthSessionError(const std::exception_ptr& error);
// What the start-up session check counts as a dead session: status 401 or
// one of "invalid_token", "user_not_found", "account_not_found". Unlike
// isAuthSessionError, "unauthorized" alone keeps the stored session.
bool isDeadSessionError(const std::exception& error);
// True unless the error is an authentication-session error.
bool shouldRetryBootstrapRequest(const std::exception_ptr& error);

// Wait between attempts: this unit times the number of attempts made so far.
// Tests shorten it.
std::chrono::milliseconds bootstrapRetryUnit();
void setBootstrapRetryUnit(std::chrono::milliseconds unit);

// Runs `action` at most three times. After a failure that is not a session
// error it waits 400 ms (then 800 ms) and tries again; the third failure, or
// a session error, is passed on unchanged.
template <typename T>
QCoro::Task<T> runBootstrapRetry(std::function<QCoro::Task<T>()> action) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await action();
        co_return;
      } else {
        T value = co_await action();
        co_return value;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt >= kAttempts || !shouldRetryBootstrapRequest(failure)) std::rethrow_exception(failure);
    co_await QCoro::sleepFor(bootstrapRetryUnit() * attempt);
  }
}

// The last-known profile of the signed-in account, shared by every screen.
class CachedProfile : public QObject {
  Q_OBJECT
 public:
  static CachedProfile* instance();

  const std::optional<ProfileResponse>& get() const { return profile_; }
  void set(std::optional<ProfileResponse> profile);
  void clear() { set(std::nullopt); }

 signals:
  void changed();

 private:
  using QObject::QObject;
  std::optional<ProfileResponse> profile_;
};

// The root's hook that other screens call after they ended a session (a
// forced sign-out, an account deletion): the root shows the waiting page and
// checks the session again. Nothing happens while no root has installed it.
void setOnSessionChanged(std::function<void()> hook);
void onSessionChanged();

// A referral code (6 to 32 Latin letters, digits, "_" or "-", whitespace
// removed) taken from a bare code or a link: its "referral_code" or "ref"
// parameter, or the segment after a path segment "r".
std::optional<QString> normalizeReferralCodeCandidate(const std::optional<QString>& text);

using ClipboardReader = std::function<std::optional<QString>()>;
// The system clipboard's plain text (needs a GUI application).
std::optional<QString> systemClipboardText();

// The stored pending referral code when it normalises; otherwise a code found
// on the clipboard, which is then stored as the pending code.
QCoro::Task<std::optional<QString>> resolvePendingReferralCode(LocalStore store,
                                                                 ClipboardReader clipboard = systemClipboardText);

}  // namespace tarlix
