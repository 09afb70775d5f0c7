#include "services/windows_proxy.h"

#include <QDebug>
#include <QDir>
#include <QProcess>

#include <memory>

#include <windows.h>

#include "services/process_waits.h"

namespace tarlix {
namespace {

// The system folder ("C:\Windows\System32"); empty when Windows cannot tell.
QString systemDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return {};
  return QString::fromWCharArray(buffer, static_cast<int>(length));
}

}  // namespace

QCoro::Task<> killStaleSingboxProcesses() {
  const QString system = systemDirectory();
  if (system.isEmpty()) co_return;
  // Both programs by full path: the command shell would otherwise look for
  // "taskkill" in the working folder first. /d skips AutoRun commands, /s
  // strips the outer quotes of the command line.
  const QString cmd = QDir::toNativeSeparators(QDir(system).filePath(QStringLiteral("cmd.exe")));
  const QString taskkill = QDir::toNativeSeparators(QDir(system).filePath(QStringLiteral("taskkill.exe")));
  auto process = std::make_unique<QProcess>();
  process->setProgram(cmd);
  process->setNativeArguments(QStringLiteral("/d /s /c \"\"%1\" /F /IM sing-box.exe /T\"").arg(taskkill));
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->setStandardOutputFile(QProcess::nullDevice());
  process->start();
  if (!co_await ProcessStartedAwaiter(process.get())) co_return;
  // Exit code and output do not matter; the start sequence has its own limit.
  if (!co_await ProcessExitAwaiter(process.get(), std::chrono::seconds(10))) {
    process->kill();
    co_await ProcessExitAwaiter(process.get(), std::chrono::seconds(1));
  }
}

}  // namespace tarlix
