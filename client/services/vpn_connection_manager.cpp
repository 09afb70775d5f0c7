/*
 * Chooses the protocol offers a start may use and hands them to engine adapters until one brings
 * the tunnel up or the rules end the attempt. The settings filter and order the offers; for each
 * one tried, only adapters that serve the platform and find a config for their engine are run.
 * Certain failures let the second offer have its turn, and a success there is rebuilt so that its
 * message can tell what went wrong before. Each attempt carries a policy text naming the route
 * taken. Refusals decided here come back as results, not exceptions.
 */
#include "services/vpn_connection_manager.h"

#include <variant>

#include "services/vpn_protocol_registry.h"
#include "services/windows_vpn_adapter.h"

#include <algorithm>

namespace tarlix {

namespace {

const QString kManagerSource = QStringLiteral("vpn_connection_manager");

// The success flag is not touched, so this relies on a fresh VpnStartResult being unsuccessful.
VpnStartResult managerFailure(const QString& code, const QString& message) {
  VpnStartResult r;
  r.errorCode = code;
  r.errorMessage = message;
  r.errorSource = kManagerSource;
  return r;
}

// Names the protocol on failures raised here, where no adapter has run to fill it in.
VpnStartResult withDescriptor(VpnStartResult r, const VpnProtocolDescriptor& descriptor) {
  r.protocolId = descriptor.id;
  r.protocolType = descriptor.type;
  return r;
}

// Folds absent and blank text into one empty string, so callers need a single test.
QString trimmedOrEmpty(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

}  // namespace

// Decided when the program is built: whatever is not Windows counts as the Linux desktop.
VpnPlatform currentVpnPlatform() {
#ifdef _WIN32
  return VpnPlatform::windows;
#else
  return VpnPlatform::linuxDesktop;
#endif
}

// The list is the same in each build; adaptersFor() drops what does not serve the platform.
QList<std::shared_ptr<VpnEngineAdapter>> VpnConnectionManager::defaultAdapters() {
  return {std::make_shared<LibboxWindowsAdapter>()};
}

bool VpnConnectionManager::allowsFallback(const QString& errorCode) {
  // The match is exact. A failure without a code is passed in as an empty string, which is not
  // listed, and so ends the start. A new adapter error must be added here before it can lead to
  // the second offer.
  static const QStringList codes = {
      QStringLiteral("unsupported_runtime"), QStringLiteral("missing_engine_config"),
      QStringLiteral("libbox_start_failed"), QStringLiteral("singbox_start_failed"),
      QStringLiteral("singbox_not_running")};
  return codes.contains(errorCode);
}

QString VpnConnectionManager::fallbackMessage(const VpnStartResult& primaryFailure, const VpnStartResult& success) {
  QString message = fallbackText(primaryFailure, success);
  // The kill switch warning of the offer that runs is not lost behind the
  // fallback text.
  if (success.killSwitchMissing && !message.contains(LibboxWindowsAdapter::killSwitchMissingSentence())) {
    // The test above keeps the sentence from appearing twice, since fallbackText() may return the
    // adapter's own message, which can contain it already.
    message += (message.isEmpty() ? QString() : QStringLiteral(" ")) + LibboxWindowsAdapter::killSwitchMissingSentence();
  }
  return message;
}

QString VpnConnectionManager::fallbackText(const VpnStartResult& primaryFailure, const VpnStartResult& success) {
  const QString primary = trimmedOrEmpty(primaryFailure.protocolId);
  const QString fallback = trimmedOrEmpty(success.protocolId);
  const QString reason = trimmedOrEmpty(primaryFailure.errorCode);
  // Without two different protocol names there is no switch to report, and the success keeps its
  // own message.
  if (primary.isEmpty() || fallback.isEmpty() || primary == fallback) return success.message.value_or(QString());
  if (!reason.isEmpty()) {
    return QStringLiteral("Основной протокол ") + primary + QStringLiteral(" не запустился (") + reason +
           QStringLiteral("). Подключено через резервный ") + fallback + QStringLiteral(".");
  }
  return QStringLiteral("Основной протокол ") + primary + QStringLiteral(" не запустился. Подключено через резервный ") +
         fallback + QStringLiteral(".");
}

VpnStartResult VpnConnectionManager::attachPolicy(VpnStartResult result, const VpnProtocolOffer& offer,
                                                  bool fallback) {
  QString base = offer.configForEngine(VpnEngineKind::libbox) ? QStringLiteral("libbox-only")
                                                               : QStringLiteral("unsupported");
  // The parts build up from the left: a fallback offer with a libbox config whose result has the
  // policy "x" ends as "protocol-fallback-strict:libbox-only|x", a first offer without a policy of
  // its own as "libbox-only". Running a result through here twice would stack the prefixes.
  if (fallback) base = QStringLiteral("protocol-fallback-strict:") + base;
  const QString own = trimmedOrEmpty(result.policy);
  result.policy = own.isEmpty() ? base : base + QStringLiteral("|") + own;
  return result;
}

VpnConnectionSettings VpnConnectionSettings::read(const LocalStore& store) {
  VpnConnectionSettings settings;
  settings.protocolPreference = store.getVpnProtocolPreference();
  settings.protocolOverride = store.getVpnProtocolOverridePreference();
  settings.splitTunneling = store.getWindowsSplitTunnelingProfile();
  settings.killSwitch = store.getWindowsKillSwitch();
  // Strict mode counts only while the kill switch is on; a stored strict flag with the switch off
  // reads as false.
  settings.killSwitchStrict = settings.killSwitch && store.getWindowsKillSwitchStrict();
  return settings;
}

namespace {

// The offers one start tries, by priority (stable) and restricted to the
// protocol type the preference in force asks for; else why there are none.
std::variant<QList<VpnProtocolOffer>, VpnStartResult> offersInForce(const VpnConnectionSettings& settings,
                                                                   const QList<VpnProtocolOffer>& given) {
  // The override wins over the mode.
  const VpnProtocolPreference preference = settings.protocolOverride.value_or(settings.protocolPreference);
  QList<VpnProtocolOffer> offers = VpnProtocolRegistry::sortOffers(given);
  if (offers.size() >= 2) {
    // Lower numbers come first and equals keep the order sortOffers() gave them: priorities 2, 1,
    // 2 become 1, 2, 2 with the two 2s in their former order.
    std::stable_sort(offers.begin(), offers.end(), [](const VpnProtocolOffer& a, const VpnProtocolOffer& b) {
      return a.descriptor.priority < b.descriptor.priority;
    });
  }
  // This must precede the placeholder test below: all_of is true for an empty list and would
  // report "mock_config" instead.
  if (offers.isEmpty()) {
    return managerFailure(QStringLiteral("unsupported_protocol"), QStringLiteral("No compatible protocol offers found"));
  }
  // An override set to automatic also skips the filter, even when the mode asks for one type.
  if (preference != VpnProtocolPreference::automatic) {
    const VpnConnectionProtocolType wanted = protocolTypeOf(preference);
    QList<VpnProtocolOffer> kept;
    for (const auto& offer : offers) {
      if (offer.descriptor.type == wanted) kept << offer;
    }
    if (kept.isEmpty()) {
      // No offer is left to take the protocol from, so the registry supplies the descriptor and
      // the failure still names what was asked for.
      const VpnProtocolDescriptor descriptor = VpnProtocolRegistry::descriptorForPreference(preference);
      if (settings.protocolOverride) {
        return withDescriptor(managerFailure(QStringLiteral("protocol_override_unavailable"),
                                             QStringLiteral("Selected protocol is not available from backend offers")),
                              descriptor);
      }
      return withDescriptor(managerFailure(QStringLiteral("mode_preference_unavailable"),
                                           QStringLiteral("Selected mode is not available from backend offers")),
                            descriptor);
    }
    offers = kept;
  }
  // Placeholders only.
  if (std::all_of(offers.begin(), offers.end(), [](const VpnProtocolOffer& o) { return o.looksMock(); })) {
    // One real offer is enough to go on, and placeholders beside it stay in the list. As the
    // filter ran first, a preference that leaves only placeholders ends here even if another type
    // had a real offer.
    return managerFailure(QStringLiteral("mock_config"), QStringLiteral("Backend returned mock protocol config"));
  }
  return offers;
}

// The adapters that can start `offer` on this platform, in the order they
// are tried.
QList<std::shared_ptr<VpnEngineAdapter>> adaptersFor(const QList<std::shared_ptr<VpnEngineAdapter>>& adapters,
                                                     const VpnProtocolOffer& offer, VpnPlatform platform) {
  QList<std::shared_ptr<VpnEngineAdapter>> candidates;
  for (const auto& adapter : adapters) {
    if (!adapter || !adapter->servesPlatform(platform)) continue;
    if (offer.configForEngine(adapter->engineKind()).has_value()) candidates << adapter;
  }
  // An empty list is no error yet; start() turns it into "unsupported_runtime".
  return candidates;
}

// A start that succeeded on the fallback offer, telling why the first one
// did not.
VpnStartResult fallbackSuccess(const std::optional<VpnStartResult>& firstFailure, const VpnStartResult& attempt) {
  // The fields are copied one by one, so a field added to VpnStartResult is lost on a fallback
  // unless it is added here too.
  VpnStartResult merged;
  merged.success = true;
  merged.engineKind = attempt.engineKind;
  merged.adapterId = attempt.adapterId;
  merged.policy = attempt.policy;
  merged.protocolId = attempt.protocolId;
  merged.protocolType = attempt.protocolType;
  // Without a first failure the attempt stands in for both sides; the protocol names are then
  // equal and its own message is used.
  merged.message = VpnConnectionManager::fallbackMessage(firstFailure ? *firstFailure : attempt, attempt);
  merged.fallbackUsed = true;
  merged.killSwitchMissing = attempt.killSwitchMissing;
  return merged;
}

}  // namespace

// The task does not keep the manager alive: adapters_ is read again after a wait, so the manager
// must outlive it.
QCoro::Task<VpnStartResult> VpnConnectionManager::start(VpnConnectionContext context,
                                                        VpnConnectionTarget target) const {
  auto inForce = offersInForce(context.settings, target.config.protocolOffers);
  if (auto* refused = std::get_if<VpnStartResult>(&inForce)) co_return *refused;
  const QList<VpnProtocolOffer> offers = std::get<QList<VpnProtocolOffer>>(std::move(inForce));

  // Try the offers, falling back at most once.
  bool fallback = false;
  std::optional<VpnStartResult> lastFailure;
  for (qsizetype index = 0; index < offers.size(); ++index) {
    const VpnProtocolOffer& offer = offers[index];
    const QList<std::shared_ptr<VpnEngineAdapter>> candidates = adaptersFor(adapters_, offer, context.platform);
    VpnStartResult attempt;
    if (candidates.isEmpty()) {
      // This code is among those that allow a fallback, so an offer no adapter can run does not
      // keep the next one from being tried. The loop below then has nothing to do.
      attempt = attachPolicy(withDescriptor(managerFailure(QStringLiteral("unsupported_runtime"),
                                                           QStringLiteral("No compatible VPN engine adapter found")),
                                            offer.descriptor),
                             offer, fallback);
      lastFailure = attempt;
    }
    for (const auto& adapter : candidates) {
      VpnStartResult result = co_await adapter->start(context, offer, offers, target);
      attempt = attachPolicy(std::move(result), offer, fallback);
      if (attempt.success && fallback) co_return fallbackSuccess(lastFailure, attempt);
      if (attempt.success) co_return attempt;
      // Within one offer a failure leads on to the next adapter whatever its code;
      // allowsFallback() is asked only between offers.
      lastFailure = attempt;
    }
    const bool last = index == offers.size() - 1;
    // At most two offers are tried. If the first of three fails with "singbox_start_failed", the
    // second runs, and its failure is returned without touching the third. The code that decides
    // is that of the offer's last adapter.
    if (last || fallback || !allowsFallback(attempt.errorCode.value_or(QString()))) co_return attempt;
    fallback = true;
  }
  if (lastFailure) co_return *lastFailure;
  co_return managerFailure(QStringLiteral("start_failed"), QStringLiteral("No engine could start the tunnel"));
}

}  // namespace tarlix
