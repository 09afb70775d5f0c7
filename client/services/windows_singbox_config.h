#pragma once

// Builds the engine program's configuration file from the engine
// configuration the service sends with a protocol offer: the service's
// outbounds and other sections stay, logging, DNS, inbounds and routing are
// the client's own, with the split tunnelling bypass rules folded in.

#include "services/vpn_json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tarlix {

// The service's configuration text is not a JSON object.
class SingboxConfigFormatError : public std::runtime_error {
 public:
  explicit SingboxConfigFormatError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

class WindowsSingboxConfig {
 public:
  static constexpr const char* kTunInterfaceName = "TarlixTun";

  // Same inputs, same output text (compact JSON). Throws
  // SingboxConfigFormatError("Invalid sing-box JSON config from backend")
  // when `configText` is not a JSON object.
  static QString build(bool allowLan, const QString& configText, const QStringList& appPaths,
                       const QStringList& domains, const QStringList& cidrs);
  // The same from a configuration parsed already.
  static QString build(bool allowLan, Json config, const QStringList& appPaths, const QStringList& domains,
                       const QStringList& cidrs);

  // Bypass list normalisation (order of first appearance, duplicates compared
  // case-insensitively, the first spelling kept). Entries that are no rule
  // of their kind (split_rule_checks.h) and those beyond the kind's limit are
  // left out; build() says so in the log. Domains lose their leading dots
  // and international names take their ASCII form; a single address gets
  // "/32" or "/128".
  static QStringList normalizeDomains(const QStringList& domains);
  static QStringList normalizeCidrs(const QStringList& cidrs);
  static QStringList normalizeAppPaths(const QStringList& appPaths);
};

}  // namespace tarlix
