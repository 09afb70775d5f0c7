#pragma once

// Logging categories of the services, one per subsystem, so that the detail
// of one area can be turned on alone, e.g.
// QT_LOGGING_RULES="tarlix.host.debug=true":
//   tarlix.host    the "vpn/native" channel and what the host is asked
//                  (kill switch, TUN permit);
//   tarlix.engine  the engine process, its start and the other-VPN probe.
// The service client logs under tarlix.api (vpn_api_transport.h), the home
// screen's connection logic under tarlix.connection (connection_log.h).

#include <QLoggingCategory>

namespace tarlix {

Q_DECLARE_LOGGING_CATEGORY(lcHost)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

}  // namespace tarlix
