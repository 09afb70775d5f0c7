// Windows: the per-user value AppsUseLightTheme, read again every second
// while the process runs (a registry read is cheap and needs no window).

#include "system_color_scheme.h"

#include <QTimer>

#include <windows.h>

namespace tarlix {

namespace {
constexpr int kPollMs = 1000;

SystemColorScheme::Scheme readAppsTheme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return SystemColorScheme::Scheme::unknown;
  }
  return light == 0 ? SystemColorScheme::Scheme::dark : SystemColorScheme::Scheme::light;
}
}  // namespace

struct SystemColorScheme::Platform {
  QTimer poll;
};

SystemColorScheme::SystemColorScheme(const QString&, QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>()) {
  scheme_ = readAppsTheme();
  platform_->poll.setInterval(kPollMs);
  QObject::connect(&platform_->poll, &QTimer::timeout, this, [this] { setScheme(readAppsTheme()); });
  platform_->poll.start();
}

SystemColorScheme::~SystemColorScheme() = default;

}  // namespace tarlix
