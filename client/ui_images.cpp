#include "ui_images.h"

#include "image_network_access.h"
#include "library_modules.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QPainter>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QSvgRenderer>

#include <algorithm>

namespace tarlix {
namespace {
constexpr qint64 kImageCacheBytes = 8 * 1024 * 1024;

const QString kIconRoot = QStringLiteral(":/qt/qml/Tarlix/icons/");

struct BrandPicture {
  const char* name;
  const char* path;
  const char* format;
};
constexpr BrandPicture kBrandPictures[] = {{"logo", ":/qt/qml/Tarlix/neon.png", "png"}};

// The icon set's names and the colours a screen asks for, checked by hand:
// regular expressions here were compiled on the first icon of every start,
// which brought in the expression library's pages and its JIT memory.
constexpr qsizetype kMaxIconNameLength = 40;

// The name becomes part of a resource path, so only a-z, 0-9 and '-' pass: "arrow-left" is
// accepted, "Arrow" and "neon.png" are not.
bool isIconName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxIconNameLength) return false;
  return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
  });
}

// #rrggbb or #aarrggbb without the '#'.
bool isIconColour(const QString& text) {
  if (text.size() != 6 && text.size() != 8) return false;
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
}

}  // namespace

BrandImageProvider::BrandImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage BrandImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  for (const BrandPicture& picture : kBrandPictures) {
    if (id != QLatin1String(picture.name)) continue;
    QImageReader reader(QString::fromLatin1(picture.path), picture.format);
    reader.setAutoDetectImageFormat(false);
    const QSize full = reader.size();
    // The scaled size has to be set before read(). A 400x200 picture asked for at 100x100 is
    // fitted to 100x50; with only the width 100 given, the next branch works out the height as 200
    // * 100 / 400 = 50. A height alone leaves the full size.
    if (requestedSize.isValid() && !requestedSize.isEmpty() && full.isValid()) {
      reader.setScaledSize(full.scaled(requestedSize, Qt::KeepAspectRatio));
    } else if (requestedSize.width() > 0 && full.isValid() && full.width() > 0) {
      reader.setScaledSize(QSize(requestedSize.width(), full.height() * requestedSize.width() / full.width()));
    }
    QImage image = reader.read();
    if (size) *size = image.size();
    return image;
  }
  return {};
}

IconImageProvider::IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // The id has the form name/colour, with the colour's '#' left out; further segments are ignored.
  const QString name = id.section(u'/', 0, 0);
  const QString colourText = id.section(u'/', 1, 1);
  if (!isIconName(name) || !isIconColour(colourText)) return {};

  QFile file(kIconRoot + name + QStringLiteral(".svg"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  // Colour with alpha: SVG wants #rrggbb plus a separate opacity.
  const QByteArray rgb = "#" + colourText.right(6).toLatin1();
  svg.replace("currentColor", rgb);

  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};
  // A request that lacks either side gets 48x48.
  const QSize target = (requestedSize.width() > 0 && requestedSize.height() > 0) ? requestedSize : QSize(48, 48);
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so whatever the icon leaves uncovered must be cleared
  // first.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  if (colourText.size() == 8) painter.setOpacity(colourText.left(2).toInt(nullptr, 16) / 255.0);
  renderer.render(&painter);
  painter.end();
  if (size) *size = image.size();
  return image;
}

CachedNetworkFactory::CachedNetworkFactory(QString cacheDir, ImageFetchLimits limits)
    : cacheDir_(std::move(cacheDir)), limits_(limits) {}

// The QML engine may call this from several threads, so it only reads the factory's fields and
// builds a new manager each time. The manager is the cache's parent and deletes it; an empty
// directory means no disk cache.
QNetworkAccessManager* CachedNetworkFactory::create(QObject* parent) {
  auto* manager = new ImageNetworkAccess(limits_, parent);
  if (!cacheDir_.isEmpty()) {
    auto* cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(cacheDir_);
    cache->setMaximumCacheSize(kImageCacheBytes);
    manager->setCache(cache);
  }
  return manager;
}

QString imageCacheDirectory() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // With no cache location from the platform the temporary folder is used, so the result is never
  // empty.
  if (base.isEmpty()) base = QDir::tempPath() + QStringLiteral("/TarlixVPN");
  return base + QStringLiteral("/images");
}

void prepareQmlEngine(QQmlEngine& engine) {
  // Once per engine: the entry prepares it before reading the root ahead, and
  // the root view's load (also reached without the entry) asks again.
  if (engine.imageProvider(QStringLiteral("icon"))) return;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  addLibraryModuleFolder(engine);
  engine.addImageProvider(QStringLiteral("icon"), new IconImageProvider);
  engine.addImageProvider(QStringLiteral("brand"), new BrandImageProvider);
  if (!engine.networkAccessManagerFactory()) {
    // The engine does not take ownership of the factory; one per process is enough.
    static CachedNetworkFactory factory(imageCacheDirectory());
    engine.setNetworkAccessManagerFactory(&factory);
  }
}

}  // namespace tarlix
