#pragma once

// The update bar along the bottom of the home shell and the installation
// overlay: shown while the process-wide update notifier holds an update;
// "Позже" dismisses an optional update, "Обновить" downloads the installer,
// verifies it, hands over to the updater helper through the host and ends
// the process. "Отмена" while downloading stops the download. A download or
// check that fails or is cancelled leaves no download folder behind.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "screen_context.h"
#include "services/local_store.h"
#include "services/update_download.h"
#include "windows_installer_launch.h"

namespace tarlix {

class MethodChannel;
class UpdateInstallPlatform;
class WindowsUpdateNotifier;

struct UpdateBarServices {
  // Where "Позже" stores its dismissal; none: not stored.
  std::optional<LocalStore> store;
  MethodChannel* channel = nullptr;  // "vpn/native"; null: no host
  // Empty: this build's platform with the build settings' trust.
  std::function<std::unique_ptr<UpdateInstallPlatform>()> makePlatform;
  // Empty: the running executable's full path.
  std::function<QString()> appPath;
  // Ends the whole process at once; empty: std::_Exit.
  std::function<void(int)> exitProcess;
  // Empty: the process-wide notifier.
  WindowsUpdateNotifier* notifier = nullptr;
  // The installer download's limits; the defaults (update_download.h) when
  // not given.
  std::optional<DownloadLimits> downloadLimits;
};

class UpdateBarController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ScreenContext* context READ context WRITE setContext NOTIFY contextChanged)
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool mandatory READ mandatory NOTIFY changed)
  Q_PROPERTY(QString stage READ stageName NOTIFY changed)
  Q_PROPERTY(QString stageDescription READ stageDescription NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool overlayShown READ overlayShown NOTIFY changed)

 public:
  explicit UpdateBarController(QObject* parent = nullptr);
  ~UpdateBarController() override;

  ScreenContext* context() const { return context_; }
  // Takes the store and the host channel from the screen context.
  void setContext(ScreenContext* context);
  // Tests and the stand-alone runs hand everything in directly.
  void configure(UpdateBarServices services);

  bool shown() const;
  QString title() const;
  bool mandatory() const;
  WinUpdateStage stage() const { return stage_; }
  QString stageName() const { return winUpdateStageName(stage_); }
  QString stageDescription() const { return winUpdateStageDescription(stage_); }
  QString error() const { return error_; }
  double progress() const { return progress_; }
  bool overlayShown() const { return overlayShown_; }

  Q_INVOKABLE void later();
  Q_INVOKABLE void startUpdate();
  // "Отмена" while downloading: the download stops, its folder goes, the
  // bar returns to idle without an error.
  Q_INVOKABLE void cancelDownload();
  // The whole flow; returns when it failed, stopped or (in tests) exited.
  QCoro::Task<> runUpdate();

  // While the bar is shown: the stage, the progress when given, and the error
  // line (cleared when none is given).
  void setStage(WinUpdateStage stage, std::optional<double> progress = std::nullopt, QString error = {});
  void showInstallOverlay();
  void removeInstallOverlay();

 signals:
  void contextChanged();
  void changed();

 private:
  void notifierChanged();
  WindowsUpdateNotifier* notifier() const;

  QPointer<ScreenContext> context_;
  UpdateBarServices services_;
  QMetaObject::Connection notifierConnection_;
  WinUpdateStage stage_ = WinUpdateStage::idle;
  double progress_ = 0;
  QString error_;
  bool overlayShown_ = false;
  QString lastDownloadFolder_;
  std::shared_ptr<DownloadCancel> downloadCancel_;
};

}  // namespace tarlix
