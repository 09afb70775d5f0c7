#pragma once

// The per-user preferences file ("preferences.ini" in the per-user data
// folder): loaded once per process, every change written through to disk.
// Each write replaces the file atomically, so a process killed in the middle
// of a write leaves the previous content intact.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tarlix {

// A change of the preferences store that could not be made (or not saved).
class PreferencesStoreError : public std::runtime_error {
 public:
  explicit PreferencesStoreError(const std::string& what) : std::runtime_error(what) {}
};

// The per-user preferences file. One instance per file and process (see
// open()); every change is saved before the call returns.
class PreferencesStore {
 public:
  // The shared instance for `filePath`, loaded from disk on first use.
  static std::shared_ptr<PreferencesStore> open(const QString& filePath);

  const QString& filePath() const { return filePath_; }

  bool contains(const QString& key) const;
  // Any stored kind read as text; a list is joined with ", ".
  std::optional<QString> text(const QString& key) const;
  // Only a boolean or the texts "true" / "false" (any case, blanks around)
  // count; anything else reads as missing.
  std::optional<bool> boolean(const QString& key) const;
  // A list, or a single text as a list of one.
  std::optional<QStringList> textList(const QString& key) const;

  // One change: a value to store, or an invalid QVariant to remove the key.
  using Change = std::pair<QString, QVariant>;
  // Applies the changes and saves the file. On failure nothing changes, in
  // memory or on disk, and PreferencesStoreError is thrown.
  void apply(const QList<Change>& changes);
  void setText(const QString& key, const QString& value) { apply({{key, QVariant(value)}}); }
  void setBoolean(const QString& key, bool value) { apply({{key, QVariant(value)}}); }
  void setTextList(const QString& key, const QStringList& value) { apply({{key, QVariant(value)}}); }
  void remove(const QString& key) { apply({{key, QVariant()}}); }

  // Reads the file again (for tests and tools that share the folder).
  void reload();

  explicit PreferencesStore(QString filePath);  // use open()

 private:
  void load();
  void save(const QVariantHash& values);

  QString filePath_;
  QVariantHash values_;
  // The file on disk could not be fully parsed; it is copied aside before
  // it is first replaced.
  bool keepUnreadableCopy_ = false;
};

}  // namespace tarlix
