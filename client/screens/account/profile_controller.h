#pragma once

// View-model of the profile section: who is signed in and until when the
// subscription runs, renaming, the avatar (generated or an uploaded photo),
// and the ways on to tariffs, the referral programme, the sign-in methods
// and the pairing of another device.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "screens/home/home_controller.h"
#include "services/vpn_api.h"

namespace tarlix {

class ScreenContext;

class ProfileController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The home shell: its context (store, service client) and its navigation.
  // Setting it starts the load.
  Q_PROPERTY(tarlix::HomeController* home READ home WRITE setHome NOTIFY homeChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY changed)
  // The load ended and no profile is known: the error state with "Обновить".
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString providerLine READ providerLine NOTIFY changed)
  Q_PROPERTY(QString emailLine READ emailLine NOTIFY changed)
  Q_PROPERTY(QString pictureUrl READ pictureUrl NOTIFY changed)
  Q_PROPERTY(QString subscriptionLabel READ subscriptionLabel NOTIFY changed)
  Q_PROPERTY(bool subscriptionActive READ subscriptionActive NOTIFY changed)
  Q_PROPERTY(bool avatarBusy READ avatarBusy NOTIFY changed)
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  // Where the photo picker opens: the user's pictures.
  Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
  Q_PROPERTY(bool renameOpen READ renameOpen NOTIFY renameChanged)
  Q_PROPERTY(QString renameText READ renameText NOTIFY renameChanged)
  Q_PROPERTY(QString renameError READ renameError NOTIFY renameChanged)

 public:
  using Clock = std::function<QDateTime()>;
  // How often the subscription label is worked out again while shown.
  static constexpr int kLabelRefreshMs = 30000;

  explicit ProfileController(QObject* parent = nullptr);
  ~ProfileController() override;

  HomeController* home() const { return home_; }
  void setHome(HomeController* home);
  void setClock(Clock clock);

  bool loading() const { return loading_; }
  bool hasProfile() const { return profile_.has_value(); }
  bool failed() const { return loadEnded_ && !loading_ && !profile_; }
  const std::optional<ProfileResponse>& profile() const { return profile_; }
  QString displayName() const;
  QString providerLine() const;
  QString emailLine() const;
  QString pictureUrl() const;
  QString subscriptionLabel() const;
  bool subscriptionActive() const;
  bool avatarBusy() const { return avatarBusy_; }
  QString versionLine() const;
  QUrl picturesFolder() const;
  bool renameOpen() const { return renameOpen_; }
  QString renameText() const { return renameText_; }
  QString renameError() const { return renameError_; }

  // "Обновить" and the first show.
  Q_INVOKABLE void reload();
  // The pencil beside the name: opens the rename dialog (with a session).
  Q_INVOKABLE void startRename();
  // "Сохранить" or Enter: true when the name passed and the dialog closed.
  Q_INVOKABLE bool submitRename(const QString& text);
  // "Отмена" or any other way out of the dialog.
  Q_INVOKABLE void dismissRename();
  // "Сгенерировать".
  Q_INVOKABLE void generateAvatar();
  // "Выбрать из галереи": asks the screen for its file picker (photoPickerRequested)
  // when no avatar change runs and a session exists.
  Q_INVOKABLE void choosePhoto();
  // The file the picker returned.
  Q_INVOKABLE void uploadPhoto(const QUrl& file);
  Q_INVOKABLE void openTariffs();
  Q_INVOKABLE void openReferral();
  Q_INVOKABLE void openSecurity();
  Q_INVOKABLE void openPairing();
  // The screen is going away: nothing it started touches it any more.
  Q_INVOKABLE void detach();

  QCoro::Task<void> load();
  QCoro::Task<void> rename();
  QCoro::Task<void> saveName(QString name);
  QCoro::Task<void> generate();
  QCoro::Task<void> upload(QString path);

 Q_SIGNALS:
  void homeChanged();
  void changed();
  void renameChanged();
  void photoPickerRequested();
  void notice(const QString& text);

 private:
  ScreenContext* context() const;
  std::shared_ptr<RealVpnApi> api();
  void applyProfile(const ProfileResponse& profile);
  void setAvatarBusy(bool busy);
  void closeRename();
  bool isShown() const { return shown_; }

  QPointer<HomeController> home_;
  std::shared_ptr<RealVpnApi> api_;
  Clock clock_;
  QTimer labelTimer_;
  std::optional<ProfileResponse> profile_;
  bool shown_ = true;
  bool loading_ = false;
  bool loadEnded_ = false;
  bool avatarBusy_ = false;
  bool renameOpen_ = false;
  QString renameText_;
  QString renameError_;
};

}  // namespace tarlix
