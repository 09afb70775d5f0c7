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
# The version is --version, else TARLIX_APP_VERSION from BUILD's CMake cache,
# else the environment's TARLIX_APP_VERSION. Prints the installer's path.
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
# major.minor.patch, optionally +build: the version block wants numbers only.
if [[ ! "$version" =~ ^([0-9]{1,5})\.([0-9]{1,5})\.([0-9]{1,5})(\+[0-9A-Za-z.]+)?$ ]]; then
  echo "package_windows: version '$version' is not MAJOR.MINOR.PATCH[+BUILD]" >&2
  exit 2
fi
for part in "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"; do
  ((10#$part <= 65535)) || { echo "package_windows: version part $part is over 65535" >&2; exit 2; }
done
quad="$((10#${BASH_REMATCH[1]})).$((10#${BASH_REMATCH[2]})).$((10#${BASH_REMATCH[3]})).0"

missing=()
for file in TarlixVPN.exe tarlixctl.exe sing-box.exe wintun.dll data/app.dll; do
  [[ -f "$staging/$file" ]] || missing+=("$file")
done
if ((${#missing[@]})); then
  echo "package_windows: the staging folder $staging lacks: ${missing[*]}" >&2
  exit 1
fi
command -v makensis >/dev/null || { echo "package_windows: makensis not found (install nsis)" >&2; exit 1; }

mkdir -p "$out"
installer="$(cd "$out" && pwd)/TarlixVPN-Setup-$version.exe"
staging="$(cd "$staging" && pwd)"
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DVERSION_QUAD=$quad" \
  "-DSTAGING=$staging" "-DOUTFILE=$installer" \
  "-DICON=$root/windows/runner/resources/app_icon.ico" \
  "$root/windows/installer/TarlixVPN.nsi" >&2
echo "$installer"
