#pragma once

// `LibboxWindowsAdapter` starts one protocol offer on the engine for the
// connection manager: the other-VPN probe, the engine configuration with the
// split tunnelling rules, the kill switch, the engine start.

#include "services/vpn_connection_manager.h"
#include "services/windows_vpn_compatibility.h"
#include "services/windows_vpn_engine.h"

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarlix {

// The desktop engine adapter: split tunnelling profile, other-VPN probe,
// engine configuration, kill switch, engine start.
class LibboxWindowsAdapter : public VpnEngineAdapter {
 public:
  using Probe = std::function<QCoro::Task<std::optional<QString>>(VpnConnectionContext context, QString adapterId)>;

  static constexpr const char* kAdapterId = "libbox-windows";

  LibboxWindowsAdapter() : LibboxWindowsAdapter(&WindowsVpnCompatibility::findActiveThirdPartyVpnAdapter) {}
  explicit LibboxWindowsAdapter(Probe probe) : probe_(std::move(probe)) {}

  QString id() const override { return QString::fromLatin1(kAdapterId); }
  VpnEngineKind engineKind() const override { return VpnEngineKind::libbox; }
  bool servesPlatform(VpnPlatform platform) const override {
    return platform == VpnPlatform::windows || platform == VpnPlatform::linuxDesktop;
  }
  // Never throws.
  QCoro::Task<VpnStartResult> start(VpnConnectionContext context, VpnProtocolOffer offer,
                                    QList<VpnProtocolOffer> offers, VpnConnectionTarget target) override;

  // The success message; names a kill switch that was asked for but is not
  // armed for this connection.
  static QString successMessage(bool killSwitchMissing);
  // " Kill switch для этого подключения включить не удалось." without the
  // leading space.
  static QString killSwitchMissingSentence();

 private:
  // The other VPN the probe finds; none when it finds none or fails.
  QCoro::Task<std::optional<QString>> findOtherVpn(VpnConnectionContext context) const;

  Probe probe_;
};

}  // namespace tarlix
