#pragma once

// The icons of the host, drawn at run time: the application icon and the
// two tray icons (not connected, connected).

#include <QIcon>

namespace tarlix::linuxhost {

QIcon hostIcon(int resource);

}  // namespace tarlix::linuxhost
