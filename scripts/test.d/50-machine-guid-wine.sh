#!/usr/bin/env bash
# The Windows machine GUID reader (no Qt): cross-built with mingw-w64, its
# own checks run under wine64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}/wine-machine-guid"
source "$root/scripts/test.d/lib/mingw_wine.bash"
mingw_wine_setup "machine GUID reader check"

mkdir -p "$build"
"$cxx" -std=c++20 -O1 -static -Wall -Wextra -Werror \
  -I "$root/client" \
  "$root/tests/client/services/machine_guid_wine_check.cpp" \
  "$root/client/services/machine_guid_win.cpp" \
  -ladvapi32 -o "$build/machine_guid_wine_check.exe"
"$wine" "$build/machine_guid_wine_check.exe"
