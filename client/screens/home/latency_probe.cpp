/*
 * Times how long a TCP connection takes to open and formats the result for display.
 */
#include "screens/home/latency_probe.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QCoro/QCoroAbstractSocket>

#include <cmath>

namespace tarlix {

QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port, std::chrono::milliseconds timeout) {
  if (host.trimmed().isEmpty() || port == 0) co_return std::nullopt;
  QTcpSocket socket;
  QElapsedTimer clock;
  // Started before connectToHost, so the lookup of a host name counts as well.
  clock.start();
  socket.connectToHost(host.trimmed(), port);
  const bool connected = co_await qCoro(socket).waitForConnected(timeout);
  const qint64 elapsedNs = clock.nsecsElapsed();
  socket.abort();
  if (!connected) co_return std::nullopt;
  const int ms = int(std::lround(double(elapsedNs) / 1e6));
  // 42.4 ms rounds to 42, while 0.3 ms rounds to 0 and is raised to 1.
  co_return std::max(ms, 1);
}

QString formatLatency(const std::optional<int>& milliseconds) {
  if (!milliseconds || *milliseconds < 0) return QStringLiteral("—");
  return QString::number(*milliseconds) + QStringLiteral(" ms");
}

}  // namespace tarlix
