#include "services/preferences_store.h"
#include "services/subsystem_log.h"

#include "services/preferences_screen.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>

#include <algorithm>

namespace tarlix {

namespace {

constexpr qint64 kLeftoverAgeSeconds = 30;
// The random part QTemporaryFile puts in place of "XXXXXX".
constexpr qsizetype kTemporarySuffixLength = 6;
constexpr qint64 kReadChunkBytes = 16 * 1024;

// Up to `limit` bytes of `device`, read in chunks: QIODevice::read(limit)
// would first reserve the whole limit, though the file is a few hundred
// bytes.
QByteArray readUpTo(QIODevice& device, qint64 limit) {
  QByteArray bytes;
  char chunk[kReadChunkBytes];
  while (bytes.size() < limit) {
    const qint64 read = device.read(chunk, std::min<qint64>(kReadChunkBytes, limit - bytes.size()));
    if (read <= 0) break;
    bytes.append(chunk, read);
  }
  return bytes;
}

QMutex& registryMutex() {
  static QMutex mutex;
  return mutex;
}

QHash<QString, std::weak_ptr<PreferencesStore>>& registry() {
  static QHash<QString, std::weak_ptr<PreferencesStore>> stores;
  return stores;
}

// Reading copies and staging files of an earlier process that ended before
// it could remove them. Only ones older than a few seconds go, so a copy
// another process is reading right now stays.
void removeLeftovers(const QString& filePath) {
  const QFileInfo target(filePath);
  const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kLeftoverAgeSeconds);
  // "<file>.reading-XXXXXX" and "<file>.staging-XXXXXX", matched by hand:
  // QDir's name filters would compile a regular expression on every start.
  const QStringList prefixes{target.fileName() + QStringLiteral(".reading-"),
                             target.fileName() + QStringLiteral(".staging-")};
  const QFileInfoList files = QDir(target.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden);
  for (const QFileInfo& file : files) {
    const QString name = file.fileName();
    const bool leftover = std::any_of(prefixes.cbegin(), prefixes.cend(), [&name](const QString& prefix) {
      return name.size() == prefix.size() + kTemporarySuffixLength && name.startsWith(prefix);
    });
    if (leftover && file.lastModified().toUTC() < settled) QFile::remove(file.absoluteFilePath());
  }
}

}  // namespace

std::shared_ptr<PreferencesStore> PreferencesStore::open(const QString& filePath) {
  const QString key = QFileInfo(filePath).absoluteFilePath();
  QMutexLocker lock(&registryMutex());
  if (auto existing = registry().value(key).lock()) return existing;
  auto store = std::make_shared<PreferencesStore>(key);
  registry().insert(key, store);
  return store;
}

PreferencesStore::PreferencesStore(QString filePath) : filePath_(std::move(filePath)) { load(); }

void PreferencesStore::reload() { load(); }

void PreferencesStore::load() {
  removeLeftovers(filePath_);
  values_.clear();
  keepUnreadableCopy_ = false;
  QFile file(filePath_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    keepUnreadableCopy_ = true;
    qCDebug(lcStore, "[LocalStore] The preferences file cannot be opened");
    return;
  }
  const QByteArray bytes = readUpTo(file, kMaxPreferencesFileBytes);
  const bool cutShort = !file.atEnd();
  file.close();
  // Only lines that stand on their own reach the INI parser; the file is
  // copied aside before it is first replaced unless it reads back cleanly.
  const ScreenedPreferences screened = screenPreferences(bytes, cutShort);
  if (!screened.clean) {
    keepUnreadableCopy_ = true;
    qCDebug(lcStore, "[LocalStore] The preferences file could not be read completely; readable entries are kept");
  }
  // QSettings keeps parsed files in a process-wide cache that trusts size
  // and time stamp; a private copy makes sure the bytes just screened are
  // parsed.
  QTemporaryFile copy(filePath_ + QStringLiteral(".reading-XXXXXX"));
  if (!copy.open() || copy.write(screened.text) != screened.text.size() || !copy.flush()) {
    copy.remove();
    keepUnreadableCopy_ = true;
    qCDebug(lcStore, "[LocalStore] The preferences file cannot be parsed");
    return;
  }
  copy.close();
  // QSettings reads the whole file when it is made and parses the values
  // only when they are asked for: the copy is gone before any value is
  // parsed, so even a crash while parsing leaves nothing behind.
  QSettings settings(copy.fileName(), QSettings::IniFormat);
  copy.remove();
  if (settings.status() != QSettings::NoError) {
    keepUnreadableCopy_ = true;
    qCDebug(lcStore, "[LocalStore] The preferences file could not be read completely; readable entries are kept");
  }
  for (const QString& key : settings.allKeys()) {
    if (key.isEmpty()) continue;
    const QVariant value = settings.value(key);
    if (value.isValid()) values_.insert(key, value);
  }
}

bool PreferencesStore::contains(const QString& key) const { return values_.contains(key); }

std::optional<QString> PreferencesStore::text(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  switch (it->typeId()) {
    case QMetaType::QStringList:
      return it->toStringList().join(QStringLiteral(", "));
    case QMetaType::Bool:
      return it->toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return it->canConvert<QString>() ? it->toString() : QString();
  }
}

std::optional<bool> PreferencesStore::boolean(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  if (it->typeId() == QMetaType::Bool) return it->toBool();
  if (it->typeId() == QMetaType::QString) {
    const QString text = it->toString().trimmed().toLower();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

std::optional<QStringList> PreferencesStore::textList(const QString& key) const {
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  if (it->typeId() == QMetaType::QStringList) return it->toStringList();
  if (it->typeId() == QMetaType::QString) return QStringList{it->toString()};
  return QStringList();
}

void PreferencesStore::apply(const QList<Change>& changes) {
  QVariantHash next = values_;
  for (const auto& [key, value] : changes) {
    if (value.isValid()) {
      next.insert(key, value);
    } else {
      next.remove(key);
    }
  }
  if (next == values_) return;
  save(next);
  values_ = std::move(next);
}

void PreferencesStore::save(const QVariantHash& values) {
  const QFileInfo target(filePath_);
  if (!QDir().mkpath(target.absolutePath()))
    throw PreferencesStoreError("cannot create the preferences folder");

  // QSettings writes the INI text into a staging file next to the target;
  // the text then replaces the target in one rename, so a process killed at
  // any point leaves either the old or the new file.
  QTemporaryFile staging(filePath_ + QStringLiteral(".staging-XXXXXX"));
  if (!staging.open()) throw PreferencesStoreError("cannot create a staging file for the preferences");
  staging.close();
  {
    QSettings settings(staging.fileName(), QSettings::IniFormat);
    settings.clear();
    QStringList keys = values.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) settings.setValue(key, values.value(key));
    settings.sync();
    if (settings.status() != QSettings::NoError)
      throw PreferencesStoreError("cannot write the preferences");
  }
  QFile stagedFile(staging.fileName());
  if (!stagedFile.open(QIODevice::ReadOnly)) throw PreferencesStoreError("cannot read the staged preferences");
  const QByteArray bytes = stagedFile.readAll();
  stagedFile.close();

  if (keepUnreadableCopy_ && QFileInfo::exists(filePath_)) {
    // Nothing of a damaged file is lost: it is replaced only once a copy
    // of it is kept.
    const QString aside = filePath_ + QStringLiteral(".unreadable");
    QFile::remove(aside);
    if (!QFile::copy(filePath_, aside))
      throw PreferencesStoreError("cannot keep a copy of the damaged preferences file");
    qCDebug(lcStore, "[LocalStore] The damaged preferences file was kept as preferences.ini.unreadable");
  }

  QSaveFile out(filePath_);
  if (!out.open(QIODevice::WriteOnly)) throw PreferencesStoreError("cannot open the preferences file");
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    throw PreferencesStoreError("cannot write the preferences file");
  }
  if (!out.commit()) throw PreferencesStoreError("cannot save the preferences file");
  keepUnreadableCopy_ = false;
}

}  // namespace tarlix
