#pragma once

// Icon groups of the executable.
#define IDI_APP_ICON 101
#define IDI_TRAY_IDLE 102
#define IDI_TRAY_CONNECTED 103
