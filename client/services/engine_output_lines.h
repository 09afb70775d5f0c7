#pragma once

// Turns a byte stream of engine output into text lines: decodes UTF-8 across
// read boundaries (a character split between two reads is joined) and splits
// at "\n", "\r\n" and a lone "\r". A final line without a line end is handed
// out by finish().

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <functional>

namespace tarlix {

class EngineOutputLines {
 public:
  // The longest line held while waiting for its end.
  static constexpr qsizetype kMaxLineLength = 64 * 1024;

  using Sink = std::function<void(const QString& line)>;

  // Decodes `bytes` and hands every completed line to `sink`.
  void feed(const QByteArray& bytes, const Sink& sink);
  // Hands out what is left (a last line without line end), if anything.
  void finish(const Sink& sink);

  bool hasPending() const { return !pending_.isEmpty() || lastWasCr_; }

 private:
  // Hands out full pieces of a line that has grown past the limit.
  void handOutOverlong(const Sink& sink);

  QStringDecoder decoder_{QStringDecoder::Utf8};
  QString pending_;
  // The previous chunk ended in "\r": a "\n" at the start of the next one
  // belongs to the same line end.
  bool lastWasCr_ = false;
};

}  // namespace tarlix
