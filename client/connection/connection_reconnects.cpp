// The connection controller's reconnects (the engine lost, another server,
// a network change, changed tunnel settings) and the two ways a session
// ends (forced back to sign-in, "Выйти").

#include "connection/connection_controller.h"

#include <QCoro/QCoroTimer>

#include "connection/connection_log.h"
#include "services/method_channel.h"
#include "services/windows_killswitch.h"
#include "services/windows_vpn_adapter.h"
#include "services/profile_cache.h"
#include "session_errors.h"
#include "connection/tunnel_stop.h"

namespace tarlix {

// Runs in two halves. The first settles the loss (figures, state, notice, report, stored record)
// and the second makes the reconnect attempt. Whether to reconnect is decided before the first
// await, from the tunnel that was lost.
QCoro::Task<void> ConnectionController::onEngineExited() {
  // The controller can be destroyed while a sequence is suspended. The pointer then reads null, so
  // it is checked after an await before members are touched again.
  QPointer<ConnectionController> self(this);
  // Asked before and again after the host call. A connect in progress does not count as a loss
  // here, and a missing engine counts as not running.
  const auto tunnelGone = [this] {
    return status_->isConnected() && !connectInProgress_ && !(deps_.engine && deps_.engine->isRunning());
  };
  if (!tunnelGone()) co_return;
  const std::optional<QDateTime> since = status_->connectedAt();
  // With the default 60000 ms, a tunnel connected 45 s ago is not stable and one connected 60 s
  // ago is. An unknown start time counts as stable.
  const bool stable = !since || since->msecsTo(now()) >= deps_.stableConnection.count();
  // A first tunnel lost after 10 s is still reconnected. If the reconnected one is lost after 10
  // s, it stays down, but after 90 s it gets another attempt.
  const bool reconnect = !connectedByAutoReconnect_ || stable;
  stopRuntimeHeartbeat();

  // Taken before the stored record is cleared below, so the detached report still describes the
  // tunnel that ended.
  const LastActiveRuntime runtime = reporter_->storedRuntime();
  // Whether traffic is blocked now is the host's answer, not a guess.
  bool blocking = false;
  if (deps_.channel) {
    try {
      blocking = co_await WindowsKillSwitch(*deps_.channel).isEnabled();
    } catch (const std::exception& e) {
      qCDebug(lcConnection).noquote() << "[Home] kill switch state unknown after the engine exit:" << e.what();
    }
  }
  // While the host was answering, a disconnect or a new connect may have taken over the state,
  // which must then not be overwritten with Lost.
  if (!self || !tunnelGone()) co_return;
  qCDebug(lcConnection).noquote() << "[Home] the tunnel was lost; kill switch" << (blocking ? "blocking" : "not armed");
  clearTunnelFigures();
  status_->setTrafficBlocked(blocking);
  status_->setState(ConnectionState::Lost, ConnectionReason::TunnelLost);
  const QString lost = blocking ? connection_text::kConnectionLostBlocked : connection_text::kConnectionLost;
  notice(reconnect ? lost + connection_text::kReconnecting : lost);
  runDetached(reportRuntimeSnapshot(QStringLiteral("vpn_runtime_lost"), runtime), "report");
  clearPersistedRuntimeState();
  if (!reconnect || reconnectingForEngineLoss_) co_return;

  // One automatic attempt, as after a network change; the kill switch (when
  // armed) keeps blocking meanwhile and after a failed attempt.
  reconnectingForEngineLoss_ = true;
  try {
    co_await QCoro::sleepFor(deps_.reconnectPause);
    // Still Lost after the pause means that nothing else, such as the user connecting, has changed
    // the state meanwhile.
    if (self && status_->state() == ConnectionState::Lost) {
      co_await runConnect(ConnectionState::Reconnecting, ConnectionReason::TunnelLost);
      if (self && status_->isConnected()) connectedByAutoReconnect_ = true;
    }
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] reconnect after the lost tunnel failed:" << e.what();
  }
  // While this flag is set, a network change is ignored and a settings change is answered with
  // busy.
  if (self) reconnectingForEngineLoss_ = false;
}

QCoro::Task<void> ConnectionController::handleServerSelected(QString serverId) {
  QPointer<ConnectionController> self(this);
  const QString id = serverId.trimmed();
  // An absent choice and a blank id both become an empty string, so choosing blank when nothing is
  // chosen changes nothing.
  const QString previous = status_->selectedServerId().value_or(QString()).trimmed();
  if (id == previous) co_return;
  status_->setSelectedServerId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));

  catalog_->rememberChoice(id);

  // The new choice is already kept at this point. Without a tunnel, or during a running server
  // change, only the reconnect is skipped.
  if (!status_->isConnected() || reconnectingForServerChange_) co_return;
  reconnectingForServerChange_ = true;
  std::exception_ptr failure;
  try {
    co_await disconnect();
    if (self) co_await waitForEngineStop(QPointer<WindowsVpnEngine>(deps_.engine), deps_.engineStopLimit, deps_.engineStopPoll);
    if (self) co_await runConnect(ConnectionState::Reconnecting, ConnectionReason::ServerChange);
  } catch (...) {
    // Held until the flag is reset, since a flag left set would block later reconnects. The
    // failure then goes on to the caller, unlike in the other reconnects here.
    failure = std::current_exception();
  }
  if (self) reconnectingForServerChange_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionController::onNetworkChanged() {
  QPointer<ConnectionController> self(this);
  if (!status_->isConnected()) co_return;
  // A reconnect already under way is replacing the tunnel, and a second one would tear down what
  // it is building.
  if (reconnectingForServerChange_ || reconnectingForNetworkChange_ || reconnectingForEngineLoss_) {
    co_return;
  }
  reconnectingForNetworkChange_ = true;
  try {
    // Started before the disconnect, while the status is still connected, and detached so that a
    // slow report does not delay the reconnect.
    runDetached(reportRuntimeState(QStringLiteral("vpn_runtime_network_change")), "report");
    co_await disconnect();
    if (self) co_await QCoro::sleepFor(deps_.reconnectPause);
    // Any state other than Disconnected after the pause means another sequence has moved on, so no
    // connect is started.
    if (self && status_->state() == ConnectionState::Disconnected) {
      notice(connection_text::kNetworkChanged);
      co_await runConnect(ConnectionState::Reconnecting, ConnectionReason::NetworkChange);
    }
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] network-change reconnect failed:" << e.what();
  }
  if (self) reconnectingForNetworkChange_ = false;
}

// Busy means that nothing was attempted, and reconnected is returned only once the status shows a
// connection. The remaining outcomes, including a failed reconnect, give savedOnly.
QCoro::Task<WindowsSettingsApplyResult> ConnectionController::applyWindowsRuntimeSettingsChange() {
  QPointer<ConnectionController> self(this);
  if (disconnecting() || reconnectingForServerChange_ || reconnectingForNetworkChange_ || reconnectingForEngineLoss_ ||
      status_->isConnecting() || connectInProgress_) {
    co_return WindowsSettingsApplyResult::busy;
  }
  if (!status_->isConnected()) co_return WindowsSettingsApplyResult::savedOnly;
  try {
    runDetached(reportRuntimeState(QStringLiteral("vpn_runtime_policy_reconnect")), "report");
    co_await disconnect();
    if (self) co_await QCoro::sleepFor(deps_.reconnectPause);
    if (!self) co_return WindowsSettingsApplyResult::savedOnly;
    if (status_->state() == ConnectionState::Disconnected) {
      co_await runConnect(ConnectionState::Reconnecting, ConnectionReason::SettingsChange);
      if (self && status_->isConnected()) co_return WindowsSettingsApplyResult::reconnected;
    }
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] settings reconnect failed:" << e.what();
  }
  co_return WindowsSettingsApplyResult::savedOnly;
}

QCoro::Task<void> ConnectionController::forceSignIn(QString message) {
  QPointer<ConnectionController> self(this);
  // A copy in the coroutine's own frame, so the token can still be removed if the controller goes
  // away during the report.
  LocalStore store = store_;
  if (deps_.env.devAuthBypass || sessionEnded_) co_return;
  // The session ends once; a second request finds it ending.
  sessionEnded_ = true;
  // The flag is set before this first suspension, so a second request arriving during the stop
  // returns at once.
  co_await stopTunnel();
  if (!self) co_return;
  co_await reportRuntimeState(QStringLiteral("vpn_runtime_stopped"));
  try {
    // A failed removal is only logged, and the user is still sent back to sign-in.
    co_await store.setToken(std::nullopt);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] stored session not removed:" << e.what();
  }
  if (!self) co_return;
  clearPersistedRuntimeState();
  session_->forget();
  resetConnectionState();
  notice(message);
  // Comes last because the hook may end the session that this controller belongs to. No member is
  // used after it.
  if (deps_.sessionEnded) deps_.sessionEnded();
}

// Works from local copies of the store, the hook and the profile pointer, so signing out completes
// even if the controller is destroyed during the disconnect.
QCoro::Task<void> ConnectionController::signOut() {
  QPointer<ConnectionController> self(this);
  LocalStore store = store_;
  const std::function<void()> sessionEnded = deps_.sessionEnded;
  const QPointer<ProfileCache> profile = deps_.profile;
  try {
    // A failed disconnect must not keep the token in place, so the exception stops here and the
    // removal follows.
    co_await disconnect();
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] disconnect before sign-out failed:" << e.what();
  }
  try {
    co_await store.setToken(std::nullopt);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] stored session not removed:" << e.what();
  }
  if (profile) profile->clear();
  if (self) session_->forget();
  // The token is gone even when the session ended meanwhile: it ends.
  if (sessionEnded) sessionEnded();
}

}  // namespace tarlix
