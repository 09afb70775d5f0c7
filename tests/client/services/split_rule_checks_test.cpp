// What a split tunnelling rule may be: the checks the editors run and the
// forms the engine configuration gets.
#include "services/split_rule_checks.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace tarlix {
namespace {

// Table-driven checks feed the same text to two functions per rule kind. The engine form returns
// the cleaned value, or empty text when it refuses, and the problem function returns an optional
// message. For domains and address ranges each row asserts that the two agree, so a problem is
// reported exactly when the engine form is empty. A new case therefore needs only one row. Paths
// and the limit text have no engine form here and are checked by their result or exact wording.
TEST(SplitRuleChecks, Domains) {
  struct Case {
    const char* text;
    const char* engine;  // "" when refused
  } cases[] = {
      {"example.com", "example.com"},
      {"  Mail.Example.COM ", "Mail.Example.COM"},
      {"..example.com", "example.com"},
      {"ru", "ru"},
      {"_dmarc.example.com", "_dmarc.example.com"},
      {"a-b.example", "a-b.example"},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"not a domain", ""},
      {"https://example.com", ""},
      {"example.com/path", ""},
      {"example..com", ""},
      {"example.com.", ""},
      {"-example.com", ""},
      {"example-.com", ""},
      {"exa*mple.com", ""},
      {".", ""},
      {"   ", ""},
      {"1.2.3.4/99", ""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    // QString compares null and empty as equal, so a refusal may return either one.
    EXPECT_EQ(engineDomain(text), QString::fromUtf8(c.engine)) << c.text;
    EXPECT_EQ(bypassDomainProblem(text).has_value(), *c.engine == '\0') << c.text;
  }
  // 63 characters is the longest label accepted; the next line adds one more and must be refused.
  const QString label63 = QString(63, u'a');
  EXPECT_FALSE(bypassDomainProblem(label63 + ".com"));
  EXPECT_TRUE(bypassDomainProblem(label63 + "a.com")) << "a label of 64";
  // Four labels of 62, three dots and ".cc": 254 characters, one too many.
  const QString name253 = QStringList(4, QString(62, u'b')).join(u'.') + ".cc";
  EXPECT_TRUE(bypassDomainProblem(name253)) << name253.size();
  // mid(1) takes one letter off the first label: 61 + 62 + 62 + 62 letters, three dots and ".cc"
  // make 253, the longest name accepted.
  EXPECT_FALSE(bypassDomainProblem(name253.mid(1))) << name253.size() - 1;
  EXPECT_EQ(bypassDomainProblem(QStringLiteral("not-a-domain!")),
            QStringLiteral("Введите домен, например example.com"));
}

TEST(SplitRuleChecks, AddressRanges) {
  struct Case {
    const char* text;
    const char* engine;  // "" when refused
  } cases[] = {
      {"1.2.3.4/32", "1.2.3.4/32"},
      {" 10.0.0.0/8 ", "10.0.0.0/8"},
      {"1.2.3.4", "1.2.3.4/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"192.168.1.7/24", "192.168.1.7/24"},
      {"fd00::/8", "fd00::/8"},
      {"2001:db8::1", "2001:db8::1/128"},
      {"::1", "::1/128"},
      {"::ffff:1.2.3.4/96", "::ffff:1.2.3.4/96"},
      {"not-a-cidr", ""},
      {"1.2.3.4/99", ""},
      {"1.2.3.4/33", ""},
      {"fd00::/129", ""},
      {"1.2.3.4/", ""},
      {"1.2.3.4/08", ""},
      {"1.2.3.4/-1", ""},
      {"1.2.3.4/8/8", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"256.1.1.1", ""},
      {"01.2.3.4", ""},
      {"1.2.3.4 /8", ""},
      {"0x7f.0.0.1", ""},
      {"fe80::1%eth0", ""},
      {"example.com", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(engineCidr(text), QString::fromUtf8(c.engine)) << c.text;
    EXPECT_EQ(bypassCidrProblem(text).has_value(), *c.engine == '\0') << c.text;
  }
  EXPECT_EQ(bypassCidrProblem(QStringLiteral("not-a-cidr")),
            QStringLiteral("Введите IP-адрес или подсеть, например 1.2.3.4/32"));
}

TEST(SplitRuleChecks, ApplicationPaths) {
  EXPECT_FALSE(bypassAppPathProblem(QStringLiteral("C:\\Program Files\\Browser\\browser.exe")));
  EXPECT_FALSE(bypassAppPathProblem(QStringLiteral("/usr/bin/firefox")));
  // The limit is inclusive: exactly kMaxAppPathChars passes and one more character is refused.
  EXPECT_FALSE(bypassAppPathProblem(QString(kMaxAppPathChars, u'a')));
  EXPECT_EQ(bypassAppPathProblem(QString(kMaxAppPathChars + 1, u'a')), QStringLiteral("Путь слишком длинный"));
  EXPECT_EQ(bypassAppPathProblem(QStringLiteral("C:\\a\nb.exe")), QStringLiteral("Путь содержит недопустимые символы"));
  // An empty message is not the same as no problem. An optional without a value would not equal
  // QString(), so this passes only when the path is refused.
  EXPECT_EQ(bypassAppPathProblem(QStringLiteral("   ")), QString()) << "empty: refused without a message";
}

TEST(SplitRuleChecks, LimitText) {
  // The expected text spells out 1000 for kMaxBypassDomains, so the two have to agree.
  EXPECT_EQ(bypassLimitText(kMaxBypassDomains), QStringLiteral("Достигнут предел: не больше 1000 записей"));
}

}  // namespace
}  // namespace tarlix
