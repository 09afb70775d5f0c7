/*
 * Checks how a service's configuration text and the user's bypass lists are turned into the final
 * sing-box configuration. The main table compares the result byte for byte, so key order and
 * spacing count; its expected texts are put together from the fragments below. Separate tests
 * cover refused input, the three list normalisers, and what is left out and logged for invalid or
 * too many entries. Those last tests parse the result and look at single rules, with LogCapture
 * collecting the log lines while build runs.
 */
#include "services/windows_singbox_config.h"

#include "services/split_rule_checks.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tarlix;

namespace {

// The fragments hold the fixed parts of the output exactly as written, without spaces. A new or
// moved key in the built configuration has to be changed here as well.
const std::string kLog = R"("log":{"level":"info","timestamp":true})";
const std::string kServers =
    R"("servers":[{"tag":"remote-dns","address":"https://1.1.1.1/dns-query","detour":"proxy"},)"
    R"({"tag":"local-dns","type":"local","detour":"direct"}])";
const std::string kDnsTail = R"("final":"remote-dns","strategy":"prefer_ipv4")";
// The DNS section without bypass lists. With them a "rules" list goes between the servers and the
// tail, which is why the two are separate fragments.
const std::string kDnsPlain = R"("dns":{)" + kServers + "," + kDnsTail + "}";
// Left without its closing brace so that a case can append route_exclude_address; kTun is the
// closed form.
const std::string kTunHead =
    R"({"type":"tun","tag":"tun-in","interface_name":"TarlixTun","address":["172.19.0.1/30"],"auto_route":true,"stack":"system")";
const std::string kTun = kTunHead + "}";
// Ends inside the rules list, right after the sniff rule. Each case adds its further rules and
// closes the list and the object itself.
const std::string kRouteHead =
    R"("route":{"auto_detect_interface":true,"default_domain_resolver":{"server":"local-dns"},"rules":[{"action":"sniff"})";
const std::string kPrivate = R"({"ip_is_private":true,"outbound":"direct"})";
const std::string kOutbounds = R"("outbounds":[{"type":"vless","tag":"proxy"},{"type":"direct","tag":"direct"}])";

}  // namespace

// Sections already in the input keep their place and missing ones are appended in the order log,
// dns, inbounds, route. The new tun inbound replaces any old one and comes first; other inbound
// objects follow, even one without a type, while plain text is dropped. Route rules come in the
// order sniff, address ranges, domains, applications, private addresses, then the service's own.
TEST(WindowsSingboxConfig, BuildCases) {
  // Of the service's rules, the private-address rule to direct is dropped and added again only
  // when allowLan is true. A port 53 rule to direct is dropped as well, but the number must match:
  // the text "53" stays, and so does port 53 to proxy. Entries that are no objects disappear. A
  // "final" key is copied whenever it is present, even as null; other route keys such as geoip are
  // not.
  struct Case {
    const char* name;
    bool allowLan;
    std::string config;
    QStringList apps, domains, cidrs;
    std::string expected;
  } cases[] = {
      {"no inbounds or route",
       true, "{" + kOutbounds + "}", {}, {}, {},
       "{" + kOutbounds + "," + kLog + "," + kDnsPlain + R"(,"inbounds":[)" + kTun + "]," + kRouteHead + "," + kPrivate + "]}}"},
      {"allowLan off adds no private rule and drops the service's",
       false, R"({"route":{"rules":[{"ip_is_private":true,"outbound":"direct"}]},"outbounds":[]})", {}, {}, {},
       "{" + kRouteHead + "]}" + R"(,"outbounds":[],)" + kLog + "," + kDnsPlain + R"(,"inbounds":[)" + kTun + "]}"},
      {"existing keys keep their place, tun inbound replaced, mixed follows",
       true,
       R"({"inbounds":[{"type":"tun","tag":"old"},{"type":"mixed","listen":"127.0.0.1","listen_port":2080},"text",{"tag":"untyped"}],)"
       R"("dns":{"servers":[]},"log":{"level":"debug"},"experimental":{"a":1},"outbounds":[]})",
       {}, {}, {},
       R"({"inbounds":[)" + kTun + R"(,{"type":"mixed","listen":"127.0.0.1","listen_port":2080},{"tag":"untyped"}],)" +
           kDnsPlain + "," + kLog + R"(,"experimental":{"a":1},"outbounds":[],)" + kRouteHead + "," + kPrivate + "]}}"},
      {"service route rules filtered, final kept, other keys dropped",
       true,
       R"({"route":{"geoip":{"path":"x"},"rules":[{"ip_is_private":true,"outbound":"direct"},)"
       R"({"port":53,"outbound":"direct"},{"port":53,"outbound":"proxy"},"junk",{"ip_is_private":false,"outbound":"block"},)"
       R"({"port":"53","outbound":"direct"}],"final":"proxy"}})",
       {}, {}, {},
       "{" + kRouteHead + "," + kPrivate +
           R"(,{"port":53,"outbound":"proxy"},{"ip_is_private":false,"outbound":"block"},{"port":"53","outbound":"direct"}],"final":"proxy"},)" +
           kLog + "," + kDnsPlain + R"(,"inbounds":[)" + kTun + "]}"},
      {"null final is copied, non-list rules ignored",
       true, R"({"route":{"rules":{"a":1},"final":null},"inbounds":"x"})", {}, {}, {},
       "{" + kRouteHead + "," + kPrivate + R"(],"final":null},"inbounds":[)" + kTun + "]," + kLog + "," + kDnsPlain + "}"},
      {"bypass lists normalised into dns, tun and route",
       true, "{}",
       {" C:\\Apps\\a.exe ", "c:\\apps\\A.EXE", "", "D:\\b.exe"},
       {"..Example.COM", " example.com", "   ", ".", "mail.test"},
       {"10.0.0.1", " 10.0.0.0/8 ", "10.0.0.1/32", ""},
       "{" + kLog + R"(,"dns":{)" + kServers +
           R"(,"rules":[{"domain_suffix":["Example.COM","mail.test"],"server":"local-dns"},)"
           R"({"process_path":["C:\\Apps\\a.exe","D:\\b.exe"],"server":"local-dns"}],)" + kDnsTail +
           R"(},"inbounds":[)" + kTunHead +
           R"(,"route_exclude_address":["10.0.0.1/32","10.0.0.0/8"]}],)" + kRouteHead +
           R"(,{"ip_cidr":["10.0.0.1/32","10.0.0.0/8"],"outbound":"direct"},)"
           R"({"domain_suffix":["Example.COM","mail.test"],"outbound":"direct"},)"
           R"({"process_path":["C:\\Apps\\a.exe","D:\\b.exe"],"outbound":"direct"},)" + kPrivate + "]}}"},
      {"only applications: dns rule for processes only",
       false, "{}", {"C:\\x.exe"}, {}, {},
       "{" + kLog + R"(,"dns":{)" + kServers + R"(,"rules":[{"process_path":["C:\\x.exe"],"server":"local-dns"}],)" +
           kDnsTail + R"(},"inbounds":[)" + kTun + "]," + kRouteHead +
           R"(,{"process_path":["C:\\x.exe"],"outbound":"direct"}]}})"},
      {"non-ASCII text survives unchanged",
       true, R"({"outbounds":[{"tag":"proxy","server":"сервер.рф"}]})", {}, {}, {},
       R"({"outbounds":[{"tag":"proxy","server":"сервер.рф"}],)" + kLog + "," + kDnsPlain + R"(,"inbounds":[)" + kTun +
           "]," + kRouteHead + "," + kPrivate + "]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString config = QString::fromStdString(c.config);
    const QString built = WindowsSingboxConfig::build(c.allowLan, config, c.apps, c.domains, c.cidrs);
    // Compared as UTF-8 bytes, so the Cyrillic server name must come out as letters and not as
    // escape sequences.
    EXPECT_EQ(built.toStdString(), c.expected);
    // Same inputs, same bytes.
    EXPECT_EQ(WindowsSingboxConfig::build(c.allowLan, config, c.apps, c.domains, c.cidrs).toStdString(), c.expected);
  }
}

TEST(WindowsSingboxConfig, InvalidConfigText) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject = "{\"a\":" + deep + "}";
  // The root must be an object and the only thing in the text: lists, null, numbers and quoted
  // text are refused even though they are valid JSON, and so is a second object after the first.
  const char* cases[] = {"[]", "[{\"outbounds\":[]}]", "not json", "", "null", "\"{}\"", "42", "{\"a\":1", "{} {}"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      WindowsSingboxConfig::build(true, QString::fromUtf8(text), {}, {}, {});
      // Reached only if build returned instead of throwing.
      ADD_FAILURE() << "built";
    } catch (const SingboxConfigFormatError& e) {
      EXPECT_EQ(e.message(), "Invalid sing-box JSON config from backend");
      EXPECT_STREQ(e.what(), "Invalid sing-box JSON config from backend");
    }
  }
  // The root is an object here, so the check for the root type alone would not refuse it. The
  // depth of 100,000 lists has to end in the same format error and not in an exhausted stack.
  EXPECT_THROW(WindowsSingboxConfig::build(true, QString::fromStdString(deepObject), {}, {}, {}),
               SingboxConfigFormatError);
}

TEST(WindowsSingboxConfig, Normalisation) {
  struct Case {
    // The three normalisers share one signature, so a plain function pointer can select between
    // them.
    QStringList (*normalize)(const QStringList&);
    QStringList input, expected;
  } cases[] = {
      {WindowsSingboxConfig::normalizeDomains, {"..a.com", "A.com", " b.org ", ". c", ""}, {"a.com", "b.org"}},
      {WindowsSingboxConfig::normalizeCidrs, {"1.1.1.1", "1.1.1.1/32", " fd00::/8 ", "FD00::/8", " "}, {"1.1.1.1/32", "fd00::/8"}},
      {WindowsSingboxConfig::normalizeAppPaths, {"C:\\A.exe", " c:\\a.EXE", "", "C:\\b.exe"}, {"C:\\A.exe", "C:\\b.exe"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.normalize(c.input), c.expected) << c.input.join("|").toStdString();
}

namespace {

// Collects log lines while alive.
class LogCapture {
 public:
  // The list outlives each capture, so it is emptied first; otherwise lines from an earlier test
  // could satisfy a later check.
  LogCapture() {
    lines().clear();
    // Qt takes a plain function pointer here, so the lambda cannot capture anything and has to
    // reach the list through the static lines(). The handler applies to the whole process, and
    // messages do not go on to the previous one while it is installed.
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      lines().append(text);
    });
  }
  // Puts the earlier handler back even when a test leaves early through an exception or a failed
  // assertion.
  ~LogCapture() { qInstallMessageHandler(previous_); }
  // One list for all instances, so two captures alive at the same time would clear and fill the
  // same lines.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  QtMessageHandler previous_;
};

}  // namespace

// Stored entries that are no rule of their kind never reach the engine; the
// log says how many were left out.
TEST(WindowsSingboxConfig, InvalidStoredRulesAreLeftOutAndLogged) {
  // Has to exist before build runs, because the messages are written during that call.
  LogCapture log;
  const QString built = WindowsSingboxConfig::build(
      true, QStringLiteral("{}"), {QStringLiteral("C:\\ok.exe"), QStringLiteral("C:\\bad\nname.exe")},
      {QStringLiteral("good.example"), QStringLiteral("not a domain"), QStringLiteral("пример.рф")},
      {QStringLiteral("not-a-cidr"), QStringLiteral("1.2.3.4/99"), QStringLiteral("10.0.0.0/8"), QStringLiteral("::1")});
  const nlohmann::json config = nlohmann::json::parse(built.toStdString());
  // Index 0 is the sniff rule, so the bypass rules sit at 1 for address ranges, 2 for domains and
  // 3 for applications. These positions hold only because all three lists keep at least one entry.
  // A bare IPv6 address gets /128, as a bare IPv4 address gets /32.
  EXPECT_EQ(config["route"]["rules"][1]["ip_cidr"], nlohmann::json::parse(R"(["10.0.0.0/8","::1/128"])"));
  // The same cleaned list has to reach the tunnel's exclusions and the route rule, so an invalid
  // range may appear in neither.
  EXPECT_EQ(config["inbounds"][0]["route_exclude_address"], nlohmann::json::parse(R"(["10.0.0.0/8","::1/128"])"));
  // The Cyrillic domain is a valid rule and is written in its ASCII form; only the text with
  // spaces is dropped.
  EXPECT_EQ(config["route"]["rules"][2]["domain_suffix"],
            nlohmann::json::parse(R"(["good.example","xn--e1afmkfd.xn--p1ai"])"));
  EXPECT_EQ(config["route"]["rules"][3]["process_path"], nlohmann::json::parse(R"(["C:\\ok.exe"])"));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("[WindowsSingboxConfig] 1 invalid bypass domains left out")))
      << log.lines().join('\n').toStdString();
  EXPECT_TRUE(log.lines().contains(QStringLiteral("[WindowsSingboxConfig] 2 invalid bypass address ranges left out")));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("[WindowsSingboxConfig] 1 invalid bypass applications left out")));
}

// The repro: a stored profile of 250,000 domains made a configuration of
// 13.5 MB that the engine refused. Only the first entries up to each limit
// are used, and the configuration stays far below the engine's 4 MiB.
TEST(WindowsSingboxConfig, RuleCountsStayWithinTheLimits) {
  constexpr qint64 kEngineConfigLimit = 4 * 1024 * 1024;
  QStringList domains, cidrs, apps;
  // Three labels of 60 characters make 182 with their dots. The longest generated name has 12 +
  // 182 + 8 = 202 characters, so the names are long but still valid, and it is the count limit
  // that removes them.
  const QString longLabels = QStringList{QString(60, u'd'), QString(60, u'e'), QString(60, u'f')}.join(u'.');
  for (int i = 0; i < 250000; ++i) domains << QStringLiteral("host-%1.%2.example").arg(i).arg(longLabels);
  // Splitting the index over two hexadecimal groups keeps all ranges distinct, so none is lost as
  // a duplicate: 4999 gives 2001:db8:13:87::/64.
  for (int i = 0; i < 5000; ++i) cidrs << QStringLiteral("2001:db8:%1:%2::/64").arg(i / 256, 0, 16).arg(i % 256, 0, 16);
  // A backslash takes two characters in JSON, so a path filled with them gives nearly the largest
  // output for its length. The start has at most 7 characters, as in C:\499\, so the whole path
  // stays 5 below the limit.
  for (int i = 0; i < 500; ++i) apps << QStringLiteral("C:\\%1\\").arg(i) + QString(kMaxAppPathChars - 12, u'\\');
  LogCapture log;
  const QString built = WindowsSingboxConfig::build(true, QStringLiteral("{}"), apps, domains, cidrs);
  // Measured in UTF-8 bytes and against half the limit, so growth shows up here long before the
  // limit itself is reached.
  EXPECT_LT(built.toUtf8().size(), kEngineConfigLimit / 2);
  const nlohmann::json config = nlohmann::json::parse(built.toStdString());
  // Each list must be filled exactly to its limit: a smaller size would mean that valid entries
  // were dropped for some other reason.
  EXPECT_EQ(config["route"]["rules"][1]["ip_cidr"].size(), size_t(kMaxBypassCidrs));
  EXPECT_EQ(config["route"]["rules"][2]["domain_suffix"].size(), size_t(kMaxBypassDomains));
  EXPECT_EQ(config["route"]["rules"][3]["process_path"].size(), size_t(kMaxBypassApps));
  // 250,000 domains less the 1000 that are kept. The limit is written out in this text, so
  // changing kMaxBypassDomains means changing both numbers.
  EXPECT_TRUE(log.lines().contains(
      QStringLiteral("[WindowsSingboxConfig] 249000 bypass domains beyond the limit of 1000 left out")))
      << log.lines().join('\n').toStdString();
}
