#pragma once

// The engine log's lines as a list model: a ring of at most `capacity`
// lines, oldest first. Lines arrive in batches; one batch is one insertion
// at the bottom, then one removal at the top of what no longer fits. The
// insertion comes first so that a view following the newest line can move
// to the new end before the oldest rows go: removed above what is in sight,
// they change nothing on screen. (Removed first, a list view at the end
// shifts its rows up and builds a row for every inserted line to fill the
// gap below them, only to throw them away when it moves to the end.) The
// colour of a line is worked out when a row asks for it, never for lines
// nobody looks at.

#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tarlix {

struct TarlixPalette;

// What a line's words make of it; plain case-sensitive substring tests:
// "error" or "ERROR" first, then "warn" or "WARN".
enum class EngineLogTone { plain, warning, error };
EngineLogTone engineLogTone(const QString& line);

// Light red for errors, light orange for warnings, the palette's secondary
// text colour for everything else.
QColor engineLogColor(EngineLogTone tone, const TarlixPalette& palette);

class EngineLogModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the log screen")
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  static constexpr int kDefaultCapacity = 2000;
  static const QColor kErrorColor;
  static const QColor kWarningColor;

  enum Role { TextRole = Qt::UserRole + 1, ColorRole };

  explicit EngineLogModel(int capacity = kDefaultCapacity, QObject* parent = nullptr);

  int capacity() const { return capacity_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Adds the lines at the end; the oldest go when more than `capacity` are
  // held. Same as insertAtEnd() followed by dropOverflow().
  void append(const QStringList& lines);
  // Adds the lines at the end (only the newest `capacity` of them); until
  // dropOverflow() up to twice `capacity` lines are held.
  void insertAtEnd(const QStringList& lines);
  // Lets the oldest lines go so that at most `capacity` remain.
  void dropOverflow();
  void clear();
  // The line at `row` (0 is the oldest).
  QString line(int row) const;
  // Every line, oldest first, joined with "\n".
  QString joined() const;

 signals:
  void countChanged();

 private:
  int slot(int row) const { return (head_ + row) % static_cast<int>(ring_.size()); }
  void themeChanged();
  // One removal of the `rows` oldest lines.
  void removeOldest(int rows);

  int capacity_;
  std::vector<QString> ring_;  // room for twice `capacity`: a batch goes in before the overflow goes
  int head_ = 0;  // slot of the oldest line
  int count_ = 0;
};

}  // namespace tarlix
