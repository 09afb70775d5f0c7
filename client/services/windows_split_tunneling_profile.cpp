/*
 * Reads, normalises and writes the split tunnelling profile. Stored text passes through
 * fromJsonText and fromJson into normalized(), and toJson() normalises once more, so a profile
 * changed by hand or through copyWith is still stored in the same form. Normalising tidies entries
 * and puts them in a fixed order, but does not test whether a domain or address range is a valid
 * rule. Damaged input leads to default values instead of an error.
 */
#include "services/windows_split_tunneling_profile.h"

#include "services/split_rule_checks.h"

#include <QSet>

#include <algorithm>

namespace tarlix {

// The stored text is ignored, so an unknown mode cannot make loading fail. A second mode would
// need changes here, in toStorage, and in normalized() and copyWith(), which both set this value
// outright.
WindowsSplitTunnelingMode WindowsSplitTunnelingModeCodec::fromStorage(const QString&) {
  return WindowsSplitTunnelingMode::blacklist;
}

QString WindowsSplitTunnelingModeCodec::toStorage(WindowsSplitTunnelingMode) {
  return QStringLiteral("blacklist");
}

WindowsSplitTunnelingDnsMode WindowsSplitTunnelingDnsModeCodec::fromStorage(const QString&) {
  return WindowsSplitTunnelingDnsMode::vpnOnly;
}

QString WindowsSplitTunnelingDnsModeCodec::toStorage(WindowsSplitTunnelingDnsMode) {
  return QStringLiteral("vpn_only");
}

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// true / false as JSON booleans, or as texts in any case with blanks around;
// anything else gives the fallback.
bool readBool(const Json& map, const char* key, bool fallback) {
  const Json* value = json::member(map, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    // " TRUE " reads as true, while the text "1" or the number 1 gives the fallback.
    const QString text = json::textOf(value).trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return fallback;
}

// A missing key or a value that is no array gives an empty list. Blank elements are let through
// here and dropped later by normalized().
QList<QString> readTexts(const Json& map, const char* key) {
  QList<QString> out;
  const Json* value = json::member(map, key);
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& element : *value) out.append(json::textOf(&element));
  return out;
}

// Accepts two forms of entry: an object with path and name, or a bare string holding just the
// path. Elements of other kinds are skipped. An object without a path still gets through, and
// normalized() removes it.
QList<WindowsSplitTunnelingApp> readApps(const Json& map) {
  QList<WindowsSplitTunnelingApp> out;
  const Json* value = json::member(map, "bypassApps");
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& element : *value) {
    if (element.is_object()) {
      out.append(WindowsSplitTunnelingApp::fromJson(element));
    } else if (element.is_string()) {
      const QString path = json::textOf(&element).trimmed();
      if (!path.isEmpty()) out.append(WindowsSplitTunnelingApp{path, std::nullopt});
    }
  }
  return out;
}

// Turns a blank name into an absent one, so that profiles differing only in this compare equal.
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Trimmed, blank entries dropped, first of each case-insensitive value kept,
// sorted by the lower-cased value.
QList<QString> normalizedEntries(const QList<QString>& entries) {
  QList<QString> out;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty()) continue;
    const QString key = trimmed.toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    out.append(trimmed);
  }
  // No two entries share a lower-cased value by now, so the order does not depend on the input
  // order. " b.com", "A.com", "B.com" becomes "A.com", "b.com".
  std::stable_sort(out.begin(), out.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  return out;
}

Json textList(const QList<QString>& entries) {
  Json list = Json::array();
  for (const QString& entry : entries) list.push_back(utf8(entry));
  return list;
}

}  // namespace

QString normalizeWindowsExecutablePath(const QString& path, const std::optional<QString>& displayName) {
  return normalizeExecutablePath(path, displayName, nativeExecutablePathStyle());
}

QString normalizeExecutablePath(const QString& rawPath, const std::optional<QString>& rawDisplayName,
                                ExecutablePathStyle style) {
  const bool windows = style == ExecutablePathStyle::windows;
  const QChar separator = windows ? QLatin1Char('\\') : QLatin1Char('/');
  // What this system's paths never use as a separator and earlier versions
  // wrote in its place.
  const QChar foreign = windows ? QLatin1Char('/') : QLatin1Char('\\');
  QString path = rawPath.trimmed();
  if (path.isEmpty()) return {};
  // The size test keeps a lone quote character, which both starts and ends the text, from counting
  // as a pair.
  if (path.size() > 1 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"'))) {
    path = path.mid(1, path.size() - 2).trimmed();
  }
  // A pair of quotes around nothing is no path; a bare display name must not
  // turn it into one.
  if (path.isEmpty()) return {};
  // Back slashes are ordinary characters in the file names of other
  // systems; only a path made entirely of them is one an earlier version
  // turned around.
  const bool turnedAround = path.startsWith(foreign) && !path.contains(separator);
  if (windows || turnedAround) path.replace(foreign, separator);
  QString displayName = rawDisplayName.value_or(QString()).trimmed();
  if (windows) displayName.replace(foreign, separator);
  const auto exe = QLatin1String(".exe");
  // A path already ending in .exe is complete and must not be extended, so C:\a\b.exe with the
  // display name b.exe stays unchanged. Letter case does not matter in either test.
  if (displayName.endsWith(exe, Qt::CaseInsensitive) && !path.endsWith(exe, Qt::CaseInsensitive)) {
    if (!path.endsWith(separator)) path += separator;
    path += displayName;
  }
  return path.trimmed();
}

WindowsSplitTunnelingApp WindowsSplitTunnelingApp::fromJson(const Json& map) {
  const Json* pathValue = json::member(map, "executablePath");
  // An explicit null counts as absent, but an empty "executablePath" does not fall back to "path".
  if (pathValue == nullptr || pathValue->is_null()) pathValue = json::member(map, "path");
  WindowsSplitTunnelingApp app;
  app.executablePath = json::textOf(pathValue).trimmed();
  app.displayName = json::optionalText(map, "displayName");
  return app;
}

Json WindowsSplitTunnelingApp::toJson() const {
  Json map = Json::object();
  map["executablePath"] = utf8(executablePath);
  if (displayName && !displayName->isEmpty()) map["displayName"] = utf8(*displayName);
  return map;
}

// Each key is read on its own, so one bad value does not cost the others. The fallbacks repeat the
// member defaults of the struct and must be kept in step with them. The stored schemaVersion is
// not read, since normalized() sets it.
WindowsSplitTunnelingProfile WindowsSplitTunnelingProfile::fromJson(const Json& map) {
  WindowsSplitTunnelingProfile profile;
  if (!map.is_object()) return profile;
  profile.enabled = readBool(map, "enabled", false);
  profile.bypassApps = readApps(map);
  profile.bypassDomains = readTexts(map, "bypassDomains");
  profile.bypassCidrs = readTexts(map, "bypassCidrs");
  profile.allowLan = readBool(map, "allowLan", true);
  profile.blockIpv6OutsideVpn = readBool(map, "blockIpv6OutsideVpn", true);
  profile.mode = WindowsSplitTunnelingModeCodec::fromStorage(json::text(map, "mode"));
  profile.dnsMode = WindowsSplitTunnelingDnsModeCodec::fromStorage(json::text(map, "dnsMode"));
  return profile.normalized();
}

WindowsSplitTunnelingProfile WindowsSplitTunnelingProfile::fromJsonText(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return defaults();
  const std::optional<Json> decoded = json::parseBounded(utf8(*text));
  // Valid JSON such as [] or 5 is still no profile, so it is treated like text that cannot be
  // parsed.
  if (!decoded || !decoded->is_object()) return defaults();
  try {
    return fromJson(*decoded);
  } catch (const std::exception&) {
    // Any standard exception while reading ends in the default profile, so a damaged setting does
    // not stop the caller.
    return defaults();
  }
}

Json WindowsSplitTunnelingProfile::toJson() const {
  // Everything below must be read from `p`, not from this object, whose lists may still hold
  // blanks, duplicates or unsorted entries.
  const WindowsSplitTunnelingProfile p = normalized();
  Json apps = Json::array();
  for (const auto& app : p.bypassApps) apps.push_back(app.toJson());
  Json map = Json::object();
  map["schemaVersion"] = p.schemaVersion;
  map["enabled"] = p.enabled;
  map["mode"] = utf8(WindowsSplitTunnelingModeCodec::toStorage(p.mode));
  map["bypassApps"] = std::move(apps);
  map["bypassDomains"] = textList(p.bypassDomains);
  map["bypassCidrs"] = textList(p.bypassCidrs);
  map["allowLan"] = p.allowLan;
  map["blockIpv6OutsideVpn"] = p.blockIpv6OutsideVpn;
  map["dnsMode"] = utf8(WindowsSplitTunnelingDnsModeCodec::toStorage(p.dnsMode));
  return map;
}

QString WindowsSplitTunnelingProfile::toJsonText() const {
  // Invalid UTF-8 is replaced in the output, where the default handler would throw.
  return QString::fromStdString(toJson().dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

// Builds a new profile and leaves this one unchanged. Scalar settings are copied, lists are
// rebuilt, and version and modes are set to fixed values whatever this profile holds.
WindowsSplitTunnelingProfile WindowsSplitTunnelingProfile::normalized() const {
  WindowsSplitTunnelingProfile out;
  QSet<QString> seenPaths;
  for (const auto& app : bypassApps) {
    // The display name can complete the path and is also kept beside it. That is stable over
    // repeated passes: once C:\Games has become C:\Games\Game.exe, the path ends in .exe and the
    // same name is not appended again.
    const QString path = normalizeWindowsExecutablePath(app.executablePath, app.displayName);
    if (path.isEmpty()) continue;
    // The comparison uses the finished path, so a folder with a display name and the full path to
    // the same file count as one entry. The first one's display name survives.
    const QString key = path.toLower();
    if (seenPaths.contains(key)) continue;
    seenPaths.insert(key);
    out.bypassApps.append(WindowsSplitTunnelingApp{path, nonEmptyTrimmed(app.displayName)});
  }
  std::stable_sort(out.bypassApps.begin(), out.bypassApps.end(),
                   [](const WindowsSplitTunnelingApp& a, const WindowsSplitTunnelingApp& b) {
                     return a.executablePath.toLower() < b.executablePath.toLower();
                   });
  out.bypassDomains = normalizedEntries(bypassDomains);
  out.bypassCidrs = normalizedEntries(bypassCidrs);
  out.schemaVersion = 1;
  out.mode = WindowsSplitTunnelingMode::blacklist;
  out.dnsMode = WindowsSplitTunnelingDnsMode::vpnOnly;
  out.enabled = enabled;
  out.allowLan = allowLan;
  out.blockIpv6OutsideVpn = blockIpv6OutsideVpn;
  return out;
}

// An absent argument and an empty one differ: std::nullopt keeps the current list, while an empty
// list clears it. Likewise an optional holding false switches a setting off. New lists are stored
// as given, so a caller needing the tidy form calls normalized() on the result.
WindowsSplitTunnelingProfile WindowsSplitTunnelingProfile::copyWith(
    std::optional<bool> newEnabled, std::optional<QList<WindowsSplitTunnelingApp>> newBypassApps,
    std::optional<QList<QString>> newBypassDomains, std::optional<QList<QString>> newBypassCidrs,
    std::optional<bool> newAllowLan, std::optional<bool> newBlockIpv6OutsideVpn) const {
  WindowsSplitTunnelingProfile out;
  out.schemaVersion = schemaVersion;
  out.enabled = newEnabled.value_or(enabled);
  out.mode = WindowsSplitTunnelingMode::blacklist;
  out.bypassApps = newBypassApps ? *newBypassApps : bypassApps;
  out.bypassDomains = newBypassDomains ? *newBypassDomains : bypassDomains;
  out.bypassCidrs = newBypassCidrs ? *newBypassCidrs : bypassCidrs;
  out.allowLan = newAllowLan.value_or(allowLan);
  out.blockIpv6OutsideVpn = newBlockIpv6OutsideVpn.value_or(blockIpv6OutsideVpn);
  out.dnsMode = WindowsSplitTunnelingDnsMode::vpnOnly;
  return out;
}

}  // namespace tarlix
