#pragma once

// Puts a connection status into the state that the window shows with the
// given coarse status and flags, for tests of what the screens show.

#include "connection/connection_status.h"
#include "screens/home/home_controller.h"

namespace tarlix::testing {

inline void showAs(ConnectionStatus& status, VpnStatus shown, bool disconnecting = false, bool lost = false) {
  const ConnectionReason reason = lost ? ConnectionReason::TunnelLost : ConnectionReason::None;
  switch (shown) {
    case VpnStatus::connected: status.setState(ConnectionState::Connected, ConnectionReason::None); return;
    case VpnStatus::connecting: status.setState(ConnectionState::Connecting, reason); return;
    case VpnStatus::disconnected: break;
  }
  if (disconnecting) {
    status.setState(ConnectionState::Disconnecting, ConnectionReason::None);
  } else {
    status.setState(lost ? ConnectionState::Lost : ConnectionState::Disconnected, reason);
  }
}

}  // namespace tarlix::testing
