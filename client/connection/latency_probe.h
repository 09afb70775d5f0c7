#pragma once

// Round-trip latency to the server of the running offer. Two probes, both
// aimed at exactly the address, port and protocol that the kill switch lets
// through while armed, so they need no rule of their own:
// - TCP: the time a TCP connection to the endpoint takes to open;
// - UDP: the time until the endpoint answers one QUIC packet of a version
//   reserved for negotiation (RFC 9000, section 15) with its version list.
//   Hysteria2 runs on QUIC and has no TCP listener, so a TCP connect can never
//   measure it; every QUIC server answers such a packet without a session.
// The offer's own transport is asked first, the other one after it.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tarlix {

enum class LatencyProbeKind { tcp, udp };

struct LatencyTarget {
  QString host;
  quint16 port = 0;
  // The probes in the order they are tried; the first that answers counts.
  QList<LatencyProbeKind> probes;
  bool operator==(const LatencyTarget&) const = default;
};

// Milliseconds until the connection opened (at least 1), or none when the
// host is empty, the port is 0, or the connection fails or times out.
QCoro::Task<std::optional<int>> measureTcpLatency(QString host, quint16 port,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Milliseconds until the endpoint answered the QUIC negotiation packet (at
// least 1), or none when nothing came back from that address and port in time.
QCoro::Task<std::optional<int>> measureUdpLatency(QString host, quint16 port,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// The target's probes in order; none when no probe answers.
QCoro::Task<std::optional<int>> measureLatency(LatencyTarget target,
                                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// One QUIC long-header packet with the reserved version 0x1a2a3a4a, random
// connection ids, padded to the 1200 bytes a server needs to answer it.
QByteArray quicNegotiationProbe();

// "42 ms", or "—" when nothing was measured.
QString formatLatency(const std::optional<int>& milliseconds);

}  // namespace tarlix
