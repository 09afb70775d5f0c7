/*
 * Turns the host's kill switch state into one of the kill_switch_text lines and keeps the home's
 * text current. The watcher asks the host when it is built, on a status change and on a return to
 * the dashboard. Each request takes a new generation number, and only the latest may write its
 * answer.
 */
#include "screens/home/kill_switch_status.h"
#include "services/subsystem_log.h"

#include "screens/home/home_controller.h"

#include <QDebug>

namespace tarlix {

QString killSwitchStatusText(const KillSwitchHostState& state) {
  if (!state.armed) return kill_switch_text::kOff;
  if (state.mode == QStringLiteral("strict")) return kill_switch_text::kStrict;
  if (state.mode == QStringLiteral("standard")) return kill_switch_text::kStandard;
  return kill_switch_text::kOtherMode;
}

QString killSwitchStatusText(const KillSwitchHostState& state, bool tunnelUp, bool settingOn) {
  // An unarmed host with the setting on reads as kOnNextConnect while no tunnel is up; with a
  // tunnel up it reads as kOff.
  if (!state.armed && !tunnelUp && settingOn) return kill_switch_text::kOnNextConnect;
  return killSwitchStatusText(state);
}

KillSwitchStatusWatcher::KillSwitchStatusWatcher(HomeController* home, MethodChannel* channel,
                                                 SettingReader settingOn)
    : QObject(home), home_(home), channel_(channel), settingOn_(std::move(settingOn)) {
  if (!home_ || !channel_) return;
  connect(home_, &HomeController::statusChanged, this, [this] { refresh(); });
  // The setting may have changed in "Настройки": the dashboard asks again.
  connect(home_, &HomeController::currentSectionChanged, this, [this] {
    if (home_ && home_->section() == HomeController::Section::Dashboard) refresh();
  });
  refresh();
}

QCoro::Task<void> KillSwitchStatusWatcher::refresh() {
  if (!home_ || !channel_) co_return;
  // Requests can overlap: if request 1 returns after request 2 has started, its number 1 no longer
  // equals generation_ 2 and its text is dropped.
  const quint64 generation = ++generation_;
  QPointer<KillSwitchStatusWatcher> self(this);
  QString text;
  try {
    const KillSwitchHostState state = co_await WindowsKillSwitch(*channel_).state();
    const bool tunnelUp = self && self->home_ && self->home_->status() == VpnStatus::connected;
    const bool settingOn = self && self->settingOn_ && self->settingOn_();
    text = killSwitchStatusText(state, tunnelUp, settingOn);
  } catch (const std::exception& e) {
    qCDebug(lcHost).noquote() << QStringLiteral("[KillSwitch] state unknown: ") + QString::fromUtf8(e.what());
    text = kill_switch_text::kUnknown;
  }
  // The watcher may be gone after the await, so self is tested before a member is read.
  if (!self || generation != generation_ || !home_) co_return;
  home_->setKillSwitchText(text);
}

}  // namespace tarlix
