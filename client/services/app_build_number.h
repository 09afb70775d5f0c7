#pragma once

// The running program's build number: the part after "+" of its version
// ("2.0.9+260409017" gives 260409017). Windows reads the product version from
// the host executable's version block; Linux uses the version fixed at build
// time (TARLIX_APP_VERSION).

#include <QString>

namespace tarlix {

// The part after the first "+" as a number; a missing, empty, negative or
// non-numeric part (or one that does not fit) gives 0.
qint64 buildNumberFromVersion(const QString& version);

// The running program's version text ("" when it cannot be read).
QString runningProgramVersion();

inline qint64 runningBuildNumber() { return buildNumberFromVersion(runningProgramVersion()); }

}  // namespace tarlix
