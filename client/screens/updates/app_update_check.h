#pragma once

// The root's update check: asks the service whether a newer build exists and
// sets the process-wide update banner state. One check at a time; it never
// fails (an error keeps the banner as it is).

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "services/local_store.h"

namespace tarlix {

class RealVpnApi;
class WindowsUpdateNotifier;

class AppUpdateCheck {
 public:
  AppUpdateCheck(LocalStore store, std::function<std::shared_ptr<RealVpnApi>()> makeApi,
                 std::function<qint64()> runningBuild, WindowsUpdateNotifier* notifier);

  bool checking() const { return *checking_; }
  // Returns at once when a check is already running.
  QCoro::Task<> checkForAppUpdate();

 private:
  LocalStore store_;
  std::function<std::shared_ptr<RealVpnApi>()> makeApi_;
  std::function<qint64()> runningBuild_;
  WindowsUpdateNotifier* notifier_;
  // Shared with a running check, which may outlive this object.
  std::shared_ptr<bool> checking_ = std::make_shared<bool>(false);
};

}  // namespace tarlix
