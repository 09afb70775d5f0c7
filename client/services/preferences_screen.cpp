#include "services/preferences_screen.h"

#include <QByteArrayView>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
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
  return isSelfContainedEntry(line, key) ? LineKind::entry : LineKind::unusable;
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
