#pragma once

// View-model of the home shell, the dashboard and the server picker. What it
// shows of the connection is a read-only projection of the session's
// ConnectionStatus; the user's actions go to the connection's commands (and
// out as request signals for observers). The shell's own state is the section
// and the page shown over it.

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "connection/connection_status.h"
#include "navigation/navigator.h"
#include "screens/home/server_list_model.h"

namespace tarlix {

class ConnectionCommands;
class ScreenContext;

enum class VpnStatus { disconnected, connecting, connected };

QString vpnStatusName(VpnStatus status);

// "00:00" for none; mm:ss under one hour; h:mm:ss from one hour on (hours
// not wrapped), every field padded to two digits.
QString formatUptime(std::optional<qint64> seconds);

class HomeController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Created by the application root")

  Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
  Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusChanged)
  Q_PROPERTY(QString sidebarStatusText READ sidebarStatusText NOTIFY statusChanged)
  Q_PROPERTY(QColor statusColor READ statusColor NOTIFY statusChanged)
  Q_PROPERTY(QString statusSubtitle READ statusSubtitle NOTIFY figuresChanged)
  Q_PROPERTY(QString connectButtonText READ connectButtonText NOTIFY statusChanged)
  Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY statusChanged)
  Q_PROPERTY(bool pulseWanted READ pulseWanted NOTIFY statusChanged)
  Q_PROPERTY(bool connected READ isConnected NOTIFY statusChanged)
  // The tunnel ended without the user (the engine died).
  Q_PROPERTY(bool connectionLost READ connectionLost NOTIFY statusChanged)
  // The host's kill switch blocks traffic outside the VPN while no tunnel runs.
  Q_PROPERTY(bool trafficBlocked READ trafficBlocked NOTIFY statusChanged)
  // "Отключить" beside the connect button: ends the blocking.
  Q_PROPERTY(bool endBlockingVisible READ endBlockingVisible NOTIFY statusChanged)
  // The window shows the shell (not hidden in the tray, not minimised); the
  // connected time ticks only then. True until the shell says otherwise.
  Q_PROPERTY(bool onScreen READ isOnScreen WRITE setOnScreen NOTIFY onScreenChanged)

  // The shell's section (HomeController.Dashboard … HomeController.Logs in
  // QML) and its name ("dashboard" … "logs").
  Q_PROPERTY(tarlix::HomeController::Section section READ section NOTIFY currentSectionChanged)
  Q_PROPERTY(QString currentSection READ currentSection NOTIFY currentSectionChanged)
  // Opens, closes and returns from the stand-alone pages over the shell.
  Q_PROPERTY(Navigator* navigator READ navigator CONSTANT)
  // What the section and page controllers are built from.
  Q_PROPERTY(ScreenContext* context READ context CONSTANT)

  Q_PROPERTY(ServerListModel* servers READ servers CONSTANT)
  Q_PROPERTY(QString selectedServerId READ selectedServerIdText NOTIFY selectionChanged)
  Q_PROPERTY(bool autoSelected READ isAutoSelected NOTIFY selectionChanged)
  Q_PROPERTY(bool selectedServerListed READ isSelectedServerListed NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedServerLabel READ selectedServerLabel NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedCountry READ selectedCountry NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedFlagUrl READ selectedFlagUrl NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedFlagEmoji READ selectedFlagEmoji NOTIFY selectionChanged)

  Q_PROPERTY(QString protocolLabel READ protocolLabel NOTIFY figuresChanged)
  Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY figuresChanged)
  Q_PROPERTY(QString latencyText READ latencyText NOTIFY figuresChanged)
  Q_PROPERTY(QString uptimeText READ uptimeText NOTIFY figuresChanged)
  Q_PROPERTY(QString sessionMetric READ sessionMetric NOTIFY figuresChanged)
  Q_PROPERTY(QString pingMetric READ pingMetric NOTIFY figuresChanged)
  Q_PROPERTY(QString runtimeMetric READ runtimeMetric NOTIFY figuresChanged)
  // The kill switch as the host reports it ("Kill Switch: …"); empty when no
  // host answers the channel.
  Q_PROPERTY(QString killSwitchText READ killSwitchText NOTIFY killSwitchChanged)

 public:
  // The sections of the shell, in the order of the sidebar.
  enum class Section { Dashboard, Servers, Plans, Profile, Settings, Logs };
  Q_ENUM(Section)

  using Clock = std::function<QDateTime()>;

  // Shows an idle connection (no session's connection to follow).
  explicit HomeController(QObject* parent = nullptr);
  // Shows `status` (which must outlive the home).
  explicit HomeController(const ConnectionStatus* status, QObject* parent = nullptr);
  // The context the root hands to the screens (owned by this home unless it
  // has a parent already); the connection is the context's.
  HomeController(ScreenContext* context, QObject* parent);

  ScreenContext* context() const;

  // --- the connection as shown ---
  // Connecting and Reconnecting show as connecting; Disconnecting and Lost
  // as disconnected.
  VpnStatus status() const;
  bool isDisconnecting() const { return status_->state() == ConnectionState::Disconnecting; }
  std::optional<QString> selectedServerId() const { return status_->selectedServerId(); }
  std::optional<QDateTime> connectedAt() const { return status_->connectedAt(); }
  bool isOnScreen() const { return onScreen_; }
  void setOnScreen(bool onScreen);
  void setClock(Clock clock);
  // A tunnel ended on its own, until the next connection or a disconnect.
  bool connectionLost() const { return status_->connectionLost(); }
  // What the host reports about its kill switch while no tunnel runs.
  bool trafficBlocked() const { return status_->trafficBlocked(); }
  bool endBlockingVisible() const { return trafficBlocked() && status() == VpnStatus::disconnected; }

  // --- what the screens read ---
  QString statusName() const { return vpnStatusName(status()); }
  QString statusTitle() const;
  QString sidebarStatusText() const;
  QColor statusColor() const;
  QString statusSubtitle() const;
  QString connectButtonText() const;
  bool connectEnabled() const;
  bool pulseWanted() const;
  bool isConnected() const { return status() == VpnStatus::connected; }
  Section section() const { return section_; }
  QString currentSection() const { return sectionName(section_); }
  Navigator* navigator() { return &navigator_; }
  ServerListModel* servers() { return &servers_; }
  const ServerListModel* servers() const { return &servers_; }
  QString selectedServerIdText() const { return selectedServerId().value_or(QString()); }
  bool isAutoSelected() const;
  bool isSelectedServerListed() const;
  std::optional<ServerEntry> selectedServer() const;
  QString selectedServerLabel() const;
  QString selectedCountry() const;
  QString selectedFlagUrl() const;
  QString selectedFlagEmoji() const;
  QString protocolLabel() const { return status_->protocolLabel(); }
  QString engineLabel() const { return status_->engineLabel(); }
  // "—" when none; never an invented figure.
  QString latencyText() const;
  QString uptimeText() const;
  QString sessionMetric() const;
  QString pingMetric() const;
  QString runtimeMetric() const;
  QString killSwitchText() const { return status_->killSwitchText(); }

  // --- user actions ---
  Q_INVOKABLE void connectPressed();
  // "Отключить" while traffic is blocked without a tunnel.
  Q_INVOKABLE void endBlocking();
  // A server id, or an empty text for automatic choice. Every tap is passed
  // on, also on the entry already selected.
  Q_INVOKABLE void selectServer(const QString& id);
  // Switches to `section` (nothing happens when it is shown already).
  Q_INVOKABLE void showSection(tarlix::HomeController::Section section);
  // The same by name; an unknown name changes nothing.
  void setSection(const QString& name);
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void openWebsite();
  Q_INVOKABLE void openTelegram();

  static QString sectionName(Section section);
  static std::optional<Section> sectionNamed(const QString& name);

 signals:
  void statusChanged();
  void selectionChanged();
  void figuresChanged();
  void onScreenChanged();
  void currentSectionChanged();
  void killSwitchChanged();

  void connectRequested();
  void endBlockingRequested();
  void serverSelectionRequested(const QString& id);
  void signOutRequested();
  void linkRequested(const QString& url);

 private:
  // Follows `status` from now on.
  void follow(const ConnectionStatus* status);
  // The context's connection, once it has one.
  void bindConnection();
  ConnectionCommands* commands() const;
  void updateTick();

  ConnectionStatus idle_;
  const ConnectionStatus* status_ = &idle_;
  QList<QMetaObject::Connection> following_;
  bool onScreen_ = true;
  ServerListModel servers_;
  Section section_ = Section::Dashboard;
  Navigator navigator_{this};
  QPointer<ScreenContext> context_;
  QTimer tick_;
  Clock clock_;
};

}  // namespace tarlix
