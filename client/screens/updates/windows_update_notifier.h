#pragma once

// The process-wide update banner state: which update the home shell's update
// bar offers (none: no bar), and the rules of the update check that set it.

#include <QObject>
#include <QString>

#include <optional>

#include "services/vpn_api.h"

namespace tarlix {

struct WindowsUpdateBannerState {
  AppUpdateInfo info;
  bool mandatory = false;
  bool operator==(const WindowsUpdateBannerState&) const = default;
};

class WindowsUpdateNotifier : public QObject {
  Q_OBJECT
 public:
  static WindowsUpdateNotifier* instance();

  const std::optional<WindowsUpdateBannerState>& state() const { return state_; }
  void set(std::optional<WindowsUpdateBannerState> state);
  void clear() { set(std::nullopt); }

 signals:
  void changed();

 private:
  using QObject::QObject;
  std::optional<WindowsUpdateBannerState> state_;
};

// latestBuild + ":" + promptNonce.
QString dismissedUpdateMarker(const AppUpdateInfo& info);

struct UpdateCheckDecision {
  std::optional<WindowsUpdateBannerState> banner;
  bool forgetDismissal = false;  // remove the stored dismissed marker
  bool operator==(const UpdateCheckDecision&) const = default;
};

// What one answer of the update check means for the running build and the
// stored dismissed marker: no answer (updates off) and an up-to-date build
// hide the bar and forget the dismissal; a newer build is mandatory when
// forced or below the minimum supported build; an optional one stays hidden
// while its marker is the stored one.
UpdateCheckDecision decideUpdateBanner(qint64 runningBuild, const std::optional<AppUpdateInfo>& answer,
                                       const std::optional<QString>& dismissedMarker);

}  // namespace tarlix
