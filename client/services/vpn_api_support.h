#pragma once

// Small helpers shared by the service client's own sources (records,
// transport, endpoints). Nothing outside client/services/vpn_api* uses them.

#include "services/vpn_json.h"

#include <QString>

#include <string>

namespace tarlix::api_support {

// A refusal before anything is sent: the code and message, no status.
[[noreturn]] inline void refuse(const char* code, const char* message) {
  throw VpnApiException(QString::fromLatin1(code), QString::fromLatin1(message));
}

// The token without surrounding whitespace; an empty one is refused with
// "invalid_token".
inline QString trimmedTokenOrRefuse(const QString& token) {
  const QString trimmed = token.trimmed();
  if (trimmed.isEmpty()) refuse("invalid_token", "Token is empty");
  return trimmed;
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace tarlix::api_support
