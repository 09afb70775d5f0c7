/*
 * Covers the steps around gaining and losing a session: reading a referral code out of typed text
 * or a link, sorting service errors, retrying start-up requests, choosing the pending referral
 * code and calling the session hook. The retry tests drive scripted coroutines to their end with
 * await and count the calls in the fixture. The referral tests work on a store in a temporary
 * folder, where a resolved clipboard code must also be found afterwards. The retry unit and the
 * hook are set through free functions, so the tests that change them set them again before they
 * end.
 */
#include "session_gate.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "await_task.h"

namespace tarlix {
namespace {

using test::await;

TEST(ReferralCode, NormalisesCodesAndLinks) {
  // Marks the upper length limit: 32 characters come back unchanged, 33 give no code. At the short
  // end 6 characters pass and 3 do not. Whitespace is dropped before the code is judged, so
  // "%20FRIEND%2042" in a link becomes " FRIEND 42" and then "FRIEND42".
  const QString longest(32, QLatin1Char('a'));
  struct Case {
    std::optional<QString> text;
    std::optional<QString> code;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("   \n "), std::nullopt},
      {QStringLiteral("abc"), std::nullopt},
      {QStringLiteral("abcdef"), QStringLiteral("abcdef")},
      {QStringLiteral("  Invite_Code-42  "), QStringLiteral("Invite_Code-42")},
      {QStringLiteral("ab cd ef 12"), QStringLiteral("abcdef12")},
      {QStringLiteral("ab\tcd\nef 12"), QStringLiteral("abcdef12")},
      {longest, longest},
      {longest + QLatin1Char('a'), std::nullopt},
      {QStringLiteral("abc!def"), std::nullopt},
      {QStringLiteral("кодкодкод"), std::nullopt},
      {QStringLiteral("https://tarlix.app/join?referral_code=FRIEND42"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/join?ref=FRIEND42"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/join?ref=ABCDEFG&referral_code=FRIEND42"), QStringLiteral("FRIEND42")},
      // "ref" counts only when "referral_code" is absent.
      {QStringLiteral("https://tarlix.app/join?referral_code=x&ref=FRIEND42"), std::nullopt},
      {QStringLiteral("https://tarlix.app/join?referral_code=%20FRIEND%2042"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/r/FRIEND42"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/R/FRIEND42/"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/invite/r/x/r/FRIEND42"), QStringLiteral("FRIEND42")},
      {QStringLiteral("https://tarlix.app/r/abc"), std::nullopt},
      {QStringLiteral("https://tarlix.app/r"), std::nullopt},
      {QStringLiteral("tarlix.app/r/FRIEND42"), QStringLiteral("FRIEND42")},
      {QStringLiteral("http://127.0.0.1:8787/r/FRIEND42?utm=1"), QStringLiteral("FRIEND42")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeReferralCodeCandidate(c.text), c.code) << c.text.value_or(QStringLiteral("<none>")).toStdString();
  }
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(isAuthSessionError(c.error), c.authSession) << c.error.what();
    EXPECT_EQ(isAuthSessionError(std::make_exception_ptr(c.error)), c.authSession) << c.error.what();
    EXPECT_EQ(shouldRetryBootstrapRequest(std::make_exception_ptr(c.error)), !c.authSession) << c.error.what();
    // Being an auth error is not enough to be dead: "unauthorized" with 403 is the row where the
    // two expectations differ.
    EXPECT_EQ(isDeadSessionError(c.error), c.dead) << c.error.what();
  }
  const std::runtime_error other("disk full");
  EXPECT_FALSE(isAuthSessionError(other));
  EXPECT_FALSE(isDeadSessionError(other));
  EXPECT_TRUE(shouldRetryBootstrapRequest(std::make_exception_ptr(42)));
}

// Shortens the retry wait to 40 ms per unit so the tests run quickly. The unit outlives a test, so
// TearDown sets 400 ms to keep the short one from reaching later tests in the same process.
class BootstrapRetry : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kUnit{40};
  void SetUp() override { setBootstrapRetryUnit(kUnit); }
  void TearDown() override { setBootstrapRetryUnit(std::chrono::milliseconds(400)); }

  // Fails with `errors` in turn, then answers 7.
  std::function<QCoro::Task<int>()> action(QList<std::exception_ptr> errors) {
    // The captures live in the closure, not in the coroutine frame, and `errors` is read after the
    // sleep. The std::function must therefore outlive each task it hands out.
    return [this, errors]() -> QCoro::Task<int> {
      // Counts from 0 and is taken before the first suspension, so it is this call's own index.
      // With two errors, calls 0 and 1 throw and call 2 returns 7.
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
    // Four errors are queued although three tries are expected, so a fourth try would surface as
    // "try 4" and not pass as a success.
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
    // Both rows share the fixture's counter. Without the reset the second action would start at
    // index 1, past its single error, and return 7.
    attempts = 0;
    EXPECT_THROW(await(runBootstrapRetry(action({error}))), VpnApiException);
    EXPECT_EQ(attempts, 1);
  }
}

TEST_F(BootstrapRetry, AnyOtherErrorIsRetriedUntilSuccess) {
  const auto errors = QList<std::exception_ptr>{
      std::make_exception_ptr(VpnApiException(QStringLiteral("http_500"), QStringLiteral("x"), 500)),
      std::make_exception_ptr(std::runtime_error("unreadable"))};
  // Call 0 throws the service error, call 1 the plain runtime_error, and call 2 finds no error
  // left, which makes three attempts.
  EXPECT_EQ(await(runBootstrapRetry(action(errors))), 7);
  EXPECT_EQ(attempts, 3);
}

TEST_F(BootstrapRetry, VoidActions) {
  // The co_return makes this lambda a coroutine, so the exception is kept in the task and comes
  // out when the task is awaited, not at the call.
  std::function<QCoro::Task<void>()> once = [this]() -> QCoro::Task<void> {
    if (attempts++ == 0) throw VpnApiException(QStringLiteral("timeout"), QStringLiteral("x"));
    co_return;
  };
  await(runBootstrapRetry(once));
  EXPECT_EQ(attempts, 2);
}

class PendingReferral : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    LocalStoreBackends b = LocalStore::makeBackends(dir.path());
    // The backends are replaced before the store is built, because they are moved into it. Secrets
    // then stay in memory and no device id is reported.
    b.secure = std::make_shared<MemorySecureStore>();
    b.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    store.emplace(std::move(b));
  }
  // Declared before the store so that it is destroyed after it: the folder still exists while the
  // store shuts down.
  QTemporaryDir dir;
  std::optional<LocalStore> store;
};

TEST_F(PendingReferral, StoredCodeWinsOverTheClipboard) {
  store->setPendingReferralCode(QStringLiteral("https://tarlix.app/r/STORED1"));
  int clipboardReads = 0;
  const auto code = await(resolvePendingReferralCode(*store, [&]() -> std::optional<QString> {
    ++clipboardReads;
    return QStringLiteral("CLIPBOARD1");
  }));
  EXPECT_EQ(code, QStringLiteral("STORED1"));
  // A usable stored code must keep the clipboard from being read at all, not merely win over what
  // it holds.
  EXPECT_EQ(clipboardReads, 0);
}

TEST_F(PendingReferral, ClipboardCodeIsStoredAsPending) {
  store->setPendingReferralCode(QStringLiteral("no"));  // does not normalise
  const auto code = await(resolvePendingReferralCode(
      *store, []() -> std::optional<QString> { return QStringLiteral("ab cd ef 12"); }));
  // The stored "no" is too short to be a code, so the clipboard is asked. Its text is stored
  // without the spaces, as the next check shows.
  EXPECT_EQ(code, QStringLiteral("abcdef12"));
  EXPECT_EQ(store->getPendingReferralCode(), QStringLiteral("abcdef12"));
}

TEST_F(PendingReferral, NothingUsableGivesNone) {
  const ClipboardReader readers[] = {
      []() -> std::optional<QString> { return std::nullopt; },
      []() -> std::optional<QString> { return QStringLiteral("hello, world!"); },
      []() -> std::optional<QString> { throw std::runtime_error("clipboard unavailable"); },
      nullptr,
  };
  for (const auto& reader : readers) {
    // A reader that throws and a null reader count as an empty clipboard; neither may let an
    // exception out. The text "hello, world!" is refused for its punctuation, and nothing unusable
    // may be left behind as pending.
    EXPECT_EQ(await(resolvePendingReferralCode(*store, reader)), std::nullopt);
    EXPECT_EQ(store->getPendingReferralCode(), std::nullopt);
  }
}

TEST(SessionChangedHook, CallsTheInstalledHookOnly) {
  onSessionChanged();  // nothing installed: nothing happens
  int calls = 0;
  setOnSessionChanged([&] { ++calls; });
  onSessionChanged();
  onSessionChanged();
  EXPECT_EQ(calls, 2);
  // The hook refers to the local `calls`, so it has to be removed before the test returns.
  setOnSessionChanged({});
  onSessionChanged();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tarlix
