#pragma once

// What the client asks of the platform outside its own process at start-up:
// ending engine processes an earlier run left behind. One implementation per
// platform (windows_proxy_win.cpp, windows_proxy_linux.cpp). The installer
// hand-over of the self-update has its own per-platform files
// (update_install_platform_*.cpp).

#include <QStringList>
#include <QCoro/QCoroTask>

namespace tarlix {

// Ends engine processes that an earlier run left behind and waits for the
// end. Never fails; a missing engine process is the normal case.
// Windows: every process whose image is the sing-box.exe beside the host
// program (full path, compared as the file system does), with its children;
// an engine of the same name elsewhere belongs to another program.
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

}  // namespace tarlix
