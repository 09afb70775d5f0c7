#include "screens/home/home_controller.h"

#include "screen_context.h"

#include "screens/home/country_naming.h"
#include "screens/home/latency_probe.h"
#include "tarlix_theme.h"

namespace tarlix {
namespace {
const QString kDash = QStringLiteral("—");

// Addresses behind "Наш Сайт" and "Наш Telegram".
const QString kWebsiteUrl = QStringLiteral("https://tarlix.app");
const QString kTelegramUrl = QStringLiteral("https://t.me/tarlixvpn");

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
  const qint64 total = std::max<qint64>(0, *seconds);
  const qint64 h = total / 3600;
  const qint64 m = (total % 3600) / 60;
  const qint64 s = total % 60;
  if (h == 0) return twoDigits(m) + u':' + twoDigits(s);
  return twoDigits(h) + u':' + twoDigits(m) + u':' + twoDigits(s);
}

HomeController::HomeController(QObject* parent) : QObject(parent), clock_([] { return QDateTime::currentDateTime(); }) {
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, &HomeController::figuresChanged);
  connect(TarlixTheme::instance(), &TarlixTheme::changed, this, &HomeController::statusChanged);
}

HomeController::HomeController(ScreenContext* context, QObject* parent) : HomeController(parent) {
  context_ = context;
  if (context_) context_->setParent(this);
}

void HomeController::setStatus(VpnStatus status) {
  if (status == status_) return;
  status_ = status;
  updateTick();
  emit statusChanged();
  emit figuresChanged();
}

void HomeController::setDisconnecting(bool disconnecting) {
  if (disconnecting == disconnecting_) return;
  disconnecting_ = disconnecting;
  emit statusChanged();
}

void HomeController::setConnectionLost(bool lost) {
  if (lost == connectionLost_) return;
  connectionLost_ = lost;
  emit statusChanged();
  emit figuresChanged();
}

void HomeController::setTrafficBlocked(bool blocked) {
  if (blocked == trafficBlocked_) return;
  trafficBlocked_ = blocked;
  emit statusChanged();
  emit figuresChanged();
}

void HomeController::setServers(QList<ServerEntry> servers) {
  servers_.setServers(std::move(servers));
  emit selectionChanged();
}

void HomeController::setSelectedServerId(std::optional<QString> id) {
  if (id) {
    *id = id->trimmed();
    if (id->isEmpty()) id.reset();
  }
  if (id == selectedId_) return;
  selectedId_ = id;
  servers_.setSelectedId(selectedId_);
  emit selectionChanged();
}

void HomeController::setProtocolLabel(const QString& label) {
  if (label == protocolLabel_) return;
  protocolLabel_ = label;
  emit figuresChanged();
}

void HomeController::setEngineLabel(const QString& label) {
  if (label == engineLabel_) return;
  engineLabel_ = label;
  emit figuresChanged();
}

void HomeController::setLatency(std::optional<int> milliseconds) {
  const QString text = formatLatency(milliseconds);
  if (text == latencyText_) return;
  latencyText_ = text;
  emit figuresChanged();
}

void HomeController::setConnectedAt(std::optional<QDateTime> at) {
  connectedAt_ = std::move(at);
  updateTick();
  emit figuresChanged();
}

void HomeController::setKillSwitchText(const QString& text) {
  if (text == killSwitchText_) return;
  killSwitchText_ = text;
  emit killSwitchChanged();
}

void HomeController::setClock(Clock clock) {
  clock_ = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
  emit figuresChanged();
}

void HomeController::updateTick() {
  const bool wanted = status_ == VpnStatus::connected && connectedAt_.has_value();
  if (wanted && !tick_.isActive()) tick_.start();
  if (!wanted) tick_.stop();
}

QString HomeController::statusTitle() const {
  switch (status_) {
    case VpnStatus::connected: return QStringLiteral("Туннель активен");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  if (connectionLost_) return QStringLiteral("Соединение потеряно");
  return QStringLiteral("Отключено");
}

QString HomeController::sidebarStatusText() const {
  switch (status_) {
    case VpnStatus::connected: return QStringLiteral("Подключено");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  if (connectionLost_) return QStringLiteral("Соединение потеряно");
  return QStringLiteral("Отключено");
}

QColor HomeController::statusColor() const {
  switch (status_) {
    case VpnStatus::connected: return TarlixTheme::accent();
    case VpnStatus::connecting: return TarlixTheme::amber();
    case VpnStatus::disconnected: break;
  }
  if (connectionLost_ || trafficBlocked_) return TarlixTheme::amber();
  return TarlixTheme::instance()->textMuted();
}

QString HomeController::statusSubtitle() const {
  if (status_ == VpnStatus::connected) return protocolLabel_ + QStringLiteral(" • ") + uptimeText();
  if (status_ == VpnStatus::disconnected && trafficBlocked_) {
    return QStringLiteral("Трафик вне VPN заблокирован.");
  }
  if (status_ == VpnStatus::disconnected && connectionLost_) {
    return QStringLiteral("Трафик идёт без VPN.");
  }
  return QStringLiteral("Нажмите Подключить для запуска туннеля");
}

QString HomeController::connectButtonText() const {
  switch (status_) {
    case VpnStatus::connected: return QStringLiteral("Отключить");
    case VpnStatus::connecting: return QStringLiteral("Подключение…");
    case VpnStatus::disconnected: break;
  }
  return QStringLiteral("Подключить");
}

bool HomeController::connectEnabled() const { return status_ != VpnStatus::connecting && !disconnecting_; }

bool HomeController::pulseWanted() const { return status_ != VpnStatus::disconnected; }

bool HomeController::isAutoSelected() const { return !selectedId_.has_value(); }

bool HomeController::isSelectedServerListed() const { return selectedServer().has_value(); }

std::optional<ServerEntry> HomeController::selectedServer() const {
  if (!selectedId_) return std::nullopt;
  return servers_.find(*selectedId_);
}

QString HomeController::selectedServerLabel() const {
  const auto server = selectedServer();
  if (!server) return QStringLiteral("Авто");
  const QString label = countryLabel(server->country);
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
  if (!connectedAt_) return formatUptime(std::nullopt);
  return formatUptime(connectedAt_->secsTo(clock_()));
}

QString HomeController::sessionMetric() const { return isConnected() ? uptimeText() : kDash; }
QString HomeController::pingMetric() const { return isConnected() ? latencyText_ : kDash; }
QString HomeController::runtimeMetric() const { return isConnected() ? engineLabel_ : kDash; }

void HomeController::connectPressed() {
  if (!connectEnabled()) return;
  emit connectRequested();
}

void HomeController::endBlocking() {
  if (!endBlockingVisible() || disconnecting_) return;
  emit endBlockingRequested();
}

void HomeController::selectServer(const QString& id) { emit serverSelectionRequested(id.trimmed()); }

namespace {

struct NamedSection {
  HomeController::Section section;
  const char* name;
};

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
  emit currentSectionChanged();
}

void HomeController::setSection(const QString& name) {
  if (const std::optional<Section> section = sectionNamed(name)) showSection(*section);
}

void HomeController::signOut() { emit signOutRequested(); }

void HomeController::openWebsite() { emit linkRequested(kWebsiteUrl); }
void HomeController::openTelegram() { emit linkRequested(kTelegramUrl); }

}  // namespace tarlix
