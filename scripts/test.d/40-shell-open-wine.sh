#!/usr/bin/env bash
# The Windows link opener (no Qt): cross-built with mingw-w64, its own checks
# run under wine64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}/wine-shell-open"
source "$root/scripts/test.d/lib/mingw_wine.bash"
mingw_wine_setup "link opener check"

mkdir -p "$build"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -Werror \
  -I "$root/client" \
  "$root/tests/client/services/shell_open_wine_check.cpp" \
  "$root/client/services/shell_open_win.cpp" \
  -lole32 -loleaut32 -luuid -lshell32 -ladvapi32 -o "$build/shell_open_wine_check.exe"
"$wine" "$build/shell_open_wine_check.exe"
