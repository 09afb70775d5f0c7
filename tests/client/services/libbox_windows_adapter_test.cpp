// The desktop engine adapter: real preferences file, real engine process
// (the stand-in engine program), a recording host channel (the host's
// filters only exist on Windows) and a scripted other-VPN probe. Also the
// Linux other-VPN probe over a /sys/class/net-shaped folder.
#include "services/windows_vpn_adapter.h"

#include "services/method_channel.h"
#include "services/vpn_protocol_registry.h"

#include "await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace tarlix {
namespace {

using namespace std::chrono_literals;

const QString kTestEngine = QStringLiteral(TARLIX_TEST_ENGINE_PROGRAM);

class RecordingChannel : public MethodChannel {
 public:
  // Keyed by method name, so a row can make one host call fail while the others succeed.
  std::map<QString, MethodReply> replies;  // missing: success(true)
  QStringList calls;
  QList<QVariant> arguments;

  QString name() const override { return QStringLiteral("vpn/native"); }
  QCoro::Task<MethodReply> invokeMethod(QString method, QVariant args) override {
    // Both lists grow together, so equal indexes belong to the same call. The kill switch tests
    // use this when they read the first arguments as those of enableKillSwitch.
    calls << method;
    arguments << args;
    const auto it = replies.find(method);
    co_return it == replies.end() ? MethodReply::success(true) : it->second;
  }
  void setMethodCallHandler(Handler) override {}
};

// Captures Qt's log output for the lifetime of the object. Qt takes a plain function pointer as
// message handler, so the lambda cannot capture anything and writes to a static list instead. That
// list is shared, which means one recorder at a time: a new one clears what the last one gathered.
struct DebugRecorder {
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  QtMessageHandler previous;
  DebugRecorder() {
    lines().clear();
    // The previous handler is stored but not called, so messages do not reach the usual output
    // while a recorder exists.
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) { lines() << msg; });
  }
  ~DebugRecorder() { qInstallMessageHandler(previous); }
  // Matches the beginning of a line, since what follows the prefix is detail the tables do not
  // fix.
  static bool has(const QString& prefix) {
    for (const auto& l : lines())
      if (l.startsWith(prefix)) return true;
    return false;
  }
};

// An engine configuration as the service sends it, with the stand-in
// engine's behaviour.
QString serviceConfig(const QString& test, bool withServer = true) {
  // The two forms differ in the server: a literal IP address or the host name vpn.tarlix.test.
  // With the name, the kill switch table expects no endpoint to be found and nothing to be armed.
  const QString outbounds =
      withServer ? QStringLiteral(R"([{"type":"vless","tag":"proxy","server":"203.0.113.7","server_port":443},)"
                                  R"({"type":"direct","tag":"direct"}])")
                 : QStringLiteral(R"([{"type":"vless","tag":"proxy","server":"vpn.tarlix.test","server_port":443},)"
                                  R"({"type":"direct","tag":"direct"}])");
  // Both values go into one arg call, which fills the places in a single pass, so a percent sign
  // inside the inserted JSON is not taken for a place marker. The test argument is inserted raw
  // and has to be a complete JSON value.
  return QStringLiteral(R"({"outbounds":%1,"test":%2})").arg(outbounds, test);
}

// Files the configuration under the given engine kind. Passing a kind other than libbox yields an
// offer with no libbox entry, which is how the missing-configuration case is built.
VpnProtocolOffer offerWith(const QString& config, VpnEngineKind kind = VpnEngineKind::libbox) {
  VpnProtocolOffer offer;
  offer.descriptor = VpnProtocolRegistry::descriptorForType(VpnConnectionProtocolType::hysteria2);
  offer.runtimeConfigs[kind] = VpnProtocolRuntimeConfig{kind, QStringLiteral("sing-box"), config};
  return offer;
}

class LibboxWindowsAdapterTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // Numbers the preference folders, so contexts made within one test do not see each other's
  // settings.
  int stores_ = 0;
  RecordingChannel channel_;
  std::unique_ptr<WindowsVpnEngine> engine_;
  // What the scripted probe answers. It is read when the probe runs, so a test can change it
  // between starts.
  std::optional<QString> otherVpn_;
  QStringList probeCalls_;

  void SetUp() override {
    WindowsVpnEngine::Options o;
    o.programCandidates = {kTestEngine};
    o.temporaryRoot = dir_.filePath(QStringLiteral("tmp"));
    QDir().mkpath(o.temporaryRoot);
    o.survivalWait = 150ms;
    o.exitCodeWait = 100ms;
    engine_ = std::make_unique<WindowsVpnEngine>(o);
  }
  // Ends the engine process before the members are destroyed, because its working files lie inside
  // dir_. It also covers tests that leave early through a failed ASSERT with the engine still
  // running.
  void TearDown() override { test::await(engine_->stop()); }

  LibboxWindowsAdapter adapter() {
    // A coroutine lambda reads its captures from the closure object, not from its own frame. The
    // adapter that holds the closure must therefore outlive a running probe, which run ensures by
    // keeping the adapter in a local variable.
    return LibboxWindowsAdapter([this](VpnConnectionContext, QString adapterId) -> QCoro::Task<std::optional<QString>> {
      probeCalls_ << adapterId;
      co_return otherVpn_;
    });
  }

  // Writes the wanted settings to a new preferences file and reads them back through the normal
  // path, so the stored form is tested too. The channel and the engine are plain pointers to
  // fixture members and stay valid for the duration of a test.
  VpnConnectionContext context(bool killSwitch, const std::optional<QString>& profileJson = std::nullopt,
                               bool strict = false) {
    const QString folder = dir_.filePath(QStringLiteral("store%1").arg(++stores_));
    QDir().mkpath(folder);
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(QDir(folder).filePath(QStringLiteral("preferences.ini")));
    backends.secure = std::make_shared<MemorySecureStore>();
    backends.preferences->setBoolean(QStringLiteral("windows_kill_switch"), killSwitch);
    backends.preferences->setBoolean(QStringLiteral("windows_kill_switch_strict"), strict);
    // Without a profile the key is left unset, which is different from storing an empty text.
    if (profileJson) backends.preferences->setText(QStringLiteral("windows_split_tunneling_profile"), *profileJson);
    // The settings are read at this point, so the preferences have to be written before it.
    return VpnConnectionContext{
        .settings = VpnConnectionSettings::read(LocalStore(backends)), .channel = &channel_, .engine = engine_.get()};
  }

  VpnStartResult run(VpnConnectionContext c, const VpnProtocolOffer& offer) {
    // Held in a named variable so that it lives until await returns. The offer is passed both as
    // the chosen one and as the whole list, which leaves no second protocol to fall back to.
    auto a = adapter();
    return test::await(a.start(c, offer, {offer}, VpnConnectionTarget{}));
  }
};

TEST_F(LibboxWindowsAdapterTest, FailuresBecomeResults) {
  struct Case {
    const char* name;
    VpnProtocolOffer offer;
    std::optional<QString> otherVpn;
    QString code;
    QString message;  // prefix
    QString source;
    // Shows the order of the checks: the missing configuration is found before the probe for other
    // VPNs is asked, the remaining failures after it.
    bool probed;
  } cases[] = {
      {"no libbox config", offerWith(serviceConfig("{}"), VpnEngineKind::legacy), std::nullopt,
       "missing_engine_config", "No libbox config for protocol hysteria2", "windows_libbox_start", false},
      {"another VPN up", offerWith(serviceConfig(R"({"mode":"stay"})")), QStringLiteral("ProtonVPN"),
       "other_vpn_active", "Обнаружен активный VPN-адаптер: ProtonVPN. Отключите другой VPN перед запуском Tarlix.",
       "windows_vpn_compatibility", true},
      {"service config not an object", offerWith(QStringLiteral("[1,2]")), std::nullopt, "config_build_failed",
       "Failed to build Windows sing-box config: Invalid sing-box JSON config from backend", "windows_config_builder",
       true},
      {"engine exits at once", offerWith(serviceConfig(R"({"mode":"exit","code":1})")), std::nullopt,
       "singbox_start_failed",
       "sing-box завершился сразу (exit=1). Проверь config, наличие wintun.dll и права администратора.",
       "windows_singbox_engine", true},
  };
  for (const auto& c : cases) {
    // The fixture is shared by the rows, so what the previous row scripted and recorded has to be
    // reset first.
    otherVpn_ = c.otherVpn;
    probeCalls_.clear();
    channel_.calls.clear();
    const VpnStartResult r = run(context(false), c.offer);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.errorCode, c.code) << c.name;
    ASSERT_TRUE(r.errorMessage.has_value()) << c.name;
    EXPECT_TRUE(r.errorMessage->startsWith(c.message)) << c.name << ": " << r.errorMessage->toStdString();
    EXPECT_EQ(r.errorSource, c.source) << c.name;
    EXPECT_EQ(r.engineKind, VpnEngineKind::libbox) << c.name;
    EXPECT_EQ(r.adapterId, QStringLiteral("libbox-windows")) << c.name;
    EXPECT_EQ(r.protocolId, QStringLiteral("hysteria2")) << c.name;
    EXPECT_EQ(r.protocolType, VpnConnectionProtocolType::hysteria2) << c.name;
    EXPECT_FALSE(r.fallbackUsed) << c.name;
    EXPECT_FALSE(r.message.has_value()) << c.name;
    EXPECT_FALSE(r.policy.has_value()) << c.name;
    EXPECT_EQ(probeCalls_, c.probed ? QStringList{"libbox-windows"} : QStringList{}) << c.name;
    // The row with another VPN carries the "stay" mode, with which other tests start successfully.
    // A stopped engine therefore means the start was refused, not that the program quit by itself.
    EXPECT_FALSE(engine_->isRunning()) << c.name;
  }
}

TEST_F(LibboxWindowsAdapterTest, SuccessCarriesThePolicyOfTheSplitProfile) {
  struct Case {
    const char* name;
    std::optional<QString> profile;
    QString policy;
  } cases[] = {
      {"no profile", std::nullopt, "windows-default"},
      {"profile off", R"({"enabled":false,"bypassCidrs":["10.0.0.0/8"]})", "windows-default"},
      {"two apps, three ranges, LAN, IPv6 not blocked",
       R"({"enabled":true,"bypassApps":["C:/a/one.exe",{"executablePath":"C:\\b\\two.exe"}],"bypassDomains":[],)"
       R"("bypassCidrs":["10.0.0.0/8","192.168.5.1","172.16.0.0/12"],"allowLan":true,"blockIpv6OutsideVpn":false})",
       "windows-split-blacklist:apps=2,domains=0,cidrs=3,lan=1,ipv6=0"},
      {"damaged profile", "{not json", "windows-default"},
  };
  for (const auto& c : cases) {
    const VpnStartResult r = run(context(false, c.profile), offerWith(serviceConfig(R"({"mode":"args"})")));
    EXPECT_TRUE(r.success) << c.name << " " << r.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(r.policy, c.policy) << c.name;
    EXPECT_EQ(r.message, QStringLiteral("VPN подключён (sing-box).")) << c.name;
    EXPECT_FALSE(r.errorCode.has_value()) << c.name;
    EXPECT_TRUE(engine_->isRunning()) << c.name;

    // The engine got the built configuration, with the client's TUN inbound.
    QFile config(QDir(engine_->temporaryDirectory()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly)) << c.name;
    const QByteArray text = config.readAll();
    // The service configuration has no inbounds, so this name can only have been added on the
    // client. The next check shows that an unknown key such as "test" is passed on unchanged.
    EXPECT_TRUE(text.contains("\"interface_name\":\"TarlixTun\"")) << c.name;
    EXPECT_TRUE(text.contains("\"test\":{\"mode\":\"args\"}")) << c.name;
    // Stops this row's engine so that the next start begins with none running.
    test::await(engine_->stop());
  }
  // The kill switch is off in these rows, so the host must not have been called at all.
  EXPECT_TRUE(channel_.calls.isEmpty());
}

TEST_F(LibboxWindowsAdapterTest, KillSwitchArmingAndItsReport) {
  const QString plain = QStringLiteral("VPN подключён (sing-box).");
  const QString noKillSwitch =
      QStringLiteral("VPN подключён (sing-box). Kill switch для этого подключения включить не удалось.");
  // A kill switch that could not be armed does not fail the connection: the start succeeds and the
  // message says so. After a refusal or an error from enableKillSwitch the tunnel interface is
  // still permitted. A failed permit is merely logged and leaves the plain message, because the
  // kill switch itself was armed.
  struct Case {
    const char* name;
    bool setting;
    bool withServer;
    std::map<QString, MethodReply> replies;
    QStringList calls;
    QString message;
    QString debugPrefix;  // empty: none expected
  } cases[] = {
      {"setting off", false, true, {}, {}, plain, ""},
      {"armed and permitted", true, true, {}, {"enableKillSwitch", "permitTunInterface"}, plain, ""},
      {"no endpoint: neither armed nor permitted", true, false, {}, {}, noKillSwitch, "[KillSwitch] not armed: "},
      {"host refused", true, true, {{"enableKillSwitch", MethodReply::success(false)}},
       {"enableKillSwitch", "permitTunInterface"}, noKillSwitch, "[KillSwitch] not armed: "},
      {"host error", true, true, {{"enableKillSwitch", MethodReply::error("wfp_error", "engine open failed")}},
       {"enableKillSwitch", "permitTunInterface"}, noKillSwitch, "[KillSwitch] enable failed: "},
      {"permit failed", true, true, {{"permitTunInterface", MethodReply::error("wfp_error", "no interface")}},
       {"enableKillSwitch", "permitTunInterface"}, plain, "[KillSwitch] permitTunInterface failed: "},
  };
  for (const auto& c : cases) {
    channel_.calls.clear();
    channel_.arguments.clear();
    channel_.replies = c.replies;
    // Created before the start so that its log lines are caught, and destroyed at the end of the
    // row, which restores the handler.
    DebugRecorder debug;
    const VpnStartResult r =
        run(context(c.setting), offerWith(serviceConfig(R"({"mode":"stay"})", c.withServer)));
    EXPECT_TRUE(r.success) << c.name;
    EXPECT_EQ(channel_.calls, c.calls) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    // The flag has to agree with the wording. With the setting off nothing is missing, so it stays
    // false there.
    EXPECT_EQ(r.killSwitchMissing, c.message == noKillSwitch) << c.name;
    if (!c.debugPrefix.isEmpty()) {
      EXPECT_TRUE(DebugRecorder::has(c.debugPrefix)) << c.name << ": " << DebugRecorder::lines().join('\n').toStdString();
    }
    // Rows without host calls have no arguments, and first() must not be used on an empty list.
    if (!c.calls.isEmpty()) {
      const QVariantMap args = channel_.arguments.first().toMap();
      EXPECT_EQ(args.value("endpoints").toList().size(), 2) << c.name;
      // No split profile is stored in these rows, so the values here and in the next line are the
      // defaults: LAN allowed and IPv6 blocked outside the tunnel.
      EXPECT_EQ(args.value("allowLan"), QVariant(true)) << c.name;
      EXPECT_EQ(args.value("blockIpv6OutsideVpn"), QVariant(true)) << c.name;
    }
    test::await(engine_->stop());
  }
}

// The kill switch guards a running tunnel: a start that armed it and then
// failed disarms it again, unless it was already blocking before the start
// (a lost tunnel keeps its kill switch through a reconnect that fails).
TEST_F(LibboxWindowsAdapterTest, FailedStartDisarmsTheKillSwitchItArmed) {
  // A failed enableKillSwitch is followed by a disarm as well, since the host may have applied
  // part of it before reporting the error. If the kill switch was held before the start, it is
  // still armed anew but not disarmed. permitTunInterface is missing from the lists because the
  // engine quits before the tunnel is up.
  struct Case {
    const char* name;
    bool held;
    std::map<QString, MethodReply> replies;
    QStringList calls;
    QString debugPrefix;
  } cases[] = {
      {"armed by this start", false, {}, {"enableKillSwitch", "disableKillSwitch"},
       "[KillSwitch] disarmed after a failed start"},
      {"disarm refused by the host", false, {{"disableKillSwitch", MethodReply::error("wfp_error", "busy")}},
       {"enableKillSwitch", "disableKillSwitch"}, "[KillSwitch] disarm after a failed start failed: "},
      {"arming failed, still disarmed", false, {{"enableKillSwitch", MethodReply::error("wfp_error", "half")}},
       {"enableKillSwitch", "disableKillSwitch"}, "[KillSwitch] disarmed after a failed start"},
      {"already blocking before the start", true, {}, {"enableKillSwitch"}, ""},
  };
  for (const auto& c : cases) {
    channel_.calls.clear();
    channel_.replies = c.replies;
    DebugRecorder debug;
    VpnConnectionContext ctx = context(true);
    // Set on the context, not in the preferences: it describes the state at the moment of the
    // start, not a user setting.
    ctx.killSwitchHeld = c.held;
    const VpnStartResult r = run(ctx, offerWith(serviceConfig(R"({"mode":"exit","code":1})")));
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.errorCode, QStringLiteral("singbox_start_failed")) << c.name;
    EXPECT_EQ(channel_.calls, c.calls) << c.name;
    if (!c.debugPrefix.isEmpty()) {
      EXPECT_TRUE(DebugRecorder::has(c.debugPrefix)) << c.name << ": " << DebugRecorder::lines().join('\n').toStdString();
    }
  }
}

TEST(WindowsVpnCompatibilityTest, LinuxProbeFindsTheFirstVpnThatIsUp) {
  struct Iface {
    QString name;
    QString flags;
    QString operstate;
    bool tunFlags = false;
    QString uevent;
  };
  // On Linux the lowest bit of flags marks an interface as up, so 0x1091 passes and 0x1090 does
  // not. The state "unknown" is accepted, as tunnel devices commonly report it, while "down" rules
  // an interface out even with the bit set. A plain name such as corp0 or office is recognised by
  // its kind instead. In the order row ppp0 wins although tun1 is created first, because the
  // search goes by name.
  struct Case {
    const char* name;
    QList<Iface> interfaces;
    std::optional<QString> expected;
  } cases[] = {
      {"nothing but ethernet", {{"eth0", "0x1003", "up"}, {"lo", "0x9", "unknown"}}, std::nullopt},
      {"wireguard by name", {{"eth0", "0x1003", "up"}, {"wg0", "0x91", "unknown"}}, QStringLiteral("wg0")},
      {"own tunnel ignored", {{"TarlixTun", "0x1091", "unknown", true}}, std::nullopt},
      {"tun device by kind", {{"corp0", "0x1091", "unknown", true}}, QStringLiteral("corp0")},
      {"wireguard by kind", {{"office", "0x91", "unknown", false, "DEVTYPE=wireguard\nINTERFACE=office"}},
       QStringLiteral("office")},
      {"down interface", {{"tun0", "0x1090", "down"}}, std::nullopt},
      {"up flag but no carrier", {{"tun0", "0x1091", "down"}}, std::nullopt},
      {"windows-style names", {{"ProtonVPN", "0x1003", "up"}, {"tailscale0", "0x1003", "up"}},
       QStringLiteral("ProtonVPN")},
      {"name order", {{"tun1", "0x1091", "unknown"}, {"ppp0", "0x1091", "unknown"}}, QStringLiteral("ppp0")},
      {"unreadable flags", {{"tun0", "zz", "up"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so interfaces from an earlier row cannot be found again.
    QTemporaryDir root;
    for (const auto& iface : c.interfaces) {
      QDir dir(root.filePath(iface.name));
      dir.mkpath(QStringLiteral("."));
      const auto write = [&dir](const char* file, const QString& text) {
        QFile f(dir.filePath(QString::fromLatin1(file)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The added line break imitates the real attribute files, so the probe has to cope with it
        // when it compares values.
        f.write(text.toUtf8() + "\n");
      };
      write("flags", iface.flags);
      write("operstate", iface.operstate);
      // Written just for tun devices: in the corp0 row this file is what gives the interface away,
      // since its name says nothing.
      if (iface.tunFlags) write("tun_flags", QStringLiteral("0x1001"));
      if (!iface.uevent.isEmpty()) write("uevent", iface.uevent);
    }
    EXPECT_EQ(WindowsVpnCompatibility::scanNetClass(root.path()), c.expected) << c.name;
  }
  // A folder that does not exist means that no VPN was found and is not an error.
  EXPECT_EQ(WindowsVpnCompatibility::scanNetClass(QStringLiteral("/no/such/folder")), std::nullopt);
}

// PowerShell is asked for UTF-8, so a Cyrillic adapter name reaches
// "Обнаружен активный VPN-адаптер" intact.
TEST(WindowsVpnCompatibilityTest, ProbeOutputIsReadAsUtf8) {
  const QString name = QStringLiteral("Подключение VPN 2");
  // The result is the first line that is not blank, without its line ending and without a leading
  // byte order mark. Blanks inside the name stay. Output with nothing but line breaks means that
  // no adapter matched.
  const struct {
    const char* what;
    QByteArray output;
    std::optional<QString> expected;
  } cases[] = {
      {"plain", name.toUtf8() + "\r\n", name},
      {"with byte order mark", QByteArray("\xEF\xBB\xBF") + name.toUtf8() + "\r\n", name},
      {"blank lines first", "\r\n  \r\n" + name.toUtf8(), name},
      {"nothing", "\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVpnCompatibility::adapterNameFromProbeOutput(c.output), c.expected) << c.what;
  }
}

TEST(WindowsVpnCompatibilityTest, ProbeCommandIsTheAdapterQuery) {
  // The exact text matters because the command and the parser depend on each other. It asks for
  // UTF-8 without a byte order mark, leaves out the client's own TarlixTun, and prints one name at
  // most. When nothing matches it prints nothing, which the parser turns into no value.
  EXPECT_EQ(WindowsVpnCompatibility::powerShellProbeCommand(),
            QStringLiteral("[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
                           "$adapter = Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -ne 'TarlixTun' "
                           "-and ($_.InterfaceDescription -match 'Wintun|TAP|TUN|WireGuard' -or $_.Name -match "
                           "'WireGuard|OpenVPN|Amnezia|Outline|Tailscale|ZeroTier|VPN|TUN|TAP') } | Select-Object "
                           "-First 1 -ExpandProperty Name; if ($adapter) { $adapter }"));
  // The real probe on this machine answers without failing.
  VpnConnectionContext context;
  (void)test::await(WindowsVpnCompatibility::findActiveThirdPartyVpnAdapter(context, "libbox-windows"));
}

}  // namespace
TEST_F(LibboxWindowsAdapterTest, StrictSettingAsksTheHostForTheStrictKillSwitch) {
  struct Case {
    const char* name;
    bool killSwitch;
    bool strict;
    QStringList calls;
    // The standard kill switch sends no "strict" key at all, not the value false, so the presence
    // of the key is compared first and its value only when one is expected.
    std::optional<bool> strictArgument;  // none: no "strict" key
  } cases[] = {
      {"standard", true, false, {"enableKillSwitch", "permitTunInterface"}, std::nullopt},
      {"strict", true, true, {"enableKillSwitch", "permitTunInterface"}, true},
      {"strict without the kill switch arms nothing", false, true, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    channel_.calls.clear();
    channel_.arguments.clear();
    // With no scripted replies the channel answers success to every call, so the rows differ in
    // their settings alone.
    channel_.replies = {};
    VpnConnectionContext connection = context(c.killSwitch, std::nullopt, c.strict);
    const VpnStartResult r = run(connection, offerWith(serviceConfig(R"({"mode":"stay"})", true)));
    EXPECT_TRUE(r.success) << c.name;
    // The strict setting by itself must cause no host call: it changes how the kill switch is
    // armed, not whether it is.
    EXPECT_EQ(channel_.calls, c.calls) << c.name;
    if (!c.calls.isEmpty()) {
      const QVariantMap args = channel_.arguments.first().toMap();
      EXPECT_EQ(args.contains("strict"), c.strictArgument.has_value()) << c.name;
      if (c.strictArgument) EXPECT_EQ(args.value("strict"), QVariant(*c.strictArgument)) << c.name;
    }
    test::await(engine_->stop());
  }
}

}  // namespace tarlix
