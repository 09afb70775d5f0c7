#!/usr/bin/env bash
# Builds the Windows installer TarlixVPN-Setup-<version>.exe with makensis.
#
#   scripts/package_windows.sh --staging DIR --out DIR [--version V | --build-dir BUILD]
#
# The staging folder holds what the installer ships:
#   TarlixVPN.exe, tarlixctl.exe      the cross-built or MSVC-built host and tool
#   sing-box.exe, wintun.dll          from scripts/fetch_engine.py
#   data\app.dll and the toolkit      the application library and its runtime
#                                     (windeployqt output)
#   data\qml\Tarlix\Scanner\          the camera scanner's QML module
#                                     (qmldir, tarlix_scanner.dll)
# The version is --version, else TARLIX_APP_VERSION from BUILD's CMake cache,
# else the environment's TARLIX_APP_VERSION. Prints the installer's path.
# A thin front of cmake/package_windows.cmake for shells.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

staging="" out="" version="" build=""
while (($#)); do
  case "$1" in
    --staging) staging="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    *) echo "package_windows: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$staging" && -n "$out" ]] || { echo "usage: $0 --staging DIR --out DIR [--version V | --build-dir BUILD]" >&2; exit 2; }

if [[ -z "$version" && -n "$build" ]]; then
  version="$(sed -n 's/^TARLIX_APP_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
fi
version="${version:-${TARLIX_APP_VERSION:-}}"
[[ -n "$version" ]] || { echo "package_windows: no version (--version, --build-dir or TARLIX_APP_VERSION)" >&2; exit 2; }

# The checks and the makensis call live in cmake/package_windows.cmake, which
# the build target `installer` runs too.
exec cmake "-DSTAGING=$staging" "-DOUT=$out" "-DVERSION=$version" -P "$root/cmake/package_windows.cmake"
