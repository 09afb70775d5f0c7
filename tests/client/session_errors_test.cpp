/*
 * Runs one table of service errors through isAuthSessionError, isDeadSessionError and
 * shouldRetryBootstrapRequest, so a change to any of the three answers shows up beside the other
 * two.
 */
#include "session_errors.h"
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

TEST(SessionErrors, TellDeadSessionsFromOtherFailures) {
  struct Case {
    VpnApiException error;
    bool authSession;  // no bootstrap retry
    bool dead;         // the start-up check signs out
  } cases[] = {
      {VpnApiException(QStringLiteral("http_401"), QStringLiteral("x"), 401), true, true},
      {VpnApiException(QStringLiteral("anything"), QStringLiteral("x"), 401), true, true},
      {VpnApiException(QStringLiteral("invalid_token"), QStringLiteral("x"), 403), true, true},
      {VpnApiException(QStringLiteral("user_not_found"), QStringLiteral("x"), 404), true, true},
      {VpnApiException(QStringLiteral("account_not_found"), QStringLiteral("x")), true, true},
      {VpnApiException(QStringLiteral("unauthorized"), QStringLiteral("x"), 403), true, false},
      {VpnApiException(QStringLiteral("network_error"), QStringLiteral("x")), false, false},
      {VpnApiException(QStringLiteral("account_blocked"), QStringLiteral("x"), 403), false, false},
      {VpnApiException(QStringLiteral("http_500"), QStringLiteral("x"), 500), false, false},
  };
  // The auth check must agree for the exception object and for an exception_ptr that holds it, and
  // the retry answer must be its opposite.
  for (const auto& c : cases) {
    EXPECT_EQ(isAuthSessionError(c.error), c.authSession) << c.error.what();
    EXPECT_EQ(isAuthSessionError(std::make_exception_ptr(c.error)), c.authSession) << c.error.what();
    EXPECT_EQ(shouldRetryBootstrapRequest(std::make_exception_ptr(c.error)), !c.authSession) << c.error.what();
    // The flags part in one row: "unauthorized" with 403 stops the retry but is not a dead
    // session, so neither predicate can stand in for the other.
    EXPECT_EQ(isDeadSessionError(c.error), c.dead) << c.error.what();
  }
  const std::runtime_error other("disk full");
  EXPECT_FALSE(isAuthSessionError(other));
  EXPECT_FALSE(isDeadSessionError(other));
  // An int is not derived from std::exception, so no exception class matches it, and the answer
  // must still be to retry.
  EXPECT_TRUE(shouldRetryBootstrapRequest(std::make_exception_ptr(42)));
}

}  // namespace
}  // namespace tarlix
