#pragma once

// Helpers for tests that load screens into an offscreen QQuickView.

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "connection/country_naming.h"
#include "ui_images.h"

namespace tarlix::testing {

inline QUrl screenUrl(const QString& relativePath) {
  return QUrl(QStringLiteral("qrc:/qt/qml/Tarlix/") + relativePath);
}

// A shown 920 x 620 view with one screen loaded; flags never reach the network.
inline std::unique_ptr<QQuickView> loadScreen(const QString& relativePath, const QVariantMap& properties) {
  setFlagImageHost(QStringLiteral("127.0.0.1:9"));
  auto view = std::make_unique<QQuickView>();
  prepareQmlEngine(*view->engine());
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resize(920, 620);
  view->setInitialProperties(properties);
  view->setSource(screenUrl(relativePath));
  view->show();
  (void)QTest::qWaitForWindowExposed(view.get());
  return view;
}

// Searches the visual tree, which also holds the items made by repeaters.
inline QQuickItem* findItemIn(QQuickItem* item, const QString& objectName) {
  if (!item) return nullptr;
  if (item->objectName() == objectName) return item;
  const auto children = item->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* found = findItemIn(child, objectName)) return found;
  }
  return nullptr;
}

inline QQuickItem* findItem(QQuickView& view, const QString& objectName) {
  return findItemIn(view.rootObject(), objectName);
}

// Clicks the centre of a visible item through the window, as a user would.
inline bool clickItem(QQuickView& view, QQuickItem* item) {
  if (!item || !item->isVisible()) return false;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  return true;
}

// A file dialog of a FilePicker (its object name and "Dialog"), once made.
inline QObject* findFileDialog(QQuickView& view, const QString& pickerName) {
  QObject* root = view.rootObject();
  return root ? root->findChild<QObject*>(pickerName + QStringLiteral("Dialog")) : nullptr;
}

// Processes events until the condition holds; false when it never does.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 5000) {
  return QTest::qWaitFor(condition, limitMs);
}

}  // namespace tarlix::testing
