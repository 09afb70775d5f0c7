/*
 * Starts an asynchronous component load on the view's engine, then lets the view's own status
 * changes decide when that component goes.
 */
#include "qml_preload.h"

#include <QQmlComponent>
#include <QQuickView>
#include <QUrl>

namespace tarlix {

QQmlComponent* preloadQml(QQuickView& view, const QUrl& url) {
  auto* preload = new QQmlComponent(view.engine(), url, QQmlComponent::Asynchronous, &view);
  // As context object, preload takes the connection with it when destroyed, so a later reload of
  // the view cannot call into a deleted component.
  QObject::connect(&view, &QQuickView::statusChanged, preload, [preload](QQuickView::Status status) {
    if (status == QQuickView::Ready || status == QQuickView::Error) preload->deleteLater();
  });
  return preload;
}

}  // namespace tarlix
