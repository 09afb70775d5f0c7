#pragma once

// Runs a task to its end in a nested event loop and passes its exception on
// (QCoro::waitFor alone loses an exception and never returns).

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace tarlix::testing {

template <typename T>
T waitTask(QCoro::Task<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& f) -> QCoro::Task<void> {
      try {
        co_await t;
      } catch (...) {
        f = std::current_exception();
      }
    }(std::move(task), failure));
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& f, std::optional<T>& r) -> QCoro::Task<void> {
      try {
        r.emplace(co_await t);
      } catch (...) {
        f = std::current_exception();
      }
    }(std::move(task), failure, result));
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace tarlix::testing
