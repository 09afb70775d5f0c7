#include "system_color_scheme.h"

#include <QCoreApplication>

namespace tarlix {

SystemColorScheme* SystemColorScheme::instance() {
  static SystemColorScheme* source = new SystemColorScheme(QString(), QCoreApplication::instance());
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
