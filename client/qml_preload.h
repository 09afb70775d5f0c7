#pragma once

// Reading a QML document's imports (the Qt Quick and Controls plugins, the
// application's own module) takes tens of milliseconds on the engine's loader
// thread, and a synchronous load keeps the UI thread waiting for all of it.
// Started early, the same reading runs while the UI thread still sets up the
// window and the root services; the view's own load of the address then finds
// the document ready, or waits only for what is left.

class QQmlComponent;
class QQuickView;
class QUrl;

namespace tarlix {

// Starts loading `url` on the view's engine's loader thread and answers the
// loading document, owned by the view. It stays until `view` has loaded its
// own source (ready or failed), so the loaded types are still there when the
// view asks for them. Errors are left to the view's own load, which reports
// them.
QQmlComponent* preloadQml(QQuickView& view, const QUrl& url);

}  // namespace tarlix
