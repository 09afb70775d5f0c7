#pragma once

// Logging categories, one per subsystem, so that the detail of one area can
// be turned on or off alone, e.g. QT_LOGGING_RULES="tarlix.host.debug=true":
//   tarlix.host      the "vpn/native" channel and what the host is asked
//                    (kill switch, TUN permit);
//   tarlix.engine    the engine process, its start and the other-VPN probe;
//   tarlix.app       the root: start-up, the session check, the window's
//                    runtime, the theme;
//   tarlix.store     the local store (preferences, key store, device id);
//   tarlix.signin    sign-in and pairing;
//   tarlix.account   the profile, sign-in methods, referral, deletion;
//   tarlix.billing   tariffs and checkout;
//   tarlix.settings  the settings screen;
//   tarlix.update    the update check, download and installation.
// The service client logs under tarlix.api (vpn_api_transport.h), the
// connection under tarlix.connection (connection/connection_log.h), the
// camera scanner's module under tarlix.scanner (scanner/scanner_log.h).

#include <QLoggingCategory>

namespace tarlix {

Q_DECLARE_LOGGING_CATEGORY(lcHost)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcSignIn)
Q_DECLARE_LOGGING_CATEGORY(lcAccount)
Q_DECLARE_LOGGING_CATEGORY(lcBilling)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

}  // namespace tarlix
