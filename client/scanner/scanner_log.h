#pragma once

// The camera scanner's log category, tarlix.scanner: the camera's start and
// failures. The module links no other part of the client, so it keeps its
// own.

#include <QLoggingCategory>

namespace tarlix {

Q_DECLARE_LOGGING_CATEGORY(lcScanner)

}  // namespace tarlix
