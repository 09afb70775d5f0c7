#!/usr/bin/env bash
# The Windows autostart entry against wine's real registry: a console check
# program cross-built with mingw-w64 and run under wine64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}/wine-autostart"
source "$root/scripts/test.d/lib/mingw_wine.bash"
mingw_wine_setup "autostart registry check"

mkdir -p "$build"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra \
  -I "$root/client" \
  "$root/tests/client/services/windows_autostart_wine_check.cpp" \
  "$root/client/services/windows_autostart_win.cpp" \
  -ladvapi32 -o "$build/autostart_wine_check.exe"
"$wine" "$build/autostart_wine_check.exe"
