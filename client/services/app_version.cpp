/*
 * Splits a product version at its first "+" and trims both halves, so " 2.0 + 7 " gives "2.0" and
 * 7.
 */
#include "services/app_version.h"

#include "app_build_config.h"

namespace tarlix {

AppVersion parseProductVersion(const QString& productVersion) {
  const QString text = productVersion.trimmed();
  const qsizetype plus = text.indexOf(u'+');
  AppVersion result;
  result.version = (plus < 0 ? text : text.left(plus)).trimmed();
  if (plus >= 0) {
    bool ok = false;
    const qint64 build = text.mid(plus + 1).trimmed().toLongLong(&ok);
    // A negative or unreadable build becomes 0, while the version text is kept.
    result.build = ok && build >= 0 ? build : 0;
  }
  return result;
}

AppVersion currentAppVersion() { return parseProductVersion(QString::fromUtf8(build::kProductVersion)); }

}  // namespace tarlix
