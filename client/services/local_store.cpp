/*
 * Keeps the client's session token, device id and small settings behind one class. Each store
 * works on a set of backends: a preferences file, a secure store, a source for a stable device id
 * and a shared slot for a token in memory. The default set is made once per process under a mutex
 * and copied into each default-constructed store, so those stores share the same backends. The
 * token goes to the secure store and falls back to the memory slot when that cannot be written,
 * while the other values go to the preferences. The coroutines first copy the backends, because
 * the store may be destroyed while they wait.
 */
#include "services/local_store.h"
#include "services/subsystem_log.h"

#include "services/device_id_io.h"
#include "services/vpn_protocol_registry.h"
#include "services/vpn_json.h"

#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace tarlix {

namespace {

namespace key {
// These texts are the entry names in the preferences, so changing one makes values already stored
// under the old name unreachable. This one only serves the move of a clear-text token: it is read
// and removed here, never written.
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

// Entry name in the secure store. It is spelled like key::token but names an entry in a different
// store.
const QString kTokenKey = QStringLiteral("token");

// Lets the getters treat an entry stored as empty text exactly like a missing one.
std::optional<QString> nonEmpty(std::optional<QString> text) {
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Set (trimmed): stored trimmed when something is left, removed otherwise.
PreferencesStore::Change trimmedChange(const QString& key, const QString& value) {
  // An invalid QVariant asks for removal. For example " AB12 " is stored as "AB12", while "   "
  // trims to nothing and deletes the entry.
  const QString trimmed = value.trimmed();
  return {key, trimmed.isEmpty() ? QVariant() : QVariant(trimmed)};
}

// Stored when present and not empty, removed otherwise.
PreferencesStore::Change optionalChange(const QString& key, const std::optional<QString>& value) {
  // Unlike trimmedChange the text is kept as it is, so a value of blanks only is stored and not
  // removed.
  return {key, value && !value->isEmpty() ? QVariant(*value) : QVariant()};
}

// A static inside a function is built on the first call, so the mutex exists whenever it is
// needed, even during the start-up of other static objects.
QMutex& defaultsMutex() {
  static QMutex mutex;
  return mutex;
}

// Read or replace the slot only while holding defaultsMutex(). It stays empty until the first
// defaultBackends() or setDefaultBackends().
std::optional<LocalStoreBackends>& defaultsSlot() {
  static std::optional<LocalStoreBackends> backends;
  return backends;
}

}  // namespace

// Takes a copy of the default set, so a later setDefaultBackends() does not change a store that
// already exists.
LocalStore::LocalStore() : b_(defaultBackends()) {}

LocalStore::LocalStore(LocalStoreBackends backends) : b_(std::move(backends)) {
  // The token methods dereference this slot without a check, so it must never be null.
  if (!b_.sessionTokenInMemory) b_.sessionTokenInMemory = std::make_shared<std::optional<QString>>();
}

QString LocalStore::defaultRootDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Without a generic data location the folder goes under the home directory, which keeps the path
  // from becoming relative to the working directory.
  if (base.isEmpty()) base = QDir::homePath();
  return QDir(base).filePath(QStringLiteral("TarlixVPN"));
}

LocalStoreBackends LocalStore::makeBackends(const QString& rootDir) {
  LocalStoreBackends backends;
  backends.preferences = PreferencesStore::open(QDir(rootDir).filePath(QStringLiteral("preferences.ini")));
  backends.secure = makePlatformSecureStore();
  // Only a callable is stored here; the machine is not asked until getOrCreateDeviceId() finds no
  // saved id.
  backends.stableDeviceId = [] { return loadStableDeviceId(); };
  return backends;
}

LocalStoreBackends LocalStore::defaultBackends() {
  // The lock covers both the check and the creation, so two first callers cannot build two sets.
  // The returned copy is made before the lock is released.
  QMutexLocker lock(&defaultsMutex());
  auto& slot = defaultsSlot();
  if (!slot) slot = makeBackends(defaultRootDir());
  return *slot;
}

void LocalStore::setDefaultBackends(LocalStoreBackends backends) {
  if (!backends.sessionTokenInMemory)
    backends.sessionTokenInMemory = std::make_shared<std::optional<QString>>();
  // The memory slot is filled in before this point, so no other thread can pick up a set without
  // one.
  QMutexLocker lock(&defaultsMutex());
  defaultsSlot() = std::move(backends);
}

// --- Session token ---------------------------------------------------------

// Every secure-store failure counts as "no secure store": the session then
// lives in memory. The error text never carries the token.
QCoro::Task<std::optional<QString>> LocalStore::readSecureToken(std::shared_ptr<SecureStore> secure) {
  // The store comes in as a shared pointer by value, so the coroutine keeps it alive while it
  // waits. Only SecureStoreError is turned into "no token"; other exceptions reach the caller.
  std::optional<QString> token;
  try {
    token = co_await secure->read(kTokenKey);
  } catch (const SecureStoreError& error) {
    qCDebug(lcStore).noquote() << "[LocalStore] secure store not readable:" << error.what();
    co_return std::nullopt;
  }
  co_return nonEmpty(token);
}

// The result tells the caller whether to fall back to memory: false means a SecureStoreError
// occurred and the token was not stored.
QCoro::Task<bool> LocalStore::writeSecureToken(std::shared_ptr<SecureStore> secure, QString token) {
  try {
    co_await secure->write(kTokenKey, token);
  } catch (const SecureStoreError& error) {
    qCDebug(lcStore).noquote() << "[LocalStore] secure store not writable:" << error.what();
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> LocalStore::deleteSecureToken(std::shared_ptr<SecureStore> secure) {
  // Removal is tried first and overwriting with empty text second. The second attempt stands after
  // the handler because C++ does not allow co_await inside a catch block. If both fail the errors
  // are only logged, and the entry may still hold the token.
  try {
    co_await secure->remove(kTokenKey);
    co_return;
  } catch (const SecureStoreError& error) {
    qCDebug(lcStore).noquote() << "[LocalStore] secure store entry not removed:" << error.what();
  }
  // An empty entry reads as no token.
  try {
    co_await secure->write(kTokenKey, QString());
  } catch (const SecureStoreError& error) {
    qCDebug(lcStore).noquote() << "[LocalStore] secure store entry not emptied:" << error.what();
  }
}

// Looks in memory, then in the secure store, then in the preferences. Memory comes first because
// setToken() fills it when a secure write fails, and the secure store may then still hold an older
// token.
QCoro::Task<std::optional<QString>> LocalStore::getToken() {
  const LocalStoreBackends b = b_;  // this store may be gone after a wait
  // A copy: co_return of a non-const lvalue would move out of the shared slot.
  if (const std::optional<QString> inMemory = *b.sessionTokenInMemory) co_return inMemory;
  if (auto token = co_await readSecureToken(b.secure)) co_return token;

  // A token left in the preferences store by an older version is moved into
  // the secure store and never kept in the clear.
  const std::optional<QString> legacy = nonEmpty(b.preferences->text(key::token));
  // Reached both when the secure store has no token and when it could not be read.
  if (!legacy) co_return std::nullopt;
  // Out of the clear text first, whatever the secure store does.
  b.preferences->remove(key::token);
  // The preferences entry is already gone, so this variable holds the only copy. The broad catch
  // below keeps any standard exception from losing it, since writeSecureToken() itself handles
  // only SecureStoreError.
  bool moved = false;
  try {
    moved = co_await writeSecureToken(b.secure, *legacy);
  } catch (const std::exception& e) {
    qCDebug(lcStore).noquote() << "[LocalStore] secure store not writable:" << e.what();
  }
  if (!moved) {
    *b.sessionTokenInMemory = *legacy;
    qCDebug(lcStore, "[LocalStore] The secure store cannot be written; the session is kept in memory until the "
           "application exits");
  }
  // The caller gets the token whether it ended up in the secure store or in memory.
  co_return legacy;
}

// None and empty text both mean sign-out: the token is cleared from memory, the secure store and
// the preferences.
QCoro::Task<void> LocalStore::setToken(std::optional<QString> token) {
  const LocalStoreBackends b = b_;
  if (token && !token->isEmpty()) {
    if (co_await writeSecureToken(b.secure, *token)) {
      // A token left in memory from an earlier failed write would otherwise hide the new one,
      // because getToken() looks there first.
      b.sessionTokenInMemory->reset();
    } else {
      *b.sessionTokenInMemory = *token;
      qCDebug(lcStore, "[LocalStore] The secure store cannot be written; the session is kept in memory until the "
             "application exits");
    }
  } else {
    // Cleared before the wait, so the token is gone from memory even while the secure store is
    // still working or if it throws.
    b.sessionTokenInMemory->reset();
    co_await deleteSecureToken(b.secure);
  }
  // Done after a sign-in as well as a sign-out; an old clear-text token left here would be picked
  // up by getToken() once the other two places are empty.
  b.preferences->remove(key::token);
}

// --- Device id -------------------------------------------------------------

QCoro::Task<QString> LocalStore::getOrCreateDeviceId() {
  const LocalStoreBackends b = b_;
  // A saved id wins over the machine's id, so the id stays the same even if the machine later
  // reports another one.
  if (auto id = nonEmpty(b.preferences->text(key::deviceId))) co_return *id;

  std::optional<QString> stable;
  if (b.stableDeviceId) {
    try {
      stable = co_await b.stableDeviceId();
    } catch (...) {
      // Any failure to get the machine's id counts as having none, and a random id is used
      // instead.
      stable.reset();
    }
  }
  // Another caller may have made the id while the machine was asked.
  if (auto id = nonEmpty(b.preferences->text(key::deviceId))) co_return *id;
  // Whichever id is chosen is saved next, so even a random one stays the same on later calls.
  const QString id = stable && !stable->isEmpty() ? *stable : makeRandomDeviceId();
  b.preferences->setText(key::deviceId, id);
  co_return id;
}

// --- Flags and simple texts --------------------------------------------------

bool LocalStore::hasSeenOnboarding() const {
  // A missing entry means not seen yet.
  return b_.preferences->boolean(key::onboardingSeen).value_or(false);
}

void LocalStore::setOnboardingSeen() {
  b_.preferences->setBoolean(key::onboardingSeen, true);
}

QString LocalStore::getThemeMode() const {
  // Only a missing entry gives "dark"; a stored text is returned unchecked, even an empty one.
  return b_.preferences->text(key::themeMode).value_or(QStringLiteral("dark"));
}

void LocalStore::setThemeMode(QString mode) {
  b_.preferences->setText(key::themeMode, mode);
}

std::optional<QString> LocalStore::getPendingReferralCode() const {
  const auto code = b_.preferences->text(key::pendingReferralCode);
  // Trimmed on reading too, so an entry of blanks only counts as no code.
  return nonEmpty(code ? std::optional<QString>(code->trimmed()) : std::nullopt);
}

void LocalStore::setPendingReferralCode(QString code) {
  // A blank code deletes the entry, with the same effect as clearPendingReferralCode().
  b_.preferences->apply({trimmedChange(key::pendingReferralCode, code)});
}

void LocalStore::clearPendingReferralCode() {
  b_.preferences->remove(key::pendingReferralCode);
}

// The login is returned only when code, link and a readable expiry are all there; one missing part
// gives none. An expiry in the past is not filtered out, so the caller has to compare it with the
// clock.
std::optional<PendingTelegramLogin> LocalStore::getPendingTelegramLogin() const {
  const auto& prefs = *b_.preferences;
  const auto code = nonEmpty(prefs.text(key::pendingTelegramCode));
  const auto link = nonEmpty(prefs.text(key::pendingTelegramBotLink));
  if (!code || !link) return std::nullopt;
  const QDateTime expiresAt = json::parseDateTime(prefs.text(key::pendingTelegramExpiresAt).value_or(QString()));
  if (!expiresAt.isValid()) return std::nullopt;
  return PendingTelegramLogin{*link, *code, expiresAt.toLocalTime()};
}

void LocalStore::setPendingTelegramLogin(QString botLink, QString code, QDateTime expiresAt) {
  // All three entries go in one apply() because the getter needs them together. The expiry is
  // stored in UTC, so 15:00 at UTC+3 becomes 12:00:00.000Z and still means the same moment after a
  // time zone change.
  b_.preferences->apply({
      {key::pendingTelegramCode, QVariant(code)},
      {key::pendingTelegramBotLink, QVariant(botLink)},
      {key::pendingTelegramExpiresAt, QVariant(expiresAt.toUTC().toString(Qt::ISODateWithMs))},
  });
}

void LocalStore::clearPendingTelegramLogin() {
  b_.preferences->apply({
      {key::pendingTelegramCode, QVariant()},
      {key::pendingTelegramBotLink, QVariant()},
      {key::pendingTelegramExpiresAt, QVariant()},
  });
}

std::optional<QString> LocalStore::getPendingCheckoutIntentId() const {
  return nonEmpty(b_.preferences->text(key::pendingCheckoutIntentId));
}

void LocalStore::setPendingCheckoutIntentId(QString intentId) {
  // An id of blanks only removes the entry instead of storing it.
  b_.preferences->apply({trimmedChange(key::pendingCheckoutIntentId, intentId)});
}

void LocalStore::clearPendingCheckoutIntentId() {
  b_.preferences->remove(key::pendingCheckoutIntentId);
}

std::optional<QString> LocalStore::getCachedServersJson() const {
  // Returned without the empty-text filter, so the caller may get an empty text as well as none.
  // The cached profile behaves the same way.
  return b_.preferences->text(key::cachedServersJson);
}

void LocalStore::setCachedServersJson(QString json) {
  b_.preferences->setText(key::cachedServersJson, json);
}

std::optional<QString> LocalStore::getCachedProfileJson() const {
  return b_.preferences->text(key::cachedProfileJson);
}

void LocalStore::setCachedProfileJson(QString json) {
  b_.preferences->setText(key::cachedProfileJson, json);
}

std::optional<QString> LocalStore::getLastServerId() const {
  return nonEmpty(b_.preferences->text(key::lastServerId));
}

void LocalStore::setLastServerId(QString serverId) {
  // An empty id is stored as it is, but getLastServerId() reports it as none.
  b_.preferences->setText(key::lastServerId, serverId);
}

std::optional<QString> LocalStore::getLastServerName() const {
  return nonEmpty(b_.preferences->text(key::lastServerName));
}

void LocalStore::setLastServerName(QString name) {
  b_.preferences->setText(key::lastServerName, name);
}

void LocalStore::setLastConfig(QString config) {
  b_.preferences->setText(key::lastConfig, config);
}

// --- Last active runtime -----------------------------------------------------

LastActiveRuntime LocalStore::getLastActiveRuntime() const {
  // Empty texts come back as none, so the two ways setLastActiveRuntime() records an absent value
  // look alike here. A missing fallback flag reads as false.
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
  return runtime;
}

void LocalStore::setLastActiveRuntime(LastActiveRuntime runtime) {
  // Writes or removes all eight entries in one apply(), so nothing of the previous runtime
  // survives next to the new one. An absent label or server id is stored as empty text, while an
  // absent protocol, engine, adapter or policy id removes its entry.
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
}

void LocalStore::clearLastActiveRuntime() {
  QList<PreferencesStore::Change> changes;
  // This list must name the same eight entries that setLastActiveRuntime() writes; one left out
  // would survive the clearing. Pointers are used so that the texts are not copied into the list.
  for (const QString* k : {&key::lastActiveProtocolLabel, &key::lastActiveEngineLabel, &key::lastActiveServerId,
                           &key::lastActiveProtocolId, &key::lastActiveEngineId, &key::lastActiveFallback,
                           &key::lastActiveAdapterId, &key::lastActivePolicy}) {
    changes.append({*k, QVariant()});
  }
  b_.preferences->apply(changes);
}

// --- Connection preferences -------------------------------------------------------

VpnProtocolPreference LocalStore::getVpnProtocolPreference() const {
  // A missing entry is passed on as empty text, so the codec decides which preference applies when
  // nothing was saved.
  return VpnProtocolPreferenceCodec::fromStorage(b_.preferences->text(key::protocolPreference).value_or(QString()));
}

void LocalStore::setVpnProtocolPreference(VpnProtocolPreference preference) {
  b_.preferences->setText(key::protocolPreference, VpnProtocolPreferenceCodec::toStorage(preference));
}

std::optional<VpnProtocolPreference> LocalStore::getVpnProtocolOverridePreference() const {
  return VpnProtocolPreferenceCodec::overrideFromStorage(
      b_.preferences->text(key::protocolOverridePreference).value_or(QString()));
}

void LocalStore::setVpnProtocolOverridePreference(std::optional<VpnProtocolPreference> preference) {
  // Automatic is treated as no override, so both cases remove the entry and only a specific
  // protocol is ever stored.
  if (!preference || *preference == VpnProtocolPreference::automatic) {
    b_.preferences->remove(key::protocolOverridePreference);
  } else {
    b_.preferences->setText(key::protocolOverridePreference, VpnProtocolPreferenceCodec::toStorage(*preference));
  }
}

VpnEnginePreference LocalStore::getVpnEnginePreference() const {
  return VpnEnginePreferenceCodec::fromStorage(b_.preferences->text(key::enginePreference).value_or(QString()));
}

void LocalStore::setVpnEnginePreference(VpnEnginePreference preference) {
  b_.preferences->setText(key::enginePreference, VpnEnginePreferenceCodec::toStorage(preference));
}

// --- Windows settings ----------------------------------------------------------

WindowsSplitTunnelingProfile LocalStore::getWindowsSplitTunnelingProfile() const {
  // The optional is passed on unchanged, which leaves the case of a missing profile to
  // fromJsonText().
  return WindowsSplitTunnelingProfile::fromJsonText(b_.preferences->text(key::splitTunnelingProfile));
}

void LocalStore::setWindowsSplitTunnelingProfile(WindowsSplitTunnelingProfile profile) {
  // The profile is normalized before it is saved, so the stored text can differ from what the
  // caller passed in.
  b_.preferences->setText(key::splitTunnelingProfile, profile.normalized().toJsonText());
}

bool LocalStore::getWindowsKillSwitch() const {
  // Off until the user's choice has been stored.
  return b_.preferences->boolean(key::killSwitch).value_or(false);
}

void LocalStore::setWindowsKillSwitch(bool enabled) {
  b_.preferences->setBoolean(key::killSwitch, enabled);
}

bool LocalStore::getWindowsKillSwitchStrict() const {
  return b_.preferences->boolean(key::killSwitchStrict).value_or(false);
}

void LocalStore::setWindowsKillSwitchStrict(bool enabled) {
  // Stored apart from the plain kill switch: changing one flag does not touch the other, so a
  // caller that needs both must set both.
  b_.preferences->setBoolean(key::killSwitchStrict, enabled);
}

std::optional<QString> LocalStore::getDismissedOptionalUpdateMarker() const {
  return nonEmpty(b_.preferences->text(key::dismissedOptionalUpdateMarker));
}

void LocalStore::setDismissedOptionalUpdateMarker(QString marker) {
  // A blank marker removes the entry, so no update counts as dismissed afterwards.
  b_.preferences->apply({trimmedChange(key::dismissedOptionalUpdateMarker, marker)});
}

void LocalStore::clearDismissedOptionalUpdateMarker() {
  b_.preferences->remove(key::dismissedOptionalUpdateMarker);
}

// --- Mobile-platform settings ------------------------------------------------

QStringList LocalStore::getAndroidSplitExcludeApps() const {
  QStringList apps = b_.preferences->textList(key::androidSplitExcludeApps).value_or(QStringList());
  // Drops blank entries but returns the others untrimmed: {" ", "a.b"} gives {"a.b"}, while " a.b"
  // keeps its leading blank.
  apps.removeIf([](const QString& app) { return app.trimmed().isEmpty(); });
  return apps;
}

bool LocalStore::getAndroidBypassLan() const {
  // Defaults to true when nothing is stored, unlike the other flags here, which default to false.
  return b_.preferences->boolean(key::androidBypassLan).value_or(true);
}

}  // namespace tarlix
