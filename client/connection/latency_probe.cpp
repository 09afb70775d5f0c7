/*
 * Times one answer from an endpoint, over TCP or UDP, and turns it into whole milliseconds.
 * measureLatency() walks a target's probe list and stops at the first figure. Each probe owns its
 * socket and clock, so calls share no state. Refused input, a failed socket and a timeout all come
 * back as none, without a reason.
 */
#include "connection/latency_probe.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

namespace tarlix {

namespace {

constexpr int kQuicProbeSize = 1200;
constexpr quint32 kReservedQuicVersion = 0x1a2a3a4a;
constexpr int kConnectionIdLength = 8;

// Rounds to the nearest millisecond with a floor of 1: 400000 ns is 0.4, rounds to 0 and yields 1;
// 1600000 ns yields 2.
int roundedMs(qint64 elapsedNs) { return std::max(int(std::lround(double(elapsedNs) / 1e6)), 1); }

}  // namespace

QByteArray quicNegotiationProbe() {
  QByteArray packet;
  packet.reserve(kQuicProbeSize);
  // Long header form and fixed bit, Initial type.
  packet.append(char(0xC0));
  // Highest byte first, the network order: 0x1a, 0x2a, 0x3a, 0x4a.
  for (int shift = 24; shift >= 0; shift -= 8) packet.append(char((kReservedQuicVersion >> shift) & 0xFF));
  // Destination id, then source id, each behind its length byte.
  for (int id = 0; id < 2; ++id) {
    packet.append(char(kConnectionIdLength));
    for (int i = 0; i < kConnectionIdLength; ++i) packet.append(char(QRandomGenerator::global()->bounded(256)));
  }
  // 23 bytes are written by now (1 + 4 + 2 * 9), so 1177 zeros follow.
  packet.append(kQuicProbeSize - packet.size(), '\0');
  return packet;
}

QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port, std::chrono::milliseconds timeout) {
  if (host.trimmed().isEmpty() || port == 0) co_return std::nullopt;
  QTcpSocket socket;
  QElapsedTimer clock;
  // Started before the connect, so for a host name the lookup counts too.
  clock.start();
  socket.connectToHost(host.trimmed(), port);
  const bool connected = co_await qCoro(socket).waitForConnected(timeout);
  const qint64 elapsedNs = clock.nsecsElapsed();
  socket.abort();
  if (!connected) co_return std::nullopt;
  co_return roundedMs(elapsedNs);
}

QCoro::Task<std::optional<int>> measureUdpLatency(QString host, quint16 port, std::chrono::milliseconds timeout) {
  const QHostAddress address(host.trimmed());
  // Literal addresses only: the kill switch permits addresses, not names.
  if (address.isNull() || port == 0) co_return std::nullopt;
  QUdpSocket socket;
  if (!socket.bind(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                       : QHostAddress::AnyIPv4)) {
    co_return std::nullopt;
  }
  QElapsedTimer clock;
  clock.start();
  // A short or failed send ends the probe here instead of waiting out the timeout.
  if (socket.writeDatagram(quicNegotiationProbe(), address, port) != kQuicProbeSize) co_return std::nullopt;
  // The deadline covers the whole loop: a stray datagram at 1000 ms of 3000 leaves the next wait
  // 2000, not a fresh 3000.
  while (clock.elapsed() < timeout.count()) {
    if (!socket.hasPendingDatagrams()) {
      const auto left = std::chrono::milliseconds(timeout.count() - clock.elapsed());
      const auto ready = co_await qCoro(&socket, &QUdpSocket::readyRead, left);
      if (!ready) break;
      continue;
    }
    const QNetworkDatagram answer = socket.receiveDatagram();
    // Only the endpoint's own answer counts.
    if (answer.isValid() && answer.senderPort() == port &&
        answer.senderAddress().isEqual(address, QHostAddress::TolerantConversion)) {
      co_return roundedMs(clock.nsecsElapsed());
    }
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<int>> measureLatency(LatencyTarget target, std::chrono::milliseconds timeout) {
  // Each probe gets the full timeout, so two silent ones take about 6 s at the default 3000 ms.
  for (const LatencyProbeKind kind : target.probes) {
    std::optional<int> ms;
    if (kind == LatencyProbeKind::udp) {
      ms = co_await measureUdpLatency(target.host, target.port, timeout);
    } else {
      ms = co_await measureTcpLatency(target.host, target.port, timeout);
    }
    if (ms) co_return ms;
  }
  co_return std::nullopt;
}

QString formatLatency(const std::optional<int>& milliseconds) {
  if (!milliseconds || *milliseconds < 0) return QStringLiteral("—");
  return QString::number(*milliseconds) + QStringLiteral(" ms");
}

}  // namespace tarlix
