/*
 * Asks the service for the newest build, lets decideUpdateBanner weigh it against the running
 * build and the stored dismissal, and passes the result to the notifier.
 */
#include "app_update_check.h"
#include "services/subsystem_log.h"

#include <QDebug>
#include <QPointer>

#include "services/vpn_api.h"
#include "windows_update_notifier.h"

namespace tarlix {

AppUpdateCheck::AppUpdateCheck(LocalStore store, std::function<std::shared_ptr<RealVpnApi>()> makeApi,
                               std::function<qint64()> runningBuild, WindowsUpdateNotifier* notifier)
    : store_(std::move(store)),
      makeApi_(std::move(makeApi)),
      runningBuild_(std::move(runningBuild)),
      notifier_(notifier) {}

QCoro::Task<> AppUpdateCheck::checkForAppUpdate() {
  std::shared_ptr<bool> checking = checking_;
  if (*checking) co_return;
  *checking = true;
  // Clears the flag on every way out, exceptions and early returns included; otherwise one failed
  // check would block all later ones.
  struct Done {
    std::shared_ptr<bool> flag;
    ~Done() { *flag = false; }
  } done{checking};

  const qint64 running = runningBuild_ ? runningBuild_() : 0;
  // Without a build number of at least 1 there is nothing to compare.
  if (running < 1) co_return;
  QPointer<WindowsUpdateNotifier> notifier(notifier_);
  LocalStore store = store_;
  try {
    const std::shared_ptr<RealVpnApi> api = makeApi_();
    const std::optional<AppUpdateInfo> answer = co_await api->appUpdate();
    // Read after the wait, so a dismissal made in the meantime counts.
    const std::optional<QString> dismissed = store.getDismissedOptionalUpdateMarker();
    const UpdateCheckDecision decision = decideUpdateBanner(running, answer, dismissed);
    if (decision.forgetDismissal) store.clearDismissedOptionalUpdateMarker();
    if (notifier) notifier->set(decision.banner);
  } catch (const std::exception& e) {
    qCDebug(lcUpdate).noquote() << "[Update] check failed:" << e.what();
  }
}

}  // namespace tarlix
