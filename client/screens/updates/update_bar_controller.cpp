/*
 * Drives an update from the bar's button to the end of the process. Whether the bar is shown, its
 * title and whether it is mandatory are read from the notifier; stage, progress, error and overlay
 * are kept here. runUpdate() goes through download, verification, helper preparation and the host
 * call in that order, and leaves through one shared cleanup when a step throws. The bar or its
 * update can vanish during a wait, so the flow works on copies and asks again afterwards.
 */
#include "update_bar_controller.h"
#include "services/subsystem_log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QVariantMap>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdlib>

#include "services/method_channel.h"
#include "services/update_download.h"
#include "services/update_install_platform.h"
#include "windows_update_notifier.h"

namespace tarlix {
namespace {

using namespace std::chrono_literals;
constexpr auto kInstallingStageTime = 350ms;
constexpr auto kClosingStageTime = 250ms;

// A failure the host reported on the channel; shown with its own description.
class ChannelFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit code wins over the host's own text, which wins over the general sentence; exit code 5
// gives "установщик закрылся слишком рано (код 5)".
QString launchFailureMessage(const WindowsInstallerLaunchResult& result) {
  if (result.earlyExitCode) {
    return QStringLiteral("установщик закрылся слишком рано (код ") + QString::number(*result.earlyExitCode) +
           QLatin1Char(')');
  }
  if (result.error) return *result.error;
  return QStringLiteral("не удалось открыть окно установки");
}

}  // namespace

UpdateBarController::UpdateBarController(QObject* parent) : QObject(parent) {
  notifierConnection_ = connect(notifier(), &WindowsUpdateNotifier::changed, this, &UpdateBarController::notifierChanged);
}

UpdateBarController::~UpdateBarController() = default;

void UpdateBarController::setContext(ScreenContext* context) {
  if (context == context_) return;
  context_ = context;
  // configure() replaces the whole set, so members not filled in here return to their defaults. A
  // null context leaves the earlier services in place.
  if (context) {
    UpdateBarServices services;
    services.store = context->store();
    services.channel = context->channel();
    configure(std::move(services));
  }
  emit contextChanged();
}

void UpdateBarController::configure(UpdateBarServices services) {
  services_ = std::move(services);
  // The new services may name another notifier. Without this the old one would still be heard, or
  // the same one would call notifierChanged twice per change.
  disconnect(notifierConnection_);
  notifierConnection_ = connect(notifier(), &WindowsUpdateNotifier::changed, this, &UpdateBarController::notifierChanged);
  emit changed();
}

WindowsUpdateNotifier* UpdateBarController::notifier() const {
  return services_.notifier ? services_.notifier : WindowsUpdateNotifier::instance();
}

bool UpdateBarController::shown() const { return notifier()->state().has_value(); }

QString UpdateBarController::title() const {
  const auto& state = notifier()->state();
  return QStringLiteral("Доступно обновление ") + (state ? state->info.latestVersion : QString());
}

bool UpdateBarController::mandatory() const {
  const auto& state = notifier()->state();
  return state && state->mandatory;
}

void UpdateBarController::notifierChanged() {
  // The overlay belongs to an update being held; once the notifier is empty it must not stay over
  // the window.
  if (!shown()) removeInstallOverlay();
  emit changed();
}

void UpdateBarController::later() {
  const auto state = notifier()->state();
  if (!state) return;
  // Built from a copy of the state before clear() empties the notifier. The bar is hidden first,
  // so a failing store can't keep it open.
  const QString marker = dismissedUpdateMarker(state->info);
  notifier()->clear();
  if (!services_.store) return;
  try {
    services_.store->setDismissedOptionalUpdateMarker(marker);
  } catch (const std::exception& e) {
    qCDebug(lcUpdate).noquote() << "[Update] dismissal not stored:" << e.what();
  }
}

void UpdateBarController::setStage(WinUpdateStage stage, std::optional<double> progress, QString error) {
  if (!shown()) return;
  stage_ = stage;
  // Without a value the last progress stays: a download that fails at 0.4 returns to idle with 0.4
  // until the next start sets 0.
  if (progress) progress_ = *progress;
  error_ = std::move(error);
  emit changed();
}

void UpdateBarController::showInstallOverlay() {
  if (overlayShown_) return;
  overlayShown_ = true;
  emit changed();
}

void UpdateBarController::removeInstallOverlay() {
  if (!overlayShown_) return;
  overlayShown_ = false;
  emit changed();
}

void UpdateBarController::startUpdate() { runUpdate(); }

void UpdateBarController::cancelDownload() {
  // This only raises the request. The stage changes when runUpdate() notices it, which may be as
  // late as the end of the signature check.
  if (stage_ != WinUpdateStage::downloading || !downloadCancel_) return;
  qCDebug(lcUpdate).noquote() << "[Update] download cancelled";
  downloadCancel_->cancel();
}

namespace {

// The limits of one installer download: the size the service announced
// when it is no more than the fixed maximum, otherwise that maximum.
DownloadLimits installerLimits(const std::optional<DownloadLimits>& given, const AppUpdateInfo& info) {
  DownloadLimits limits = given.value_or(DownloadLimits{});
  // With a maximum of 200 bytes, an announced 150 lowers the limit to 150, while 0, 300 or no size
  // leave it at 200.
  if (info.size && *info.size > 0 && *info.size <= limits.maxBytes) limits.maxBytes = *info.size;
  return limits;
}

// Removes a download folder and everything in it.
void removeDownloadFolder(const QString& folder) {
  // An empty name must be skipped: QDir takes it as the current directory, which would then be
  // deleted.
  if (!folder.isEmpty() && !QDir(folder).removeRecursively()) {
    qCDebug(lcUpdate).noquote() << "[Update] the download folder could not be removed";
  }
}

}  // namespace

QCoro::Task<> UpdateBarController::runUpdate() {
  // The stage doubles as the lock against a second run. Nothing waits between this test and the
  // switch to downloading, so two presses can't both pass.
  if (stage_ != WinUpdateStage::idle || !shown()) co_return;
  QPointer<UpdateBarController> self(this);
  // To be asked after each wait before touching the controller: it may be deleted, or the notifier
  // may hold no update any more.
  auto stillShown = [&self] { return self && self->shown(); };
  const AppUpdateInfo info = notifier()->state()->info;
  const UpdateBarServices services = services_;
  std::shared_ptr<UpdateInstallPlatform> platform(services.makePlatform ? services.makePlatform()
                                                                        : makeUpdateInstallPlatform());
  // Shared with cancelDownload(); the local pointer keeps the request readable if the controller
  // is deleted.
  const auto cancel = std::make_shared<DownloadCancel>();
  downloadCancel_ = cancel;
  setStage(WinUpdateStage::downloading, 0.0);
  removeDownloadFolder(lastDownloadFolder_);
  lastDownloadFolder_.clear();
  QString failure;
  QString folder;
  bool cancelled = false;
  try {
    const QUrl url(info.downloadUrl);
    folder = platform->makeDownloadFolder();
    if (self) self->lastDownloadFolder_ = folder;
    const QString installerPath = folder + QLatin1Char('/') + platform->installerFileName();
    // Named, not built inside the co_await expression (g++ 12 coroutines).
    const QPointer<UpdateBarController> bar = self;
    const DownloadProgress progress = [bar](qint64 received, qint64 total) {
      // A total below 1 gives no usable fraction, so the progress is left alone; 50 of 200 bytes
      // gives 0.25.
      if (total >= 1 && bar && bar->shown()) {
        bar->progress_ = static_cast<double>(received) / static_cast<double>(total);
        emit bar->changed();
      }
    };
    const DownloadLimits limits = installerLimits(services.downloadLimits, info);
    co_await downloadUpdateFile(url, installerPath, progress, limits, cancel);
    if (!stillShown()) {
      qCDebug(lcUpdate).noquote() << "[Update] the bar went away during the download";
      removeDownloadFolder(folder);
      co_return;
    }
    // From here on, each way out calls platform->release().
    co_await platform->verifyAndHold(installerPath, url);
    if (!stillShown()) {
      platform->release();
      removeDownloadFolder(folder);
      co_return;
    }
    // "Отмена" during the signature check still stops the update.
    if (cancel->cancelled()) throw UpdateDownloadCancelled();
    // Members can be used without self up to the next wait, as the check above has just passed.
    setStage(WinUpdateStage::launchingInstaller, 1.0);
    showInstallOverlay();

    const QString appPath = services.appPath ? services.appPath() : QCoreApplication::applicationFilePath();
    const HelperLaunch helper = platform->prepareHelper(QDir::toNativeSeparators(appPath),
                                                        QDir::toNativeSeparators(installerPath));
    if (!services.channel) throw UpdateFlowError("no host to start the updater");
    const QVariantMap arguments{{QStringLiteral("filePath"), helper.filePath},
                                {QStringLiteral("arguments"), helper.arguments}};
    const MethodReply reply = co_await services.channel->invokeMethod(QStringLiteral("launchInstallerUi"), arguments);
    if (reply.kind == MethodReply::Kind::Error) {
      throw ChannelFailure(("PlatformException(" + reply.errorCode + ", " + reply.errorMessage + ")").toStdString());
    }
    if (reply.kind == MethodReply::Kind::NotImplemented) {
      throw ChannelFailure("MissingPluginException(launchInstallerUi)");
    }
    const WindowsInstallerLaunchResult result = WindowsInstallerLaunchResult::fromMap(reply.value);
    // Covers a malformed reply too, since fromMap leaves started false for it.
    if (!result.started) throw UpdateFlowError(launchFailureMessage(result).toStdString());

    // The installer is running now, so the flow goes on to the exit even if the bar has gone; only
    // the stage display depends on it. Both stages together last 600 ms.
    if (stillShown()) self->setStage(WinUpdateStage::installing);
    co_await QCoro::sleepFor(kInstallingStageTime);
    if (stillShown()) self->setStage(WinUpdateStage::closing);
    co_await QCoro::sleepFor(kClosingStageTime);
#ifndef Q_OS_WIN
    // Windows drops the kill switch filters with the process; the Linux
    // nftables table would outlive it and keep the network closed.
    co_await services.channel->invokeMethod(QStringLiteral("disableKillSwitch"), QVariant());
#endif
    // Has to be explicit, because std::_Exit runs no destructors. The download folder is left in
    // place here, since the helper was given the installer's path inside it.
    platform->release();
    if (services.exitProcess) {
      services.exitProcess(0);
    } else {
      std::_Exit(0);
    }
    // Reached only when a supplied exitProcess returns.
    co_return;
  } catch (const UpdateDownloadCancelled&) {
    cancelled = true;
  } catch (const UpdateFlowError& e) {
    // Only UpdateFlowError gets this prefix, so a missing host reads "Ошибка: Exception: no host
    // to start the updater"; channel failures fall to the next handler and keep their text as it
    // is.
    failure = QStringLiteral("Exception: ") + QString::fromStdString(e.what());
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
  }
  platform->release();
  // Nothing of a failed or cancelled attempt stays in the temporary folder.
  removeDownloadFolder(folder);
  if (self && self->lastDownloadFolder_ == folder) self->lastDownloadFolder_.clear();
  if (!cancelled) qCDebug(lcUpdate).noquote() << "[Update] update failed:" << failure;
  if (!stillShown()) co_return;
  // Going back to idle is what lets startUpdate() run again; a cancelled attempt shows no error
  // line.
  self->removeInstallOverlay();
  self->setStage(WinUpdateStage::idle, std::nullopt,
                 cancelled ? QString() : QStringLiteral("Ошибка: ") + failure);
}

}  // namespace tarlix
