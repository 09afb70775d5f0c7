#pragma once

// Round-trip latency to a server, measured as the time a TCP connection to
// its endpoint takes to open.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tarlix {

// Milliseconds until the connection opened (at least 1), or none when the
// host is empty, the port is 0, or the connection fails or times out.
QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// "42 ms", or "—" when nothing was measured.
QString formatLatency(const std::optional<int>& milliseconds);

}  // namespace tarlix
