#pragma once

// The start sequence of the application library: trace lines, clean-up of
// what a previous run may have left (an engine process, kill switch
// filters), then the root of the UI.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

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

// Ends engine processes that an earlier run left behind and waits for the
// end. Never fails; a missing engine process is the normal case.
// Windows: "taskkill /F /IM sing-box.exe /T" through the command shell, both
// taken from the system folder by full path.
// Linux: SIGKILL to every process of this user that runs one of the engine
// programs the client itself starts (WindowsVpnEngine's program candidates);
// no shell is involved.
QCoro::Task<> killStaleSingboxProcesses();

#ifndef _WIN32
// The Linux step behind killStaleSingboxProcesses: SIGKILL to every process
// owned by this user whose executable is one of `programs` (full paths;
// symbolic links resolved). Returns how many were signalled.
int killUserProcessesRunning(const QStringList& programs);
#endif

// Runs the steps strictly in order, writing each outcome to the start-up
// trace. A step that fails or runs out of time never stops the start.
QCoro::Task<> runStartSequence(QStringList arguments, StartSteps steps);

}  // namespace tarlix
