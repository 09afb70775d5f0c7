#pragma once

// The tray icon of the Linux host, in whatever form the desktop offers: a
// StatusNotifierItem over D-Bus, an XEmbed icon in an X11 tray, or none.

#include "tarlix/host/tray.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarlix::linuxhost {

enum class TrayClick { Primary, Double };

// How long a message stays next to the icon (or is asked of the desktop's
// notification server).
inline constexpr int kTrayMessageMilliseconds = 10000;

// What the icon reports back. Every callback is optional.
struct TrayEvents {
  std::function<void(TrayClick)> clicked;
  std::function<void(std::uint32_t command)> commandChosen;
  // The menu is about to open: the moment to bring its items up to date.
  std::function<void()> menuAboutToShow;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& tip) = 0;
  // The context menu, top to bottom; an item with command 0 is a separator.
  virtual void setMenu(const std::vector<host::TrayMenuItem>& items) = 0;
  // A short information message shown by the icon.
  virtual void showMessage(const QString& title, const QString& text) = 0;
};

}  // namespace tarlix::linuxhost
