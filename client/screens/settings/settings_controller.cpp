/*
 * Loads stored settings into fields for a screen, turns them into texts, and writes the user's
 * changes back through a LocalStore. Asynchronous changes are handed to run(), which logs what
 * they throw. Kill switch and split tunnelling changes end in settingsFeedback(), which applies
 * them to the connection where it can and tells the user the outcome. Mode and split tunnelling
 * changes are ignored while their loading flags are set; open() clears those. The store,
 * connection and navigator are reached through the home controller, so setHome() belongs before
 * open().
 */
#include "settings_controller.h"
#include "services/subsystem_log.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "app_build_config.h"
#include "notice_center.h"
#include "screen_context.h"
#include "screens/home/home_controller.h"
#include "services/vpn_api.h"
#include "services/windows_autostart.h"
#include "tarlix_theme.h"

namespace tarlix {

namespace {

const QString kThemeDark = QStringLiteral("dark");
const QString kThemeLight = QStringLiteral("light");
const QString kThemeSystem = QStringLiteral("system");

struct ModeOption {
  VpnProtocolPreference value;
  const char* title;
  const char* subtitle;
};

// The picker's options, in the order shown.
const ModeOption kModeOptions[] = {
    {VpnProtocolPreference::automatic, "Авто", "Smart routing — автовыбор лучшего маршрута"},
    {VpnProtocolPreference::hysteria2, "Быстрый", "Приоритет Hysteria2 — минимальная задержка"},
    {VpnProtocolPreference::vlessReality, "Стабильный", "Только VLESS Reality — надёжный TCP"},
    {VpnProtocolPreference::shadowsocks2022, "Надёжный", "Shadowsocks 2022 — надёжный шифрованный туннель"},
};

QString ruleCount(qsizetype count) { return QString::number(count) + settings_text::kRulesSuffix; }

}  // namespace

// Builds the notice from the parts that apply: 7 days and an active 10% discount give "+7 дн.
// начислено сразу, скидка 10% активна на ближайшую покупку". A percentage without the active flag
// is left out, and with no part at all the general success text is used.
QString promoSuccessNotice(const PromoActivationResponse& answer) {
  QStringList parts;
  if (answer.bonusDaysApplied > 0) {
    parts << QStringLiteral("+%1 дн. начислено сразу").arg(answer.bonusDaysApplied);
  }
  if (answer.discountActive && answer.discountPercent > 0) {
    parts << QStringLiteral("скидка %1% активна на ближайшую покупку").arg(answer.discountPercent);
  }
  return parts.isEmpty() ? settings_text::kPromoActivated : parts.join(QStringLiteral(", "));
}

QString settingsPromoErrorNotice(const QString& errorCode) {
  static const QHash<QString, QString> texts = {
      {QStringLiteral("promo_not_found"), QStringLiteral("Промокод не найден или уже недействителен.")},
      {QStringLiteral("promo_limit_reached"), QStringLiteral("Лимит активаций у этого промокода уже исчерпан.")},
      {QStringLiteral("discount_promo_already_active"), QStringLiteral("У вас уже есть активный скидочный промокод.")},
      {QStringLiteral("promo_already_used"), QStringLiteral("Этот промокод уже был использован.")},
  };
  // A code that is not in the table gets the general failure text.
  return texts.value(errorCode, settings_text::kPromoFailed);
}

// wireguard is not offered in the picker and shares the label of the automatic mode.
QString connectionModeLabel(VpnProtocolPreference preference) {
  switch (preference) {
    case VpnProtocolPreference::vlessReality: return QStringLiteral("Стабильный");
    case VpnProtocolPreference::hysteria2: return QStringLiteral("Быстрый");
    case VpnProtocolPreference::shadowsocks2022: return QStringLiteral("Надёжный");
    case VpnProtocolPreference::automatic:
    case VpnProtocolPreference::wireguard: break;
  }
  return QStringLiteral("Авто");
}

QString connectionModeDescription(VpnProtocolPreference preference) {
  switch (preference) {
    case VpnProtocolPreference::vlessReality: return QStringLiteral("Надёжное TCP-соединение");
    case VpnProtocolPreference::hysteria2: return QStringLiteral("Максимальная скорость по UDP");
    case VpnProtocolPreference::shadowsocks2022: return QStringLiteral("Shadowsocks 2022 — шифрованный туннель");
    case VpnProtocolPreference::automatic:
    case VpnProtocolPreference::wireguard: break;
  }
  return QStringLiteral("Оптимальный баланс скорости и стабильности");
}

QString settingsAppliedNotice(WindowsSettingsApplyResult result) {
  switch (result) {
    case WindowsSettingsApplyResult::reconnected: return settings_text::kReconnected;
    case WindowsSettingsApplyResult::busy: return settings_text::kBusy;
    case WindowsSettingsApplyResult::savedOnly: break;
  }
  return settings_text::kSavedForNextConnection;
}

SettingsController::SettingsController(QObject* parent) : QObject(parent) {
  connect(TarlixTheme::instance(), &TarlixTheme::changed, this, &SettingsController::themeChanged);
}

SettingsController::~SettingsController() { *alive_ = false; }

void SettingsController::setHome(HomeController* home) {
  if (home_ == home) return;
  home_ = home;
  emit homeChanged();
}

void SettingsController::setEmbedded(bool embedded) {
  if (embedded_ == embedded) return;
  embedded_ = embedded;
  emit embeddedChanged();
}

// Null until a home controller is set, and again once it is unset, so callers check the result.
ScreenContext* SettingsController::context() const { return home_ ? home_->context() : nullptr; }

LocalStore SettingsController::store() const {
  if (ScreenContext* c = context()) return c->store();
  // Without a screen context a default-constructed store is used, so reading and writing settings
  // needs no home controller.
  return LocalStore();
}

void SettingsController::notice(const QString& text) const {
  // A handler that has been set takes the place of the shared notice centre.
  if (notice_) {
    notice_(text);
  } else {
    NoticeCenter::instance()->show(text);
  }
}

// Starts a task nobody waits for and ends its exceptions here. A QCoro task begins at once, so the
// code up to its first suspension runs before the caller gets control back. `what` is kept as a
// bare pointer and must outlive the task; the callers pass literals.
void SettingsController::run(QCoro::Task<void> task, const char* what) {
  // The task and name are parameters, not captures: parameters are kept in the coroutine's own
  // frame, while captures would die with this temporary lambda at the end of the statement.
  [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCDebug(lcSettings).noquote() << "[Settings]" << name << "failed:" << e.what();
    } catch (...) {
      qCDebug(lcSettings).noquote() << "[Settings]" << name << "failed";
    }
  }(std::move(task), what);
}

// --- reading -----------------------------------------------------------------

bool SettingsController::themeDark() const { return TarlixTheme::instance()->isDark(); }

bool SettingsController::themeFollowsSystem() const {
  return TarlixTheme::instance()->mode() == TarlixTheme::Mode::System;
}

QString SettingsController::themeSubtitle() const {
  return themeDark() ? QStringLiteral("Включена") : QStringLiteral("Выключена");
}

QString SettingsController::promoSubtitle() const {
  return promoBusy_ ? settings_text::kPromoBusy : settings_text::kPromoDefault;
}

QString SettingsController::killSwitchSubtitle() const {
  return killSwitchOn_ ? settings_text::kKillSwitchOn : settings_text::kKillSwitchOff;
}

QString SettingsController::splitSummary() const {
  // Checked first, because until loadSplit() has run the profile does not reflect what is stored
  // and its counts would mislead.
  if (splitLoading_) return settings_text::kLoading;
  if (!splitProfile_.enabled) return settings_text::kSplitOff;
  return QStringLiteral("Приложения: %1, домены: %2, CIDR: %3")
      .arg(splitProfile_.bypassApps.size())
      .arg(splitProfile_.bypassDomains.size())
      .arg(splitProfile_.bypassCidrs.size());
}

QString SettingsController::appsCountText() const { return ruleCount(splitProfile_.bypassApps.size()); }
QString SettingsController::domainsCountText() const { return ruleCount(splitProfile_.bypassDomains.size()); }
QString SettingsController::cidrsCountText() const { return ruleCount(splitProfile_.bypassCidrs.size()); }

QVariantList SettingsController::modeOptions() const {
  QVariantList options;
  for (const ModeOption& option : kModeOptions) {
    options.append(QVariantMap{{QStringLiteral("value"), valueName(option.value)},
                               {QStringLiteral("title"), QString::fromUtf8(option.title)},
                               {QStringLiteral("subtitle"), QString::fromUtf8(option.subtitle)}});
  }
  return options;
}

// --- opening -----------------------------------------------------------------

void SettingsController::open() {
  // Read from the system on each opening and not from the store, so a change made outside the app
  // shows up.
  autostartOn_ = WindowsAutostart::isEnabled();
  emit autostartChanged();
  loadMode();
  loadKillSwitch();
  loadSplit();
  emit loaded();
}

void SettingsController::loadMode() {
  LocalStore s = store();
  // Without a context this counts as a regular build, which leaves only the automatic mode.
  const bool devBuild = context() && context()->env().isDevBuild;
  VpnProtocolPreference preference = s.getVpnProtocolPreference();
  try {
    // Only the automatic engine and no override exist on this platform;
    // values left by other builds are put back.
    if (s.getVpnEnginePreference() != VpnEnginePreference::automatic)
      s.setVpnEnginePreference(VpnEnginePreference::automatic);
    // Regular builds replace any other stored protocol with automatic, so a choice made in a
    // development build does not carry over.
    if (!devBuild && preference != VpnProtocolPreference::automatic) {
      preference = VpnProtocolPreference::automatic;
      s.setVpnProtocolPreference(preference);
    }
    if (s.getVpnProtocolOverridePreference()) s.setVpnProtocolOverridePreference(std::nullopt);
  } catch (const std::exception& e) {
    // A failed write is only logged, so the other settings still load.
    qCDebug(lcSettings).noquote() << "[Settings] mode not reset:" << e.what();
  }
  // Set outside the try block: a regular build shows automatic even when resetting the stored
  // value threw.
  protocolPreference_ = devBuild ? preference : VpnProtocolPreference::automatic;
  modeLoading_ = false;
  emit modeChanged();
}

void SettingsController::loadKillSwitch() {
  const LocalStore s = store();
  killSwitchOn_ = s.getWindowsKillSwitch();
  killSwitchStrictOn_ = s.getWindowsKillSwitchStrict();
  emit killSwitchChanged();
}

void SettingsController::loadSplit() {
  splitProfile_ = store().getWindowsSplitTunnelingProfile();
  // From here the split tunnelling switches and editors accept input.
  splitLoading_ = false;
  emit splitChanged();
}

// --- theme -------------------------------------------------------------------

void SettingsController::setDarkTheme(bool dark) {
  // The theme changes before it is saved, so a failed save still leaves the chosen look for this
  // run.
  TarlixTheme::instance()->setMode(dark ? TarlixTheme::Mode::Dark : TarlixTheme::Mode::Light);
  saveThemeMode(dark ? kThemeDark : kThemeLight);
}

void SettingsController::saveThemeMode(const QString& mode) {
  try {
    store().setThemeMode(mode);
  } catch (const std::exception& e) {
    qCDebug(lcSettings).noquote() << "[Settings] theme not saved:" << e.what();
  }
}

void SettingsController::setFollowSystemTheme(bool follow) {
  TarlixTheme* theme = TarlixTheme::instance();
  if (follow) {
    theme->setMode(TarlixTheme::Mode::System);
    saveThemeMode(kThemeSystem);
    return;
  }
  // Read before leaving the system mode, so the look stays as it is: following a dark system turns
  // into an explicit dark theme.
  const bool dark = theme->isDark();
  theme->setMode(dark ? TarlixTheme::Mode::Dark : TarlixTheme::Mode::Light);
  saveThemeMode(dark ? kThemeDark : kThemeLight);
}

// --- promo code --------------------------------------------------------------

void SettingsController::requestPromoCode() {
  if (promoBusy_) return;
  // The token read may outlast the controller, so the coroutine gets a guarded pointer and its own
  // store as arguments and touches no member before checking. The dialog is requested only for a
  // user with a non-empty token.
  run([](QPointer<SettingsController> self, LocalStore s) -> QCoro::Task<void> {
    const std::optional<QString> token = co_await s.getToken();
    if (!self || !token || token->isEmpty()) co_return;
    emit self->promoDialogRequested();
  }(this, store()), "promo");
}

void SettingsController::activatePromo(const QString& code) { run(promoActivation(code), "promo"); }

QCoro::Task<void> SettingsController::promoActivation(QString code) {
  QPointer<SettingsController> self(this);
  code = code.trimmed();
  // An empty code, a running activation or a missing context ends this quietly, without a notice.
  if (code.isEmpty() || promoBusy_ || !context()) co_return;
  const std::optional<QString> token = co_await store().getToken();
  // The busy flag is tested again because two calls can both pass the first test while waiting for
  // the token; the first to resume sets it and the second stops here.
  if (!self || !token || token->isEmpty() || promoBusy_) co_return;
  promoBusy_ = true;
  emit promoBusyChanged();
  if (!api_) api_ = context()->makeApi();
  // The local copy keeps the API object alive through the request even if the controller is
  // destroyed meanwhile.
  std::shared_ptr<RealVpnApi> api = api_;
  // Clears the busy state after success and failure alike, and does nothing if the controller is
  // gone. The references it captures stay valid because those locals live in the coroutine's
  // frame.
  auto finish = [&] {
    if (!self) return;
    promoBusy_ = false;
    emit promoBusyChanged();
  };
  try {
    const PromoActivationResponse answer = co_await api->promoActivate(code, *token);
    if (self) notice(promoSuccessNotice(answer));
  } catch (const VpnApiException& e) {
    if (self) notice(settingsPromoErrorNotice(e.error()));
  } catch (...) {
    // Other exceptions go on to run(), which logs them without a notice. The flag is cleared
    // first, or later activations would be refused.
    finish();
    throw;
  }
  finish();
}

// --- autostart and kill switch -------------------------------------------------

void SettingsController::setAutostart(bool on) {
  if (on) {
    WindowsAutostart::enable();
  } else {
    WindowsAutostart::deleteRunValue();
  }
  autostartOn_ = on;
  emit autostartChanged();
}

void SettingsController::setKillSwitch(bool on) { run(changeKillSwitch(on), "kill switch"); }

void SettingsController::setKillSwitchStrict(bool on) { run(changeKillSwitchStrict(on), "strict kill switch"); }

QCoro::Task<void> SettingsController::changeKillSwitch(bool on) {
  QPointer<SettingsController> self(this);
  // The old value is kept so that setting the same one again still writes it but neither
  // reconnects nor shows a notice.
  const bool before = killSwitchOn_;
  killSwitchOn_ = on;
  emit killSwitchChanged();
  store().setWindowsKillSwitch(on);
  if (self) co_await settingsFeedback(before != on);
}

QCoro::Task<void> SettingsController::changeKillSwitchStrict(bool on) {
  QPointer<SettingsController> self(this);
  // The strict mode can be changed only while the kill switch is on; otherwise nothing is stored
  // and no signal is sent.
  if (!killSwitchOn_) co_return;
  const bool before = killSwitchStrictOn_;
  killSwitchStrictOn_ = on;
  emit killSwitchChanged();
  store().setWindowsKillSwitchStrict(on);
  if (self) co_await settingsFeedback(before != on);
}

// --- split tunnelling ----------------------------------------------------------

void SettingsController::setSplitEnabled(bool on) {
  // Saving writes the whole profile, so a change made before loading would overwrite the stored
  // rules with unloaded values.
  if (splitLoading_) return;
  run(saveSplitProfile(splitProfile_.copyWith(on)), "split tunnelling");
}

void SettingsController::setAllowLan(bool on) {
  if (splitLoading_) return;
  // The arguments are positional: the LAN switch is the fifth, and std::nullopt passes no new
  // value for the ones before it.
  run(saveSplitProfile(splitProfile_.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, on)),
      "split tunnelling");
}

void SettingsController::setBlockIpv6OutsideVpn(bool on) {
  if (splitLoading_) return;
  run(saveSplitProfile(
          splitProfile_.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, on)),
      "split tunnelling");
}

QCoro::Task<void> SettingsController::saveSplitProfile(WindowsSplitTunnelingProfile profile) {
  QPointer<SettingsController> self(this);
  WindowsSplitTunnelingProfile normalized = profile.normalized();
  // Compared in normalized form and before splitProfile_ is replaced, so an edit that normalizes
  // to the same rules causes no reconnect.
  const bool changed = splitProfile_.toJsonText() != normalized.toJsonText();
  store().setWindowsSplitTunnelingProfile(profile);
  // The controller may be gone by now, so no member is touched without this check.
  if (!self) co_return;
  // What is stored, so the counts match what the next connection uses.
  splitProfile_ = std::move(normalized);
  emit splitChanged();
  co_await settingsFeedback(changed);
}

void SettingsController::editApps() {
  if (splitLoading_) return;
  openEditor(SplitRulesEditor::forApps(splitProfile_.bypassApps, this), Navigator::Page::SplitApps);
}

void SettingsController::editDomains() {
  if (splitLoading_) return;
  openEditor(SplitRulesEditor::forDomains(splitProfile_.bypassDomains, this), Navigator::Page::SplitRules);
}

void SettingsController::editCidrs() {
  if (splitLoading_) return;
  openEditor(SplitRulesEditor::forCidrs(splitProfile_.bypassCidrs, this), Navigator::Page::SplitRules);
}

void SettingsController::openEditor(SplitRulesEditor* editor, Navigator::Page page) {
  // One editor is active at a time. The earlier one is deleted later, not at once, so a handler
  // still running inside it can return.
  if (editor_) editor_->deleteLater();
  editor_ = editor;
  connect(editor, &SplitRulesEditor::finished, this, [this, editor, page](bool saved) {
    if (saved) {
      // Copied when the editor finishes, not when it opened, so switches changed in between are
      // kept and only the edited list is replaced.
      WindowsSplitTunnelingProfile next = splitProfile_;
      switch (editor->kind()) {
        case SplitRulesEditor::Kind::apps: next.bypassApps = editor->apps(); break;
        case SplitRulesEditor::Kind::domains: next.bypassDomains = editor->rules(); break;
        case SplitRulesEditor::Kind::cidrs: next.bypassCidrs = editor->rules(); break;
      }
      run(saveSplitProfile(next), "split tunnelling");
    }
    // The page goes on the next turn of the event loop: the tap that
    // closes it is still being handled inside it.
    QTimer::singleShot(0, this, [this, done = QPointer<SplitRulesEditor>(editor), page, saved] {
      // Another editor may have been opened before this runs; then editor_ already points to that
      // one and must stay. The guarded pointer also covers an editor that has been deleted by now.
      if (done && editor_ == done) {
        editor_ = nullptr;
        emit activeEditorChanged();
      }
      if (done) done->deleteLater();
      // The page is closed only if it is still open, so that a different page is not closed in its
      // place.
      if (embedded_ && home_ && home_->navigator()->isOpen(page)) home_->navigator()->close(saved);
    });
  });
  emit activeEditorChanged();
  emit editorOpened(page);
  // Only the embedded screen opens the page itself; otherwise whoever listens to editorOpened()
  // has to show it.
  if (embedded_ && home_) home_->navigator()->open(page, editor);
}

// --- feedback ------------------------------------------------------------------

QCoro::Task<void> SettingsController::settingsFeedback(bool changed) {
  QPointer<SettingsController> self(this);
  // An unchanged value needs no notice, but settingsFeedbackDone() is still emitted, as on every
  // path where the controller survives.
  if (!changed) {
    emit settingsFeedbackDone();
    co_return;
  }
  // A handler that has been set wins over the connection. This local copy must live across the
  // wait below, because a coroutine lambda reads its captures from the closure object and not from
  // its own frame.
  ApplyChange apply = applyChange_;
  if (!apply && embedded_ && context() && context()->connection()) {
    QPointer<ScreenContext> ctx = context();
    apply = [ctx]() -> QCoro::Task<WindowsSettingsApplyResult> {
      // Looked up again at the time of the call; if the context or its connection has gone, the
      // change counts as saved only.
      ConnectionCommands* connection = ctx ? ctx->connection() : nullptr;
      if (!connection) co_return WindowsSettingsApplyResult::savedOnly;
      co_return co_await connection->reconnectWithNewSettings();
    };
  }
  // With no way to reach the connection from here, the user is asked to reconnect by hand.
  if (!apply) {
    notice(settings_text::kReconnectManually);
    emit settingsFeedbackDone();
    co_return;
  }
  const WindowsSettingsApplyResult result = co_await apply();
  if (!self) co_return;
  notice(settingsAppliedNotice(result));
  emit settingsFeedbackDone();
}

// --- navigation ----------------------------------------------------------------

void SettingsController::openLogs() {
  if (!home_) return;
  // The embedded screen switches the home section, while a standalone one opens the logs as a
  // page.
  if (embedded_) {
    home_->showSection(HomeController::Section::Logs);
  } else {
    home_->navigator()->open(Navigator::Page::Logs);
  }
}

void SettingsController::openSupport() {
  if (ScreenContext* c = context()) c->openLink(QUrl(QString::fromUtf8(build::kSupportUrl)));
}

void SettingsController::chooseMode(const QString& value) {
  const std::optional<VpnProtocolPreference> preference = vpnProtocolPreferenceFromValueName(value);
  // Unknown names are ignored, and so is a pick made before loadMode(), which would replace it
  // with the stored mode.
  if (!preference || modeLoading_) return;
  run(changeMode(*preference), "mode");
}

QCoro::Task<void> SettingsController::changeMode(VpnProtocolPreference preference) {
  // Picking the current mode again writes nothing and shows no notice.
  if (preference == protocolPreference_) co_return;
  QPointer<SettingsController> self(this);
  protocolPreference_ = preference;
  emit modeChanged();
  LocalStore s = store();
  s.setVpnProtocolPreference(preference);
  // The override is cleared along with each pick, so an older one does not remain stored beside
  // the new choice.
  s.setVpnProtocolOverridePreference(std::nullopt);
  if (!self) co_return;
  // A running tunnel keeps its protocol until it reconnects.
  const bool tunnelRuns = home_ && home_->status() != VpnStatus::disconnected;
  notice(settings_text::kModePrefix + connectionModeLabel(preference) +
         (tunnelRuns ? settings_text::kModeNeedsReconnect : QString()));
}

void SettingsController::close() {
  if (home_) home_->navigator()->back();
}

}  // namespace tarlix
