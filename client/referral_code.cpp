/*
 * Finds a referral code in free text or a link, and picks the pending code at registration. The
 * stored code goes first; the clipboard is read only when that gives no valid code, and what it
 * yields is written back to the store. Both sources pass through the same normalisation.
 */
#include "referral_code.h"
#include "services/subsystem_log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace tarlix {

// Calls itself on link parts, so a parameter may itself hold a link. For a link ending in
// "/r/AbC123?ref=x", "x" is too short to be a code, and the path then gives "AbC123".
std::optional<QString> normalizeReferralCodeCandidate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;

  const QUrl url(trimmed, QUrl::TolerantMode);
  // A bare code also parses as a valid relative URL; it has no query and a single segment, so it
  // falls through to the pattern below.
  if (url.isValid()) {
    const QUrlQuery query(url);
    for (const char* key : {"referral_code", "ref"}) {
      if (query.hasQueryItem(QLatin1String(key))) {
        const QString value = query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        if (auto code = normalizeReferralCodeCandidate(value)) return code;
        break;  // "ref" only counts when "referral_code" is absent
      }
    }
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The bound leaves out a final "r", which has no segment after it.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
      if (segments[i].compare(QLatin1String("r"), Qt::CaseInsensitive) != 0) continue;
      if (auto code = normalizeReferralCodeCandidate(segments[i + 1])) return code;
    }
  }

  static const QRegularExpression kWhitespace(QStringLiteral("\\s+"));
  static const QRegularExpression kCode(QStringLiteral("^[A-Za-z0-9_-]{6,32}$"));
  QString compact = trimmed;
  // Inner whitespace goes too: "ABC 123" becomes "ABC123" and passes with six characters.
  compact.remove(kWhitespace);
  if (kCode.match(compact).hasMatch()) return compact;
  return std::nullopt;
}

std::optional<QString> systemClipboardText() {
  // The clipboard needs a QGuiApplication; under a plain QCoreApplication the answer is "no text".
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  return clipboard->text();
}

QCoro::Task<std::optional<QString>> resolvePendingReferralCode(LocalStore store, ClipboardReader clipboard) {
  std::optional<QString> stored;
  try {
    // An unreadable store counts as holding no code, so the clipboard still gets its turn.
    stored = store.getPendingReferralCode();
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] pending referral code unreadable:" << e.what();
  }
  if (auto code = normalizeReferralCodeCandidate(stored)) co_return code;

  std::optional<QString> clip;
  try {
    if (clipboard) clip = clipboard();
  } catch (...) {
    // A reader that throws is treated like an empty clipboard.
    clip.reset();
  }
  auto code = normalizeReferralCodeCandidate(clip);
  if (!code) co_return std::nullopt;
  try {
    // Only the normalised code is stored, not the copied text. A failed write is logged, and the
    // code is still returned for this run.
    store.setPendingReferralCode(*code);
  } catch (const std::exception& e) {
    qCDebug(lcApp).noquote() << "[VpnApp] pending referral code not stored:" << e.what();
  }
  co_return code;
}

}  // namespace tarlix
