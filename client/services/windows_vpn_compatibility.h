#pragma once

// The probe for another VPN that is up before a tunnel starts.

#include "services/vpn_connection_manager.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

namespace tarlix {

// Looks for another VPN that is up, which would fight the tunnel for the
// routes.
class WindowsVpnCompatibility {
 public:
  // Windows: asks PowerShell (Get-NetAdapter) for an adapter that is up and
  // looks like a VPN. Linux: the first interface under /sys/class/net that
  // is up and looks like one (scanNetClass). The client's own "TarlixTun"
  // never counts. Any failure of the probe gives nothing.
  static QCoro::Task<std::optional<QString>> findActiveThirdPartyVpnAdapter(VpnConnectionContext context,
                                                                          QString adapterId);

  // The PowerShell command text of the Windows probe; it asks for UTF-8
  // output.
  static QString powerShellProbeCommand();
  // The first non-blank line of the probe's UTF-8 output (a byte order mark
  // dropped), trimmed; none when there is no such line.
  static std::optional<QString> adapterNameFromProbeOutput(const QByteArray& output);
  // The Linux probe over a /sys/class/net-shaped folder: interfaces in name
  // order whose "flags" have IFF_UP and whose "operstate" is up or unknown,
  // named like a VPN (tun, tap, wg, ppp, utun, or the names the Windows probe
  // looks for) or being a TUN/TAP or WireGuard device.
  static std::optional<QString> scanNetClass(const QString& root);
  static bool looksLikeVpnName(const QString& name);
};

}  // namespace tarlix
