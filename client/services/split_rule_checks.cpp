/*
 * Checks split tunnelling entries and brings them into the form the engine gets. Domains and
 * ranges each have one converter that returns an empty string for bad input, and the matching
 * problem function only turns that into a message, so editor and engine cannot disagree.
 * Application paths are only checked here, not rewritten.
 */
#include "services/split_rule_checks.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace tarlix {

namespace {

constexpr qsizetype kMaxLabelChars = 63;
constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;
constexpr int kIpv4Parts = 4;
constexpr int kMaxOctet = 255;

// UTF-8 bytes, hence the fromUtf8 at each use.
const char* const kDomainProblem = "Введите домен, например example.com";
const char* const kCidrProblem = "Введите IP-адрес или подсеть, например 1.2.3.4/32";
const char* const kPathTooLong = "Путь слишком длинный";
const char* const kPathBadCharacters = "Путь содержит недопустимые символы";

bool isAsciiDigits(QStringView text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// A decimal number without leading zeros ("0" itself is fine), at most
// `max`; -1 otherwise.
int strictNumber(QStringView text, int max) {
  // The limit of three digits also keeps toInt from overflowing. With `max` 255, "25" gives 25,
  // while "256", "025" and "" give -1.
  if (!isAsciiDigits(text) || text.size() > 3 || (text.size() > 1 && text.front() == u'0')) return -1;
  const int value = text.toInt();
  return value <= max ? value : -1;
}

bool isIpv4(QStringView text) {
  // The split keeps empty parts, so "1..2.3" has four of them and fails on the empty one.
  const QList<QStringView> parts = text.split(u'.');
  if (parts.size() != kIpv4Parts) return false;
  for (const QStringView part : parts) {
    if (strictNumber(part, kMaxOctet) < 0) return false;
  }
  return true;
}

bool isIpv6(const QString& text) {
  if (!text.contains(u':') || text.contains(u'%')) return false;  // no zone in a range
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// The bits of the address family of `address`, or 0 when it is no address.
int addressBits(const QString& address) {
  if (isIpv4(address)) return kIpv4Bits;
  if (isIpv6(address)) return kIpv6Bits;
  return 0;
}

bool isLabelCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_';
}

bool isLabel(QStringView label) {
  if (label.isEmpty() || label.size() > kMaxLabelChars) return false;
  if (label.front() == u'-' || label.back() == u'-') return false;
  for (const QChar c : label) {
    if (!isLabelCharacter(c)) return false;
  }
  return true;
}

// The name without leading dots, in ASCII form; empty when it is none.
QString asciiDomain(const QString& text) {
  QString name = text.trimmed();
  qsizetype dots = 0;
  while (dots < name.size() && name.at(dots) == u'.') ++dots;
  name.remove(0, dots);
  if (name.isEmpty()) return {};
  bool ascii = true;
  for (const QChar c : name) ascii = ascii && c.unicode() < 0x80;
  if (!ascii) {
    // Letters of every script are allowed in names; the engine compares
    // their ASCII form.
    name = QString::fromLatin1(QUrl::toAce(name));
    if (name.isEmpty()) return {};
  }
  // Measured after the conversion, since the ASCII form can be longer than the text typed.
  if (name.size() > kMaxDomainChars) return {};
  // "a..b" and "example.com." both yield an empty label and are refused; only leading dots were
  // dropped above.
  for (const QStringView label : QStringView(name).split(u'.')) {
    if (!isLabel(label)) return {};
  }
  return name;
}

}  // namespace

std::optional<QString> bypassDomainProblem(const QString& text) {
  if (asciiDomain(text).isEmpty()) return QString::fromUtf8(kDomainProblem);
  return std::nullopt;
}

QString engineDomain(const QString& text) { return asciiDomain(text); }

QString engineCidr(const QString& text) {
  const QString range = text.trimmed();
  const qsizetype slash = range.indexOf(u'/');
  const QString address = slash < 0 ? range : range.left(slash);
  const int bits = addressBits(address);
  if (bits == 0) return {};
  if (slash < 0) return range + u'/' + QString::number(bits);
  if (strictNumber(QStringView(range).sliced(slash + 1), bits) < 0) return {};
  return range;
}

std::optional<QString> bypassCidrProblem(const QString& text) {
  if (engineCidr(text).isEmpty()) return QString::fromUtf8(kCidrProblem);
  return std::nullopt;
}

std::optional<QString> bypassAppPathProblem(const QString& path) {
  const QString trimmed = path.trimmed();
  // Still a refusal, only without a message: callers must test the optional itself, not whether
  // its text is empty.
  if (trimmed.isEmpty()) return QString();
  if (trimmed.size() > kMaxAppPathChars) return QString::fromUtf8(kPathTooLong);
  for (const QChar c : trimmed) {
    if (c.category() == QChar::Other_Control) return QString::fromUtf8(kPathBadCharacters);
  }
  return std::nullopt;
}

QString bypassLimitText(int limit) {
  return QStringLiteral("Достигнут предел: не больше %1 записей").arg(limit);
}

}  // namespace tarlix
