#pragma once

// The newest engine output lines of this process, kept whether or not a log
// viewer is open, so that a viewer opened later starts with the session so
// far. A ring of at most `capacity` lines (the log viewer holds as many);
// each line is cut to kMaxLineChars, so the memory held has a fixed bound.
// A line costs one slot assignment: the text itself is shared, not copied.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace tarlix {

class EngineLogStream;

class EngineLogHistory : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultCapacity = 2000;
  // Longer lines keep their start and end with an ellipsis mark.
  static constexpr int kMaxLineChars = 4096;

  // Keeps the lines `source` publishes from now on (none when null).
  explicit EngineLogHistory(EngineLogStream* source, int capacity = kDefaultCapacity, QObject* parent = nullptr);

  int capacity() const { return capacity_; }
  int count() const { return count_; }
  // The held lines, oldest first.
  QStringList lines() const;
  void append(const QString& line);
  void clear();

  // A line as the history keeps it: at most kMaxLineChars characters.
  static QString bounded(const QString& line);

 private:
  int capacity_;
  std::vector<QString> ring_;
  int head_ = 0;  // slot of the oldest line
  int count_ = 0;
};

}  // namespace tarlix
