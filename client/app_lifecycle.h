#pragma once

// The root's life-cycle observer: runs the update check once after the first
// frame has been drawn and again whenever the application becomes active.

class QQuickWindow;

namespace tarlix {

class VpnAppController;

void observeAppLifecycle(QQuickWindow* window, VpnAppController* root);

}  // namespace tarlix
