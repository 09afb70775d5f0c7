#pragma once

// Blocking wait for a coroutine in tests, with its exception passed on.
//
// QCoro 0.8's QCoro::waitFor never returns when the awaited task throws (the
// exception is lost inside its helper coroutine and the nested event loop is
// never quit). tarlix::test::await catches inside the awaited coroutine and
// rethrows in the caller:
//
//   const ProfileResponse p = tarlix::test::await(api.profile("tok"));
//   EXPECT_THROW(tarlix::test::await(api.profile("")), VpnApiException);

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarlix::test {
namespace detail {

template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error) {
  try {
    co_return co_await task;
  } catch (...) {
    *error = std::current_exception();
  }
  co_return std::nullopt;
}

inline QCoro::Task<bool> catchingVoid(QCoro::Task<void> task, std::exception_ptr* error) {
  try {
    co_await task;
  } catch (...) {
    *error = std::current_exception();
  }
  co_return true;
}

}  // namespace detail

template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    QCoro::waitFor(detail::catchingVoid(std::move(task), &error));
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> result = QCoro::waitFor(detail::catching<T>(std::move(task), &error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace tarlix::test
