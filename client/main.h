#pragma once

// The application's root in a view: registers the QML module's helpers,
// builds the root controller and loads the root screen.

#include <QCoro/QCoroTask>
#include <QPointer>

#include "services/app_env.h"
#include "vpn_app.h"

class QQuickView;

namespace tarlix {

// Loads the root screen into the view with the given controller (not owned).
// Returns false when the screen could not be loaded (the errors are logged).
bool showRootView(QQuickView& view, VpnAppController* root);

// Installs the runtime log, loads the environment and shows the root in the
// view. The controller is owned by the view.
QCoro::Task<VpnAppController*> runVpnApp(QPointer<QQuickView> view, RootServices services);

}  // namespace tarlix
