/*
 * Ends leftover engine processes on Linux by matching what each process runs instead of asking a
 * shell. The candidate program paths are resolved to canonical files first, then compared with the
 * executable of each listed process that belongs to the current user. The result counts signals
 * delivered.
 */
#include "services/windows_proxy.h"
#include "services/subsystem_log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "services/windows_vpn_engine.h"
#include "tarlix/host/proc_scan.h"

namespace tarlix {
namespace {

// The canonical path of an existing file, else its cleaned absolute path.
QString resolvedPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  // canonicalFilePath() is empty for a file that does not exist, so the cleaned path stands in for
  // it.
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

int killUserProcessesRunning(const QStringList& programs) {
  QSet<QString> wanted;
  for (const QString& program : programs) {
    if (!program.isEmpty()) wanted.insert(resolvedPath(program));
  }
  if (wanted.isEmpty()) return 0;

  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  int signalled = 0;
  for (const pid_t pid : host::listProcessIds()) {
    // kill() treats 0 and negative ids as process groups, and 1 is the init process, so none of
    // these may reach it.
    if (pid <= 1 || pid == self) continue;
    if (host::procOwner(pid) != me) continue;
    // Another user's process cannot be read here anyway; an unreadable link
    // (the process just ended) is skipped.
    const std::string exe = host::procExecutable(pid);
    if (exe.empty() || !wanted.contains(QFile::decodeName(QByteArray::fromStdString(exe)))) continue;
    if (::kill(pid, SIGKILL) == 0) {
      ++signalled;
    } else if (errno != ESRCH) {
      // ESRCH means the process ended between the listing and the signal, which is neither counted
      // nor logged.
      qCDebug(lcEngine).noquote() << "[VpnApp] stale engine process" << pid << "not ended:" << qt_error_string(errno);
    }
  }
  return signalled;
}

QCoro::Task<> killStaleSingboxProcesses() {
  const int ended =
      killUserProcessesRunning(WindowsVpnEngine::defaultProgramCandidates(QCoreApplication::applicationDirPath()));
  if (ended > 0) qCDebug(lcEngine).noquote() << "[VpnApp] ended stale engine processes:" << ended;
  co_return;
}

}  // namespace tarlix
