/*
 * Table-driven checks of how country text becomes a lookup key, a two-letter code, a label and
 * flag data, and of how server names fall back on the country. Each test walks an array of cases,
 * decodes the literals from UTF-8, and streams the input into most checks so that a failure shows
 * its row. The flag tests share the image host, which is process-wide state that one of them
 * changes and puts back.
 */
#include "connection/country_naming.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarlix {
namespace {

// Gives an absent code a printable form, so both sides of a comparison are plain strings and a
// failure stays readable.
std::string show(const std::optional<QString>& v) { return v ? v->toStdString() : std::string("<none>"); }

// A run of separators of any mix gives one space and none at the ends, so "a--b__c//d-_/e" becomes
// "a b c d e". An ampersand turns into the word "and", while accented letters survive: "Côte
// d'Ivoire" keeps its ô but splits at the apostrophe.
TEST(NormalizeCountryKey, FoldsCasePunctuationAndSeparators) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Bosnia & Herzegovina  ", "bosnia and herzegovina"},
      {"Korea, South", "korea south"},
      {"  United-States of America ", "united states of america"},
      {"ГЕРМАНИЯ", "германия"},
      {"Côte d'Ivoire", "côte d ivoire"},
      {"a--b__c//d-_/e", "a b c d e"},
      {"(\"Taiwan\") `Republic`.of.China", "taiwan republic of china"},
      {"\t multi \n  space\r\n", "multi space"},
      {"Соединённые   Штаты", "соединённые штаты"},
      {"", ""},
      {"   ", ""},
      {"&", "and"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeCountryKey(QString::fromUtf8(c.in)).toStdString(), c.out) << c.in;
  }
}

// Unresolved text comes back as its own label, trimmed but with its case kept: "  Narnia Land  "
// gives "Narnia Land". "XK" shows that a code may resolve without a translated label, and " xk "
// then yields the upper-case code. Two characters alone are not enough for a code, as "D1" and the
// Cyrillic "ДЕ" show.
TEST(CountryNaming, ResolvesNamesAndCodes) {
  struct Case {
    const char* in;
    std::optional<const char*> code;
    const char* label;
  } cases[] = {
      {"Germany", "de", "Германия"},
      {"germany", "de", "Германия"},
      {"ГЕРМАНИЯ", "de", "Германия"},
      {"Deutschland", "de", "Германия"},
      {"DE", "de", "Германия"},
      {"  United-States of America ", "us", "США"},
      {"Соединенные Штаты", "us", "США"},
      {"Соединённые Штаты Америки", "us", "США"},
      {"UK", "gb", "Великобритания"},
      {"Wales", "gb", "Великобритания"},
      {"nl", "nl", "Нидерланды"},
      {"Holland", "nl", "Нидерланды"},
      {"Korea, South", "kr", "Южная Корея"},
      {"Bosnia & Herzegovina", "ba", "Босния и Герцеговина"},
      {"Moldova, Republic of", "md", "Молдова"},
      {"Türkiye", std::nullopt, "Türkiye"},
      {"turkiye", "tr", "Турция"},
      {"XK", "xk", "XK"},
      {" xk ", "xk", "XK"},
      {"Atlantis", std::nullopt, "Atlantis"},
      {"  Narnia Land  ", std::nullopt, "Narnia Land"},
      {"D1", std::nullopt, "D1"},
      {"ДЕ", std::nullopt, "ДЕ"},
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const QString in = QString::fromUtf8(c.in);
    const auto code = countryIso2(in);
    EXPECT_EQ(show(code), c.code ? std::string(*c.code) : std::string("<none>")) << c.in;
    EXPECT_EQ(countryLabel(in).toStdString(), c.label) << c.in;
  }
}

// The two spellings stay separate keys, so a name meant to resolve either way needs an entry for
// each.
TEST(CountryNaming, KeepsYoAndYeDistinct) {
  // Only the forms written in the table resolve; no folding of ё into е.
  EXPECT_EQ(normalizeCountryKey(QStringLiteral("Соединённые штаты")), QStringLiteral("соединённые штаты"));
  EXPECT_FALSE(countryIso2(QStringLiteral("Сша ё")).has_value());
}

TEST(CountryNaming, TablesAreComplete) {
  // Exact counts, so adding or dropping an entry means updating the number here too.
  EXPECT_EQ(countryKeyTableSize(), 201);
  EXPECT_EQ(countryLabelTableSize(), 84);
}

TEST(CountryFlag, EmojiUrlAndCacheKey) {
  struct Case {
    const char* in;
    // The emoji is a pair of regional indicator symbols counted from U+1F1E6 for A: "de" gives
    // U+1F1E9 and U+1F1EA.
    std::optional<std::u32string> emoji;
    std::optional<const char*> path;
  } cases[] = {
      {"Germany", U"\U0001F1E9\U0001F1EA", "/w80/de.png"},
      {"DE", U"\U0001F1E9\U0001F1EA", "/w80/de.png"},
      {"UK", U"\U0001F1EC\U0001F1E7", "/w80/gb.png"},
      {"XK", U"\U0001F1FD\U0001F1F0", "/w80/xk.png"},
      {"Atlantis", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const QString in = QString::fromUtf8(c.in);
    const auto emoji = countryFlagEmoji(in);
    if (c.emoji) {
      // Must be fatal, because the next line dereferences the optional.
      ASSERT_TRUE(emoji.has_value()) << c.in;
      EXPECT_EQ(emoji->toStdU32String(), *c.emoji) << c.in;
    } else {
      EXPECT_FALSE(emoji.has_value()) << c.in;
    }
    const auto url = countryFlagUrl(in);
    const auto key = countryFlagCacheKey(in);
    if (c.path) {
      ASSERT_TRUE(url.has_value()) << c.in;
      // The host is read back instead of written out, so the check holds for whichever host is
      // set.
      EXPECT_EQ(url->toStdString(), "https://" + flagImageHost().toStdString() + *c.path);
      ASSERT_TRUE(key.has_value());
      // Offset 5 skips "/w80/", so "/w80/de.png" yields "de" and the key "country-flag-de".
      EXPECT_EQ(key->toStdString(), "country-flag-" + std::string(*c.path).substr(5, 2));
    } else {
      EXPECT_FALSE(url.has_value()) << c.in;
      EXPECT_FALSE(key.has_value()) << c.in;
    }
  }
}

TEST(CountryFlag, HostIsConfigurable) {
  const QString previous = flagImageHost();
  setFlagImageHost(QStringLiteral("flags.example.test"));
  EXPECT_EQ(countryFlagUrl(QStringLiteral("nl")).value(), QStringLiteral("https://flags.example.test/w80/nl.png"));
  // Later tests in the same process would otherwise see the example host; a mismatch above does
  // not return early, so this still runs.
  setFlagImageHost(previous);
}

TEST(ServerNaming, DisplayAndNodeNames) {
  struct Case {
    const char* name;
    const char* nodeName;
    const char* ip;
    const char* country;
    const char* display;
    const char* node;
  } cases[] = {
      {"Frankfurt 2", "", "", "DE", "Frankfurt 2", "Германия"},
      {"  Frankfurt 2  ", " fra-2 ", "10.0.0.1", "DE", "Frankfurt 2", "fra-2"},
      {"", "", " 10.0.0.1 ", "DE", "Германия", "10.0.0.1"},
      {"   ", "  ", "  ", "Netherlands", "Нидерланды", "Нидерланды"},
      {"", "", "", "Atlantis ", "Atlantis", "Atlantis"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const QString country = QString::fromUtf8(c.country);
    EXPECT_EQ(serverDisplayName(QString::fromUtf8(c.name), country).toStdString(), c.display) << c.name;
    EXPECT_EQ(serverNodeName(QString::fromUtf8(c.nodeName), QString::fromUtf8(c.ip), country).toStdString(),
              c.node)
        << c.name;
  }
}

// The stored text may equal the code, the label, the node name or the server name, compared in
// normalized form: "FRA 2" and "fra-2" both become "fra 2". It is not resolved as a country first,
// so "Germany" fails although it maps to "de". Blank text matches nothing.
TEST(ServerNaming, CountryKeyMatch) {
  struct Case {
    const char* stored;
    bool matches;
  } cases[] = {
      {"DE", true},          {"de", true},       {"Германия", true}, {"fra-2", true},
      {"FRA 2", true},       {"Frankfurt 2", true}, {"Germany", false}, {"", false},
      {"   ", false},        {"nl", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serverMatchesCountryKey(QString::fromUtf8(c.stored), QStringLiteral("Frankfurt 2"),
                                      QStringLiteral("fra-2"), QStringLiteral("10.0.0.1"), QStringLiteral("DE")),
              c.matches)
        << c.stored;
  }
}

}  // namespace
}  // namespace tarlix
