#pragma once

// Image sources of the screens: tinted vector icons ("image://icon/<name>/<rrggbb>")
// and a disk cache for network images such as country flags.

#include "image_network_access.h"

#include <QQmlNetworkAccessManagerFactory>
#include <QQuickImageProvider>
#include <QString>

class QQmlEngine;

namespace tarlix {

class IconImageProvider : public QQuickImageProvider {
 public:
  IconImageProvider();
  // id: "<name>/<colour>" with the colour as 6 or 8 hex digits (rrggbb or
  // aarrggbb). An unknown icon or colour gives a null image.
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Pictures bundled with the application ("image://brand/<name>"), read
// with their format named. An image source that is a file makes the toolkit
// load every image format plugin to learn which suffixes exist; going through
// a provider keeps those plugins off the start path. An unknown name gives a
// null image.
class BrandImageProvider : public QQuickImageProvider {
 public:
  BrandImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Network access for QML images (ImageNetworkAccess, with its limits) with
// an on-disk HTTP cache, so flags are downloaded once and shown offline
// afterwards.
class CachedNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  explicit CachedNetworkFactory(QString cacheDir, ImageFetchLimits limits = {});
  QNetworkAccessManager* create(QObject* parent) override;

 private:
  QString cacheDir_;
  ImageFetchLimits limits_;
};

// Folder of the network image cache (per user, under the cache location).
QString imageCacheDirectory();

// Registers the icon provider, the cached network access, the QML import
// path of the application module, and the process-wide singletons. Calls after
// the first on the same engine do nothing.
void prepareQmlEngine(QQmlEngine& engine);

}  // namespace tarlix
