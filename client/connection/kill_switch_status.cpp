/*
 * Each change of the connection's state starts a host query, and the text picked from its answer
 * goes back into the same status object. Queries may overlap; a counter lets just the newest one
 * write.
 */
#include "connection/kill_switch_status.h"
#include "services/subsystem_log.h"

#include "connection/connection_status.h"

#include <QDebug>

namespace tarlix {

QString killSwitchStatusText(const KillSwitchHostState& state) {
  if (!state.armed) return kill_switch_text::kOff;
  if (state.mode == QStringLiteral("strict")) return kill_switch_text::kStrict;
  if (state.mode == QStringLiteral("standard")) return kill_switch_text::kStandard;
  // Armed with any other mode, an empty one included, still counts as on.
  return kill_switch_text::kOtherMode;
}

QString killSwitchStatusText(const KillSwitchHostState& state, bool tunnelUp, bool settingOn) {
  if (!state.armed && !tunnelUp && settingOn) return kill_switch_text::kOnNextConnect;
  return killSwitchStatusText(state);
}

KillSwitchStatusWatcher::KillSwitchStatusWatcher(ConnectionStatus* status, MethodChannel* channel,
                                                 SettingReader settingOn)
    : QObject(status), status_(status), channel_(channel), settingOn_(std::move(settingOn)) {
  if (!status_ || !channel_) return;
  connect(status_, &ConnectionStatus::stateChanged, this, [this] { refresh(); });
  refresh();
}

QCoro::Task<void> KillSwitchStatusWatcher::refresh() {
  if (!status_ || !channel_) co_return;
  // With queries 4 and 5 under way, a late answer to 4 finds 5 in generation_ and is dropped.
  const quint64 generation = ++generation_;
  QPointer<KillSwitchStatusWatcher> self(this);
  QString text;
  try {
    const KillSwitchHostState state = co_await WindowsKillSwitch(*channel_).state();
    // Read after the host has answered, so the text pairs that answer with the present tunnel
    // state.
    const bool tunnelUp = self && self->status_ && self->status_->isConnected();
    const bool settingOn = self && self->settingOn_ && self->settingOn_();
    text = killSwitchStatusText(state, tunnelUp, settingOn);
  } catch (const std::exception& e) {
    qCDebug(lcHost).noquote() << QStringLiteral("[KillSwitch] state unknown: ") + QString::fromUtf8(e.what());
    text = kill_switch_text::kUnknown;
  }
  // self comes first: generation_ and status_ are members, gone with the watcher.
  if (!self || generation != generation_ || !status_) co_return;
  status_->setKillSwitchText(text);
}

}  // namespace tarlix
