#pragma once

// Split tunnelling settings on Windows: which applications, domains and
// address ranges bypass the tunnel. Kept by the local store as one JSON text
// (key "windows_split_tunneling_profile") and turned into engine rules and
// kill switch options at each connection start.

#include "services/vpn_json.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarlix {

// Bypass rules form a block list; the only mode there is.
enum class WindowsSplitTunnelingMode { blacklist };

// DNS goes through the tunnel except for bypassed names; the only mode there is.
enum class WindowsSplitTunnelingDnsMode { vpnOnly };

struct WindowsSplitTunnelingModeCodec {
  // Any text (trimmed, lower-cased) reads as the single value.
  static WindowsSplitTunnelingMode fromStorage(const QString& text);
  static QString toStorage(WindowsSplitTunnelingMode mode);  // "blacklist"
};

struct WindowsSplitTunnelingDnsModeCodec {
  // Any text (trimmed, lower-cased) reads as the single value.
  static WindowsSplitTunnelingDnsMode fromStorage(const QString& text);
  static QString toStorage(WindowsSplitTunnelingDnsMode mode);  // "vpn_only"
};

// Makes one Windows executable path out of what the user picked: trimmed,
// back slashes, surrounding double quotes removed. A display name ending in
// ".exe" next to a path that does not is taken as the file inside that folder.
QString normalizeWindowsExecutablePath(const QString& path,
                                       const std::optional<QString>& displayName = std::nullopt);

struct WindowsSplitTunnelingApp {
  QString executablePath;
  std::optional<QString> displayName;

  // "executablePath" (or "path" when that is absent or null) trimmed;
  // "displayName" trimmed, absent when empty. Never throws.
  static WindowsSplitTunnelingApp fromJson(const Json& map);
  // "executablePath", then "displayName" only when it is not empty.
  Json toJson() const;

  bool operator==(const WindowsSplitTunnelingApp&) const = default;
};

struct WindowsSplitTunnelingProfile {
  int schemaVersion = 1;
  bool enabled = false;
  WindowsSplitTunnelingMode mode = WindowsSplitTunnelingMode::blacklist;
  QList<WindowsSplitTunnelingApp> bypassApps;
  QList<QString> bypassDomains;
  QList<QString> bypassCidrs;
  bool allowLan = true;
  bool blockIpv6OutsideVpn = true;
  WindowsSplitTunnelingDnsMode dnsMode = WindowsSplitTunnelingDnsMode::vpnOnly;

  // Schema version 1, disabled, no rules, local network allowed, IPv6
  // outside the tunnel blocked.
  static WindowsSplitTunnelingProfile defaults() { return {}; }

  // Reads each key leniently (wrong kinds fall back to that key's default),
  // then normalises. Anything but an object gives the default profile.
  // Never throws.
  static WindowsSplitTunnelingProfile fromJson(const Json& map);

  // The stored text form: the default profile when the text is absent,
  // blank, not valid JSON or not a JSON object; otherwise fromJson.
  static WindowsSplitTunnelingProfile fromJsonText(const std::optional<QString>& text);

  // The JSON form of normalized(), keys in their fixed order.
  Json toJson() const;
  // Compact JSON text of toJson().
  QString toJsonText() const;

  // Paths normalised, empty entries dropped, duplicates (compared without
  // regard to letter case) dropped keeping the first, lists sorted by their
  // lower-cased values; schema version 1 and the single mode values.
  WindowsSplitTunnelingProfile normalized() const;

  // Absent arguments keep this profile's values. No normalisation.
  WindowsSplitTunnelingProfile copyWith(std::optional<bool> enabled = std::nullopt,
                                        std::optional<QList<WindowsSplitTunnelingApp>> bypassApps = std::nullopt,
                                        std::optional<QList<QString>> bypassDomains = std::nullopt,
                                        std::optional<QList<QString>> bypassCidrs = std::nullopt,
                                        std::optional<bool> allowLan = std::nullopt,
                                        std::optional<bool> blockIpv6OutsideVpn = std::nullopt) const;

  bool operator==(const WindowsSplitTunnelingProfile&) const = default;
};

}  // namespace tarlix
