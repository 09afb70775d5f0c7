/*
 * Parses the build number in two passes: a digit-by-digit check that turns away signs and inner
 * blanks, then a conversion that catches overflow.
 */
#include "app_build_number.h"

namespace tarlix {

qint64 buildNumberFromVersion(const QString& version) {
  const qsizetype plus = version.indexOf(QLatin1Char('+'));
  if (plus < 0) return 0;
  const QString part = version.mid(plus + 1).trimmed();
  if (part.isEmpty()) return 0;
  for (const QChar c : part) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
  }
  bool ok = false;
  const qint64 value = part.toLongLong(&ok);
  return ok ? value : 0;
}

}  // namespace tarlix
