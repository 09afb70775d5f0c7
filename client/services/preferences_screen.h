#pragma once

// Screening of the preferences file before it is parsed.
//
// The file is an INI text as QSettings writes it: UTF-8, one entry per line,
// every control character, quote and comment character escaped or quoted.
// QSettings' own reader is lenient in ways that let one damaged line change
// its neighbours: an unbalanced quote or a trailing backslash joins the
// following lines to the value, a bare ";" cuts the value short. The screen
// keeps each line that stands on its own and drops the rest, so a damaged
// value falls back to its default and its neighbours read as written.

#include <QByteArray>

namespace tarlix {

struct ScreenedPreferences {
  // The lines that were kept, each ending in "\n", as UTF-8 INI text.
  QByteArray text;
  // False when anything was dropped, converted or repeated: the file does not
  // read back as it is and is kept aside before it is first replaced.
  bool clean = true;
};

// Longer lines are dropped (the largest value the application stores is a
// few hundred kilobytes).
inline constexpr qsizetype kMaxPreferencesLineBytes = 8 * 1024 * 1024;
// Bytes beyond this size are not read (and the file counts as damaged).
inline constexpr qint64 kMaxPreferencesFileBytes = 64 * 1024 * 1024;

// `bytes` is the file's content, at most kMaxPreferencesFileBytes of it;
// `cutShort` says that the file went on beyond that. A file in UTF-16 (with
// or without a byte order mark) is read as such.
ScreenedPreferences screenPreferences(const QByteArray& bytes, bool cutShort = false);

}  // namespace tarlix
