#pragma once

// Taking a tunnel down: the TUN permit revoked, the engine stopped, the kill
// switch disarmed. Each step runs whatever became of the earlier ones, so
// that a failed host call never leaves the engine running or the filters
// armed; failures are logged.

#include <QPointer>
#include <QCoro/QCoroTask>

#include <chrono>

namespace tarlix {

class MethodChannel;
class WindowsVpnEngine;

// True unless the host's filters may still be in place (no channel means no
// host and so no filters).
QCoro::Task<bool> stopTunnel(QPointer<WindowsVpnEngine> engine, MethodChannel* channel);

// Ends a tunnel that no screen owns any more (its screen closed while it ran
// or while it was being started), without waiting for it.
void closeOrphanedTunnel(QPointer<WindowsVpnEngine> engine, MethodChannel* channel);

// Waits until the engine has let go of its process and seen it end; false
// when that takes longer than `limit`.
QCoro::Task<bool> waitForEngineStop(QPointer<WindowsVpnEngine> engine, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds poll);

}  // namespace tarlix
