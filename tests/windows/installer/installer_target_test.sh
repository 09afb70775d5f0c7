#!/usr/bin/env bash
# The steps of the Windows build target `installer` without a Windows build:
# windows/installer/stage_package.cmake lays out the staging folder and
# cmake/package_windows.cmake runs makensis on it. TEST FIXTURES stand in for
# what this machine cannot build or run (app.dll, the scanner's module,
# windeployqt, the engine files; made here, never shipped). Checks that an installer is built from a
# folder of checked engine files, and that none is built when the engine is
# missing or its fetch refuses, or when the version is malformed; then the
# same through the build target in a native stand-in project.
# Usage: installer_target_test.sh <folder with TarlixVPN.exe and tarlixctl.exe> <work dir>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
programs="$1"
work="$2"
tag=installer-target
# shellcheck source=check_steps.bash
source "$root/tests/windows/installer/check_steps.bash"

rm -rf "$work"
mkdir -p "$work/fixtures/engine" "$work/fixtures/no-wintun" "$work/fixtures/scanner" "$work/fixtures/zxing"
fixtures="$work/fixtures"
printf 'TEST FIXTURE app.dll\n' >"$fixtures/app.dll"
printf 'TEST FIXTURE tarlix_scanner.dll\n' >"$fixtures/scanner/tarlix_scanner.dll"
printf 'module Tarlix.Scanner\nplugin tarlix_scanner\n' >"$fixtures/scanner/qmldir"
printf 'TEST FIXTURE qmltypes\n' >"$fixtures/scanner/tarlix_scanner.qmltypes"
printf 'TEST FIXTURE ZXing.dll\n' >"$fixtures/zxing/ZXing.dll"
printf 'TEST FIXTURE sing-box.exe\n' >"$fixtures/engine/sing-box.exe"
printf 'TEST FIXTURE wintun.dll\n' >"$fixtures/engine/wintun.dll"
cp "$fixtures/engine/sing-box.exe" "$fixtures/no-wintun/"
# windeployqt stand-in: records the arguments of each call (one line each)
# and lays one runtime file into the folder it deploys to (--dir, else
# beside the library it is given).
cat >"$fixtures/windeployqt" <<'SH'
#!/usr/bin/env bash
echo "$*" >>"$(dirname "$0")/windeployqt.args"
target="$(dirname "${@: -1}")"
while (($#)); do [[ "$1" == --dir ]] && target="$2"; shift; done
printf 'TEST FIXTURE Qt6Core.dll\n' >"$target/Qt6Core.dll"
SH
chmod +x "$fixtures/windeployqt"
# A pins file whose engine hash is not filled in: the fetch refuses it
# without going to the network.
sed -n '/^singbox\./p' "$root/windows/engine/engine_versions.txt" | sed 's/^singbox.sha256=.*/singbox.sha256=UNPINNED/' >"$fixtures/unpinned.txt"

stage() {  # staging engine-dir
  cmake "-DSTAGING=$1" "-DHOST_EXE=$programs/TarlixVPN.exe" "-DCTL_EXE=$programs/tarlixctl.exe" \
    "-DAPP_DLL=$fixtures/app.dll" "-DSCANNER_DLL=$fixtures/scanner/tarlix_scanner.dll" \
    "-DSCANNER_RUNTIME_DLLS=$fixtures/zxing/ZXing.dll" "-DWINDEPLOYQT=$fixtures/windeployqt" "-DQML_DIR=$root/client" \
    "-DENGINE_DIR=$2" "-DPYTHON=$(command -v python3)" "-DFETCH_ENGINE=$root/scripts/fetch_engine.py" \
    -P "$root/windows/installer/stage_package.cmake"
}
package() {  # staging out version
  cmake "-DSTAGING=$1" "-DOUT=$2" "-DVERSION=$3" -P "$root/cmake/package_windows.cmake"
}

# --- engine files from a folder of checked files ----------------------------
good="$work/good"
rm -f "$fixtures/windeployqt.args"
check "staging from an engine folder succeeds" stage "$good/staging" "$fixtures/engine"
for file in TarlixVPN.exe tarlixctl.exe sing-box.exe wintun.dll data/app.dll data/Qt6Core.dll data/ZXing.dll \
  data/qml/Tarlix/Scanner/qmldir data/qml/Tarlix/Scanner/tarlix_scanner.dll data/qml/Tarlix/Scanner/tarlix_scanner.qmltypes; do
  check "staging holds $file" test -f "$good/staging/$file"
done
check "windeployqt deploys the QML imports of the client and the scanner's runtime into data" \
  diff <(printf '%s\n' "--qmldir $root/client $good/staging/data/app.dll" \
    "--dir $good/staging/data $good/staging/data/qml/Tarlix/Scanner/tarlix_scanner.dll") "$fixtures/windeployqt.args"
check "the scanner's module folder holds no toolkit runtime of its own" \
  test ! -e "$good/staging/data/qml/Tarlix/Scanner/Qt6Core.dll"
installer="$(package "$good/staging" "$good/out" 2.0.9+260409017 2>"$work/package.log")" || true
check "installer built and its path printed" test -f "$installer" -a "$installer" = "$good/out/TarlixVPN-Setup-2.0.9+260409017.exe"

# A stale file of an earlier run is not shipped.
touch "$good/staging/stale.txt"
stage "$good/staging" "$fixtures/engine" >/dev/null
check "a fresh staging folder each time" test ! -e "$good/staging/stale.txt"

# --- no installer without the engine ----------------------------------------
refused() {  # name engine-dir expected-text
  local dir="$work/$1" log rc=0
  TARLIX_ENGINE_PINS="$fixtures/unpinned.txt" stage "$dir/staging" "$2" >"$dir.log" 2>&1 || rc=$?
  ((rc)) || return 1
  # CMake wraps its messages: compare them as one line.
  log="$(tr -s ' \n' '  ' <"$dir.log")"
  grep -q "$3" <<<"$log" || { echo "$log"; return 1; }
  grep -q "not built without the engine" <<<"$log" || { echo "$log"; return 1; }
  ! package "$dir/staging" "$dir/out" 2.0.9 >/dev/null 2>&1 && ! compgen -G "$dir/out/*.exe" >/dev/null
}
check "unpinned engine hash: the fetch refuses and no installer is built" \
  refused unpinned "" "no SHA-256 pinned"
check "engine folder without wintun.dll: refused by name" \
  refused no-wintun "$fixtures/no-wintun" "lacks wintun.dll"

# --- the build target itself -------------------------------------------------
# A native project with the Windows targets' names (target_project) includes
# windows/installer as the Windows build does.
touch "$fixtures/moc"
target_build="$work/target-build"
cmake -S "$root/tests/windows/installer/target_project" -B "$target_build" -G Ninja \
  "-DTEST_QT_TOOL_DIR=$fixtures" "-DTARLIX_ENGINE_DIR=$fixtures/engine" >"$work/target-configure.log" 2>&1 \
  || { cat "$work/target-configure.log"; fail "the stand-in project configures"; }
target_out="$target_build/installer/out"
build_installer() { cmake --build "$target_build" --target installer >"$work/target-build.log" 2>&1 || { cat "$work/target-build.log"; return 1; }; }
check "target installer builds the installer" build_installer
check "target installer found windeployqt beside the Qt tools" \
  grep -qx "WINDEPLOYQT_EXECUTABLE:FILEPATH=$fixtures/windeployqt" "$target_build/CMakeCache.txt"
check "target installer writes out/TarlixVPN-Setup-<version>.exe" test -f "$target_out/TarlixVPN-Setup-2.0.9+260409017.exe"
cmake "-DTARLIX_ENGINE_DIR=" "$target_build" >/dev/null
check "target installer fails when the engine fetch refuses" \
  bash -c "! TARLIX_ENGINE_PINS='$fixtures/unpinned.txt' cmake --build '$target_build' --target installer >'$work/target-refused.log' 2>&1"
check "and leaves no installer of an earlier run" bash -c "! compgen -G '$target_out/*.exe'"

# --- version ----------------------------------------------------------------
for version in 2.0 2.0.9-beta 70000.0.1 "2.0.9+bad build"; do
  check "version '$version' refused" bash -c "! cmake -DSTAGING='$good/staging' -DOUT='$work/bad-version' \
    -DVERSION='$version' -P '$root/cmake/package_windows.cmake' >/dev/null 2>&1 && test ! -e '$work/bad-version/TarlixVPN-Setup-$version.exe'"
done
quad_log="$(cmake "-DSTAGING=$good/staging" "-DOUT=$work/quad" -DVERSION=02.010.0009 -DMAKENSIS=/bin/echo \
  -P "$root/cmake/package_windows.cmake" 2>&1 || true)"
check "leading zeros read as decimal in the version block" grep -q -- "-DVERSION_QUAD=2.10.9.0" <<<"$quad_log"

if ((failures)); then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
