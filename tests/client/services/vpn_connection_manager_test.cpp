// The connection manager over a scripted engine adapter and a real
// preferences file.
#include "services/vpn_connection_manager.h"

#include "services/vpn_protocol_registry.h"
#include "services/windows_vpn_adapter.h"

#include "await_task.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace tarlix {
namespace {

// Answers each start from a script keyed by protocol id (one entry used per
// call, the last one repeated) and records the order of the calls.
class ScriptedAdapter : public VpnEngineAdapter {
 public:
  // Looking up an unscripted id inserts an empty list, which start() answers with
  // singbox_start_failed, so a case scripts just the protocols whose outcome it cares about.
  std::map<QString, QList<VpnStartResult>> script;
  // Offer ids in the order they were started. Tests compare the whole list, so an extra or a
  // missing attempt fails as surely as a wrong order.
  QStringList calls;

  QString id() const override { return QStringLiteral("libbox-windows"); }
  VpnEngineKind engineKind() const override { return VpnEngineKind::libbox; }
  bool servesPlatform(VpnPlatform platform) const override { return platform != VpnPlatform::mobile; }
  // Runs to its end without suspending. Context, the list of offers and the target are ignored:
  // the outcome depends on the offer's id and on how often that id was started before.
  QCoro::Task<VpnStartResult> start(VpnConnectionContext, VpnProtocolOffer offer, QList<VpnProtocolOffer>,
                                    VpnConnectionTarget) override {
    // Recorded before the outcome is chosen, so failed attempts show up in the list too.
    calls << offer.descriptor.id;
    // Must stay a reference: removing the first entry below has to shorten the stored script, or
    // each call would get the same answer.
    auto& results = script[offer.descriptor.id];
    VpnStartResult r = results.isEmpty() ? failure("singbox_start_failed") : results.first();
    // The last entry stays in place. A script of {fail, ok} answers fail, then ok, then ok again
    // for further calls.
    if (results.size() > 1) results.removeFirst();
    // success() and failure() leave the protocol fields unset, so one prepared result can serve
    // under different ids.
    r.protocolId = offer.descriptor.id;
    r.protocolType = offer.descriptor.type;
    co_return r;
  }

  static VpnStartResult success() {
    VpnStartResult r;
    r.success = true;
    r.engineKind = VpnEngineKind::libbox;
    r.adapterId = QStringLiteral("libbox-windows");
    r.message = QStringLiteral("VPN подключён (sing-box).");
    // The blanks are deliberate input: the expected policies end in "|windows-default", which
    // holds only if the manager trims this text before joining it.
    r.policy = QStringLiteral(" windows-default ");
    return r;
  }
  // Leaves success at its default and sets no policy, so a failed attempt is expected to report
  // just the manager's own part, such as "libbox-only".
  static VpnStartResult failure(const char* code) {
    VpnStartResult r;
    r.engineKind = VpnEngineKind::libbox;
    r.adapterId = QStringLiteral("libbox-windows");
    r.errorCode = QString::fromLatin1(code);
    r.errorMessage = QStringLiteral("failed: ") + QString::fromLatin1(code);
    r.errorSource = QStringLiteral("windows_singbox_engine");
    return r;
  }
};

// Defaults describe a usable offer, so {VLESS} alone means the registry's row with a real libbox
// config.
struct OfferSpec {
  VpnConnectionProtocolType type;
  QString id;  // empty: the registry's id
  qint64 priority = -1;  // negative: the registry's priority
  // When false, the config is filed under the legacy engine, and an adapter of kind libbox has
  // nothing to run. The manager then reports unsupported_runtime.
  bool libbox = true;
  bool mock = false;
};

VpnProtocolOffer makeOffer(const OfferSpec& spec) {
  VpnProtocolOffer offer;
  offer.descriptor = VpnProtocolRegistry::descriptorForType(spec.type);
  if (!spec.id.isEmpty()) offer.descriptor.id = spec.id;
  // Zero is a valid priority here; just negative values mean "keep the registry's number".
  if (spec.priority >= 0) offer.descriptor.priority = spec.priority;
  const VpnEngineKind kind = spec.libbox ? VpnEngineKind::libbox : VpnEngineKind::legacy;
  // The map key and the kind stored inside the config must agree, because lookups go by the key.
  // The mock text carries the "<mock>" marker that looksMock() reacts to.
  offer.runtimeConfigs[kind] = VpnProtocolRuntimeConfig{
      kind, QStringLiteral("sing-box"),
      spec.mock ? QStringLiteral(R"({"outbounds":[{"server":"<mock>"}]})")
                : QStringLiteral(R"({"outbounds":[{"server":"203.0.113.7","server_port":443}]})")};
  return offer;
}

class VpnConnectionManagerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // Numbers the folders 1, 2, 3 and so on within one test, so preferences written for one case
  // cannot show up in the next.
  int stores_ = 0;

  // A store over a preferences file of its own.
  LocalStore store(const std::map<QString, QString>& preferences) {
    const QString folder = dir_.filePath(QString::number(++stores_));
    // The folder is created before the preferences file inside it is opened.
    QDir().mkpath(folder);
    LocalStoreBackends backends;
    backends.preferences = PreferencesStore::open(QDir(folder).filePath(QStringLiteral("preferences.ini")));
    backends.secure = std::make_shared<MemorySecureStore>();
    // The values go in as raw text before anyone reads the settings, so blanks, letter case and
    // unknown words reach the real parsing code.
    for (const auto& [key, value] : preferences) backends.preferences->setText(key, value);
    return LocalStore(backends);
  }
};

constexpr auto VLESS = VpnConnectionProtocolType::vlessReality;
constexpr auto HY2 = VpnConnectionProtocolType::hysteria2;
constexpr auto SS = VpnConnectionProtocolType::shadowsocks2022;

// Each row runs the full path: stored preferences choose the candidates, priority orders them, and
// the script decides whether the first attempt succeeds, ends the start or leads to a fallback.
// With VLESS, HY2 and SS offered and the first two failing, the calls are vless-reality and
// hysteria2; SS is not tried, and the second failure is what the caller gets.
TEST_F(VpnConnectionManagerTest, PlansAndFallsBackAsScripted) {
  const auto ok = ScriptedAdapter::success();
  const auto fail = [](const char* code) { return ScriptedAdapter::failure(code); };
  // An empty optional asserts that the field is unset; it does not mean "don't check". A failed
  // row therefore also proves that no success message leaked into the result.
  struct Expected {
    bool success;
    std::optional<QString> errorCode;
    std::optional<QString> errorSource;
    std::optional<QString> protocolId;
    // Built from parts: "libbox-only", prefixed with "protocol-fallback-strict:" once a second
    // offer is involved, then "|" and the engine's trimmed policy on success. A fallback that
    // connects gives "protocol-fallback-strict:libbox-only|windows-default".
    std::optional<QString> policy;
    std::optional<QString> message;
    // Follows the second attempt, not a change of protocol: two offers that share the id
    // vless-reality still give true, although the message stays the engine's own.
    bool fallbackUsed;
  };
  // The rows also fix when the engine is left alone. An unavailable mode or override, an empty
  // offer list and a list of nothing but placeholders all expect no calls, while a placeholder
  // next to a real offer is still started. An offer without a libbox config is not started either,
  // yet it counts as the failed primary, so the next offer is a fallback.
  struct Case {
    const char* name;
    QList<OfferSpec> offers;
    // An override beats the mode when both are set. A wireguard override has no registry row,
    // which is why its row expects the protocol id "unknown".
    std::map<QString, QString> preferences;
    std::map<QString, QList<VpnStartResult>> script;
    QStringList calls;
    Expected expected;
  } cases[] = {
      {"lower priority number first",
       {{SS, "ss-a", 300}, {VLESS, "vless-a", 100}},
       {},
       {{"vless-a", {ok}}},
       {"vless-a"},
       {true, {}, {}, "vless-a", "libbox-only|windows-default", "VPN подключён (sing-box).", false}},
      {"no offers", {}, {}, {}, {},
       {false, "unsupported_protocol", "vpn_connection_manager", {}, {}, {}, false}},
      {"mode without matching offer",
       {{VLESS}},
       {{"vpn_protocol_preference", "hysteria2"}},
       {},
       {},
       {false, "mode_preference_unavailable", "vpn_connection_manager", "hysteria2", {}, {}, false}},
      {"override wireguard",
       {{VLESS}},
       {{"vpn_protocol_override_preference", "wireguard"}},
       {},
       {},
       {false, "protocol_override_unavailable", "vpn_connection_manager", "unknown", {}, {}, false}},
      {"override wins over mode",
       {{VLESS}, {HY2}},
       {{"vpn_protocol_preference", "vless-reality"}, {"vpn_protocol_override_preference", " Hysteria2 "}},
       {{"hysteria2", {ok}}},
       {"hysteria2"},
       {true, {}, {}, "hysteria2", "libbox-only|windows-default", "VPN подключён (sing-box).", false}},
      {"mode keeps its type only",
       {{VLESS}, {HY2}},
       {{"vpn_protocol_preference", "hysteria2"}},
       {{"hysteria2", {fail("singbox_not_running")}}},
       {"hysteria2"},
       {false, "singbox_not_running", "windows_singbox_engine", "hysteria2", "libbox-only", {}, false}},
      {"every offer a placeholder",
       {{VLESS, {}, -1, true, true}, {HY2, {}, -1, true, true}},
       {},
       {},
       {},
       {false, "mock_config", "vpn_connection_manager", {}, {}, {}, false}},
      {"one real offer among placeholders",
       {{VLESS, {}, -1, true, true}, {HY2}},
       {},
       {{"vless-reality", {fail("singbox_start_failed")}}, {"hysteria2", {ok}}},
       {"vless-reality", "hysteria2"},
       {true, {}, {}, "hysteria2", "protocol-fallback-strict:libbox-only|windows-default",
        "Основной протокол vless-reality не запустился (singbox_start_failed). Подключено через резервный hysteria2.",
        true}},
      {"fallback after not running",
       {{VLESS}, {HY2}},
       {},
       {{"vless-reality", {fail("singbox_not_running")}}, {"hysteria2", {ok}}},
       {"vless-reality", "hysteria2"},
       {true, {}, {}, "hysteria2", "protocol-fallback-strict:libbox-only|windows-default",
        "Основной протокол vless-reality не запустился (singbox_not_running). Подключено через резервный hysteria2.",
        true}},
      {"other VPN ends the start",
       {{VLESS}, {HY2}},
       {},
       {{"vless-reality", {fail("other_vpn_active")}}},
       {"vless-reality"},
       {false, "other_vpn_active", "windows_singbox_engine", "vless-reality", "libbox-only", {}, false}},
      {"config build failure ends the start",
       {{VLESS}, {HY2}},
       {},
       {{"vless-reality", {fail("config_build_failed")}}},
       {"vless-reality"},
       {false, "config_build_failed", "windows_singbox_engine", "vless-reality", "libbox-only", {}, false}},
      {"at most one fallback",
       {{VLESS}, {HY2}, {SS}},
       {},
       {{"vless-reality", {fail("singbox_start_failed")}}, {"hysteria2", {fail("singbox_start_failed")}}},
       {"vless-reality", "hysteria2"},
       {false, "singbox_start_failed", "windows_singbox_engine", "hysteria2",
        "protocol-fallback-strict:libbox-only", {}, false}},
      {"same protocol id twice",
       {{VLESS, "vless-reality", 100}, {VLESS, "vless-reality", 100}},
       {},
       {{"vless-reality", {fail("singbox_start_failed"), ok}}},
       {"vless-reality", "vless-reality"},
       {true, {}, {}, "vless-reality", "protocol-fallback-strict:libbox-only|windows-default",
        "VPN подключён (sing-box).", true}},
      {"offer without a libbox config",
       {{VLESS, {}, -1, false}, {HY2}},
       {},
       {{"hysteria2", {ok}}},
       {"hysteria2"},
       {true, {}, {}, "hysteria2", "protocol-fallback-strict:libbox-only|windows-default",
        "Основной протокол vless-reality не запустился (unsupported_runtime). Подключено через резервный hysteria2.",
        true}},
      {"only offers without a libbox config",
       {{VLESS, {}, -1, false}},
       {},
       {},
       {},
       {false, "unsupported_runtime", "vpn_connection_manager", "vless-reality", "unsupported", {}, false}},
      {"engine preference libbox and legacy",
       {{VLESS}},
       {{"vpn_engine_preference", "legacy"}},
       {{"vless-reality", {ok}}},
       {"vless-reality"},
       {true, {}, {}, "vless-reality", "libbox-only|windows-default", "VPN подключён (sing-box).", false}},
  };

  // Adapter, store and manager are new for each row, because both the script and the call list
  // change while a start runs.
  for (auto& c : cases) {
    auto adapter = std::make_shared<ScriptedAdapter>();
    // The adapter works on a copy, so consuming entries leaves the table as written.
    adapter->script = c.script;
    // The test keeps its own shared pointer to the adapter in order to read the calls afterwards.
    VpnConnectionManager manager({adapter});
    VpnConnectionContext context{.settings = VpnConnectionSettings::read(store(c.preferences))};
    VpnConnectionTarget target;
    // Offers are added in table order, not by priority. The first row lists ss-a (300) before
    // vless-a (100) and still expects vless-a to be started.
    for (const auto& spec : c.offers) target.config.protocolOffers << makeOffer(spec);

    const VpnStartResult r = test::await(manager.start(context, target));
    EXPECT_EQ(adapter->calls, c.calls) << c.name;
    EXPECT_EQ(r.success, c.expected.success) << c.name;
    EXPECT_EQ(r.errorCode, c.expected.errorCode) << c.name;
    EXPECT_EQ(r.errorSource, c.expected.errorSource) << c.name;
    EXPECT_EQ(r.protocolId, c.expected.protocolId) << c.name;
    EXPECT_EQ(r.policy, c.expected.policy) << c.name;
    EXPECT_EQ(r.message, c.expected.message) << c.name;
    EXPECT_EQ(r.fallbackUsed, c.expected.fallbackUsed) << c.name;
    // Checked on success alone, because rejections made by the manager itself come from no engine.
    if (r.success) {
      EXPECT_EQ(r.adapterId, QStringLiteral("libbox-windows")) << c.name;
      EXPECT_EQ(r.engineKind, VpnEngineKind::libbox) << c.name;
    }
  }
}

// Covers what the table leaves out: the error text and the protocol type. The result names
// hysteria2, the protocol asked for, although the only offer is VLESS, so a caller can tell the
// user which choice was unavailable.
TEST_F(VpnConnectionManagerTest, UnavailableResultsNameThePreferredProtocol) {
  auto adapter = std::make_shared<ScriptedAdapter>();
  VpnConnectionManager manager({adapter});
  VpnConnectionContext context{.settings = VpnConnectionSettings::read(store({{"vpn_protocol_preference", "hysteria2"}}))};
  VpnConnectionTarget target;
  target.config.protocolOffers << makeOffer({VLESS});
  const VpnStartResult r = test::await(manager.start(context, target));
  EXPECT_EQ(r.errorMessage, QStringLiteral("Selected mode is not available from backend offers"));
  EXPECT_EQ(r.protocolType, VpnConnectionProtocolType::hysteria2);
  EXPECT_FALSE(r.policy.has_value());
}

// The text about a reserve protocol appears only when both ids are present and differ after
// trimming. In other cases the successful result's own message is kept, and an empty string stands
// in when there is none.
TEST(VpnConnectionManagerRulesTest, FallbackMessageCases) {
  // Arguments left out stay unset, which differs from an empty or blank string: both an unset
  // primary id and an empty fallback id have rows of their own.
  const auto with = [](std::optional<QString> id, std::optional<QString> code, std::optional<QString> message = {}) {
    VpnStartResult r;
    r.protocolId = std::move(id);
    r.errorCode = std::move(code);
    r.message = std::move(message);
    return r;
  };
  const QString own = QStringLiteral("VPN подключён (sing-box).");
  const QString ownWithoutKillSwitch = LibboxWindowsAdapter::successMessage(true);
  // Sets flag and text together. The reserve message replaces the engine's text, so the warning
  // about the kill switch would be lost unless it were appended again.
  auto withoutKillSwitch = [&](VpnStartResult r) {
    r.message = ownWithoutKillSwitch;
    r.killSwitchMissing = true;
    return r;
  };
  // Ids are compared trimmed, so "hysteria2" and " hysteria2" count as the same. A reason of two
  // blanks drops the brackets altogether instead of leaving empty ones.
  struct Case {
    const char* name;
    VpnStartResult primary;
    VpnStartResult success;
    QString expected;
  } cases[] = {
      {"with reason", with(" vless-reality ", "singbox_not_running"), with("hysteria2", {}, own),
       "Основной протокол vless-reality не запустился (singbox_not_running). Подключено через резервный hysteria2."},
      {"blank reason", with("vless-reality", "  "), with("hysteria2", {}, own),
       "Основной протокол vless-reality не запустился. Подключено через резервный hysteria2."},
      {"same ids", with("hysteria2", "x"), with(" hysteria2", {}, own), own},
      {"no primary id", with({}, "x"), with("hysteria2", {}, own), own},
      {"empty fallback id", with("vless-reality", "x"), with("", {}, own), own},
      {"no message at all", with("a", "x"), with("a", {}), ""},
      {"kill switch missing after fallback", with("vless-reality", "singbox_not_running"),
       withoutKillSwitch(with("hysteria2", {})),
       "Основной протокол vless-reality не запустился (singbox_not_running). Подключено через резервный hysteria2. "
       "Kill switch для этого подключения включить не удалось."},
      {"kill switch missing, same ids", with("hysteria2", "x"), withoutKillSwitch(with("hysteria2", {})),
       ownWithoutKillSwitch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VpnConnectionManager::fallbackMessage(c.primary, c.success), c.expected) << c.name;
  }
}

// Guards the list from both sides, since a code that wrongly allows a fallback would start a
// second engine run after a failure that should end the start.
TEST(VpnConnectionManagerRulesTest, FallbackCodesAreExactlyTheListedOnes) {
  for (const char* code : {"unsupported_runtime", "missing_engine_config", "libbox_start_failed",
                           "singbox_start_failed", "singbox_not_running"}) {
    EXPECT_TRUE(VpnConnectionManager::allowsFallback(QString::fromLatin1(code))) << code;
  }
  // Matching is exact: upper case and the shortened "start_failed" are refused, as is an empty
  // code.
  for (const char* code : {"other_vpn_active", "config_build_failed", "", "SINGBOX_START_FAILED", "start_failed",
                           "mock_config"}) {
    EXPECT_FALSE(VpnConnectionManager::allowsFallback(QString::fromLatin1(code))) << code;
  }
}

TEST(VpnConnectionManagerRulesTest, DefaultAdaptersAreTheDesktopAdapter) {
  const auto adapters = VpnConnectionManager::defaultAdapters();
  // Must stop the test on a mismatch, because first() on an empty list is not allowed.
  ASSERT_EQ(adapters.size(), 1);
  EXPECT_EQ(adapters.first()->id(), QStringLiteral("libbox-windows"));
  // Asks about the platform the test runs on, so this line depends on the build, while the mobile
  // check below does not.
  EXPECT_TRUE(adapters.first()->servesPlatform(currentVpnPlatform()));
  EXPECT_FALSE(adapters.first()->servesPlatform(VpnPlatform::mobile));
}

}  // namespace
}  // namespace tarlix
