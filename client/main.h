#pragma once

// The application's root in a view: registers the QML module's helpers,
// builds the root controller and loads the root screen.

#include <QCoro/QCoroTask>
#include <QPointer>

#include "app_entry.h"
#include "services/app_env.h"
#include "vpn_app.h"

class QQuickView;

namespace tarlix {

class MethodChannel;
class WindowsVpnEngine;

// Loads the root screen into the view with the given controller (not owned).
// Returns false when the screen could not be loaded (the errors are logged).
bool showRootView(QQuickView& view, VpnAppController* root);

// Installs the runtime log, loads the environment and shows the root in the
// view. The controller is owned by the view. `engine` (the process's one
// engine controller) and `nativeChannel` (the host channel) are not owned;
// they must outlive the root, and the root hands them out through
// VpnAppController::engine() and nativeChannel(). Either may be null.
QCoro::Task<VpnAppController*> runVpnApp(QPointer<QQuickView> view, RootServices services,
                                         WindowsVpnEngine* engine, MethodChannel* nativeChannel);

// The desktop connection of a signed-in session: the process's engine and
// host channel, the session context's store, service client and session-ended
// hook; started at once.
std::function<ConnectionController*(ScreenContext*)> sessionConnectionFactory(const AppEnv& env,
                                                                              WindowsVpnEngine* engine,
                                                                              MethodChannel* channel);

// The engine controller of this process, made on first use and owned by the
// application object.
WindowsVpnEngine* processVpnEngine();

// The application's entry: clears what an earlier run left (an engine
// process, kill switch filters), then shows the root in the view. The
// embedding layer calls it unless a test program registered another entry
// (app_entry.h).
void startApplication(AppEntryContext& context);

// Asks the host to remove kill switch filters that an earlier run left;
// answers the host's bool.
QCoro::Task<bool> cleanupStaleKillSwitch(MethodChannel* channel);

}  // namespace tarlix
