/*
 * Sends reports to the service and mirrors the connection's state to the tray. Runtime events and
 * the heartbeat end in reportClientError(), which fills in the device id and token and swallows
 * failures. The tray follows stateChanged by itself, but the heartbeat has to be started and
 * stopped by the caller.
 */
#include "connection/runtime_reporter.h"

#include <QVariantMap>

#include "connection/connection_log.h"
#include "connection/connection_texts.h"
#include "services/method_channel.h"

namespace tarlix {

namespace {

const QString kRuntimeSource = QStringLiteral("vpn_runtime_state");

}  // namespace

RuntimeReporter::RuntimeReporter(const ConnectionStatus* status, RuntimeReporterDeps deps, QObject* parent)
    : QObject(parent), status_(status), deps_(std::move(deps)) {
  heartbeat_.setInterval(int(deps_.heartbeatInterval.count()));
  if (status_) connect(status_, &ConnectionStatus::stateChanged, this, &RuntimeReporter::syncNativeTrayState);
  connect(&heartbeat_, &QTimer::timeout, this, [this] {
    // A state change doesn't stop the timer, so a tick after the tunnel ended is filtered here.
    if (status_ && status_->isConnected()) {
      runDetached(reportRuntimeState(QStringLiteral("vpn_runtime_heartbeat")), "heartbeat");
    }
  });
}

QCoro::Task<void> RuntimeReporter::reportClientError(QString code, QString message, QString source,
                                                     std::optional<QString> context) {
  // The reporter may go during a wait on the store; self is tested before deps_ is touched again.
  QPointer<RuntimeReporter> self(this);
  try {
    if (code.trimmed().isEmpty()) co_return;
    if (deps_.env.apiBaseUrl.trimmed().isEmpty()) co_return;
    // A copy in the coroutine's frame, so the store calls below don't reach into deps_ while
    // waiting.
    LocalStore store = deps_.store;
    QString deviceId = deps_.deviceId ? deps_.deviceId().value_or(QString()) : QString();
    if (deviceId.isEmpty()) deviceId = co_await store.getOrCreateDeviceId();
    if (!self) co_return;
    std::optional<QString> token = deps_.sessionToken ? deps_.sessionToken() : std::nullopt;
    if (!token || token->isEmpty()) token = co_await store.getToken();
    if (!self) co_return;
    // Held here so that the client lives until the answer, even if its other owners let go of it.
    std::shared_ptr<RealVpnApi> client = deps_.api();
    co_await client->reportClientError(code, context, nonEmpty(deviceId), nonEmpty(message), nonEmpty(source), token);
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] client report not sent:" << e.what();
  } catch (...) {
  }
}

QCoro::Task<void> RuntimeReporter::reportRuntimeSnapshot(QString event, LastActiveRuntime runtime) {
  if (runtime.serverId.value_or(QString()).trimmed().isEmpty()) co_return;
  co_await reportClientError(event, runtimeSnapshotMessage(runtime), kRuntimeSource, runtimeSnapshotContext(runtime));
}

QCoro::Task<void> RuntimeReporter::reportRuntimeState(QString event) {
  // The record is read at this call and passed by value, so clearing it right afterwards doesn't
  // empty the report.
  return reportRuntimeSnapshot(std::move(event), storedRuntime());
}

LastActiveRuntime RuntimeReporter::storedRuntime() const { return deps_.store.getLastActiveRuntime(); }

void RuntimeReporter::clearPersistedRuntimeState() {
  stopRuntimeHeartbeat();
  try {
    deps_.store.clearLastActiveRuntime();
  } catch (const std::exception& e) {
    qCDebug(lcConnection).noquote() << "[Home] runtime record not cleared:" << e.what();
  }
}

void RuntimeReporter::syncNativeTrayState() {
  if (!deps_.channel || !status_) return;
  QVariantMap arguments;
  arguments.insert(QStringLiteral("connected"), status_->isConnected());
  // The values go in as parameters, not captures, because the lambda object may be gone before the
  // coroutine ends.
  auto call = [](MethodChannel* channel, QVariantMap arguments) -> QCoro::Task<void> {
    co_await channel->invokeMethod(QStringLiteral("setTrayConnectionState"), arguments);
  };
  runDetached(call(deps_.channel, arguments), "tray update");
}

// Starting again begins a full interval; when not connected, an earlier heartbeat is stopped and
// none follows.
void RuntimeReporter::startRuntimeHeartbeat() {
  heartbeat_.stop();
  if (status_ && status_->isConnected()) heartbeat_.start();
}

void RuntimeReporter::stopRuntimeHeartbeat() { heartbeat_.stop(); }

}  // namespace tarlix
