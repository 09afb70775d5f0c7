/*
 * Turns the followed ConnectionStatus into the texts, colours and flags that QML binds to, and
 * turns user actions into ConnectionCommands calls. Apart from the server list and selected id
 * pushed into servers_, nothing of the connection is copied here: the getters read status_ on each
 * call, so the change signals are what make QML read again. follow() is the one place that
 * switches the source, and it falls back to the idle_ member, so status_ is never null. Actions on
 * the connection reach it when the context has one, and the matching request signal goes out
 * afterwards either way.
 */
#include "screens/home/home_controller.h"

#include "connection/connection_commands.h"
#include "connection/connection_log.h"
#include "screen_context.h"

#include "connection/country_naming.h"
#include "connection/latency_probe.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {
const QString kDash = QStringLiteral("—");

// Addresses behind "Наш Сайт" and "Наш Telegram".
const QString kWebsiteUrl = QStringLiteral("https://tarlix.app");
const QString kTelegramUrl = QStringLiteral("https://t.me/tarlixvpn");

// Pads but does not cut: 7 gives "07" and 125 gives "125", so hours past 99 stay whole.
QString twoDigits(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
}  // namespace

QString vpnStatusName(VpnStatus status) {
  switch (status) {
    case VpnStatus::connecting: return QStringLiteral("connecting");
    case VpnStatus::connected: return QStringLiteral("connected");
    case VpnStatus::disconnected: break;
  }
  return QStringLiteral("disconnected");
}

QString formatUptime(std::optional<qint64> seconds) {
  if (!seconds) return QStringLiteral("00:00");
  // A start time later than the clock, as after the system time was set back, counts as zero
  // instead of giving negative fields.
  const qint64 total = std::max<qint64>(0, *seconds);
  // 3725 seconds give h 1, m 125 / 60 = 2 and s 5, so "01:02:05"; 3599 still has h 0 and reads
  // "59:59".
  const qint64 h = total / 3600;
  const qint64 m = (total % 3600) / 60;
  const qint64 s = total % 60;
  if (h == 0) return twoDigits(m) + u':' + twoDigits(s);
  return twoDigits(h) + u':' + twoDigits(m) + u':' + twoDigits(s);
}

// The other two constructors delegate to this one, so the timer, the theme and the navigator are
// wired once, and status_ is already set to idle_ before another status is followed.
HomeController::HomeController(QObject* parent) : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, &HomeController::figuresChanged);
  // statusColor reads the theme's muted colour, so a theme change has to make QML read it again.
  connect(TarlixTheme::instance(), &TarlixTheme::changed, this, &HomeController::statusChanged);
  // Paid on the tariff page opened for an inactive subscription: connect, as
  // the user asked before.
  connect(&navigator_, &Navigator::closed, this, [this](Navigator::Page page, bool paid) {
    if (page != Navigator::Page::Tariffs || !paid) return;
    if (ConnectionCommands* connection = commands()) connection->resumeAfterPayment();
  });
  follow(&idle_);
}

HomeController::HomeController(const ConnectionStatus* status, QObject* parent) : HomeController(parent) {
  follow(status ? status : &idle_);
}

HomeController::HomeController(ScreenContext* context, QObject* parent) : HomeController(parent) {
  context_ = context;
  if (!context_) return;
  if (!context_->parent()) context_->setParent(this);
  // The signal covers a connection that appears or is replaced later; the direct call below covers
  // one that is there already.
  connect(context_, &ScreenContext::connectionChanged, this, &HomeController::bindConnection);
  bindConnection();
}

void HomeController::bindConnection() {
  ConnectionCommands* connection = commands();
  // With no connection to bind, the status followed so far stays in place.
  if (!connection || !connection->status()) return;
  follow(connection->status());
  // A newly bound connection has not heard which section is shown, because showSection reports
  // only later changes.
  connection->setLatencyShown(section_ == Section::Dashboard);
}

ScreenContext* HomeController::context() const { return context_.data(); }

ConnectionCommands* HomeController::commands() const { return context_ ? context_->connection() : nullptr; }

void HomeController::follow(const ConnectionStatus* status) {
  // Lambda slots can only be dropped through their stored handles. Without this step a former
  // status would keep driving the home, and following the same status twice would run each slot
  // twice.
  for (const QMetaObject::Connection& c : following_) disconnect(c);
  following_.clear();
  status_ = status;
  // A status that ends before the home leaves an idle picture behind.
  if (status_ != &idle_) following_ << connect(status_, &QObject::destroyed, this, [this] { follow(&idle_); });
  following_ << connect(status_, &ConnectionStatus::stateChanged, this, [this] {
    updateTick();
    emit statusChanged();
    // statusSubtitle and the session metrics depend on the state but notify through
    // figuresChanged, so a state change has to emit both signals.
    emit figuresChanged();
  });
  following_ << connect(status_, &ConnectionStatus::figuresChanged, this, [this] {
    // The tick also needs connectedAt(), so a change of figures can start or stop it.
    updateTick();
    emit figuresChanged();
  });
  following_ << connect(status_, &ConnectionStatus::serversChanged, this, [this] {
    servers_.setServers(status_->servers());
    emit selectionChanged();
  });
  following_ << connect(status_, &ConnectionStatus::selectionChanged, this, [this] {
    servers_.setSelectedId(status_->selectedServerId());
    emit selectionChanged();
  });
  following_ << connect(status_, &ConnectionStatus::killSwitchChanged, this, &HomeController::killSwitchChanged);
  // A connect refused for an inactive subscription offers the tariffs.
  following_ << connect(status_, &ConnectionStatus::subscriptionRequired, this,
                        [this] { navigator_.open(Navigator::Page::Tariffs); });
  // A status does not announce values it already holds when it is first followed, so the list, the
  // selection and the tick are taken over here and all four signals are sent.
  servers_.setServers(status_->servers());
  servers_.setSelectedId(status_->selectedServerId());
  updateTick();
  emit statusChanged();
  emit figuresChanged();
  emit selectionChanged();
  emit killSwitchChanged();
}

VpnStatus HomeController::status() const {
  if (status_->isConnected()) return VpnStatus::connected;
  if (status_->isConnecting()) return VpnStatus::connecting;
  return VpnStatus::disconnected;
}

QString HomeController::latencyText() const { return formatLatency(status_->latency()); }

void HomeController::setClock(Clock clock) {
  // An empty std::function would throw when uptimeText calls it, so the system clock takes its
  // place.
  clock_ = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
  emit figuresChanged();
}

void HomeController::setOnScreen(bool onScreen) {
  if (onScreen == onScreen_) return;
  onScreen_ = onScreen;
  updateTick();
  // Back on screen: the figures are current at once, not at the next tick.
  if (onScreen_) emit figuresChanged();
  emit onScreenChanged();
}

void HomeController::updateTick() {
  // The uptime needs a tick only while it is both moving and visible.
  const bool wanted = onScreen_ && status() == VpnStatus::connected && connectedAt().has_value();
  // start() on a running QTimer restarts its interval, so frequent figure updates could keep
  // pushing the next tick away.
  if (wanted && !tick_.isActive()) tick_.start();
  if (!wanted) tick_.stop();
}

QString HomeController::statusTitle() const {
  switch (status()) {
    case VpnStatus::connected: return QStringLiteral("Туннель активен");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  // Reached only when disconnected, so an attempt to reconnect reads as connecting and not as
  // lost.
  if (connectionLost()) return QStringLiteral("Соединение потеряно");
  return QStringLiteral("Отключено");
}

QString HomeController::sidebarStatusText() const {
  switch (status()) {
    case VpnStatus::connected: return QStringLiteral("Подключено");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  if (connectionLost()) return QStringLiteral("Соединение потеряно");
  return QStringLiteral("Отключено");
}

QColor HomeController::statusColor() const {
  switch (status()) {
    case VpnStatus::connected: return TarlixTheme::accent();
    case VpnStatus::connecting: return TarlixTheme::amber();
    case VpnStatus::disconnected: break;
  }
  if (connectionLost() || trafficBlocked()) return TarlixTheme::amber();
  return TarlixTheme::instance()->textMuted();
}

QString HomeController::statusSubtitle() const {
  if (status() == VpnStatus::connected) return protocolLabel() + QStringLiteral(" • ") + uptimeText();
  // Blocking is tested before loss. If both hold after a tunnel has died, the text must say that
  // traffic is blocked, not that it flows without the VPN.
  if (status() == VpnStatus::disconnected && trafficBlocked()) {
    return QStringLiteral("Трафик вне VPN заблокирован.");
  }
  if (status() == VpnStatus::disconnected && connectionLost()) {
    return QStringLiteral("Трафик идёт без VPN.");
  }
  return QStringLiteral("Нажмите Подключить для запуска туннеля");
}

QString HomeController::connectButtonText() const {
  switch (status()) {
    case VpnStatus::connected: return QStringLiteral("Отключить");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  return QStringLiteral("Подключить");
}

// status() reports a tunnel being torn down as disconnected, so isDisconnecting() is tested
// separately; otherwise a press during teardown would call toggleConnection().
bool HomeController::connectEnabled() const { return status() != VpnStatus::connecting && !isDisconnecting(); }

bool HomeController::pulseWanted() const { return status() != VpnStatus::disconnected; }

bool HomeController::isAutoSelected() const { return !selectedServerId().has_value(); }

// False both for automatic choice and for a chosen id that the list does not hold; isAutoSelected
// tells the two apart.
bool HomeController::isSelectedServerListed() const { return selectedServer().has_value(); }

std::optional<ServerEntry> HomeController::selectedServer() const {
  const std::optional<QString> id = selectedServerId();
  if (!id) return std::nullopt;
  return servers_.find(*id);
}

QString HomeController::selectedServerLabel() const {
  const auto server = selectedServer();
  // An id missing from the list gets this label too, not only automatic choice.
  if (!server) return QStringLiteral("Авто");
  const QString label = countryLabel(server->country);
  // A country that countryLabel has no text for falls back to the server's display name.
  return label.isEmpty() ? serverDisplayName(server->name, server->country) : label;
}

QString HomeController::selectedCountry() const {
  const auto server = selectedServer();
  return server ? server->country : QString();
}

QString HomeController::selectedFlagUrl() const { return countryFlagUrl(selectedCountry()).value_or(QString()); }

QString HomeController::selectedFlagEmoji() const {
  return countryFlagEmoji(selectedCountry()).value_or(QString());
}

QString HomeController::uptimeText() const {
  const std::optional<QDateTime> since = connectedAt();
  if (!since) return formatUptime(std::nullopt);
  return formatUptime(since->secsTo(clock_()));
}

// The three metrics show a dash unless the tunnel is up, so figures the status still holds do not
// pass as current ones.
QString HomeController::sessionMetric() const { return isConnected() ? uptimeText() : kDash; }
QString HomeController::pingMetric() const { return isConnected() ? latencyText() : kDash; }
QString HomeController::runtimeMetric() const { return isConnected() ? engineLabel() : kDash; }

void HomeController::connectPressed() {
  if (!connectEnabled()) return;
  if (ConnectionCommands* connection = commands()) connection->toggleConnection();
  // Sent even when there is no connection to command, so observers still learn of the press.
  emit connectRequested();
}

void HomeController::endBlocking() {
  // Acts only while traffic is blocked with no tunnel up, opening or closing, so it cannot end a
  // running connection.
  if (!endBlockingVisible() || isDisconnecting()) return;
  if (ConnectionCommands* connection = commands()) connection->disconnectTunnel();
  emit endBlockingRequested();
}

void HomeController::selectServer(const QString& id) {
  // A text of nothing but spaces becomes empty here and so asks for automatic choice.
  if (ConnectionCommands* connection = commands()) connection->selectServer(id.trimmed());
  emit serverSelectionRequested(id.trimmed());
}

namespace {

struct NamedSection {
  HomeController::Section section;
  const char* name;
};

// Searched in both directions, by sectionName and sectionNamed. A section added to the enum needs
// a row here, or its name would read as "dashboard" and setSection would ignore it.
constexpr NamedSection kSectionNames[] = {
    {HomeController::Section::Dashboard, "dashboard"}, {HomeController::Section::Servers, "servers"},
    {HomeController::Section::Plans, "plans"},         {HomeController::Section::Profile, "profile"},
    {HomeController::Section::Settings, "settings"},   {HomeController::Section::Logs, "logs"},
};

}  // namespace

QString HomeController::sectionName(Section section) {
  for (const NamedSection& entry : kSectionNames) {
    if (entry.section == section) return QString::fromLatin1(entry.name);
  }
  return QStringLiteral("dashboard");
}

std::optional<HomeController::Section> HomeController::sectionNamed(const QString& name) {
  for (const NamedSection& entry : kSectionNames) {
    if (name == QLatin1String(entry.name)) return entry.section;
  }
  return std::nullopt;
}

void HomeController::showSection(Section section) {
  if (section == section_) return;
  section_ = section;
  // The connection has to hear of both entering and leaving the dashboard, since that is where
  // latency counts as shown.
  if (ConnectionCommands* connection = commands()) connection->setLatencyShown(section_ == Section::Dashboard);
  emit currentSectionChanged();
}

void HomeController::setSection(const QString& name) {
  if (const std::optional<Section> section = sectionNamed(name)) showSection(*section);
}

void HomeController::signOut() {
  // The task is not awaited here, so signOutRequested means that sign-out was asked for, not that
  // it has finished.
  if (ConnectionCommands* connection = commands()) runDetached(connection->signOut(), "sign-out");
  emit signOutRequested();
}

void HomeController::openWebsite() { emit linkRequested(kWebsiteUrl); }
void HomeController::openTelegram() { emit linkRequested(kTelegramUrl); }

}  // namespace tarlix
