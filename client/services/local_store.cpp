#include "services/local_store.h"

#include "services/device_id_io.h"
#include "services/vpn_protocol_registry.h"
#include "services/vpn_json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <algorithm>

namespace tarlix {

// ---------------------------------------------------------------------------
// Preferences file

namespace {

QMutex& registryMutex() {
  static QMutex mutex;
  return mutex;
}

QHash<QString, std::weak_ptr<PreferencesStore>>& registry() {
  static QHash<QString, std::weak_ptr<PreferencesStore>> stores;
  return stores;
}

}  // namespace

std::shared_ptr<PreferencesStore> PreferencesStore::open(const QString& filePath) {
  const QString key = QFileInfo(filePath).absoluteFilePath();
  QMutexLocker lock(&registryMutex());
  if (auto existing = registry().value(key).lock()) return existing;
  auto store = std::make_shared<PreferencesStore>(key);
  registry().insert(key, store);
  return store;
}

PreferencesStore::PreferencesStore(QString filePath) : filePath_(std::move(filePath)) { load(); }

void PreferencesStore::reload() { load(); }

void PreferencesStore::load() {
  values_.clear();
  keepUnreadableCopy_ = false;
  QFile file(filePath_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    keepUnreadableCopy_ = true;
    qDebug("[LocalStore] The preferences file cannot be opened");
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  // QSettings keeps parsed files in a process-wide cache that trusts size
  // and time stamp; a private copy makes sure the bytes just read are parsed.
  QTemporaryFile copy(filePath_ + QStringLiteral(".reading-XXXXXX"));
  if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
    copy.remove();
    keepUnreadableCopy_ = true;
    qDebug("[LocalStore] The preferences file cannot be parsed");
    return;
  }
  copy.close();
  QSettings settings(copy.fileName(), QSettings::IniFormat);
  // Whatever part of a damaged file can be read is kept; the file itself is
  // copied aside before it is first replaced.
  if (settings.status() != QSettings::NoError) {
    keepUnreadableCopy_ = true;
    qDebug("[LocalStore] The preferences file could not be read completely; readable entries are kept");
  }
  for (const QString& key : settings.allKeys()) {
    if (key.isEmpty()) continue;
    const QVariant value = settings.value(key);
    if (value.isValid()) values_.insert(key, value);
  }
}

bool PreferencesStore::contains(const QString& key) const { return values_.contains(key); }

std::optional<QString> PreferencesStore::text(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  switch (it->typeId()) {
    case QMetaType::QStringList:
      return it->toStringList().join(QStringLiteral(", "));
    case QMetaType::Bool:
      return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return it->canConvert<QString>() ? it->toString() : QString();
  }
}

std::optional<bool> PreferencesStore::boolean(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  if (it->typeId() == QMetaType::Bool) return it->toBool();
  if (it->typeId() == QMetaType::QString) {
    const QString text = it->toString().trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

std::optional<QStringList> PreferencesStore::textList(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  if (it->typeId() == QMetaType::QStringList) return it->toStringList();
  if (it->typeId() == QMetaType::QString) return QStringList{it->toString()};
  return QStringList();
}

void PreferencesStore::apply(const QList<Change>& changes) {
  QVariantHash next = values_;
  for (const auto& [key, value] : changes) {
    if (value.isValid()) {
      next.insert(key, value);
    } else {
      next.remove(key);
    }
  }
  if (next == values_) return;
  save(next);
  values_ = std::move(next);
}

void PreferencesStore::save(const QVariantHash& values) {
  const QFileInfo target(filePath_);
  if (!QDir().mkpath(target.absolutePath()))
    throw PreferencesStoreError("cannot create the preferences folder");

  // QSettings writes the INI text into a staging file next to the target;
  // the text then replaces the target in one rename, so a process killed at
  // any point leaves either the old or the new file.
  QTemporaryFile staging(filePath_ + QStringLiteral(".staging-XXXXXX"));
  if (!staging.open()) throw PreferencesStoreError("cannot create a staging file for the preferences");
  staging.close();
  {
    QSettings settings(staging.fileName(), QSettings::IniFormat);
    settings.clear();
    QStringList keys = values.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) settings.setValue(key, values.value(key));
    settings.sync();
    if (settings.status() != QSettings::NoError)
      throw PreferencesStoreError("cannot write the preferences");
  }
  QFile stagedFile(staging.fileName());
  if (!stagedFile.open(QIODevice::ReadOnly)) throw PreferencesStoreError("cannot read the staged preferences");
  const QByteArray bytes = stagedFile.readAll();
  stagedFile.close();

  if (keepUnreadableCopy_) {
    const QString aside = filePath_ + QStringLiteral(".unreadable");
    QFile::remove(aside);
    if (QFile::copy(filePath_, aside))
      qDebug("[LocalStore] The damaged preferences file was kept as preferences.ini.unreadable");
  }

  QSaveFile out(filePath_);
  if (!out.open(QIODevice::WriteOnly)) throw PreferencesStoreError("cannot open the preferences file");
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    throw PreferencesStoreError("cannot write the preferences file");
  }
  if (!out.commit()) throw PreferencesStoreError("cannot save the preferences file");
  keepUnreadableCopy_ = false;
}

// ---------------------------------------------------------------------------
// Secure stores

namespace {

struct DeleteLater {
  void operator()(QObject* object) const {
    if (object != nullptr) object->deleteLater();
  }
};

template <typename JobT>
using JobPtr = std::unique_ptr<JobT, DeleteLater>;

QCoro::Task<void> runJob(QKeychain::Job* job) {
  auto done = std::make_shared<bool>(false);
  QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
  job->start();
  if (!*done) co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void throwJobError(const QKeychain::Job& job) {
  const std::string what = "secure store: " + job.errorString().toStdString();
  switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::OtherError:
    case QKeychain::NotImplemented:
      throw SecureStoreError(SecureStoreError::Kind::unavailable, what);
    default:
      throw SecureStoreError(SecureStoreError::Kind::failed, what);
  }
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  co_await runJob(job.get());
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) throwJobError(*job);
  co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
  JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  job->setTextData(value);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError) throwJobError(*job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  co_await runJob(job.get());
  if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return;
  throwJobError(*job);
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
  values_.insert(key, value);
  co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
  values_.remove(key);
  co_return;
}

QCoro::Task<std::optional<QString>> UnavailableSecureStore::read(QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  co_return std::nullopt;
}

QCoro::Task<void> UnavailableSecureStore::write(QString, QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  co_return;
}

QCoro::Task<void> UnavailableSecureStore::remove(QString) {
  throw SecureStoreError(SecureStoreError::Kind::unavailable, "secure store unavailable");
  co_return;
}

// ---------------------------------------------------------------------------
// LocalStore

namespace {

namespace key {
const QString token = QStringLiteral("token");
const QString deviceId = QStringLiteral("device_id");
const QString onboardingSeen = QStringLiteral("onboarding_seen");
const QString themeMode = QStringLiteral("theme_mode");
const QString pendingReferralCode = QStringLiteral("pending_referral_code");
const QString pendingTelegramCode = QStringLiteral("pending_telegram_code");
const QString pendingTelegramBotLink = QStringLiteral("pending_telegram_bot_link");
const QString pendingTelegramExpiresAt = QStringLiteral("pending_telegram_expires_at");
const QString pendingCheckoutIntentId = QStringLiteral("pending_checkout_intent_id");
const QString cachedServersJson = QStringLiteral("cached_servers_json");
const QString cachedProfileJson = QStringLiteral("cached_profile_json");
const QString lastServerId = QStringLiteral("last_server_id");
const QString lastServerName = QStringLiteral("last_server_name");
const QString lastConfig = QStringLiteral("last_config");
const QString lastActiveProtocolLabel = QStringLiteral("last_active_protocol_label");
const QString lastActiveEngineLabel = QStringLiteral("last_active_engine_label");
const QString lastActiveServerId = QStringLiteral("last_active_runtime_server_id");
const QString lastActiveProtocolId = QStringLiteral("last_active_runtime_protocol_id");
const QString lastActiveEngineId = QStringLiteral("last_active_runtime_engine_id");
const QString lastActiveFallback = QStringLiteral("last_active_runtime_fallback");
const QString lastActiveAdapterId = QStringLiteral("last_active_runtime_adapter_id");
const QString lastActivePolicy = QStringLiteral("last_active_runtime_policy");
const QString protocolPreference = QStringLiteral("vpn_protocol_preference");
const QString protocolOverridePreference = QStringLiteral("vpn_protocol_override_preference");
const QString enginePreference = QStringLiteral("vpn_engine_preference");
const QString splitTunnelingProfile = QStringLiteral("windows_split_tunneling_profile");
const QString killSwitch = QStringLiteral("windows_kill_switch");
const QString killSwitchStrict = QStringLiteral("windows_kill_switch_strict");
const QString dismissedOptionalUpdateMarker = QStringLiteral("dismissed_optional_update_marker");
const QString androidSplitExcludeApps = QStringLiteral("android_split_exclude_apps");
const QString androidBypassLan = QStringLiteral("android_bypass_lan");
}  // namespace key

const QString kTokenKey = QStringLiteral("token");

std::optional<QString> nonEmpty(std::optional<QString> text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Set (trimmed): stored trimmed when something is left, removed otherwise.
PreferencesStore::Change trimmedChange(const QString& key, const QString& value) {
  const QString trimmed = value.trimmed();
  return {key, trimmed.isEmpty() ? QVariant() : QVariant(trimmed)};
}

// Stored when present and not empty, removed otherwise.
PreferencesStore::Change optionalChange(const QString& key, const std::optional<QString>& value) {
  return {key, value && !value->isEmpty() ? QVariant(*value) : QVariant()};
}

QMutex& defaultsMutex() {
  static QMutex mutex;
  return mutex;
}

std::optional<LocalStoreBackends>& defaultsSlot() {
  static std::optional<LocalStoreBackends> backends;
  return backends;
}

}  // namespace

LocalStore::LocalStore() : b_(defaultBackends()) {}

LocalStore::LocalStore(LocalStoreBackends backends) : b_(std::move(backends)) {
  if (!b_.sessionTokenInMemory) b_.sessionTokenInMemory = std::make_shared<std::optional<QString>>();
}

QString LocalStore::defaultRootDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::homePath();
  return QDir(base).filePath(QStringLiteral("TarlixVPN"));
}

LocalStoreBackends LocalStore::makeBackends(const QString& rootDir) {
  LocalStoreBackends backends;
  backends.preferences = PreferencesStore::open(QDir(rootDir).filePath(QStringLiteral("preferences.ini")));
  backends.secure = std::make_shared<KeychainSecureStore>();
  backends.stableDeviceId = [] { return _loadStableDeviceId(); };
  return backends;
}

LocalStoreBackends LocalStore::defaultBackends() {
  QMutexLocker lock(&defaultsMutex());
  auto& slot = defaultsSlot();
  if (!slot) slot = makeBackends(defaultRootDir());
  return *slot;
}

void LocalStore::setDefaultBackends(LocalStoreBackends backends) {
  if (!backends.sessionTokenInMemory)
    backends.sessionTokenInMemory = std::make_shared<std::optional<QString>>();
  QMutexLocker lock(&defaultsMutex());
  defaultsSlot() = std::move(backends);
}

// --- Session token ---------------------------------------------------------

QCoro::Task<std::optional<QString>> LocalStore::_readSecureToken(std::shared_ptr<SecureStore> secure) {
  std::optional<QString> token;
  try {
    token = co_await secure->read(kTokenKey);
  } catch (const SecureStoreError& error) {
    if (error.kind() != SecureStoreError::Kind::unavailable) throw;
    co_return std::nullopt;
  }
  co_return nonEmpty(token);
}

QCoro::Task<bool> LocalStore::_writeSecureToken(std::shared_ptr<SecureStore> secure, QString token) {
  try {
    co_await secure->write(kTokenKey, token);
  } catch (const SecureStoreError& error) {
    if (error.kind() != SecureStoreError::Kind::unavailable) throw;
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> LocalStore::_deleteSecureToken(std::shared_ptr<SecureStore> secure) {
  try {
    co_await secure->remove(kTokenKey);
  } catch (const SecureStoreError& error) {
    if (error.kind() != SecureStoreError::Kind::unavailable) throw;
  }
}

QCoro::Task<std::optional<QString>> LocalStore::getToken() {
  const LocalStoreBackends b = b_;  // this store may be gone after a wait
  // A copy: co_return of a non-const lvalue would move out of the shared slot.
  if (const std::optional<QString> inMemory = *b.sessionTokenInMemory) co_return inMemory;
  if (auto token = co_await _readSecureToken(b.secure)) co_return token;

  // A token left in the preferences store by an older version is moved into
  // the secure store and never kept in the clear.
  const std::optional<QString> legacy = nonEmpty(b.preferences->text(key::token));
  if (!legacy) co_return std::nullopt;
  const bool moved = co_await _writeSecureToken(b.secure, *legacy);
  b.preferences->remove(key::token);
  if (!moved) {
    *b.sessionTokenInMemory = *legacy;
    qDebug("[LocalStore] The secure store cannot be written; the session is kept in memory until the "
           "application exits");
  }
  co_return legacy;
}

QCoro::Task<void> LocalStore::setToken(std::optional<QString> token) {
  const LocalStoreBackends b = b_;
  if (token && !token->isEmpty()) {
    if (co_await _writeSecureToken(b.secure, *token)) {
      b.sessionTokenInMemory->reset();
    } else {
      *b.sessionTokenInMemory = *token;
      qDebug("[LocalStore] The secure store cannot be written; the session is kept in memory until the "
             "application exits");
    }
  } else {
    b.sessionTokenInMemory->reset();
    co_await _deleteSecureToken(b.secure);
  }
  b.preferences->remove(key::token);
}

// --- Device id -------------------------------------------------------------

QCoro::Task<QString> LocalStore::getOrCreateDeviceId() {
  const LocalStoreBackends b = b_;
  if (auto id = nonEmpty(b.preferences->text(key::deviceId))) co_return *id;

  std::optional<QString> stable;
  if (b.stableDeviceId) {
    try {
      stable = co_await b.stableDeviceId();
    } catch (...) {
      stable.reset();
    }
  }
  // Another caller may have made the id while the machine was asked.
  if (auto id = nonEmpty(b.preferences->text(key::deviceId))) co_return *id;
  const QString id = stable && !stable->isEmpty() ? *stable : makeRandomDeviceId();
  b.preferences->setText(key::deviceId, id);
  co_return id;
}

// --- Flags and simple texts --------------------------------------------------

QCoro::Task<bool> LocalStore::hasSeenOnboarding() {
  co_return b_.preferences->boolean(key::onboardingSeen).value_or(false);
}

QCoro::Task<void> LocalStore::setOnboardingSeen() {
  b_.preferences->setBoolean(key::onboardingSeen, true);
  co_return;
}

QCoro::Task<QString> LocalStore::getThemeMode() {
  co_return b_.preferences->text(key::themeMode).value_or(QStringLiteral("dark"));
}

QCoro::Task<void> LocalStore::setThemeMode(QString mode) {
  b_.preferences->setText(key::themeMode, mode);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getPendingReferralCode() {
  const auto code = b_.preferences->text(key::pendingReferralCode);
  co_return nonEmpty(code ? std::optional<QString>(code->trimmed()) : std::nullopt);
}

QCoro::Task<void> LocalStore::setPendingReferralCode(QString code) {
  b_.preferences->apply({trimmedChange(key::pendingReferralCode, code)});
  co_return;
}

QCoro::Task<void> LocalStore::clearPendingReferralCode() {
  b_.preferences->remove(key::pendingReferralCode);
  co_return;
}

QCoro::Task<std::optional<PendingTelegramLogin>> LocalStore::getPendingTelegramLogin() {
  const auto& prefs = *b_.preferences;
  const auto code = nonEmpty(prefs.text(key::pendingTelegramCode));
  const auto link = nonEmpty(prefs.text(key::pendingTelegramBotLink));
  if (!code || !link) co_return std::nullopt;
  const QDateTime expiresAt = json::parseDateTime(prefs.text(key::pendingTelegramExpiresAt).value_or(QString()));
  if (!expiresAt.isValid()) co_return std::nullopt;
  co_return PendingTelegramLogin{*link, *code, expiresAt.toLocalTime()};
}

QCoro::Task<void> LocalStore::setPendingTelegramLogin(QString botLink, QString code, QDateTime expiresAt) {
  b_.preferences->apply({
      {key::pendingTelegramCode, QVariant(code)},
      {key::pendingTelegramBotLink, QVariant(botLink)},
      {key::pendingTelegramExpiresAt, QVariant(expiresAt.toUTC().toString(Qt::ISODateWithMs))},
  });
  co_return;
}

QCoro::Task<void> LocalStore::clearPendingTelegramLogin() {
  b_.preferences->apply({
      {key::pendingTelegramCode, QVariant()},
      {key::pendingTelegramBotLink, QVariant()},
      {key::pendingTelegramExpiresAt, QVariant()},
  });
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getPendingCheckoutIntentId() {
  co_return nonEmpty(b_.preferences->text(key::pendingCheckoutIntentId));
}

QCoro::Task<void> LocalStore::setPendingCheckoutIntentId(QString intentId) {
  b_.preferences->apply({trimmedChange(key::pendingCheckoutIntentId, intentId)});
  co_return;
}

QCoro::Task<void> LocalStore::clearPendingCheckoutIntentId() {
  b_.preferences->remove(key::pendingCheckoutIntentId);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getCachedServersJson() {
  co_return b_.preferences->text(key::cachedServersJson);
}

QCoro::Task<void> LocalStore::setCachedServersJson(QString json) {
  b_.preferences->setText(key::cachedServersJson, json);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getCachedProfileJson() {
  co_return b_.preferences->text(key::cachedProfileJson);
}

QCoro::Task<void> LocalStore::setCachedProfileJson(QString json) {
  b_.preferences->setText(key::cachedProfileJson, json);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getLastServerId() {
  co_return nonEmpty(b_.preferences->text(key::lastServerId));
}

QCoro::Task<void> LocalStore::setLastServerId(QString serverId) {
  b_.preferences->setText(key::lastServerId, serverId);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getLastServerName() {
  co_return nonEmpty(b_.preferences->text(key::lastServerName));
}

QCoro::Task<void> LocalStore::setLastServerName(QString name) {
  b_.preferences->setText(key::lastServerName, name);
  co_return;
}

QCoro::Task<void> LocalStore::setLastConfig(QString config) {
  b_.preferences->setText(key::lastConfig, config);
  co_return;
}

// --- Last active runtime -----------------------------------------------------

QCoro::Task<LastActiveRuntime> LocalStore::getLastActiveRuntime() {
  const auto& prefs = *b_.preferences;
  LastActiveRuntime runtime;
  runtime.adapterId = nonEmpty(prefs.text(key::lastActiveAdapterId));
  runtime.engineId = nonEmpty(prefs.text(key::lastActiveEngineId));
  runtime.engineLabel = nonEmpty(prefs.text(key::lastActiveEngineLabel));
  runtime.fallbackUsed = prefs.boolean(key::lastActiveFallback).value_or(false);
  runtime.policy = nonEmpty(prefs.text(key::lastActivePolicy));
  runtime.protocolId = nonEmpty(prefs.text(key::lastActiveProtocolId));
  runtime.protocolLabel = nonEmpty(prefs.text(key::lastActiveProtocolLabel));
  runtime.serverId = nonEmpty(prefs.text(key::lastActiveServerId));
  co_return runtime;
}

QCoro::Task<void> LocalStore::setLastActiveRuntime(LastActiveRuntime runtime) {
  b_.preferences->apply({
      {key::lastActiveProtocolLabel, QVariant(runtime.protocolLabel.value_or(QString()))},
      {key::lastActiveEngineLabel, QVariant(runtime.engineLabel.value_or(QString()))},
      {key::lastActiveServerId, QVariant(runtime.serverId.value_or(QString()))},
      optionalChange(key::lastActiveProtocolId, runtime.protocolId),
      optionalChange(key::lastActiveEngineId, runtime.engineId),
      optionalChange(key::lastActiveAdapterId, runtime.adapterId),
      optionalChange(key::lastActivePolicy, runtime.policy),
      {key::lastActiveFallback, QVariant(runtime.fallbackUsed)},
  });
  co_return;
}

QCoro::Task<void> LocalStore::clearLastActiveRuntime() {
  QList<PreferencesStore::Change> changes;
  for (const QString* k : {&key::lastActiveProtocolLabel, &key::lastActiveEngineLabel, &key::lastActiveServerId,
                           &key::lastActiveProtocolId, &key::lastActiveEngineId, &key::lastActiveFallback,
                           &key::lastActiveAdapterId, &key::lastActivePolicy}) {
    changes.append({*k, QVariant()});
  }
  b_.preferences->apply(changes);
  co_return;
}

// --- Connection preferences -------------------------------------------------------

QCoro::Task<VpnProtocolPreference> LocalStore::getVpnProtocolPreference() {
  co_return VpnProtocolPreferenceCodec::fromStorage(b_.preferences->text(key::protocolPreference).value_or(QString()));
}

QCoro::Task<void> LocalStore::setVpnProtocolPreference(VpnProtocolPreference preference) {
  b_.preferences->setText(key::protocolPreference, VpnProtocolPreferenceCodec::toStorage(preference));
  co_return;
}

QCoro::Task<std::optional<VpnProtocolPreference>> LocalStore::getVpnProtocolOverridePreference() {
  co_return VpnProtocolPreferenceCodec::overrideFromStorage(
      b_.preferences->text(key::protocolOverridePreference).value_or(QString()));
}

QCoro::Task<void> LocalStore::setVpnProtocolOverridePreference(std::optional<VpnProtocolPreference> preference) {
  if (!preference || *preference == VpnProtocolPreference::automatic) {
    b_.preferences->remove(key::protocolOverridePreference);
  } else {
    b_.preferences->setText(key::protocolOverridePreference, VpnProtocolPreferenceCodec::toStorage(*preference));
  }
  co_return;
}

QCoro::Task<VpnEnginePreference> LocalStore::getVpnEnginePreference() {
  co_return VpnEnginePreferenceCodec::fromStorage(b_.preferences->text(key::enginePreference).value_or(QString()));
}

QCoro::Task<void> LocalStore::setVpnEnginePreference(VpnEnginePreference preference) {
  b_.preferences->setText(key::enginePreference, VpnEnginePreferenceCodec::toStorage(preference));
  co_return;
}

// --- Windows settings ----------------------------------------------------------

QCoro::Task<WindowsSplitTunnelingProfile> LocalStore::getWindowsSplitTunnelingProfile() {
  co_return WindowsSplitTunnelingProfile::fromJsonText(b_.preferences->text(key::splitTunnelingProfile));
}

QCoro::Task<void> LocalStore::setWindowsSplitTunnelingProfile(WindowsSplitTunnelingProfile profile) {
  b_.preferences->setText(key::splitTunnelingProfile, profile.normalized().toJsonText());
  co_return;
}

QCoro::Task<bool> LocalStore::getWindowsKillSwitch() {
  co_return b_.preferences->boolean(key::killSwitch).value_or(false);
}

QCoro::Task<void> LocalStore::setWindowsKillSwitch(bool enabled) {
  b_.preferences->setBoolean(key::killSwitch, enabled);
  co_return;
}

QCoro::Task<bool> LocalStore::getWindowsKillSwitchStrict() {
  co_return b_.preferences->boolean(key::killSwitchStrict).value_or(false);
}

QCoro::Task<void> LocalStore::setWindowsKillSwitchStrict(bool enabled) {
  b_.preferences->setBoolean(key::killSwitchStrict, enabled);
  co_return;
}

QCoro::Task<std::optional<QString>> LocalStore::getDismissedOptionalUpdateMarker() {
  co_return nonEmpty(b_.preferences->text(key::dismissedOptionalUpdateMarker));
}

QCoro::Task<void> LocalStore::setDismissedOptionalUpdateMarker(QString marker) {
  b_.preferences->apply({trimmedChange(key::dismissedOptionalUpdateMarker, marker)});
  co_return;
}

QCoro::Task<void> LocalStore::clearDismissedOptionalUpdateMarker() {
  b_.preferences->remove(key::dismissedOptionalUpdateMarker);
  co_return;
}

// --- Mobile-platform settings ------------------------------------------------

QCoro::Task<QStringList> LocalStore::getAndroidSplitExcludeApps() {
  QStringList apps = b_.preferences->textList(key::androidSplitExcludeApps).value_or(QStringList());
  apps.removeIf([](const QString& app) { return app.trimmed().isEmpty(); });
  co_return apps;
}

QCoro::Task<bool> LocalStore::getAndroidBypassLan() {
  co_return b_.preferences->boolean(key::androidBypassLan).value_or(true);
}

}  // namespace tarlix
