/*
 * Holds the one banner state that the update check sets and the bar reads, and decides from build
 * numbers and a stored dismissal what that state should be.
 */
#include "windows_update_notifier.h"

#include <QCoreApplication>
#include <QPointer>

namespace tarlix {

WindowsUpdateNotifier* WindowsUpdateNotifier::instance() {
  static QPointer<WindowsUpdateNotifier> notifier;
  // The application owns the object; if it is deleted, the QPointer turns null and the next call
  // makes a new one.
  if (!notifier) notifier = new WindowsUpdateNotifier(QCoreApplication::instance());
  return notifier;
}

void WindowsUpdateNotifier::set(std::optional<WindowsUpdateBannerState> state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit changed();
}

// Build 42 with nonce 3 gives "42:3", so a change in either makes an old dismissal stop matching.
QString dismissedUpdateMarker(const AppUpdateInfo& info) {
  return QString::number(info.latestBuild) + QLatin1Char(':') + QString::number(info.promptNonce);
}

UpdateCheckDecision decideUpdateBanner(qint64 runningBuild, const std::optional<AppUpdateInfo>& answer,
                                       const std::optional<QString>& dismissedMarker) {
  if (!answer || runningBuild >= answer->latestBuild) return {std::nullopt, true};
  // With 12 as the latest build and 11 as the oldest supported, build 10 must update and a
  // dismissal is ignored, while build 11 may postpone.
  const bool mandatory = answer->force || runningBuild < answer->minSupportedBuild;
  if (!mandatory && dismissedMarker == dismissedUpdateMarker(*answer)) return {std::nullopt, false};
  return {WindowsUpdateBannerState{*answer, mandatory}, false};
}

}  // namespace tarlix
