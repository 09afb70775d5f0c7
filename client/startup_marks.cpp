#include "startup_marks.h"

#include <QPointer>
#include <QQuickWindow>

#include <memory>

#include "runtime_log.h"
#include "vpn_app.h"

namespace tarlix {

void traceFirstFrames(QQuickWindow* window, VpnAppController* root) {
  if (!window || !root) return;
  struct State {
    bool firstWritten = false;
    QMetaObject::Connection connection;
  };
  auto state = std::make_shared<State>();
  QPointer<VpnAppController> app(root);
  // frameSwapped may come from the render thread; the root as context object
  // brings the call to the UI thread.
  state->connection = QObject::connect(window, &QQuickWindow::frameSwapped, root, [state, app] {
    if (!app) return;
    if (!state->firstWritten) {
      state->firstWritten = true;
      writeStartupTrace(QStringLiteral("ui:first-frame screen=") + app->screenName());
    }
    if (app->screen() == RootScreen::home) {
      writeStartupTrace(QStringLiteral("ui:first-home-frame"));
      QObject::disconnect(state->connection);
    }
  });
}

}  // namespace tarlix
