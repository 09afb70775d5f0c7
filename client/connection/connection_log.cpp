/*
 * Awaits a task inside a catch-all, so a failure in work that nobody waits for ends as a debug
 * line under its label.
 */
#include "connection/connection_log.h"

#include <exception>

namespace tarlix {

Q_LOGGING_CATEGORY(lcConnection, "tarlix.connection")

QCoro::Task<void> runDetached(QCoro::Task<void> task, const char* what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home]" << what << "failed:" << e.what();
  } catch (...) {
    qCDebug(lcConnection).noquote() << "[Home]" << what << "failed";
  }
}

}  // namespace tarlix
