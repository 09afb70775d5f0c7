#!/usr/bin/env bash
# The Windows installer under wine: built with makensis from a staging folder
# of the cross-built TarlixVPN.exe and tarlixctl.exe plus TEST FIXTURES for
# what this machine cannot build (app.dll and the toolkit runtime, sing-box.exe,
# wintun.dll; made here, never shipped), then silent install, upgrade over a
# running engine, silent uninstall, uninstall with /REMOVEDATA, and the
# update's signature check of the signed installer.
# Usage: installer_wine_test.sh <mingw build dir> <work dir>
# Needs $wine (mingw_wine.bash) and WINEPREFIX set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$1"
work="$2"
tag=installer
# shellcheck source=check_steps.bash
source "$root/tests/windows/installer/check_steps.bash"

wineserver="$(dirname "$wine")/wineserver"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)"
strip="$(command -v x86_64-w64-mingw32-strip)"
drive="$WINEPREFIX/drive_c"
instdir_win='C:\Program Files\TarlixVPN'
instdir="$drive/Program Files/TarlixVPN"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarlixVPN'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarlix VPN.lnk"

# The values of a registry key as `reg query` prints them (one wine start
# per key, not per value); empty when the key is absent.
reg_dump() {  # key
  local text
  text="$("$wine" reg query "$1" 2>/dev/null)" || return 0
  tr -d '\r' <<<"$text"
}
# The data of one value in such a dump.
reg_value() {  # dump value
  sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$1"
}
# Runs a Windows program and waits for every process of the prefix to end
# (an NSIS uninstaller continues in a copy of itself).
run_and_settle() {
  local code=0
  "$wine" "$@" || code=$?
  "$wineserver" -w
  return $code
}

# --- fixtures --------------------------------------------------------------
fixture_staging() {  # folder variant
  local dir="$1"
  rm -rf "$dir"
  mkdir -p "$dir/data/platforms" "$dir/data/qml/QtQuick" "$dir/data/qml/Tarlix/Scanner"
  cp "$build/windows/runner/TarlixVPN.exe" "$build/windows/runner/tarlixctl.exe" "$dir/"
  # without debug information, as a release ships them
  "$strip" --strip-debug "$dir/TarlixVPN.exe" "$dir/tarlixctl.exe"
  # FIXTURE engine: the host tests' child program, which waits as told.
  cp "$build/tests/tarlix_host_test_child.exe" "$dir/sing-box.exe"
  for file in wintun.dll data/app.dll data/Qt6Core.dll data/platforms/qwindows.dll data/qml/QtQuick/qmldir \
    data/qml/Tarlix/Scanner/qmldir data/qml/Tarlix/Scanner/tarlix_scanner.dll; do
    echo "TEST FIXTURE $2: stands in for $file" >"$dir/$file"
  done
  echo "TEST FIXTURE $2: a runtime file only this version has" >"$dir/data/only-in-$2.dll"
}

# --- clean start -------------------------------------------------------------
if [[ -f "$instdir/Uninstall.exe" ]]; then
  run_and_settle "$instdir_win\\Uninstall.exe" /S || true
fi
rm -rf "$instdir" "$shortcut"
"$wine" reg delete "$key" /f >/dev/null 2>&1 || true
# This user's temporary folder (the uninstall log) and local data folder.
windows_folder() {  # %VARIABLE%
  local path
  path="$("$wine" cmd /c echo "$1" | tr -d '\r')"
  realpath -m "$("$wine" winepath -u "$path" | tr -d '\r')"
}
temp_dir="$(windows_folder '%TEMP%')"
local_data="$(windows_folder '%LOCALAPPDATA%')/TarlixVPN"
if [[ ! -d "$temp_dir" || "$local_data" != "$drive"/* ]]; then
  echo "[installer] cannot find the prefix's user folders (temp: '$temp_dir')"
  exit 1
fi
rm -f "$temp_dir/TarlixVPN-Uninstall.log"

# --- build -----------------------------------------------------------------
mkdir -p "$work"
fixture_staging "$work/staging-old" old
fixture_staging "$work/staging-new" new
old="$(bash "$root/scripts/package_windows.sh" --staging "$work/staging-old" --out "$work/out" --version 2.0.8+100)"
new="$(bash "$root/scripts/package_windows.sh" --staging "$work/staging-new" --out "$work/out" --build-dir "$build")"
version="$(sed -n 's/^TARLIX_APP_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
check "installer named after the build's version" test "$(basename "$new")" = "TarlixVPN-Setup-$version.exe"
check "bad staging folder is refused" bash -c "! bash '$root/scripts/package_windows.sh' --staging '$work' --out '$work/out' --version 1.0.0 2>/dev/null"

# The signed installer: the update's check accepts it, and refuses it once
# one byte changed (make_signed_pe.sh writes signed.exe and tampered.exe).
signed="$work/signed"
bash "$root/tests/windows/update/make_signed_pe.sh" "$new" "$signed" >/dev/null
check "update verification: our signed installer passes, one changed byte fails" \
  env TARLIX_SIGNED_PE_DIR="Z:${signed//\//\\}" "$wine" "$build/tests/tarlix_update_verify_tests.exe" \
  --gtest_brief=1 --gtest_filter='AuthenticodeUnderWine.OnlyTheExpectedPublisherPasses'

# --- a folder with someone else's files is refused ---------------------------
foreign="$drive/ForeignTools"
rm -rf "$foreign"
mkdir -p "$foreign/data"
echo "not ours" >"$foreign/data/keep.txt"
code=0
run_and_settle "$old" /S '/D=C:\ForeignTools' || code=$?
check "install into a folder of other files refused (exit $code)" test "$code" = 5
check "the other files are untouched" grep -qx 'not ours' "$foreign/data/keep.txt"
check "nothing installed there" test ! -e "$foreign/TarlixVPN.exe"
rm -rf "$foreign"

# --- silent install ----------------------------------------------------------
code=0
run_and_settle "$old" /S || code=$?
check "silent install exits 0" test "$code" = 0
for file in TarlixVPN.exe tarlixctl.exe sing-box.exe wintun.dll Uninstall.exe data/app.dll data/Qt6Core.dll \
  data/platforms/qwindows.dll data/qml/QtQuick/qmldir data/qml/Tarlix/Scanner/qmldir \
  data/qml/Tarlix/Scanner/tarlix_scanner.dll data/only-in-old.dll; do
  check "installed $file" test -f "$instdir/$file"
done
check "Start menu shortcut" test -f "$shortcut"
installed="$(reg_dump "$key")"
expect_reg() {  # value expected
  local got
  got="$(reg_value "$installed" "$1")"
  check "uninstall key $1 = $2" test "$got" = "$2"
}
expect_reg DisplayName "Tarlix VPN"
expect_reg DisplayVersion "2.0.8+100"
expect_reg Publisher "Tarlix"
expect_reg DisplayIcon "$instdir_win\\TarlixVPN.exe,0"
expect_reg UninstallString "\"$instdir_win\\Uninstall.exe\""
expect_reg QuietUninstallString "\"$instdir_win\\Uninstall.exe\" /S"
size="$(reg_value "$installed" EstimatedSize)"
check "EstimatedSize is the installed size in KiB ($size)" test "$((size))" -ge "$(($(du -sk "$instdir" | cut -f1) / 2))"

# --- upgrade over a running engine, with user data ---------------------------
mkdir -p "$local_data"
printf 'themeMode=light\n' >"$local_data/preferences.ini"
"$wine" reg add "$run_key" /v TarlixVPN /d "\"$instdir_win\\TarlixVPN.exe\"" /f >/dev/null
other_dir="$drive/OtherVPN"
mkdir -p "$other_dir"
cp "$build/tests/tarlix_host_test_child.exe" "$other_dir/sing-box.exe"
# Each fixture engine creates a file once it runs.
rm -f "$work/ours.started" "$work/other.started"
"$wine" "$instdir_win\\sing-box.exe" 0 600000 "Z:${work//\//\\}\\ours.started" &
ours=$!
"$wine" 'C:\OtherVPN\sing-box.exe' 0 600000 "Z:${work//\//\\}\\other.started" &
other=$!
for marker in ours other; do
  for _ in $(seq 1 600); do [[ -e "$work/$marker.started" ]] && break; sleep 0.1; done
  check "fixture engine started ($marker)" test -e "$work/$marker.started"
done
code=0
"$wine" "$signed/signed.exe" /S || code=$?
check "silent upgrade (signed installer) exits 0" test "$code" = 0
gone=1
for _ in $(seq 1 300); do kill -0 "$ours" 2>/dev/null || { gone=0; break; }; sleep 0.1; done
check "upgrade stopped our engine in the install folder" test "$gone" = 0
check "upgrade left another program's sing-box.exe running" kill -0 "$other"
installed="$(reg_dump "$key")"
expect_reg DisplayVersion "$version"
check "runtime file of the new version" test -f "$instdir/data/only-in-new.dll"
check "stale runtime file of the old version removed" test ! -e "$instdir/data/only-in-old.dll"
check "upgrade kept the preferences" grep -qx 'themeMode=light' "$local_data/preferences.ini"
check "upgrade kept the autostart entry" test -n "$(reg_value "$(reg_dump "$run_key")" TarlixVPN)"
# Our own tool ends the other program's engine by its folder.
"$wine" "$instdir_win\\tarlixctl.exe" stop-client 'C:\OtherVPN' >/dev/null || true
wait "$other" 2>/dev/null || true
wait "$ours" 2>/dev/null || true

# --- silent uninstall ------------------------------------------------------
quiet="$(reg_value "$installed" QuietUninstallString)"
code=0
run_and_settle "$instdir_win\\Uninstall.exe" /S || code=$?
check "silent uninstall ($quiet) exits 0" test "$code" = 0
check "install folder removed" test ! -e "$instdir"
check "shortcut removed" test ! -e "$shortcut"
check "uninstall key removed" test -z "$(reg_dump "$key")"
check "autostart entry removed" test -z "$(reg_value "$(reg_dump "$run_key")" TarlixVPN)"
log="$temp_dir/TarlixVPN-Uninstall.log"
check "uninstall log shows killswitch-remove ran (exit 1 without WFP under wine)" \
  grep -q '^killswitch-remove exit=1 tarlixctl: the filtering engine cannot be opened' "$log"
check "user data kept without /REMOVEDATA" test -f "$local_data/preferences.ini"

# --- uninstall with /REMOVEDATA -----------------------------------------------
run_and_settle "$new" /S || true
code=0
run_and_settle "$instdir_win\\Uninstall.exe" /S /REMOVEDATA || code=$?
check "uninstall /REMOVEDATA exits 0" test "$code" = 0
check "user data removed with /REMOVEDATA" test ! -e "$local_data"
check "install folder removed again" test ! -e "$instdir"

if ((failures)); then
  echo "[installer] $failures check(s) failed"
  exit 1
fi
say "all checks passed"
