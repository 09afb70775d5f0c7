#!/usr/bin/env bash
# The Windows link opener (no Qt): cross-built with mingw-w64, its own checks
# run under wine64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}/wine-shell-open"

cxx="$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)"
if [[ -z "$cxx" ]]; then
  echo "#########################################################"
  echo "## SKIPPED: link opener check - mingw-w64 g++ missing ##"
  echo "#########################################################"
  exit 0
fi
wine="$(command -v wine64 || true)"
[[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
if [[ -z "$wine" ]]; then
  echo "#####################################################"
  echo "## SKIPPED: link opener check - wine64 is missing ##"
  echo "#####################################################"
  exit 0
fi

mkdir -p "$build"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -Werror \
  -I "$root/client" \
  "$root/tests/client/services/shell_open_wine_check.cpp" \
  "$root/client/services/shell_open_win.cpp" \
  -lole32 -loleaut32 -luuid -lshell32 -ladvapi32 -o "$build/shell_open_wine_check.exe"

export WINEPREFIX="${TARLIX_WINEPREFIX:-${TARLIX_BUILD_DIR:-$root/build}/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wine" "$build/shell_open_wine_check.exe"
