#include "system_color_scheme.h"

#include <QCoreApplication>

namespace tarlix {

SystemColorScheme* SystemColorScheme::instance() {
  // The session bus named by the environment (its own connection, which
  // also takes the portal's signals); without one, the platform's default.
  static SystemColorScheme* source =
      new SystemColorScheme(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QCoreApplication::instance());
  return source;
}

SystemColorScheme::Scheme SystemColorScheme::fromPortalValue(uint value) {
  constexpr uint kPrefersDark = 1;
  constexpr uint kPrefersLight = 2;
  if (value == kPrefersDark) return Scheme::dark;
  if (value == kPrefersLight) return Scheme::light;
  return Scheme::unknown;
}

void SystemColorScheme::setScheme(Scheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  emit changed();
}

}  // namespace tarlix
