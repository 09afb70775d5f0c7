#include "services/windows_proxy.h"

#include <QDebug>

#include "tarlix/host/win32_process_table.h"

namespace tarlix {
namespace {

// How long the start waits for ended engine processes to go; the start
// sequence has its own limit around the whole step.
constexpr std::uint32_t kStaleEngineWaitMs = 1500;

}  // namespace

QCoro::Task<> killStaleSingboxProcesses() {
  const host::EndResult result = host::endOwnEngineProcesses(kStaleEngineWaitMs);
  if (result.matched > 0) {
    qDebug().noquote() << "[VpnApp] ended stale engine processes:" << result.ended << "of" << result.matched
                       << (result.allGone ? "" : "(some still running)");
  }
  co_return;
}

}  // namespace tarlix
