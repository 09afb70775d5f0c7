/*
 * Tests runBootstrapRetry with actions that fail a set number of times: which errors are tried
 * again, how often, and how long the waits last. The fixture counts calls in attempts and shortens
 * the delay unit, and await runs each coroutine to its end inside the test.
 */
#include "bootstrap_retry.h"
#include "services/vpn_api.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "await_task.h"

namespace tarlix {
namespace {

using test::await;

class BootstrapRetry : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kUnit{40};
  void SetUp() override { setBootstrapRetryUnit(kUnit); }
  // The unit is not a member of the fixture, so without this the 40 ms would carry over to later
  // tests.
  void TearDown() override { setBootstrapRetryUnit(std::chrono::milliseconds(400)); }

  // Fails with `errors` in turn, then answers 7.
  std::function<QCoro::Task<int>()> action(QList<std::exception_ptr> errors) {
    return [this, errors]() -> QCoro::Task<int> {
      // Counted before the first suspension, so failed attempts are included.
      const int attempt = attempts++;
      co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      if (attempt < errors.size()) std::rethrow_exception(errors[attempt]);
      co_return 7;
    };
  }
  int attempts = 0;
};

TEST_F(BootstrapRetry, NetworkErrorsAreTriedThreeTimesThenPassedOn) {
  const auto network = [](int n) {
    return std::make_exception_ptr(VpnApiException(QStringLiteral("network_error"), QStringLiteral("try %1").arg(n)));
  };
  QElapsedTimer clock;
  clock.start();
  try {
    // Four errors are on offer, so an extra attempt would show up as "try 4". The waits add up to
    // 40 + 80 = 120 ms.
    await(runBootstrapRetry(action({network(1), network(2), network(3), network(4)})));
    FAIL() << "no error passed on";
  } catch (const VpnApiException& e) {
    EXPECT_EQ(e.error(), QStringLiteral("network_error"));
    EXPECT_EQ(e.message(), QStringLiteral("try 3"));  // the third error, unchanged
  }
  EXPECT_EQ(attempts, 3);
  // One unit after the first failure, two after the second.
  EXPECT_GE(clock.elapsed(), 3 * kUnit.count());
}

TEST_F(BootstrapRetry, SessionErrorsAreNotRetried) {
  const std::exception_ptr errors[] = {
      std::make_exception_ptr(VpnApiException(QStringLiteral("http_401"), QStringLiteral("x"), 401)),
      std::make_exception_ptr(VpnApiException(QStringLiteral("unauthorized"), QStringLiteral("x"), 403)),
  };
  for (const auto& error : errors) {
    // Both errors share one fixture, so the count starts afresh for each.
    attempts = 0;
    EXPECT_THROW(await(runBootstrapRetry(action({error}))), VpnApiException);
    EXPECT_EQ(attempts, 1);
  }
}

TEST_F(BootstrapRetry, AnyOtherErrorIsRetriedUntilSuccess) {
  const auto errors = QList<std::exception_ptr>{
      std::make_exception_ptr(VpnApiException(QStringLiteral("http_500"), QStringLiteral("x"), 500)),
      std::make_exception_ptr(std::runtime_error("unreadable"))};
  // Two failures, one of them not a VpnApiException, and then the third attempt answers.
  EXPECT_EQ(await(runBootstrapRetry(action(errors))), 7);
  EXPECT_EQ(attempts, 3);
}

TEST_F(BootstrapRetry, VoidActions) {
  std::function<QCoro::Task<void>()> once = [this]() -> QCoro::Task<void> {
    // Throws before any suspension, unlike the lambda from action().
    if (attempts++ == 0) throw VpnApiException(QStringLiteral("timeout"), QStringLiteral("x"));
    co_return;
  };
  await(runBootstrapRetry(once));
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace tarlix
