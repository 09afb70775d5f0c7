#pragma once

// Country and server naming shared by the connection and the screens: a free-text country
// value becomes an ISO 3166-1 alpha-2 code, a Russian label, a flag emoji and
// a flag image address. Every function is pure and never fails.

#include <QString>

#include <optional>

namespace tarlix {

// Lower-cased, punctuation-free, single-spaced form of a country name.
QString normalizeCountryKey(const QString& text);

// Lower-case alpha-2 code from a country name or a bare two-letter code.
std::optional<QString> countryIso2(const QString& text);

// Russian label of a country; the trimmed text itself when no code is found,
// the upper-case code when the code is not in the label table.
QString countryLabel(const QString& text);

// The two regional indicator symbols of the country's code.
std::optional<QString> countryFlagEmoji(const QString& text);

// HTTPS address of an 80-pixel-wide PNG flag; the host is configurable.
std::optional<QString> countryFlagUrl(const QString& text);
// Key under which the image cache keeps the flag ("country-flag-de").
std::optional<QString> countryFlagCacheKey(const QString& text);

// Host of the flag-image service (default "flagcdn.com"). Changing it affects
// every later countryFlagUrl call.
QString flagImageHost();
void setFlagImageHost(const QString& host);

// Name shown for a server: its trimmed name, else its country label.
QString serverDisplayName(const QString& name, const QString& country);
// Node name of a server: its trimmed node name, else its trimmed address,
// else its country label.
QString serverNodeName(const QString& nodeName, const QString& ip, const QString& country);

// Whether a stored server name (a country code, label, node or display name)
// names this server under the country-key rule.
bool serverMatchesCountryKey(const QString& storedName, const QString& name, const QString& nodeName,
                             const QString& ip, const QString& country);

// Number of keys in the country key table and of labels (for consistency checks).
int countryKeyTableSize();
int countryLabelTableSize();

}  // namespace tarlix
