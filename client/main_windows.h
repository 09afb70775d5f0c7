#pragma once

// The start sequence of the application library: trace lines, clean-up of
// what a previous run may have left (an engine process, kill switch
// filters), then the root of the UI.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "services/windows_proxy.h"

namespace tarlix {

struct StartSteps {
  // Kills engine processes left by an earlier run; empty: nothing to do.
  std::function<QCoro::Task<>()> killStaleEngine;
  // Asks the host to remove stale kill switch filters; empty: nothing to do.
  std::function<QCoro::Task<bool>()> cleanupStaleKillSwitch;
  // Shows the UI; called last.
  std::function<void()> runApp;
  std::chrono::milliseconds stepLimit{3000};
};

// Runs the steps strictly in order, writing each outcome to the start-up
// trace. A step that fails or runs out of time never stops the start.
QCoro::Task<> runStartSequence(QStringList arguments, StartSteps steps);

}  // namespace tarlix
