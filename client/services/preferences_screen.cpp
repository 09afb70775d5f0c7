#include "services/preferences_screen.h"

#include <QByteArrayView>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <utility>
#include <optional>

namespace tarlix {

namespace {

enum class LineKind { blank, section, entry, unusable };

bool isValidUtf8(QByteArrayView line) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(line);  // decoding happens on conversion
  return !decoder.hasError();
}

bool hasControlBytes(QByteArrayView line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t') return true;
  }
  return false;
}

// An entry line stands on its own when its quotes are balanced, no ";"
// outside quotes starts a comment and it does not end in a line-joining
// backslash. The key (before the first "=" outside quotes) is returned in
// `key`.
bool isSelfContainedEntry(QByteArrayView line, QByteArrayView& key) {
  bool inQuotes = false;
  qsizetype equals = -1;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 == line.size()) return false;  // joins the next line
      ++i;
    } else if (c == '"') {
      if (equals < 0) return false;  // keys are written percent-escaped
      inQuotes = !inQuotes;
    } else if (c == ';' && !inQuotes) {
      return false;
    } else if (c == '=' && !inQuotes && equals < 0) {
      equals = i;
    }
  }
  if (inQuotes || equals < 0) return false;
  key = line.first(equals).trimmed();
  return !key.isEmpty();
}

// QSettings reads a value element that starts with "@" as a typed value:
// "@Variant(" and "@DateTime(" run the binary stream reader, which recurses
// without bound on nested lists. The client stores only texts, booleans and
// lists of texts, which come out as plain text, "@@..." (a text that starts
// with "@"), "@Invalid()" (an empty list) or "@String(...)" (a text holding
// a zero character); any other "@" form is nothing this client wrote.
bool isWrittenByTheClient(QByteArrayView element) {
  if (!element.startsWith('@')) return true;
  return element.startsWith("@@") || element.startsWith("@Invalid()") || element.startsWith("@String(");
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the value text as the INI reader does (quotes, escapes, commas
// between list elements, blanks skipped at the start of an element and after
// a closing quote) far enough to see how each element starts. False when an
// element starts with a typed "@" form.
bool hasOnlyClientValues(QByteArrayView value) {
  constexpr qsizetype kPrefixChars = 16;  // longer than every form checked
  QByteArray prefix;
  bool inQuotes = false;
  bool skipBlanks = true;
  const auto append = [&prefix](uint code) {
    // Only the low 16 bits make the character; anything beyond ASCII is
    // none of the marks looked for.
    code &= 0xFFFF;
    if (prefix.size() < kPrefixChars) prefix += code < 0x80 ? char(code) : char(0x7F);
  };
  qsizetype i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (skipBlanks && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    skipBlanks = false;
    if (c == '\\') {
      if (++i >= value.size()) break;
      const char code = value[i++];
      static constexpr std::pair<char, char> kSimple[] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                          {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                                          {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
      const auto simple = std::find_if(std::begin(kSimple), std::end(kSimple),
                                       [code](const auto& entry) { return entry.first == code; });
      if (simple != std::end(kSimple)) {
        append(uchar(simple->second));
      } else if (code == 'x' && i < value.size() && hexValue(value[i]) >= 0) {
        uint number = 0;
        while (i < value.size() && hexValue(value[i]) >= 0) number = (number << 4) + uint(hexValue(value[i++]));
        append(number);
      } else if (isOctalDigit(code)) {
        uint number = uint(code - '0');
        while (i < value.size() && isOctalDigit(value[i])) number = (number << 3) + uint(value[i++] - '0');
        append(number);
      }
      // Any other escaped character is dropped by the reader.
    } else if (c == '"') {
      ++i;
      inQuotes = !inQuotes;
      skipBlanks = !inQuotes;
    } else if (c == ',' && !inQuotes) {
      if (!isWrittenByTheClient(prefix)) return false;
      prefix.clear();
      ++i;
      skipBlanks = true;
    } else {
      append(uchar(c));
      ++i;
    }
  }
  return isWrittenByTheClient(prefix);
}

LineKind classify(QByteArrayView line, QByteArrayView& key) {
  if (line.trimmed().isEmpty()) return LineKind::blank;
  if (hasControlBytes(line) || !isValidUtf8(line)) return LineKind::unusable;
  const QByteArrayView trimmed = line.trimmed();
  if (trimmed.startsWith('[')) {
    const bool wellFormed = trimmed.endsWith(']') && trimmed.size() > 2 &&
                            trimmed.sliced(1, trimmed.size() - 2).indexOf('[') < 0 &&
                            trimmed.sliced(1, trimmed.size() - 2).indexOf(']') < 0;
    return wellFormed ? LineKind::section : LineKind::unusable;
  }
  if (!isSelfContainedEntry(line, key)) return LineKind::unusable;
  const qsizetype equals = line.indexOf('=');
  return hasOnlyClientValues(line.sliced(equals + 1)) ? LineKind::entry : LineKind::unusable;
}

// UTF-16 by its byte order mark, or without one by the zero bytes that
// every other position holds in UTF-16 text of mostly Latin letters.
std::optional<QStringDecoder::Encoding> utf16Encoding(const QByteArray& bytes) {
  if (bytes.startsWith("\xFF\xFE")) return QStringDecoder::Utf16LE;
  if (bytes.startsWith("\xFE\xFF")) return QStringDecoder::Utf16BE;
  const qsizetype sample = std::min<qsizetype>(bytes.size(), 256) & ~qsizetype(1);
  if (sample < 4) return std::nullopt;
  qsizetype zeroEven = 0, zeroOdd = 0;
  for (qsizetype i = 0; i < sample; ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? zeroEven : zeroOdd);
  }
  const qsizetype pairs = sample / 2;
  if (zeroOdd * 10 >= pairs * 9 && zeroEven == 0) return QStringDecoder::Utf16LE;
  if (zeroEven * 10 >= pairs * 9 && zeroOdd == 0) return QStringDecoder::Utf16BE;
  return std::nullopt;
}

// The text as UTF-8: UTF-16 converted, a UTF-8 byte order mark dropped.
QByteArray asUtf8(const QByteArray& bytes, bool& converted) {
  converted = false;
  if (const auto encoding = utf16Encoding(bytes)) {
    QStringDecoder decoder(*encoding);
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError()) {
      converted = true;
      return text.toUtf8();
    }
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    converted = true;
    return bytes.mid(3);
  }
  return bytes;
}

}  // namespace

ScreenedPreferences screenPreferences(const QByteArray& bytes, bool cutShort) {
  ScreenedPreferences out;
  bool converted = false;
  const QByteArray text = asUtf8(bytes, converted);
  if (converted || cutShort) out.clean = false;

  QByteArray section = QByteArrayLiteral("General");
  QSet<QByteArray> seenKeys;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf('\n', start);
    const bool terminated = end >= 0;
    if (!terminated) end = text.size();
    QByteArrayView line = QByteArrayView(text).sliced(start, end - start);
    start = end + 1;
    if (line.endsWith('\r')) line.chop(1);

    QByteArrayView key;
    const LineKind kind =
        !terminated || line.size() > kMaxPreferencesLineBytes ? LineKind::unusable : classify(line, key);
    switch (kind) {
      case LineKind::blank:
        continue;
      case LineKind::unusable:
        // A cut-off last line, an over-long line, binary bytes or a line
        // that would join or cut its neighbours.
        out.clean = false;
        continue;
      case LineKind::section:
        section = line.trimmed().sliced(1, line.trimmed().size() - 2).toByteArray();
        break;
      case LineKind::entry:
        // A repeated key reads as its last value, as before; the file is
        // still kept aside.
        {
          const QByteArray fullKey = section + '\n' + key.toByteArray();
          if (seenKeys.contains(fullKey)) out.clean = false;
          seenKeys.insert(fullKey);
        }
        break;
    }
    out.text += line;
    out.text += '\n';
  }
  return out;
}

}  // namespace tarlix
