/*
 * Resolves free-text country values through one static table and derives labels, flags and server
 * names from the result. Input is first normalised, then looked up as a key, and only then
 * accepted as a bare two-letter code; the label and flag functions all go through that step. The
 * lookup hashes are built once on first use and never altered, while the flag host is the one
 * piece of state that can change.
 */
#include "connection/country_naming.h"

#include <QHash>
#include <QRegularExpression>

#include <initializer_list>

namespace tarlix {
namespace {

// One row of the source table. The code is read as Latin-1 and must be lower case, because lookups
// by code are exact; label and keys are read as UTF-8.
struct CountryRow {
  const char* code;
  const char* label;
  // Keys must be written as normalizeCountryKey would return them: lower case, single spaces, no
  // punctuation or hyphens. A key in another form would never be found.
  std::initializer_list<const char*> keys;
};

// Code, Russian label and every normalised key that maps to the code.
const CountryRow kCountries[] = {
    {"ae", "ОАЭ", {"uae", "оаэ", "united arab emirates"}},
    {"al", "Албания", {"albania", "албания"}},
    {"am", "Армения", {"armenia", "армения"}},
    {"ar", "Аргентина", {"argentina", "аргентина"}},
    {"at", "Австрия", {"austria", "австрия"}},
    {"au", "Австралия", {"australia", "австралия"}},
    {"az", "Азербайджан", {"azerbaijan", "азербайджан"}},
    {"ba", "Босния и Герцеговина", {"bosnia and herzegovina", "bosnia herzegovina", "босния и герцеговина"}},
    {"be", "Бельгия", {"belgium", "бельгия"}},
    {"bg", "Болгария", {"bulgaria", "болгария"}},
    {"bh", "Бахрейн", {"bahrain", "бахрейн"}},
    {"br", "Бразилия", {"brazil", "бразилия"}},
    {"by", "Беларусь", {"belarus", "беларусь"}},
    {"ca", "Канада", {"canada", "канада"}},
    {"ch", "Швейцария", {"switzerland", "швейцария"}},
    {"cl", "Чили", {"chile", "чили"}},
    {"cn", "Китай", {"china", "китай"}},
    {"co", "Колумбия", {"colombia", "колумбия"}},
    {"cy", "Кипр", {"cyprus", "кипр"}},
    {"cz", "Чехия", {"czech republic", "czechia", "чехия", "чешская республика"}},
    {"de", "Германия", {"germany", "deutschland", "германия"}},
    {"dk", "Дания", {"denmark", "дания"}},
    {"dz", "Алжир", {"algeria", "алжир"}},
    {"ee", "Эстония", {"estonia", "эстония"}},
    {"eg", "Египет", {"egypt", "египет"}},
    {"es", "Испания", {"spain", "испания"}},
    {"fi", "Финляндия", {"finland", "финляндия"}},
    {"fr", "Франция", {"france", "франция"}},
    {"gb", "Великобритания",
     {"england", "англия", "great britain", "великобритания", "scotland", "шотландия", "uk", "британия",
      "united kingdom", "wales", "уэльс"}},
    {"ge", "Грузия", {"georgia", "грузия"}},
    {"gr", "Греция", {"greece", "греция"}},
    {"hk", "Гонконг", {"hong kong", "гонконг"}},
    {"hr", "Хорватия", {"croatia", "хорватия"}},
    {"hu", "Венгрия", {"hungary", "венгрия"}},
    {"id", "Индонезия", {"indonesia", "индонезия"}},
    {"ie", "Ирландия", {"ireland", "ирландия"}},
    {"il", "Израиль", {"israel", "израиль"}},
    {"in", "Индия", {"india", "индия"}},
    {"is", "Исландия", {"iceland", "исландия"}},
    {"it", "Италия", {"italy", "италия"}},
    {"jo", "Иордания", {"jordan", "иордания"}},
    {"jp", "Япония", {"japan", "япония"}},
    {"ke", "Кения", {"kenya", "кения"}},
    {"kr", "Южная Корея", {"south korea", "korea south", "republic of korea", "южная корея", "республика корея"}},
    {"kw", "Кувейт", {"kuwait", "кувейт"}},
    {"kz", "Казахстан", {"kazakhstan", "казахстан"}},
    {"lb", "Ливан", {"lebanon", "ливан"}},
    {"lt", "Литва", {"lithuania", "литва"}},
    {"lu", "Люксембург", {"luxembourg", "люксембург"}},
    {"lv", "Латвия", {"latvia", "латвия"}},
    {"ma", "Марокко", {"morocco", "марокко"}},
    {"md", "Молдова", {"moldova", "moldova republic of", "молдова"}},
    {"me", "Черногория", {"montenegro", "черногория"}},
    {"mk", "Северная Македония", {"north macedonia", "macedonia", "северная македония", "македония"}},
    {"mt", "Мальта", {"malta", "мальта"}},
    {"mx", "Мексика", {"mexico", "мексика"}},
    {"my", "Малайзия", {"malaysia", "малайзия"}},
    {"nl", "Нидерланды", {"netherlands", "holland", "нидерланды", "голландия"}},
    {"no", "Норвегия", {"norway", "норвегия"}},
    {"nz", "Новая Зеландия", {"new zealand", "новая зеландия"}},
    {"om", "Оман", {"oman", "оман"}},
    {"pe", "Перу", {"peru", "перу"}},
    {"ph", "Филиппины", {"philippines", "филиппины"}},
    {"pk", "Пакистан", {"pakistan", "пакистан"}},
    {"pl", "Польша", {"poland", "польша"}},
    {"pt", "Португалия", {"portugal", "португалия"}},
    {"qa", "Катар", {"qatar", "катар"}},
    {"ro", "Румыния", {"romania", "румыния"}},
    {"rs", "Сербия", {"serbia", "сербия"}},
    {"ru", "Россия", {"russia", "russian federation", "россия", "российская федерация"}},
    {"sa", "Саудовская Аравия", {"saudi arabia", "саудовская аравия"}},
    {"se", "Швеция", {"sweden", "швеция"}},
    {"sg", "Сингапур", {"singapore", "сингапур"}},
    {"si", "Словения", {"slovenia", "словения"}},
    {"sk", "Словакия", {"slovakia", "словакия"}},
    {"th", "Таиланд", {"thailand", "таиланд"}},
    {"tr", "Турция", {"turkey", "turkiye", "турция"}},
    {"tn", "Тунис", {"tunisia", "тунис"}},
    {"tw", "Тайвань", {"taiwan", "taiwan republic of china", "тайвань"}},
    {"ua", "Украина", {"ukraine", "украина"}},
    {"us", "США",
     {"united states", "united states of america", "usa", "сша", "соединенные штаты", "соединённые штаты",
      "соединенные штаты америки", "соединённые штаты америки"}},
    {"uz", "Узбекистан", {"uzbekistan", "узбекистан"}},
    {"vn", "Вьетнам", {"vietnam", "вьетнам"}},
    {"za", "ЮАР", {"south africa", "южная африка", "юар"}},
};

// Two separate maps because several keys lead to one code, while each code has one label.
struct Tables {
  QHash<QString, QString> codeByKey;
  QHash<QString, QString> labelByCode;
};

const Tables& tables() {
  // The static is initialised by the first call, which C++ makes thread-safe, and later calls
  // share the finished maps. Since insert replaces an existing entry, a key listed in two rows
  // would belong to the later row.
  static const Tables t = [] {
    Tables built;
    for (const auto& row : kCountries) {
      const QString code = QString::fromLatin1(row.code);
      built.labelByCode.insert(code, QString::fromUtf8(row.label));
      for (const char* key : row.keys) built.codeByKey.insert(QString::fromUtf8(key), code);
    }
    return built;
  }();
  return t;
}

// Returning a reference lets the getter and the setter work on the same string, which is created
// with its default on first use.
QString& flagHostSlot() {
  static QString host = QStringLiteral("flagcdn.com");
  return host;
}

// The size is tested first, so the two index accesses stay in range. Only a to z pass; a pair of
// Cyrillic letters does not count as a code.
bool isLatinLowerPair(const QString& s) {
  return s.size() == 2 && s[0] >= u'a' && s[0] <= u'z' && s[1] >= u'a' && s[1] <= u'z';
}

}  // namespace

QString normalizeCountryKey(const QString& text) {
  // Static, so the three patterns are built once rather than on each call.
  static const QRegularExpression punctuation(QStringLiteral("[.,'`()\"]"));
  static const QRegularExpression separators(QStringLiteral("[-_/]+"));
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  // The order matters. Replacements may leave several spaces in a row, so spaces are collapsed
  // after them: "Korea, South" becomes "korea, south", then "korea  south", then "korea south",
  // which is a key of "kr". The last trim removes spaces left at the edges, as in "(Germany)",
  // which becomes " germany " and then "germany".
  QString s = text.trimmed().toLower();
  s.replace(u'&', QStringLiteral(" and "));
  s.replace(punctuation, QStringLiteral(" "));
  s.replace(separators, QStringLiteral(" "));
  s.replace(spaces, QStringLiteral(" "));
  return s.trimmed();
}

std::optional<QString> countryIso2(const QString& text) {
  const QString key = normalizeCountryKey(text);
  const auto& t = tables();
  // The table goes before the two-letter test so that an alias wins: "UK" normalises to "uk",
  // which is a key and gives "gb". Tested as a pair first, it would come back as "uk".
  if (auto it = t.codeByKey.constFind(key); it != t.codeByKey.constEnd()) return *it;
  // Codes themselves are not keys, so "DE" is resolved here to "de". A pair missing from the
  // table, such as "zz", is accepted as well, so a result does not prove that the country is
  // listed.
  if (isLatinLowerPair(key)) return key;
  return std::nullopt;
}

QString countryLabel(const QString& text) {
  const QString trimmed = text.trimmed();
  // Blank text gives an empty label, which callers can treat as nothing to show.
  if (trimmed.isEmpty()) return {};
  const auto code = countryIso2(trimmed);
  // Text that names no known country is kept in its own spelling rather than in the normalised
  // form, because it is going to be displayed.
  if (!code) return trimmed;
  const auto& t = tables();
  if (auto it = t.labelByCode.constFind(*code); it != t.labelByCode.constEnd()) return *it;
  // Reached by a letter pair without a row: "zz" is shown as "ZZ".
  return code->toUpper();
}

std::optional<QString> countryFlagEmoji(const QString& text) {
  const auto code = countryIso2(text);
  if (!code) return std::nullopt;
  const QString upper = code->toUpper();
  if (upper.size() != 2) return std::nullopt;
  QString out;
  for (QChar c : upper) {
    if (c < u'A' || c > u'Z') return std::nullopt;
    // The offset moves 'A' (65) to 127462, the first regional indicator symbol, and the other
    // letters follow in order: "DE" gives 127465 and 127466. These lie above 65535, so each takes
    // two QChars and the finished flag is four QChars long.
    const char32_t symbol = char32_t(c.unicode()) + 127397;
    out += QString::fromUcs4(&symbol, 1);
  }
  return out;
}

std::optional<QString> countryFlagUrl(const QString& text) {
  const auto code = countryIso2(text);
  if (!code) return std::nullopt;
  // Both placeholders are filled in one call, so a percent sign in the host is not taken for a
  // placeholder. "Germany" gives a path ending in "w80/de.png".
  return QStringLiteral("https://%1/w80/%2.png").arg(flagHostSlot(), code->toLower());
}

std::optional<QString> countryFlagCacheKey(const QString& text) {
  const auto code = countryIso2(text);
  if (!code) return std::nullopt;
  // Built from the code, so "Germany", "Deutschland" and "de" share one cache entry. The host is
  // not part of the key, and changing it leaves the keys as they were.
  return QStringLiteral("country-flag-") + code->toLower();
}

QString flagImageHost() { return flagHostSlot(); }
// Expects a bare host name, since countryFlagUrl adds the scheme and the path itself.
void setFlagImageHost(const QString& host) { flagHostSlot() = host.trimmed(); }

QString serverDisplayName(const QString& name, const QString& country) {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? countryLabel(country) : trimmed;
}

// The first non-blank value wins; with node name and address both blank, the result can still be
// empty if the country is blank too.
QString serverNodeName(const QString& nodeName, const QString& ip, const QString& country) {
  if (const QString n = nodeName.trimmed(); !n.isEmpty()) return n;
  if (const QString a = ip.trimmed(); !a.isEmpty()) return a;
  return countryLabel(country);
}

bool serverMatchesCountryKey(const QString& storedName, const QString& name, const QString& nodeName,
                             const QString& ip, const QString& country) {
  const QString wanted = normalizeCountryKey(storedName);
  // Without this test a blank stored name would match a server whose country is blank, as both
  // normalise to an empty key.
  if (wanted.isEmpty()) return false;
  // Normalised texts are compared, not codes. For country "de" a stored "DE" matches the first
  // candidate and "Германия" the second; a stored node or display name matches one of the last
  // two.
  const QString candidates[] = {country, countryLabel(country), serverNodeName(nodeName, ip, country),
                                serverDisplayName(name, country)};
  for (const QString& c : candidates) {
    if (normalizeCountryKey(c) == wanted) return true;
  }
  return false;
}

// Counts distinct keys after the maps are built, so a key repeated in the source table lowers the
// number.
int countryKeyTableSize() { return int(tables().codeByKey.size()); }
int countryLabelTableSize() { return int(tables().labelByCode.size()); }

}  // namespace tarlix
