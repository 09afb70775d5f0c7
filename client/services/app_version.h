#pragma once

// The application's version and build number: the host executable's product
// version "<version>+<build>" (its version block), fixed at build time.

#include <QString>

namespace tarlix {

struct AppVersion {
  QString version;  // empty when unknown
  qint64 build = 0;
};

// "2.0.9+260409017" gives 2.0.9 and 260409017; a missing or non-numeric
// build part counts as 0.
AppVersion parseProductVersion(const QString& productVersion);
// The version of this build.
AppVersion currentAppVersion();

}  // namespace tarlix
