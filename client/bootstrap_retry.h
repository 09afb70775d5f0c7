#pragma once

// The retry rule of the start-up requests (the session check, the profile and
// the server list): a failure that is not a session error is tried again.

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>

namespace tarlix {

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

}  // namespace tarlix
