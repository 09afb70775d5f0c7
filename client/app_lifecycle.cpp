#include "app_lifecycle.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>

#include <memory>

#include "vpn_app.h"

namespace tarlix {

void observeAppLifecycle(QQuickWindow* window, VpnAppController* root) {
  if (!window || !root) return;
  auto firstFrame = std::make_shared<QMetaObject::Connection>();
  // frameSwapped may come from the render thread; the root as context object
  // brings the call to the UI thread.
  *firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, root, [firstFrame, root] {
    if (!*firstFrame) return;
    QObject::disconnect(*firstFrame);
    *firstFrame = {};
    root->checkForAppUpdate();
  });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::applicationStateChanged, root, [root](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) root->checkForAppUpdate();
    });
  }
}

}  // namespace tarlix
