#include "services/windows_vpn_adapter.h"
#include "services/subsystem_log.h"

#include "services/windows_killswitch.h"
#include "services/windows_singbox_config.h"
#include "services/windows_split_tunneling_profile.h"

#include <QDebug>
#include <QPointer>

#include <variant>

namespace tarlix {

namespace {

const QString kKillSwitchLog = QStringLiteral("[KillSwitch] ");

QString errorText(const std::exception& e) {
  if (const auto* channel = dynamic_cast<const KillSwitchChannelError*>(&e)) return channel->toString();
  if (const auto* engine = dynamic_cast<const SingboxEngineException*>(&e)) return engine->toString();
  return QString::fromUtf8(e.what());
}

// Removes the host's filters; `why` ends the log line ("after a failed start").
QCoro::Task<void> disarmKillSwitch(MethodChannel& channel, QString why) {
  std::optional<QString> disarmError;
  try {
    WindowsKillSwitch killSwitch(channel);
    if (!co_await killSwitch.disable()) disarmError = QStringLiteral("the host could not remove the filters");
  } catch (const std::exception& e) {
    disarmError = errorText(e);
  }
  if (disarmError) {
    qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("disarm ") + why + QStringLiteral(" failed: ") + *disarmError;
  } else {
    qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("disarmed ") + why;
  }
}


// The split tunnelling rules one start applies; without a profile in force
// nothing bypasses the tunnel and the LAN stays reachable.
struct SplitRules {
  bool allowLan = true;
  bool blockIpv6 = true;
  QStringList appPaths, domains, cidrs;
  QString policy = QStringLiteral("windows-default");
};

SplitRules splitRulesOf(const WindowsSplitTunnelingProfile& profile) {
  SplitRules rules;
  if (!profile.enabled) return rules;
  rules.allowLan = profile.allowLan;
  rules.blockIpv6 = profile.blockIpv6OutsideVpn;
  for (const auto& app : profile.bypassApps) rules.appPaths << app.executablePath;
  rules.domains = profile.bypassDomains;
  rules.cidrs = profile.bypassCidrs;
  rules.policy = QStringLiteral("windows-split-blacklist:apps=%1,domains=%2,cidrs=%3,lan=%4,ipv6=%5")
                     .arg(rules.appPaths.size())
                     .arg(rules.domains.size())
                     .arg(rules.cidrs.size())
                     .arg(rules.allowLan ? 1 : 0)
                     .arg(rules.blockIpv6 ? 1 : 0);
  return rules;
}

struct Arming {
  bool attempted = false;  // the host was (or should have been) asked
  bool armed = false;
};

// Asks the host to arm the kill switch for the servers of `engineConfig`.
// Nothing is asked when the configuration names no server by IPv4 address.
QCoro::Task<Arming> armKillSwitch(MethodChannel* channel, const Json& engineConfig, SplitRules rules, bool strict) {
  Arming arming;
  const QList<KillSwitchEndpoint> endpoints = WindowsKillSwitch::extractEndpoints(engineConfig);
  if (endpoints.isEmpty()) {
    qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("not armed: the configuration names no server by IPv4 address");
    co_return arming;
  }
  arming.attempted = true;
  if (!channel) {
    qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("enable failed: no vpn/native channel");
    co_return arming;
  }
  std::optional<QString> enableError;
  try {
    WindowsKillSwitch killSwitch(*channel);
    arming.armed = co_await killSwitch.enable(rules.allowLan, rules.blockIpv6, endpoints, strict);
    if (!arming.armed) qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("not armed: the host refused to enable it");
  } catch (const std::exception& e) {
    enableError = errorText(e);
  }
  if (enableError) qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("enable failed: ") + *enableError;
  co_return arming;
}

// Lets the tunnel interface through the filters armed for this start.
QCoro::Task<void> permitTunnel(MethodChannel& channel) {
  std::optional<QString> permitError;
  try {
    WindowsKillSwitch killSwitch(channel);
    co_await killSwitch.permitTunInterface();
  } catch (const std::exception& e) {
    permitError = errorText(e);
  }
  if (permitError) qCDebug(lcHost).noquote() << kKillSwitchLog + QStringLiteral("permitTunInterface failed: ") + *permitError;
}

struct BuildError {
  QString message;
};

// The engine's configuration text for `engineConfig` with the split
// tunnelling rules; why not when the configuration is unusable.
std::variant<QString, BuildError> buildEngineConfig(const Json& engineConfig, const SplitRules& rules) {
  try {
    return WindowsSingboxConfig::build(rules.allowLan, engineConfig, rules.appPaths, rules.domains, rules.cidrs);
  } catch (const SingboxConfigFormatError& e) {
    return BuildError{e.message()};
  } catch (const std::exception& e) {
    return BuildError{errorText(e)};
  }
}

struct EngineFailure {
  QString code;
  QString message;
};

// Starts the engine with `configText`; the failure when it does not start or
// does not stay alive.
QCoro::Task<std::optional<EngineFailure>> runEngine(QPointer<WindowsVpnEngine> engine, QString configText) {
  const QString startFailed = QStringLiteral("singbox_start_failed");
  if (!engine) co_return EngineFailure{startFailed, QStringLiteral("sing-box start error: no engine")};
  std::optional<EngineFailure> failure;
  try {
    co_await engine->start(configText);
  } catch (const SingboxEngineException& e) {
    failure = EngineFailure{startFailed, e.message()};
  } catch (const std::exception& e) {
    failure = EngineFailure{startFailed, QStringLiteral("sing-box start error: ") + errorText(e)};
  } catch (...) {
    failure = EngineFailure{startFailed, QStringLiteral("sing-box start error: unknown")};
  }
  if (!failure && (!engine || !engine->holdsProcess() || engine->isStopping())) {
    failure = EngineFailure{QStringLiteral("singbox_not_running"), QStringLiteral("sing-box process did not stay alive")};
  }
  co_return failure;
}

}  // namespace

QString LibboxWindowsAdapter::killSwitchMissingSentence() {
  return QStringLiteral("Kill switch для этого подключения включить не удалось.");
}

QString LibboxWindowsAdapter::successMessage(bool killSwitchMissing) {
  QString message = QStringLiteral("VPN подключён (sing-box).");
  if (killSwitchMissing) message += QStringLiteral(" ") + killSwitchMissingSentence();
  return message;
}

QCoro::Task<std::optional<QString>> LibboxWindowsAdapter::findOtherVpn(VpnConnectionContext context) const {
  if (!probe_) co_return std::nullopt;
  try {
    co_return co_await probe_(context, QString::fromLatin1(kAdapterId));
  } catch (...) {
    // A probe that fails finds nothing.
  }
  co_return std::nullopt;
}

QCoro::Task<VpnStartResult> LibboxWindowsAdapter::start(VpnConnectionContext context, VpnProtocolOffer offer,
                                                        QList<VpnProtocolOffer> offers, VpnConnectionTarget target) {
  Q_UNUSED(offers);
  Q_UNUSED(target);
  VpnStartResult base;
  base.engineKind = VpnEngineKind::libbox;
  base.adapterId = QString::fromLatin1(kAdapterId);
  base.protocolId = offer.descriptor.id;
  base.protocolType = offer.descriptor.type;
  base.fallbackUsed = false;
  const auto failure = [&base](const QString& code, const QString& message, const QString& source) {
    VpnStartResult r = base;
    r.success = false;
    r.errorCode = code;
    r.errorMessage = message;
    r.errorSource = source;
    return r;
  };

  const SplitRules rules = splitRulesOf(context.settings.splitTunneling);

  // The engine configuration of the offer, parsed once for the builder and
  // the kill switch.
  const std::optional<VpnProtocolRuntimeConfig> runtime = offer.configForEngine(VpnEngineKind::libbox);
  if (!runtime) {
    co_return failure(QStringLiteral("missing_engine_config"),
                      QStringLiteral("No libbox config for protocol ") + offer.descriptor.id,
                      QStringLiteral("windows_libbox_start"));
  }
  std::optional<Json> parsed = json::parseBounded(runtime->config.toStdString());
  const Json engineConfig = parsed ? std::move(*parsed) : Json();

  // Another VPN that is up.
  const std::optional<QString> otherVpn = co_await findOtherVpn(context);
  if (otherVpn) {
    co_return failure(QStringLiteral("other_vpn_active"),
                      QStringLiteral("Обнаружен активный VPN-адаптер: ") + *otherVpn +
                          QStringLiteral(". Отключите другой VPN перед запуском Tarlix."),
                      QStringLiteral("windows_vpn_compatibility"));
  }

  // The engine's configuration file.
  auto built = buildEngineConfig(engineConfig, rules);
  if (const BuildError* buildError = std::get_if<BuildError>(&built)) {
    co_return failure(QStringLiteral("config_build_failed"),
                      QStringLiteral("Failed to build Windows sing-box config: ") + buildError->message,
                      QStringLiteral("windows_config_builder"));
  }

  // The kill switch, armed before the engine starts.
  const bool killSwitchWanted = context.settings.killSwitch;
  Arming arming;
  if (killSwitchWanted) {
    arming = co_await armKillSwitch(context.channel, engineConfig, rules, context.settings.killSwitchStrict);
  }
  // Filters left blocking by a lost tunnel that this start does not arm
  // again (the setting was turned off, or no endpoint is known) would block
  // the new tunnel too.
  if (context.killSwitchHeld && !arming.attempted && context.channel) {
    co_await disarmKillSwitch(*context.channel, QStringLiteral("(left by a lost tunnel, not armed again)"));
  }

  // The engine. The kill switch guards a running tunnel; it is no lock-down
  // mode: a start that armed it and then failed disarms it again, unless it
  // was already blocking before this start (a lost tunnel keeps blocking).
  const std::optional<EngineFailure> engineFailure = co_await runEngine(QPointer<WindowsVpnEngine>(context.engine), std::get<QString>(built));
  if (engineFailure) {
    if (arming.attempted && !context.killSwitchHeld && context.channel) {
      co_await disarmKillSwitch(*context.channel, QStringLiteral("after a failed start"));
    }
    co_return failure(engineFailure->code, engineFailure->message, QStringLiteral("windows_singbox_engine"));
  }
  if (arming.attempted && context.channel) co_await permitTunnel(*context.channel);

  VpnStartResult success = base;
  success.success = true;
  success.message = successMessage(killSwitchWanted && !arming.armed);
  success.killSwitchMissing = killSwitchWanted && !arming.armed;
  success.policy = rules.policy;
  co_return success;
}

}  // namespace tarlix
