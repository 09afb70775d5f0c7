#pragma once

// Start-up trace lines for the first drawn frames: "ui:first-frame screen=<name>"
// for the very first frame and "ui:first-home-frame" for the first frame that
// shows the home screen. Support reads them to see where a slow start went;
// the desktop figures script measures start-up time with them.

class QQuickWindow;

namespace tarlix {

class VpnAppController;

void traceFirstFrames(QQuickWindow* window, VpnAppController* root);

}  // namespace tarlix
