/*
 * Keeps the latest lines in a fixed ring: append() writes into the slot after the newest one, and
 * lines() reads the slots back in order of age. Both rely on head_ and count_, taken modulo
 * capacity_.
 */
#include "services/engine_log_history.h"

#include <algorithm>

#include "services/windows_vpn_engine.h"

namespace tarlix {

namespace {
const QString kCutMark = QStringLiteral(" … ");
}  // namespace

EngineLogHistory::EngineLogHistory(EngineLogStream* source, int capacity, QObject* parent)
    : QObject(parent), capacity_(std::max(1, capacity)), ring_(static_cast<size_t>(capacity_)) {
  if (source) connect(source, &EngineLogStream::line, this, &EngineLogHistory::append);
}

QStringList EngineLogHistory::lines() const {
  QStringList out;
  out.reserve(count_);
  for (int i = 0; i < count_; ++i) out.append(ring_[static_cast<size_t>((head_ + i) % capacity_)]);
  return out;
}

void EngineLogHistory::append(const QString& line) {
  // When the ring is full, count_ equals capacity_, so this slot is head_ itself: the oldest line
  // is overwritten and head_ moves on.
  const int slot = (head_ + count_) % capacity_;
  ring_[static_cast<size_t>(slot)] = bounded(line);
  if (count_ < capacity_) {
    ++count_;
  } else {
    head_ = (head_ + 1) % capacity_;
  }
}

void EngineLogHistory::clear() {
  for (QString& text : ring_) text = QString();
  head_ = 0;
  count_ = 0;
}

QString EngineLogHistory::bounded(const QString& line) {
  if (line.size() <= kMaxLineChars) return line;
  // The mark is 3 characters long, so keep is (4096 - 3) / 2 = 2046 and the tail gets 2047, which
  // makes 4096 in all.
  const qsizetype keep = (kMaxLineChars - kCutMark.size()) / 2;
  return line.left(keep) + kCutMark + line.right(kMaxLineChars - kCutMark.size() - keep);
}

}  // namespace tarlix
