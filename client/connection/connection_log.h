#pragma once

// The logging category of the connection logic
// ("tarlix.connection"): QT_LOGGING_RULES="tarlix.connection.debug=true"
// turns its detail on or off on its own. Messages keep their "[Home]" prefix
// for readers of older logs.

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

namespace tarlix {

Q_DECLARE_LOGGING_CATEGORY(lcConnection)

// Runs a task to its end without anyone awaiting it; failures are logged
// under `what`.
QCoro::Task<void> runDetached(QCoro::Task<void> task, const char* what);

}  // namespace tarlix
