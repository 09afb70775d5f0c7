#include "services/windows_split_tunneling_profile.h"

#include "services/split_rule_checks.h"

#include <gtest/gtest.h>
#include <tarlix/bounded_json.h>

#include <optional>

namespace tarlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The separator this system's executable paths use.
const QString kSeparator = nativeExecutablePathStyle() == ExecutablePathStyle::windows ? QStringLiteral("\\")
                                                                                         : QStringLiteral("/");

void expectDefault(const WindowsSplitTunnelingProfile& p, const std::string& why) {
  SCOPED_TRACE(why);
  EXPECT_EQ(p.schemaVersion, 1);
  EXPECT_FALSE(p.enabled);
  EXPECT_TRUE(p.allowLan);
  EXPECT_TRUE(p.blockIpv6OutsideVpn);
  EXPECT_TRUE(p.bypassApps.isEmpty());
  EXPECT_TRUE(p.bypassDomains.isEmpty());
  EXPECT_TRUE(p.bypassCidrs.isEmpty());
  EXPECT_EQ(p.mode, WindowsSplitTunnelingMode::blacklist);
  EXPECT_EQ(p.dnsMode, WindowsSplitTunnelingDnsMode::vpnOnly);
}

TEST(WindowsSplitTunnelingProfile, UnusableStoredTextGivesTheDefaultProfile) {
  const std::optional<QString> cases[] = {
      std::nullopt,
      QString(),
      QStringLiteral("   \n\t "),
      QStringLiteral("[]"),
      QStringLiteral("[{\"enabled\":true}]"),
      QStringLiteral("{\"enabled\":true,"),
      QStringLiteral("not json"),
      QStringLiteral("42"),
      QStringLiteral("\"text\""),
      QStringLiteral("null"),
  };
  for (const auto& text : cases) {
    expectDefault(WindowsSplitTunnelingProfile::fromJsonText(text),
                  text ? text->toStdString() : std::string("<absent>"));
  }
}

QString nested(const char* open, const char* close, int levels, const QString& inner = QString()) {
  return QString::fromLatin1(open).repeated(levels) + inner + QString::fromLatin1(close).repeated(levels);
}

// A stored profile nested far deeper than any real one (as a damaged or
// hostile preferences file may hold) reads as the default profile, wherever
// the nesting sits; nesting within the bound is read as usual.
TEST(WindowsSplitTunnelingProfile, DeeplyNestedStoredTextIsReadWithinTheBound) {
  constexpr int kHostile = 60000;
  const QString lists = nested("[", "]", kHostile);
  const QString objects = nested("{\"a\":", "}", kHostile, QStringLiteral("1"));
  struct Case {
    const char* name;
    QString text;
    bool isDefault;
    QList<QString> domains;
  };
  const Case cases[] = {
      {"lists as the whole text", lists, true, {}},
      {"objects as the whole text", objects, true, {}},
      {"lists in a domain list",
       QStringLiteral("{\"enabled\":true,\"bypassDomains\":[") + lists + QStringLiteral(",\"a.ru\"]}"), true, {}},
      {"objects in an application",
       QStringLiteral("{\"enabled\":true,\"bypassApps\":[{\"executablePath\":") + objects + QStringLiteral("}]}"),
       true, {}},
      {"lists after the last key",
       QStringLiteral("{\"enabled\":true,\"x\":") + lists + QStringLiteral("}"), true, {}},
      {"within the bound",
       QStringLiteral("{\"enabled\":true,\"bypassDomains\":[\"a.ru\",") + nested("[", "]", 20) +
           QStringLiteral("]}"),
       false, {QStringLiteral("[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"), QStringLiteral("a.ru")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profile = WindowsSplitTunnelingProfile::fromJsonText(c.text);
    if (c.isDefault) {
      expectDefault(profile, c.name);
      continue;
    }
    EXPECT_TRUE(profile.enabled);
    EXPECT_EQ(profile.bypassDomains, c.domains);
    EXPECT_FALSE(profile.toJsonText().isEmpty());
  }
}

// A value deeper than the bound that was built in memory, not parsed, is
// never written out.
TEST(WindowsSplitTunnelingProfile, ValuesDeeperThanTheBoundReadAsEmptyText) {
  Json deep = Json::array();
  for (int i = 0; i < bounded_json::kMaxDepth + 5; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(json::textOf(&deep), QString());
  Json shallow = Json::array({Json::array({1})});
  EXPECT_EQ(json::textOf(&shallow), QStringLiteral("[[1]]"));
}

TEST(WindowsSplitTunnelingProfile, WrongKindsFallBackPerKey) {
  const auto p = WindowsSplitTunnelingProfile::fromJsonText(QStringLiteral(
      R"({"schemaVersion":"x","enabled":{},"mode":[1],"bypassApps":"C:\\a.exe","bypassDomains":{"a":1},)"
      R"("bypassCidrs":7,"allowLan":null,"blockIpv6OutsideVpn":[],"dnsMode":false})"));
  expectDefault(p, "wrong kinds everywhere");
}

TEST(WindowsSplitTunnelingProfile, BooleanKeysAcceptBooleansAndTheirTexts) {
  struct Case {
    const char* value;
    bool enabled;     // fallback false
    bool allowLan;    // fallback true
  };
  const Case cases[] = {
      {"true", true, true},
      {"false", false, false},
      {"\"  TRUE \"", true, true},
      {"\"False\"", false, false},
      {"\"\\tfalse\\n\"", false, false},
      {"1", false, true},
      {"0", false, true},
      {"\"yes\"", false, true},
      {"\"\"", false, true},
      {"null", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string("{\"enabled\":") + c.value + ",\"allowLan\":" + c.value +
                             ",\"blockIpv6OutsideVpn\":" + c.value + "}";
    const auto p = WindowsSplitTunnelingProfile::fromJson(Json::parse(text));
    EXPECT_EQ(p.enabled, c.enabled);
    EXPECT_EQ(p.allowLan, c.allowLan);
    EXPECT_EQ(p.blockIpv6OutsideVpn, c.allowLan);
  }
}

TEST(WindowsSplitTunnelingProfile, FixedValuesAreReadAndWrittenBackAsTheSingleValues) {
  const auto p = WindowsSplitTunnelingProfile::fromJson(
      parse(R"({"schemaVersion":7,"mode":"whitelist","dnsMode":" SPLIT "})"));
  EXPECT_EQ(p.schemaVersion, 1);
  EXPECT_EQ(p.mode, WindowsSplitTunnelingMode::blacklist);
  EXPECT_EQ(p.dnsMode, WindowsSplitTunnelingDnsMode::vpnOnly);
  const Json out = p.toJson();
  EXPECT_EQ(out["schemaVersion"], 1);
  EXPECT_EQ(out["mode"], "blacklist");
  EXPECT_EQ(out["dnsMode"], "vpn_only");

  WindowsSplitTunnelingProfile raw;
  raw.schemaVersion = 7;
  EXPECT_EQ(raw.toJson()["schemaVersion"], 1);
  EXPECT_EQ(raw.copyWith().schemaVersion, 7);
}

TEST(WindowsSplitTunnelingProfile, CodecsReturnTheSingleValueForAnyText) {
  for (const char* text : {"blacklist", " WHITELIST ", "", "vpn_only", "split"}) {
    EXPECT_EQ(WindowsSplitTunnelingModeCodec::fromStorage(QString::fromUtf8(text)),
              WindowsSplitTunnelingMode::blacklist);
    EXPECT_EQ(WindowsSplitTunnelingDnsModeCodec::fromStorage(QString::fromUtf8(text)),
              WindowsSplitTunnelingDnsMode::vpnOnly);
  }
  EXPECT_EQ(WindowsSplitTunnelingModeCodec::toStorage(WindowsSplitTunnelingMode::blacklist), "blacklist");
  EXPECT_EQ(WindowsSplitTunnelingDnsModeCodec::toStorage(WindowsSplitTunnelingDnsMode::vpnOnly), "vpn_only");
}

TEST(WindowsSplitTunnelingProfile, ExecutablePathNormalisation) {
  struct Case {
    const char* path;
    std::optional<const char*> displayName;
    const char* expected;
  };
  const Case cases[] = {
      {"  C:\\Apps\\a.exe  ", std::nullopt, "C:\\Apps\\a.exe"},
      {"\"C:/Program Files/App/app.exe\"", std::nullopt, "C:\\Program Files\\App\\app.exe"},
      {"\"  C:/x/y.exe \"", std::nullopt, "C:\\x\\y.exe"},
      {"\"", std::nullopt, "\""},
      {"\"\"", "app.exe", ""},
      {"", "app.exe", ""},
      {"   ", std::nullopt, ""},
      {"C:\\Games", "game.exe", "C:\\Games\\game.exe"},
      {"C:\\Games\\", "game.exe", "C:\\Games\\game.exe"},
      {"C:/Games/", " sub/Game.EXE ", "C:\\Games\\sub\\Game.EXE"},
      {"C:\\Games\\game.exe", "other.exe", "C:\\Games\\game.exe"},
      {"C:\\Games\\GAME.EXE", "other.exe", "C:\\Games\\GAME.EXE"},
      {"C:\\Games", "Game launcher", "C:\\Games"},
      {"C:\\Games", "  ", "C:\\Games"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.displayName.value_or("<none>"));
    std::optional<QString> name;
    if (c.displayName) name = QString::fromUtf8(*c.displayName);
    EXPECT_EQ(normalizeExecutablePath(QString::fromUtf8(c.path), name, ExecutablePathStyle::windows),
              QString::fromUtf8(c.expected));
  }
}

// Other systems keep their own separator: /usr/bin/firefox stays as it is
// (it used to be stored as \usr\bin\firefox, which never matched), and a
// path stored that way by an earlier version gets its slashes back.
TEST(WindowsSplitTunnelingProfile, ExecutablePathNormalisationKeepsTheSlashElsewhere) {
  struct Case {
    const char* path;
    std::optional<const char*> displayName;
    const char* expected;
  };
  const Case cases[] = {
      {" /usr/bin/firefox ", std::nullopt, "/usr/bin/firefox"},
      {"\"/opt/My App/app\"", std::nullopt, "/opt/My App/app"},
      {"\\usr\\bin\\firefox", std::nullopt, "/usr/bin/firefox"},
      {"/home/me/odd\\name", std::nullopt, "/home/me/odd\\name"},
      {"/opt/games", "game.exe", "/opt/games/game.exe"},
      {"/opt/games/", "game.exe", "/opt/games/game.exe"},
      {"/opt/games", "Launcher", "/opt/games"},
      {"\"\"", "app.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.displayName.value_or("<none>"));
    std::optional<QString> name;
    if (c.displayName) name = QString::fromUtf8(*c.displayName);
    EXPECT_EQ(normalizeExecutablePath(QString::fromUtf8(c.path), name, ExecutablePathStyle::posix),
              QString::fromUtf8(c.expected));
  }
#ifndef Q_OS_WIN
  WindowsSplitTunnelingProfile profile;
  profile.bypassApps = {{QStringLiteral("/usr/bin/firefox"), std::nullopt}};
  EXPECT_EQ(profile.normalized().bypassApps.first().executablePath, QStringLiteral("/usr/bin/firefox"))
      << "the profile uses this system's style";
#endif
}

TEST(WindowsSplitTunnelingProfile, ApplicationsAreReadFromObjectsAndTexts) {
  const auto p = WindowsSplitTunnelingProfile::fromJson(parse(R"({"bypassApps":[
      {"executablePath":"\"C:\\Tools\\b.exe\"","displayName":"  B tool "},
      {"executablePath":null,"path":" D:\\c.exe ","displayName":"   "},
      {"path":"D:\\Games","displayName":"game.exe"},
      "  E:\\plain.exe  ",
      "   ",
      42, null, true, ["x"],
      {"executablePath":"   "},
      {"displayName":"only name.exe"},
      {"executablePath":"c:\\tools\\B.EXE","displayName":"dup"},
      {"executablePath":"A:\\a.exe"}
  ]})"));
  ASSERT_EQ(p.bypassApps.size(), 5);
  const WindowsSplitTunnelingApp expected[] = {
      {"A:\\a.exe", std::nullopt},
      {"C:\\Tools\\b.exe", QStringLiteral("B tool")},
      {"D:\\c.exe", std::nullopt},
      {"D:\\Games" + kSeparator + "game.exe", QStringLiteral("game.exe")},
      {"E:\\plain.exe", std::nullopt},
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.bypassApps[i], expected[i]) << i;

  const Json apps = p.toJson()["bypassApps"];
  EXPECT_EQ(apps[0].dump(), R"({"executablePath":"A:\\a.exe"})");
  EXPECT_EQ(apps[1].dump(), R"({"executablePath":"C:\\Tools\\b.exe","displayName":"B tool"})");
}

TEST(WindowsSplitTunnelingProfile, AppObjectReading) {
  struct Case {
    const char* json;
    const char* path;
    std::optional<const char*> displayName;
  };
  const Case cases[] = {
      {R"({"executablePath":" a.exe ","path":"b.exe"})", "a.exe", std::nullopt},
      {R"({"executablePath":null,"path":"b.exe"})", "b.exe", std::nullopt},
      {R"({"path":"b.exe","displayName":" B "})", "b.exe", "B"},
      {R"({"executablePath":"","path":"b.exe"})", "", std::nullopt},
      {R"({"executablePath":12})", "12", std::nullopt},
      {R"({"displayName":""})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto app = WindowsSplitTunnelingApp::fromJson(Json::parse(c.json));
    EXPECT_EQ(app.executablePath, QString::fromUtf8(c.path));
    std::optional<QString> name;
    if (c.displayName) name = QString::fromUtf8(*c.displayName);
    EXPECT_EQ(app.displayName, name);
  }
  EXPECT_EQ((WindowsSplitTunnelingApp{"x.exe", QString()}).toJson().dump(), R"({"executablePath":"x.exe"})");
}

TEST(WindowsSplitTunnelingProfile, DomainAndRangeListsAreTrimmedDeduplicatedAndSorted) {
  struct Case {
    const char* input;     // JSON list
    const char* expected;  // JSON list as written
  };
  const Case cases[] = {
      {R"([" Example.COM ","   ","example.com","b.org"])", R"(["b.org","Example.COM"])"},
      {R"(["zeta.net","Alpha.net","beta.net"])", R"(["Alpha.net","beta.net","zeta.net"])"},
      {R"(["a.b","B.a","_x","Z"])", R"(["_x","a.b","B.a","Z"])"},
      {R"([1, true, null, "", "10.0.0.0/8"])", R"(["1","10.0.0.0/8","true"])"},
      {R"([])", R"([])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Json in = Json::parse(std::string("{\"bypassDomains\":") + c.input + ",\"bypassCidrs\":" + c.input + "}");
    const Json out = WindowsSplitTunnelingProfile::fromJson(in).toJson();
    EXPECT_EQ(out["bypassDomains"].dump(), c.expected);
    EXPECT_EQ(out["bypassCidrs"].dump(), c.expected);
  }
}

TEST(WindowsSplitTunnelingProfile, WritesKeysInTheirFixedOrder) {
  WindowsSplitTunnelingProfile p;
  p.enabled = true;
  p.bypassApps = {{"C:\\z.exe", QStringLiteral("Z")}, {"c:\\Z.exe", std::nullopt}};
  p.bypassDomains = {"b.com", "A.com"};
  p.bypassCidrs = {"10.0.0.0/8"};
  p.allowLan = false;
  EXPECT_EQ(p.toJsonText(),
            QStringLiteral(R"({"schemaVersion":1,"enabled":true,"mode":"blacklist",)"
                           R"("bypassApps":[{"executablePath":"C:\\z.exe","displayName":"Z"}],)"
                           R"("bypassDomains":["A.com","b.com"],"bypassCidrs":["10.0.0.0/8"],)"
                           R"("allowLan":false,"blockIpv6OutsideVpn":true,"dnsMode":"vpn_only"})"));
  EXPECT_EQ(WindowsSplitTunnelingProfile().toJsonText(),
            QStringLiteral(R"({"schemaVersion":1,"enabled":false,"mode":"blacklist","bypassApps":[],)"
                           R"("bypassDomains":[],"bypassCidrs":[],"allowLan":true,"blockIpv6OutsideVpn":true,)"
                           R"("dnsMode":"vpn_only"})"));
}

TEST(WindowsSplitTunnelingProfile, RoundTripIsStable) {
  const auto p = WindowsSplitTunnelingProfile::fromJson(parse(R"({"enabled":"TRUE","allowLan":false,
      "bypassApps":[{"path":"\"C:\\A\"","displayName":"x.EXE"},"c:\\b.exe"],
      "bypassDomains":["Ya.ru","ya.RU","mail.ru"],"bypassCidrs":["192.168.0.0/16"],"dnsMode":"x"})"));
  const auto again = WindowsSplitTunnelingProfile::fromJsonText(p.toJsonText());
  EXPECT_EQ(again, p);
  EXPECT_EQ(again.normalized(), p);
  EXPECT_EQ(p.bypassApps.first().executablePath, "C:\\A" + kSeparator + "x.EXE");
  EXPECT_EQ(p.bypassDomains, (QList<QString>{"mail.ru", "Ya.ru"}));
}

TEST(WindowsSplitTunnelingProfile, CopyWithReplacesOnlyGivenFieldsAndDoesNotNormalise) {
  WindowsSplitTunnelingProfile base;
  base.bypassDomains = {" b ", "a"};
  const auto copy = base.copyWith(true, std::nullopt, std::nullopt, QList<QString>{"  10.0.0.1 "}, false);
  EXPECT_TRUE(copy.enabled);
  EXPECT_FALSE(copy.allowLan);
  EXPECT_TRUE(copy.blockIpv6OutsideVpn);
  EXPECT_EQ(copy.bypassDomains, base.bypassDomains);
  EXPECT_EQ(copy.bypassCidrs, (QList<QString>{"  10.0.0.1 "}));
  EXPECT_EQ(base.copyWith(), base);
  const auto cleared = base.copyWith(std::nullopt, QList<WindowsSplitTunnelingApp>{}, QList<QString>{});
  EXPECT_TRUE(cleared.bypassDomains.isEmpty());
}

}  // namespace
}  // namespace tarlix
