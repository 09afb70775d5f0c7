#pragma once

// View-model of the settings screen, shown as the home's "Настройки" section
// (embedded) or as a stand-alone page. It reads every setting anew when it
// opens, stores each change at once and hands changes that affect a running
// tunnel (kill switch, split tunnelling) to the connection logic, which
// reconnects when it can. The split tunnelling editors work on a copy and
// come back here to be stored.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "connection/connection_commands.h"
#include "services/vpn_api.h"
#include "navigation/navigator.h"
#include "screens/settings/split_rules_editor.h"
#include "services/local_store.h"
#include "services/vpn_engine_types.h"
#include "services/windows_split_tunneling_profile.h"

namespace tarlix {

class HomeController;
class RealVpnApi;
class ScreenContext;

namespace settings_text {
inline const QString kTitle = QStringLiteral("Настройки");
inline const QString kSubtitle = QStringLiteral("Тема, автозапуск и режимы подключения для Tarlix runtime.");
inline const QString kSavedForNextConnection =
    QStringLiteral("Настройки сохранены. Они будут использованы при следующем подключении.");
inline const QString kReconnected = QStringLiteral("Настройки сохранены. VPN переподключён с новым профилем.");
inline const QString kBusy = QStringLiteral("Настройки сохранены. Примените их после завершения текущего действия.");
inline const QString kReconnectManually = QStringLiteral("Настройки сохранены. Переподключите VPN вручную.");
inline const QString kKillSwitchOn =
    QStringLiteral("Блокировать трафик вне VPN. Для активного соединения нужно переподключение.");
inline const QString kKillSwitchOff =
    QStringLiteral("Разрешать трафик вне VPN. Для активного соединения нужно переподключение.");
inline const QString kKillSwitchStrict =
    QStringLiteral("Блокирует и входящие, DNS только в туннеле, держится при сбое приложения");
inline const QString kLoading = QStringLiteral("Загрузка…");
inline const QString kSplitOff = QStringLiteral("Выключено");
inline const QString kRulesSuffix = QStringLiteral(" правил");
inline const QString kPromoDefault = QStringLiteral("Дни начисляются сразу, скидка применяется к тарифам");
inline const QString kPromoBusy = QStringLiteral("Проверяем код…");
inline const QString kPromoActivated = QStringLiteral("Промокод активирован");
inline const QString kPromoFailed = QStringLiteral("Не удалось активировать промокод.");
inline const QString kModePrefix = QStringLiteral("Режим: ");
// Said with a mode change while a tunnel runs: it keeps its protocol.
inline const QString kModeNeedsReconnect = QStringLiteral(". Для активного соединения нужно переподключение.");
// Texts that name the platform: the Windows build keeps the Windows ones.
#ifdef Q_OS_WIN
inline const QString kAutostartSubtitle = QStringLiteral("Запускать при входе в Windows");
inline const QString kBlockIpv6Subtitle = QStringLiteral("Подготовка к v1 anti-leak policy через WFP");
#else
inline const QString kAutostartSubtitle = QStringLiteral("Запускать при входе в систему");
inline const QString kBlockIpv6Subtitle = QStringLiteral("Подготовка к v1 anti-leak policy через nftables");
#endif
}  // namespace settings_text

// The notice for a successful promo answer ("+7 дн. начислено сразу, скидка
// 20% активна на ближайшую покупку"), or "Промокод активирован".
QString promoSuccessNotice(const PromoActivationResponse& answer);
// The notice for a service error code of the activation.
QString settingsPromoErrorNotice(const QString& errorCode);
// Pill label and row description of a connection mode ("Авто", …).
QString connectionModeLabel(VpnProtocolPreference preference);
QString connectionModeDescription(VpnProtocolPreference preference);
// The message for an outcome of the settings feedback.
QString settingsAppliedNotice(WindowsSettingsApplyResult result);

class SettingsController : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(HomeController* home READ home WRITE setHome NOTIFY homeChanged)
  Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY embeddedChanged)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString subtitle READ subtitle CONSTANT)

  Q_PROPERTY(bool themeDark READ themeDark NOTIFY themeChanged)
  Q_PROPERTY(bool themeFollowsSystem READ themeFollowsSystem NOTIFY themeChanged)
  Q_PROPERTY(QString themeSubtitle READ themeSubtitle NOTIFY themeChanged)

  Q_PROPERTY(bool promoBusy READ promoBusy NOTIFY promoBusyChanged)
  Q_PROPERTY(QString promoSubtitle READ promoSubtitle NOTIFY promoBusyChanged)

  Q_PROPERTY(bool autostartOn READ autostartOn NOTIFY autostartChanged)
  Q_PROPERTY(bool killSwitchOn READ killSwitchOn NOTIFY killSwitchChanged)
  Q_PROPERTY(QString killSwitchSubtitle READ killSwitchSubtitle NOTIFY killSwitchChanged)
  Q_PROPERTY(bool killSwitchStrictOn READ killSwitchStrictOn NOTIFY killSwitchChanged)
  Q_PROPERTY(QString killSwitchStrictSubtitle READ killSwitchStrictSubtitle CONSTANT)
  Q_PROPERTY(QString autostartSubtitle READ autostartSubtitle CONSTANT)
  Q_PROPERTY(QString blockIpv6Subtitle READ blockIpv6Subtitle CONSTANT)

  Q_PROPERTY(bool splitLoading READ splitLoading NOTIFY splitChanged)
  Q_PROPERTY(bool splitEnabled READ splitEnabled NOTIFY splitChanged)
  Q_PROPERTY(bool allowLan READ allowLan NOTIFY splitChanged)
  Q_PROPERTY(bool blockIpv6OutsideVpn READ blockIpv6OutsideVpn NOTIFY splitChanged)
  Q_PROPERTY(QString splitSummary READ splitSummary NOTIFY splitChanged)
  Q_PROPERTY(QString appsCountText READ appsCountText NOTIFY splitChanged)
  Q_PROPERTY(QString domainsCountText READ domainsCountText NOTIFY splitChanged)
  Q_PROPERTY(QString cidrsCountText READ cidrsCountText NOTIFY splitChanged)

  Q_PROPERTY(bool modeLoading READ modeLoading NOTIFY modeChanged)
  Q_PROPERTY(QString protocolPreference READ protocolPreferenceName NOTIFY modeChanged)
  Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY modeChanged)
  Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY modeChanged)
  Q_PROPERTY(QVariantList modeOptions READ modeOptions CONSTANT)

  Q_PROPERTY(SplitRulesEditor* activeEditor READ activeEditor NOTIFY activeEditorChanged)

 public:
  using Notice = std::function<void(const QString&)>;
  using ApplyChange = std::function<QCoro::Task<WindowsSettingsApplyResult>()>;

  explicit SettingsController(QObject* parent = nullptr);
  ~SettingsController() override;

  HomeController* home() const { return home_; }
  void setHome(HomeController* home);
  bool embedded() const { return embedded_; }
  void setEmbedded(bool embedded);
  // Tests: where notices go (default: the window's notice line) and what
  // applies a change to the tunnel (default, embedded only: the home's
  // connection logic).
  void setNotice(Notice notice) { notice_ = std::move(notice); }
  void setApplyChange(ApplyChange apply) { applyChange_ = std::move(apply); }

  QString title() const { return settings_text::kTitle; }
  QString subtitle() const { return settings_text::kSubtitle; }
  bool themeDark() const;
  bool themeFollowsSystem() const;
  QString themeSubtitle() const;
  bool promoBusy() const { return promoBusy_; }
  QString promoSubtitle() const;
  bool autostartOn() const { return autostartOn_; }
  bool killSwitchOn() const { return killSwitchOn_; }
  QString killSwitchSubtitle() const;
  bool killSwitchStrictOn() const { return killSwitchStrictOn_; }
  QString killSwitchStrictSubtitle() const { return settings_text::kKillSwitchStrict; }
  QString autostartSubtitle() const { return settings_text::kAutostartSubtitle; }
  QString blockIpv6Subtitle() const { return settings_text::kBlockIpv6Subtitle; }
  bool splitLoading() const { return splitLoading_; }
  const WindowsSplitTunnelingProfile& splitProfile() const { return splitProfile_; }
  bool splitEnabled() const { return splitProfile_.enabled; }
  bool allowLan() const { return splitProfile_.allowLan; }
  bool blockIpv6OutsideVpn() const { return splitProfile_.blockIpv6OutsideVpn; }
  QString splitSummary() const;
  QString appsCountText() const;
  QString domainsCountText() const;
  QString cidrsCountText() const;
  bool modeLoading() const { return modeLoading_; }
  VpnProtocolPreference protocolPreference() const { return protocolPreference_; }
  QString protocolPreferenceName() const { return valueName(protocolPreference_); }
  QString modeLabel() const { return connectionModeLabel(protocolPreference_); }
  QString modeDescription() const { return connectionModeDescription(protocolPreference_); }
  QVariantList modeOptions() const;
  SplitRulesEditor* activeEditor() const { return editor_; }

  // Reads the stored settings (mode, autostart, kill switch, split
  // tunnelling) and shows them.
  Q_INVOKABLE void open();

  // --- user actions ---
  Q_INVOKABLE void setDarkTheme(bool dark);
  Q_INVOKABLE void setFollowSystemTheme(bool follow);
  // The promo row: asks for the code (promoDialogRequested) when signed in.
  Q_INVOKABLE void requestPromoCode();
  // The dialog's "Активировать" with the typed code.
  Q_INVOKABLE void activatePromo(const QString& code);
  Q_INVOKABLE void setAutostart(bool on);
  Q_INVOKABLE void setKillSwitch(bool on);
  Q_INVOKABLE void setKillSwitchStrict(bool on);
  Q_INVOKABLE void setSplitEnabled(bool on);
  Q_INVOKABLE void setAllowLan(bool on);
  Q_INVOKABLE void setBlockIpv6OutsideVpn(bool on);
  // Open an editor on the current list (not while loading).
  Q_INVOKABLE void editApps();
  Q_INVOKABLE void editDomains();
  Q_INVOKABLE void editCidrs();
  Q_INVOKABLE void openLogs();
  Q_INVOKABLE void openSupport();
  // The mode picker's choice, by value name ("auto", "hysteria2", …).
  Q_INVOKABLE void chooseMode(const QString& value);
  // Stand-alone page: back.
  Q_INVOKABLE void close();

  // The awaitable forms behind the actions (tests await them).
  QCoro::Task<void> promoActivation(QString code);
  QCoro::Task<void> changeKillSwitch(bool on);
  QCoro::Task<void> changeKillSwitchStrict(bool on);
  QCoro::Task<void> saveSplitProfile(WindowsSplitTunnelingProfile profile);
  QCoro::Task<void> changeMode(VpnProtocolPreference preference);

 signals:
  void homeChanged();
  void embeddedChanged();
  void themeChanged();
  void promoBusyChanged();
  void autostartChanged();
  void killSwitchChanged();
  void splitChanged();
  void modeChanged();
  void activeEditorChanged();
  // The promo code dialog should be shown.
  void promoDialogRequested();
  // An editor opened on its page (SplitApps or SplitRules).
  void editorOpened(tarlix::Navigator::Page page);
  // A load or save has finished (observers and tests).
  void loaded();
  void settingsFeedbackDone();

 private:
  LocalStore store() const;
  ScreenContext* context() const;
  void loadMode();
  void loadKillSwitch();
  void loadSplit();
  void saveThemeMode(const QString& mode);
  QCoro::Task<void> settingsFeedback(bool changed);
  void openEditor(SplitRulesEditor* editor, Navigator::Page page);
  void notice(const QString& text) const;
  void run(QCoro::Task<void> task, const char* what);

  QPointer<HomeController> home_;
  bool embedded_ = true;
  Notice notice_;
  ApplyChange applyChange_;
  std::shared_ptr<RealVpnApi> api_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  bool modeLoading_ = true;
  VpnProtocolPreference protocolPreference_ = VpnProtocolPreference::automatic;
  bool promoBusy_ = false;
  bool autostartOn_ = false;
  bool killSwitchOn_ = false;
  bool killSwitchStrictOn_ = false;
  bool splitLoading_ = true;
  WindowsSplitTunnelingProfile splitProfile_;
  QPointer<SplitRulesEditor> editor_;
};

}  // namespace tarlix
