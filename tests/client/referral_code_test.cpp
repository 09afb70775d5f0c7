/*
 * Checks how a referral code is cleaned up and where a pending one is taken from. The first test
 * feeds plain texts and links to normalizeReferralCodeCandidate() and compares the code or the
 * absence of one. The others run resolvePendingReferralCode() on a store in a temporary folder: a
 * usable stored code is returned first, otherwise the clipboard reader is asked and a code found
 * there is written back to the store.
 */
#include "referral_code.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "await_task.h"

namespace tarlix {
namespace {

using test::await;

// White space is removed inside a text as well as around it, so "ab cd ef 12" gives "abcdef12",
// while a foreign character such as "!" refuses the whole text. In links the query parameter or
// the part after "/r/" is taken, and the result must still pass the same checks: "/r/abc" is too
// short.
TEST(ReferralCode, NormalisesCodesAndLinks) {
  // The longest code accepted has 32 characters; the table also tries 33, which gives none.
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

class PendingReferral : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    LocalStoreBackends b = LocalStore::makeBackends(dir.path());
    b.secure = std::make_shared<MemorySecureStore>();
    // With no stable id supplied and the secure values held in memory, the test does not depend on
    // the machine it runs on.
    b.stableDeviceId = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    store.emplace(std::move(b));
  }
  QTemporaryDir dir;
  // Built only in SetUp, once the folder is known to be valid; declared after dir, so it is
  // destroyed before the folder is removed.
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
  // The reader is not called at all when the stored code is usable.
  EXPECT_EQ(clipboardReads, 0);
}

TEST_F(PendingReferral, ClipboardCodeIsStoredAsPending) {
  store->setPendingReferralCode(QStringLiteral("no"));  // does not normalise
  const auto code = await(resolvePendingReferralCode(
      *store, []() -> std::optional<QString> { return QStringLiteral("ab cd ef 12"); }));
  EXPECT_EQ(code, QStringLiteral("abcdef12"));
  EXPECT_EQ(store->getPendingReferralCode(), QStringLiteral("abcdef12"));
}

// A reader that finds nothing, finds unusable text, throws or is null ends the same way: no code
// and no exception for the caller. The readers share one store, so a code left pending by one
// would be returned for the next.
TEST_F(PendingReferral, NothingUsableGivesNone) {
  const ClipboardReader readers[] = {
      []() -> std::optional<QString> { return std::nullopt; },
      []() -> std::optional<QString> { return QStringLiteral("hello, world!"); },
      []() -> std::optional<QString> { throw std::runtime_error("clipboard unavailable"); },
      nullptr,
  };
  for (const auto& reader : readers) {
    EXPECT_EQ(await(resolvePendingReferralCode(*store, reader)), std::nullopt);
    EXPECT_EQ(store->getPendingReferralCode(), std::nullopt);
  }
}

}  // namespace
}  // namespace tarlix
