/*
 * Cuts decoded text into lines, keeping the unfinished tail in pending_ from one feed() to the
 * next. Chunks must come in stream order, with finish() called after the last one.
 */
#include "services/engine_output_lines.h"

namespace tarlix {

void EngineOutputLines::feed(const QByteArray& bytes, const Sink& sink) {
  if (bytes.isEmpty()) return;
  const QString text = decoder_.decode(bytes);
  qsizetype start = 0;
  const qsizetype size = text.size();
  // The line before that "\r" was already handed out, so "a\r" followed by "\nb" must not give an
  // extra empty line. A chunk that decodes to no text leaves the flag set for the next one.
  if (lastWasCr_ && size > 0) {
    if (text.at(0) == u'\n') start = 1;
    lastWasCr_ = false;
  }
  for (qsizetype i = start; i < size; ++i) {
    const QChar c = text.at(i);
    if (c != u'\n' && c != u'\r') continue;
    if (pending_.isEmpty()) {
      sink(text.mid(start, i - start));
    } else {
      pending_.append(QStringView(text).mid(start, i - start));
      sink(pending_);
      pending_.clear();
    }
    if (c == u'\r') {
      if (i + 1 < size) {
        if (text.at(i + 1) == u'\n') ++i;
      } else {
        lastWasCr_ = true;
      }
    }
    start = i + 1;
  }
  if (start < size) pending_.append(QStringView(text).mid(start));
  handOutOverlong(sink);
}

void EngineOutputLines::handOutOverlong(const Sink& sink) {
  while (pending_.size() >= kMaxLineLength) {
    sink(pending_.left(kMaxLineLength));
    pending_.remove(0, kMaxLineLength);
  }
}

void EngineOutputLines::finish(const Sink& sink) {
  // Whatever the decoder still holds is an incomplete character.
  const QString rest = decoder_.decode(QByteArray());
  if (!rest.isEmpty()) pending_.append(rest);
  lastWasCr_ = false;
  if (pending_.isEmpty()) return;
  // The line is copied out first, so the object is already empty when the sink runs.
  const QString line = pending_;
  pending_.clear();
  sink(line);
}

}  // namespace tarlix
