/*
 * Takes a tunnel down as coroutines over the host channel and the engine, and polls for the
 * engine's end. The detached close runs the same steps as the awaited one and drops the result.
 */
#include "connection/tunnel_stop.h"

#include <QElapsedTimer>
#include <QCoro/QCoroTimer>

#include "connection/connection_log.h"
#include "services/method_channel.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"

namespace tarlix {

namespace {

void logFailure(const char* step, const QString& why) {
  qCDebug(lcConnection).noquote() << "[Home] tunnel stop:" << step << "failed:" << why;
}

}  // namespace

QCoro::Task<bool> stopTunnel(QPointer<WindowsVpnEngine> engine, MethodChannel* channel) {
  if (channel) {
    try {
      if (!co_await WindowsKillSwitch(*channel).revokeTunPermit()) logFailure("revokeTunPermit", "refused");
    } catch (const std::exception& e) {
      logFailure("revokeTunPermit", QString::fromUtf8(e.what()));
    }
  } else {
    logFailure("revokeTunPermit", QStringLiteral("no vpn/native channel"));
  }
  // Tested only after the await above, since the engine may be destroyed during it and the
  // QPointer is then null.
  if (engine) co_await engine->stop();  // never throws
  if (!channel) co_return true;
  try {
    if (co_await WindowsKillSwitch(*channel).disable()) co_return true;
    logFailure("disableKillSwitch", QStringLiteral("the host could not remove the filters"));
  } catch (const std::exception& e) {
    logFailure("disableKillSwitch", QString::fromUtf8(e.what()));
  }
  // Reached when disable() refuses or throws; a failed permit revocation alone does not change the
  // result.
  co_return false;
}

void closeOrphanedTunnel(QPointer<WindowsVpnEngine> engine, MethodChannel* channel) {
  // Captures nothing: parameters are copied into the coroutine frame, while captures would die
  // with this lambda when the function returns.
  auto close = [](QPointer<WindowsVpnEngine> engine, MethodChannel* channel) -> QCoro::Task<void> {
    co_await stopTunnel(engine, channel);
  };
  runDetached(close(engine, channel), "closing the tunnel");
}

QCoro::Task<bool> waitForEngineStop(QPointer<WindowsVpnEngine> engine, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds poll) {
  QElapsedTimer waited;
  waited.start();
  // A stop in progress has already let go of the process but not yet seen it end.
  while (engine && (engine->holdsProcess() || engine->isStopping())) {
    // Checked between sleeps, so with a limit of 100 ms and a poll of 40 ms a busy engine gives
    // false at about 120 ms.
    if (waited.elapsed() >= limit.count()) co_return false;
    co_await QCoro::sleepFor(poll);
  }
  co_return true;
}

}  // namespace tarlix
