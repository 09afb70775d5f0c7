#pragma once

// The application side of the kill switch: which server endpoints must stay
// reachable, and the host calls that arm and disarm the filters and let the
// tunnel interface through. The filters themselves live in the host.

#include "services/method_channel.h"
#include "services/vpn_json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace tarlix {

struct KillSwitchEndpoint {
  QString ip;        // dotted IPv4 address
  int port = 0;      // 1 to 65535
  QString protocol;  // "tcp" or "udp"

  // {"ip", "port", "protocol"}, always all three.
  QVariantMap toMap() const;
  bool operator==(const KillSwitchEndpoint&) const = default;
};

// The host answered a kill switch call with an error, or no host answers the
// channel.
class KillSwitchChannelError : public std::runtime_error {
 public:
  KillSwitchChannelError(QString method, MethodReply reply);
  const QString& method() const { return method_; }
  // Error replies carry the host's code and message; a channel without a
  // host has neither.
  bool notImplemented() const { return reply_.kind == MethodReply::Kind::NotImplemented; }
  const QString& code() const { return reply_.errorCode; }
  const QString& message() const { return reply_.errorMessage; }
  // "<code>: <message>", or the not-implemented text naming the method.
  QString toString() const { return QString::fromStdString(what()); }

 private:
  QString method_;
  MethodReply reply_;
};

// What the host reports about its filters (channel "killSwitchState").
struct KillSwitchHostState {
  bool armed = false;
  // "standard", "strict", or "unknown" for filters the host did not arm
  // itself (left by an earlier host); empty when nothing is armed.
  QString mode;
  bool operator==(const KillSwitchHostState&) const = default;
};

class WindowsKillSwitch {
 public:
  static constexpr const char* kTunInterfaceName = "TarlixTun";

  // `channel` is the "vpn/native" channel; it must outlive every call.
  explicit WindowsKillSwitch(MethodChannel& channel) : channel_(&channel) {}

  // Each call answers the host's bool (an absent or non-bool reply is false)
  // and throws KillSwitchChannelError on an error or not-implemented reply.
  // Nothing is caught here: callers decide what a failure means.
  // `strict` asks for the strict kill switch (inbound blocked too, DNS only
  // through the tunnel, filters that outlive the host); the argument map
  // carries "strict": true only then.
  QCoro::Task<bool> enable(bool allowLan, bool blockIpv6OutsideVpn, QList<KillSwitchEndpoint> endpoints,
                           bool strict = false);
  // Must follow every enable: arming removes earlier permits.
  QCoro::Task<bool> permitTunInterface();
  QCoro::Task<bool> revokeTunPermit();
  QCoro::Task<bool> disable();
  QCoro::Task<bool> cleanupStale();
  // Whether the host's filters are in place.
  QCoro::Task<bool> isEnabled();
  // Whether filters are in force and in which mode, as the host reports it.
  // Throws KillSwitchChannelError like the calls above.
  QCoro::Task<KillSwitchHostState> state();

  // Server endpoints of the top-level outbounds that carry a literal IPv4
  // address and a valid port: a tcp and a udp endpoint each, in outbound
  // order. Host names are never resolved. Malformed text gives none.
  static QList<KillSwitchEndpoint> extractEndpoints(const QString& configText);
  static QList<KillSwitchEndpoint> extractEndpoints(const Json& config);

 private:
  static QCoro::Task<bool> call(MethodChannel* channel, QString method, QVariant arguments);

  MethodChannel* channel_;
};

}  // namespace tarlix
