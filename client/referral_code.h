#pragma once

// The referral code picked up at registration: from the stored pending code
// or from what the user copied before installing.

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "services/local_store.h"

namespace tarlix {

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
