/*
 * Keeps recent log lines in a fixed ring and maps row numbers to slots from head_, so dropping old
 * lines moves no text. A batch goes in through insertAtEnd(), which may fill the spare half of the
 * ring, and dropOverflow() then trims back to the capacity. Colours are derived from the text and
 * the current theme on request.
 */
#include "screens/settings/engine_log_model.h"

#include <algorithm>

#include "tarlix_theme.h"

namespace tarlix {

// Light shades of red and orange, readable on both palettes' cards.
const QColor EngineLogModel::kErrorColor = QColor::fromRgba(0xFFE57373);
const QColor EngineLogModel::kWarningColor = QColor::fromRgba(0xFFFFB74D);

EngineLogTone engineLogTone(const QString& line) {
  // Errors win: a line with both "warn" and "error" is an error. Mixed case such as "Error"
  // matches neither spelling and stays plain.
  if (line.contains(QLatin1String("error")) || line.contains(QLatin1String("ERROR"))) return EngineLogTone::error;
  if (line.contains(QLatin1String("warn")) || line.contains(QLatin1String("WARN"))) return EngineLogTone::warning;
  return EngineLogTone::plain;
}

QColor engineLogColor(EngineLogTone tone, const TarlixPalette& palette) {
  switch (tone) {
    case EngineLogTone::error: return EngineLogModel::kErrorColor;
    case EngineLogTone::warning: return EngineLogModel::kWarningColor;
    case EngineLogTone::plain: break;
  }
  return palette.textSecondary;
}

// A capacity of at least 1 keeps the ring non-empty, which slot() needs for its modulus. The ring
// is sized from capacity_, so that member must stay declared before it.
EngineLogModel::EngineLogModel(int capacity, QObject* parent)
    : QAbstractListModel(parent), capacity_(std::max(1, capacity)), ring_(2 * static_cast<size_t>(capacity_)) {
  // Plain lines take the theme's colour: rows shown ask again after a switch.
  connect(TarlixTheme::instance(), &TarlixTheme::changed, this, &EngineLogModel::themeChanged);
}

int EngineLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant EngineLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count_) return {};
  const QString& text = ring_[static_cast<size_t>(slot(index.row()))];
  switch (role) {
    case TextRole:
    case Qt::DisplayRole: return text;
    case ColorRole: return engineLogColor(engineLogTone(text), TarlixTheme::instance()->palette());
    default: break;
  }
  return {};
}

QHash<int, QByteArray> EngineLogModel::roleNames() const {
  return {{TextRole, "lineText"}, {ColorRole, "lineColor"}};
}

void EngineLogModel::append(const QStringList& lines) {
  insertAtEnd(lines);
  dropOverflow();
}

void EngineLogModel::insertAtEnd(const QStringList& lines) {
  if (lines.isEmpty()) return;
  // Only the newest `capacity` lines of the batch can be kept.
  const int incoming = static_cast<int>(std::min<qsizetype>(lines.size(), capacity_));
  const qsizetype firstKept = lines.size() - incoming;
  // A batch on a buffer not yet trimmed makes room first.
  const int over = std::max(0, count_ + incoming - static_cast<int>(ring_.size()));
  // With a capacity of 3 the ring has 6 slots; holding 5 lines and taking 3 more gives 2 to
  // remove, or the new lines would overwrite the oldest.
  if (over > 0) removeOldest(over);
  beginInsertRows(QModelIndex(), count_, count_ + incoming - 1);
  for (int i = 0; i < incoming; ++i) ring_[static_cast<size_t>(slot(count_ + i))] = lines.at(firstKept + i);
  count_ += incoming;
  endInsertRows();
  emit countChanged();
}

void EngineLogModel::dropOverflow() {
  if (count_ <= capacity_) return;
  removeOldest(count_ - capacity_);
  emit countChanged();
}

// Expects `rows` between 1 and count_. It leaves countChanged() to the caller, so insertAtEnd()
// can announce one final count.
void EngineLogModel::removeOldest(int rows) {
  beginRemoveRows(QModelIndex(), 0, rows - 1);
  // Emptied while head_ still points at the oldest line, since slot() counts from it; this lets go
  // of the dropped text. In a ring of 6 with head_ at 4, removing 3 moves head_ to 1.
  for (int i = 0; i < rows; ++i) ring_[static_cast<size_t>(slot(i))] = QString();
  head_ = (head_ + rows) % static_cast<int>(ring_.size());
  count_ -= rows;
  endRemoveRows();
}

void EngineLogModel::clear() {
  if (count_ == 0) return;
  beginResetModel();
  // Slots are emptied one by one because the ring must keep its size.
  for (QString& text : ring_) text = QString();
  head_ = 0;
  count_ = 0;
  endResetModel();
  emit countChanged();
}

QString EngineLogModel::line(int row) const {
  if (row < 0 || row >= count_) return {};
  return ring_[static_cast<size_t>(slot(row))];
}

QString EngineLogModel::joined() const {
  // Starts with the newlines between lines: three lines of 4 characters reserve 14.
  qsizetype size = count_ > 0 ? count_ - 1 : 0;
  for (int row = 0; row < count_; ++row) size += ring_[static_cast<size_t>(slot(row))].size();
  QString text;
  text.reserve(size);
  for (int row = 0; row < count_; ++row) {
    if (row > 0) text.append(u'\n');
    text.append(ring_[static_cast<size_t>(slot(row))]);
  }
  return text;
}

void EngineLogModel::themeChanged() {
  if (count_ == 0) return;
  emit dataChanged(index(0), index(count_ - 1), {ColorRole});
}

}  // namespace tarlix
