#include "services/windows_vpn_adapter.h"

#include "services/process_waits.h"
#include "services/windows_killswitch.h"
#include "services/windows_singbox_config.h"
#include "services/windows_split_tunneling_profile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarlix {

namespace {

const QString kEngineLog = QStringLiteral("[WindowsVpnEngine] ");

// Bytes handled per turn of the event loop; the rest waits for the next
// turn so that a chatty engine never holds the UI thread for long.
constexpr qint64 kOutputChunk = 16 * 1024;

}  // namespace

SingboxEngineException::SingboxEngineException(QString message)
    : message_(std::move(message)), what_(toString().toStdString()) {}

QString SingboxEngineException::toString() const {
  return QStringLiteral("SingboxEngineException(") + message_ + QStringLiteral(")");
}

QStringList WindowsVpnEngine::defaultProgramCandidates(const QString& hostDir) {
  QStringList candidates;
#ifdef Q_OS_WIN
  if (!hostDir.isEmpty()) candidates << QDir(hostDir).filePath(QStringLiteral("sing-box.exe"));
#else
  if (!hostDir.isEmpty()) candidates << QDir(hostDir).filePath(QStringLiteral("sing-box"));
  candidates << QStringLiteral("/usr/bin/sing-box") << QStringLiteral("/usr/local/bin/sing-box");
#endif
  return candidates;
}

QString WindowsVpnEngine::defaultProgramLabel() {
#ifdef Q_OS_WIN
  return QStringLiteral("sing-box.exe");
#else
  return QStringLiteral("sing-box");
#endif
}

WindowsVpnEngine::WindowsVpnEngine(QObject* parent) : WindowsVpnEngine(Options{}, parent) {}

WindowsVpnEngine::WindowsVpnEngine(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

WindowsVpnEngine::~WindowsVpnEngine() {
  outputs_.clear();
  if (process_) {
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  }
  removeTempDir();
}

EngineLogStream* WindowsVpnEngine::globalLogStream() {
  static EngineLogStream* stream = new EngineLogStream();  // lives for the whole process
  return stream;
}

QString WindowsVpnEngine::resolveProgram() const {
  const QStringList candidates = options_.programCandidates.isEmpty()
                                     ? defaultProgramCandidates(QCoreApplication::applicationDirPath())
                                     : options_.programCandidates;
  for (const QString& candidate : candidates) {
    const QFileInfo info(candidate);
    // Only absolute paths: a bare name would be looked up on the search path.
    if (info.isAbsolute() && info.isFile()) return info.absoluteFilePath();
  }
  return {};
}

void WindowsVpnEngine::forwardLine(const QString& line) {
  emit logStream_.line(line);
  emit globalLogStream()->line(line);
}

void WindowsVpnEngine::attachOutput(QProcess* process) {
  auto output = std::make_shared<ProcessOutput>();
  outputs_.insert(process, output);
  connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { pumpOutput(process); });
  connect(process, &QProcess::readyReadStandardError, this, [this, process] { pumpOutput(process); });
  connect(process, &QProcess::finished, this, [this, process, output] {
    output->ended = true;
    pumpOutput(process);
  });
  // A process that never started sends no finished signal.
  connect(process, &QProcess::errorOccurred, this, [this, process, output](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    output->ended = true;
    pumpOutput(process);
  });
  connect(process, &QProcess::finished, this, [this, process] { onProcessFinished(process); });
}

void WindowsVpnEngine::pumpOutput(QProcess* process) {
  const auto output = outputs_.value(process);
  if (!output || output->drained) return;
  const auto sink = [this](const QString& line) { forwardLine(line); };
  const QProcess::ProcessChannel previous = process->readChannel();
  process->setReadChannel(QProcess::StandardOutput);
  output->standardOutput.feed(process->read(kOutputChunk), sink);
  const bool moreOutput = process->bytesAvailable() > 0;
  process->setReadChannel(QProcess::StandardError);
  output->standardError.feed(process->read(kOutputChunk), sink);
  const bool moreError = process->bytesAvailable() > 0;
  process->setReadChannel(previous);

  if (moreOutput || moreError) {
    if (!output->pumpScheduled) {
      output->pumpScheduled = true;
      QTimer::singleShot(0, this, [this, process, output] {
        output->pumpScheduled = false;
        pumpOutput(process);
      });
    }
    return;
  }
  if (!output->ended) return;
  // Everything read: the last line without line end, then the object may go.
  output->standardOutput.finish(sink);
  output->standardError.finish(sink);
  output->drained = true;
  if (output->releaseRequested) {
    outputs_.remove(process);
    process->deleteLater();
  }
}

void WindowsVpnEngine::onProcessFinished(QProcess* process) {
  if (process != process_ || process != watched_ || stopping_) return;
  const int code = processExitCode(process);
  qDebug().noquote() << kEngineLog + QStringLiteral("sing-box exited unexpectedly (code=") + QString::number(code) +
                            QStringLiteral(")");
  process_ = nullptr;
  watched_ = nullptr;
  release(process);
  emit exitedUnexpectedly(code);
}

void WindowsVpnEngine::release(QProcess* process) {
  if (!process) return;
  // An ended process goes once its last output has been delivered.
  const auto output = outputs_.value(process);
  if (output && !output->drained && process->state() == QProcess::NotRunning && !output->ended) {
    output->ended = true;
  }
  if (!output || output->drained) {
    outputs_.remove(process);
    process->deleteLater();
    return;
  }
  output->releaseRequested = true;
  if (process->state() == QProcess::NotRunning) pumpOutput(process);
}

void WindowsVpnEngine::removeTempDir() {
  if (tempDir_.isEmpty()) return;
  QDir(tempDir_).removeRecursively();
  tempDir_.clear();
}

QCoro::Task<void> WindowsVpnEngine::start(QString configText) {
  QPointer<WindowsVpnEngine> self(this);

  // 1. An engine that still runs stays; an ended one is forgotten.
  if (process_) {
    if (process_->state() != QProcess::NotRunning) co_return;
    QProcess* old = process_;
    process_ = nullptr;
    watched_ = nullptr;
    release(old);
  }

  // 2. The program, from the trusted places only.
  const QString label = options_.programLabel;
  QString program = resolveProgram();
  if (program.isEmpty()) {
    // Nothing installed: try the preferred place anyway so that the failure
    // carries the system's own error text.
    const QStringList candidates = options_.programCandidates.isEmpty()
                                       ? defaultProgramCandidates(QCoreApplication::applicationDirPath())
                                       : options_.programCandidates;
    for (const QString& candidate : candidates) {
      if (QFileInfo(candidate).isAbsolute()) {
        program = candidate;
        break;
      }
    }
  }

  // 3. The configuration file in a fresh folder. An earlier folder left by
  // an engine that died on its own goes now.
  removeTempDir();
  const QString root = options_.temporaryRoot.isEmpty() ? QDir::tempPath() : options_.temporaryRoot;
  QTemporaryDir dir(QDir(root).filePath(QStringLiteral("tarlix-vpn-XXXXXX")));
  dir.setAutoRemove(false);
  if (!dir.isValid()) {
    throw EngineFileError(QStringLiteral("Cannot create temporary directory in ") + root + QStringLiteral(": ") +
                          dir.errorString());
  }
  const QString myDir = dir.path();
  tempDir_ = myDir;
  const QString configPath = QDir::toNativeSeparators(QDir(myDir).filePath(QStringLiteral("config.json")));
  {
    QFile file(configPath);
    const QByteArray bytes = configText.toUtf8();
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ok = ok && file.write(bytes) == bytes.size();
    ok = ok && file.flush();
    if (!ok) {
      const QString error = file.errorString();
      file.close();
      removeTempDir();
      throw EngineFileError(QStringLiteral("Cannot write ") + configPath + QStringLiteral(": ") + error);
    }
    file.close();
  }

  // 4. Start it directly, no shell.
  if (program.isEmpty()) {
    removeTempDir();
    throw SingboxEngineException(QStringLiteral("Не удалось запустить ") + label +
                                 QStringLiteral(": no engine program is configured"));
  }
  auto* process = new QProcess(this);
  process->setProgram(program);
  process->setArguments({QStringLiteral("run"), QStringLiteral("-c"), configPath});
  process->setWorkingDirectory(myDir);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  attachOutput(process);
  process_ = process;
  watched_ = nullptr;
  process->start();

  const bool started = co_await ProcessStartedAwaiter(process);
  if (!self) co_return;
  if (!started) {
    const QString error = process->errorString();
    if (process_ == process) process_ = nullptr;
    release(process);
    if (tempDir_ == myDir) removeTempDir();
    throw SingboxEngineException(QStringLiteral("Не удалось запустить ") + label + QStringLiteral(": ") + error);
  }

  // 5. Output lines flow through attachOutput.

  // 6. It must survive the first moments.
  QPointer<QProcess> guard(process);
  co_await QCoro::sleepFor(options_.survivalWait);
  if (!self) co_return;
  const bool exited = co_await ProcessExitAwaiter(guard, options_.exitCodeWait);
  if (!self) co_return;
  if (exited) {
    const int code = processExitCode(guard);
    if (guard && process_ == guard) {
      process_ = nullptr;
      release(guard);
    }
    if (tempDir_ == myDir) removeTempDir();
    throw SingboxEngineException(QStringLiteral("sing-box завершился сразу (exit=") + QString::number(code) +
                                 QStringLiteral("). Проверь config, наличие wintun.dll и права администратора."));
  }

  // 7. From now on an exit is only logged (onProcessFinished).
  if (process_ == guard) watched_ = guard;
}

QCoro::Task<void> WindowsVpnEngine::stop() {
  QPointer<WindowsVpnEngine> self(this);
  stopping_ = true;
  QPointer<QProcess> process(process_.data());
  process_ = nullptr;
  watched_ = nullptr;

  if (process) {
    if (process->state() != QProcess::NotRunning) {
#ifdef Q_OS_WIN
      // A console program ignores the close message QProcess::terminate
      // posts; on Windows the only way to end it is to end it at once.
      process->kill();
#else
      process->terminate();
#endif
      bool exited = co_await ProcessExitAwaiter(process, options_.stopWait);
      if (!exited && process && process->state() != QProcess::NotRunning) {
        process->kill();
        exited = co_await ProcessExitAwaiter(process, options_.stopWait);
      }
    }
    release(process);
  }
  if (!self) co_return;

  removeTempDir();
  stopping_ = false;
}

// ---------------------------------------------------------------------------
// Other VPN probe

QString WindowsVpnCompatibility::powerShellProbeCommand() {
  // PowerShell writes to a pipe in the console's OEM code page unless told
  // otherwise; UTF-8 without a byte order mark keeps a Cyrillic name intact.
  return QStringLiteral(
      "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
      "$adapter = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -ne 'TarlixTun' -and "
      "($_.InterfaceDescription -match 'Wintun|TAP|TUN|WireGuard' -or $_.Name -match "
      "'WireGuard|OpenVPN|Amnezia|Outline|Tailscale|ZeroTier|VPN|TUN|TAP') } | Select-Object -First 1 "
      "-ExpandProperty Name; if ($adapter) { $adapter }");
}

std::optional<QString> WindowsVpnCompatibility::adapterNameFromProbeOutput(const QByteArray& output) {
  QByteArray bytes = output;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  const QString text = QString::fromUtf8(bytes);
  for (const QString& line : text.split(u'\n')) {
    const QString name = line.trimmed();
    if (!name.isEmpty()) return name;
  }
  return std::nullopt;
}

bool WindowsVpnCompatibility::looksLikeVpnName(const QString& name) {
  static const QRegularExpression windowsNames(
      QStringLiteral("WireGuard|OpenVPN|Amnezia|Outline|Tailscale|ZeroTier|VPN|TUN|TAP"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression linuxNames(QStringLiteral("^(wg|ppp|utun)"),
                                             QRegularExpression::CaseInsensitiveOption);
  return windowsNames.match(name).hasMatch() || linuxNames.match(name).hasMatch();
}

std::optional<QString> WindowsVpnCompatibility::scanNetClass(const QString& root) {
  const QDir dir(root);
  const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  const auto readSmall = [](const QString& path) -> QString {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
  };
  for (const QString& name : names) {
    if (name == QLatin1String("TarlixTun")) continue;
    const QString base = dir.filePath(name) + QStringLiteral("/");
    bool ok = false;
    const qulonglong flags = readSmall(base + QStringLiteral("flags")).toULongLong(&ok, 16);
    if (!ok || (flags & 0x1) == 0) continue;  // IFF_UP
    const QString state = readSmall(base + QStringLiteral("operstate"));
    if (state != QLatin1String("up") && state != QLatin1String("unknown")) continue;
    const bool tunOrTap = QFileInfo::exists(base + QStringLiteral("tun_flags"));
    const bool wireGuard = readSmall(base + QStringLiteral("uevent"))
                               .split(u'\n')
                               .contains(QStringLiteral("DEVTYPE=wireguard"));
    if (tunOrTap || wireGuard || looksLikeVpnName(name)) return name;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> WindowsVpnCompatibility::findActiveThirdPartyVpnAdapter(
    VpnConnectionContext context, QString adapterId) {
  Q_UNUSED(context);
  Q_UNUSED(adapterId);
  try {
#ifdef Q_OS_WIN
    // The system's own PowerShell by full path: the client runs elevated
    // and never takes a program from the search path.
    wchar_t systemDir[MAX_PATH] = {0};
    const UINT length = GetSystemDirectoryW(systemDir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) co_return std::nullopt;
    const QString program = QString::fromWCharArray(systemDir, static_cast<int>(length)) +
                            QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
    QProcess process;
    process.setProgram(program);
    process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                          QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"), QStringLiteral("-Command"),
                          powerShellProbeCommand()});
    process.start(QIODevice::ReadOnly);
    if (!co_await ProcessStartedAwaiter(&process)) co_return std::nullopt;
    // A probe that hangs must not hold the connection up for good.
    if (!co_await ProcessExitAwaiter(&process, std::chrono::seconds(20))) {
      process.kill();
      co_await ProcessExitAwaiter(&process, std::chrono::seconds(2));
      co_return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) co_return std::nullopt;
    co_return adapterNameFromProbeOutput(process.readAllStandardOutput());
#else
    co_return scanNetClass(QStringLiteral("/sys/class/net"));
#endif
  } catch (...) {
    co_return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Engine adapter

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
    qDebug().noquote() << kKillSwitchLog + QStringLiteral("disarm ") + why + QStringLiteral(" failed: ") + *disarmError;
  } else {
    qDebug().noquote() << kKillSwitchLog + QStringLiteral("disarmed ") + why;
  }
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

  // 1. Split tunnelling.
  bool allowLan = true;
  bool blockIpv6 = true;
  QStringList appPaths, domains, cidrs;
  QString policy = QStringLiteral("windows-default");
  try {
    const WindowsSplitTunnelingProfile profile = context.store.getWindowsSplitTunnelingProfile();
    if (profile.enabled) {
      allowLan = profile.allowLan;
      blockIpv6 = profile.blockIpv6OutsideVpn;
      for (const auto& app : profile.bypassApps) appPaths << app.executablePath;
      domains = profile.bypassDomains;
      cidrs = profile.bypassCidrs;
      policy = QStringLiteral("windows-split-blacklist:apps=%1,domains=%2,cidrs=%3,lan=%4,ipv6=%5")
                   .arg(appPaths.size())
                   .arg(domains.size())
                   .arg(cidrs.size())
                   .arg(allowLan ? 1 : 0)
                   .arg(blockIpv6 ? 1 : 0);
    }
  } catch (const std::exception& e) {
    // An unreadable store keeps the defaults: no bypass, LAN allowed.
    qDebug().noquote() << kEngineLog + QStringLiteral("split tunnelling profile unreadable: ") + errorText(e);
  }

  // 2. The engine configuration of the offer.
  const std::optional<VpnProtocolRuntimeConfig> runtime = offer.configForEngine(VpnEngineKind::libbox);
  if (!runtime) {
    co_return failure(QStringLiteral("missing_engine_config"),
                      QStringLiteral("No libbox config for protocol ") + offer.descriptor.id,
                      QStringLiteral("windows_libbox_start"));
  }

  // 3. Another VPN that is up.
  std::optional<QString> otherVpn;
  try {
    if (probe_) otherVpn = co_await probe_(context, QString::fromLatin1(kAdapterId));
  } catch (...) {
    otherVpn.reset();
  }
  if (otherVpn) {
    co_return failure(QStringLiteral("other_vpn_active"),
                      QStringLiteral("Обнаружен активный VPN-адаптер: ") + *otherVpn +
                          QStringLiteral(". Отключите другой VPN перед запуском Tarlix."),
                      QStringLiteral("windows_vpn_compatibility"));
  }

  // 4. The engine's configuration file.
  QString built;
  std::optional<QString> buildError;
  try {
    built = WindowsSingboxConfig::build(allowLan, runtime->config, appPaths, domains, cidrs);
  } catch (const SingboxConfigFormatError& e) {
    buildError = e.message();
  } catch (const std::exception& e) {
    buildError = errorText(e);
  }
  if (buildError) {
    co_return failure(QStringLiteral("config_build_failed"),
                      QStringLiteral("Failed to build Windows sing-box config: ") + *buildError,
                      QStringLiteral("windows_config_builder"));
  }

  // 5. Kill switch, armed before the engine starts.
  bool killSwitchWanted = false;
  bool armAttempted = false;
  bool armed = false;
  bool strict = false;
  try {
    killSwitchWanted = context.store.getWindowsKillSwitch();
    if (killSwitchWanted) strict = context.store.getWindowsKillSwitchStrict();
  } catch (const std::exception& e) {
    qDebug().noquote() << kKillSwitchLog + QStringLiteral("setting unreadable: ") + errorText(e);
    killSwitchWanted = false;
  }
  if (killSwitchWanted) {
    const QList<KillSwitchEndpoint> endpoints = WindowsKillSwitch::extractEndpoints(runtime->config);
    if (endpoints.isEmpty()) {
      qDebug().noquote() << kKillSwitchLog +
                                QStringLiteral("not armed: the configuration names no server by IPv4 address");
    } else if (!context.channel) {
      armAttempted = true;
      qDebug().noquote() << kKillSwitchLog + QStringLiteral("enable failed: no vpn/native channel");
    } else {
      armAttempted = true;
      std::optional<QString> enableError;
      try {
        WindowsKillSwitch killSwitch(*context.channel);
        armed = co_await killSwitch.enable(allowLan, blockIpv6, endpoints, strict);
        if (!armed) qDebug().noquote() << kKillSwitchLog + QStringLiteral("not armed: the host refused to enable it");
      } catch (const std::exception& e) {
        enableError = errorText(e);
      }
      if (enableError) qDebug().noquote() << kKillSwitchLog + QStringLiteral("enable failed: ") + *enableError;
    }
  }

  // Filters left blocking by a lost tunnel that this start does not arm
  // again (the setting was turned off, or no endpoint is known) would block
  // the new tunnel too.
  if (context.killSwitchHeld && !armAttempted && context.channel) {
    co_await disarmKillSwitch(*context.channel, QStringLiteral("(left by a lost tunnel, not armed again)"));
  }

  // 6. The engine.
  QPointer<WindowsVpnEngine> engine(context.engine);
  std::optional<VpnStartResult> startFailure;
  try {
    if (!engine) {
      startFailure = failure(QStringLiteral("singbox_start_failed"), QStringLiteral("sing-box start error: no engine"),
                             QStringLiteral("windows_singbox_engine"));
    } else {
      co_await engine->start(built);
    }
  } catch (const SingboxEngineException& e) {
    startFailure = failure(QStringLiteral("singbox_start_failed"), e.message(), QStringLiteral("windows_singbox_engine"));
  } catch (const std::exception& e) {
    startFailure = failure(QStringLiteral("singbox_start_failed"), QStringLiteral("sing-box start error: ") + errorText(e),
                           QStringLiteral("windows_singbox_engine"));
  } catch (...) {
    startFailure = failure(QStringLiteral("singbox_start_failed"), QStringLiteral("sing-box start error: unknown"),
                           QStringLiteral("windows_singbox_engine"));
  }
  if (!startFailure && (!engine || !engine->holdsProcess() || engine->isStopping())) {
    startFailure = failure(QStringLiteral("singbox_not_running"), QStringLiteral("sing-box process did not stay alive"),
                           QStringLiteral("windows_singbox_engine"));
  }
  // 7. The kill switch guards a running tunnel; it is no lock-down mode. A
  // start that armed it and then failed disarms it again, unless it was
  // already blocking before this start (a lost tunnel keeps blocking).
  if (startFailure) {
    if (armAttempted && !context.killSwitchHeld && context.channel) {
      co_await disarmKillSwitch(*context.channel, QStringLiteral("after a failed start"));
    }
    co_return *startFailure;
  }

  // 8. Let the tunnel through the filters armed above.
  if (armAttempted && context.channel) {
    std::optional<QString> permitError;
    try {
      WindowsKillSwitch killSwitch(*context.channel);
      co_await killSwitch.permitTunInterface();
    } catch (const std::exception& e) {
      permitError = errorText(e);
    }
    if (permitError) qDebug().noquote() << kKillSwitchLog + QStringLiteral("permitTunInterface failed: ") + *permitError;
  }

  // 9.
  VpnStartResult success = base;
  success.success = true;
  success.message = successMessage(killSwitchWanted && !armed);
  success.killSwitchMissing = killSwitchWanted && !armed;
  success.policy = policy;
  co_return success;
}

}  // namespace tarlix
