#pragma once

// What a split tunnelling rule may be, and how many of each kind there may
// be. The editors refuse what does not pass with the message shown under the
// field; the engine configuration leaves out stored entries that do not pass
// and those beyond the limits.
//
// The limits keep the engine's configuration far below the 4 MiB the engine
// reads: a domain appears twice in it (at most 253 characters each), an
// address range twice (at most 43), an application path twice (at most
// 1024 characters, up to 3 bytes each in UTF-8, backslashes doubled), which
// with the limits below comes to about 1.3 MB at the very most.

#include <QString>

#include <optional>

namespace tarlix {

inline constexpr int kMaxBypassApps = 100;
inline constexpr int kMaxBypassDomains = 1000;
inline constexpr int kMaxBypassCidrs = 1000;
inline constexpr qsizetype kMaxAppPathChars = 1024;
// The longest name DNS carries.
inline constexpr qsizetype kMaxDomainChars = 253;

// Why the trimmed text is no domain the engine can match, or nothing when it
// is one. A domain is a name of labels (letters, digits, "-" and "_", at
// most 63 characters each, not starting or ending in "-") separated by
// dots; leading dots are allowed (the engine matches suffixes anyway) and
// international names are taken in their ASCII form.
std::optional<QString> bypassDomainProblem(const QString& text);
// The domain as the engine gets it: leading dots dropped, an international
// name in its ASCII (punycode) form. Empty when the text is no domain.
QString engineDomain(const QString& text);

// Why the trimmed text is no address or address range, or nothing when it
// is one: an IPv4 address in dotted decimal or an IPv6 address, optionally
// followed by "/" and a prefix length (0 to 32, or 0 to 128).
std::optional<QString> bypassCidrProblem(const QString& text);
// The range as the engine gets it: a single address gets "/32" (IPv4) or
// "/128" (IPv6). Empty when the text is no range.
QString engineCidr(const QString& text);

// Which separator executable paths use: Windows' back slash, or the slash of
// the other systems.
enum class ExecutablePathStyle { windows, posix };

// The style of the system this build runs on.
constexpr ExecutablePathStyle nativeExecutablePathStyle() {
#ifdef Q_OS_WIN
  return ExecutablePathStyle::windows;
#else
  return ExecutablePathStyle::posix;
#endif
}

// Makes one executable path out of what the user picked: trimmed, surrounding
// double quotes removed, in the style's separator. Windows: every "/" becomes
// "\". Other systems keep the path as it is, except that a path that starts
// with "\" and has no "/" (what earlier versions made of a path like
// /usr/bin/app) gets its slashes back. A display name ending in ".exe" next
// to a path that does not is taken as the file inside that folder.
// normalizeWindowsExecutablePath (windows_split_tunneling_profile.h) is this
// in the style of the running system.
QString normalizeExecutablePath(const QString& path, const std::optional<QString>& displayName,
                                ExecutablePathStyle style);

// Why the trimmed path cannot be a bypassed application, or nothing: it must
// not be empty, hold control characters or be longer than kMaxAppPathChars.
std::optional<QString> bypassAppPathProblem(const QString& path);

// What an editor shows once its list holds `limit` entries.
QString bypassLimitText(int limit);

}  // namespace tarlix
