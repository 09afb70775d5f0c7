#!/usr/bin/env bash
# The Windows installer under wine: built with makensis from the mingw build
# of 20-windows-host.sh plus test fixtures, then install, upgrade, uninstall
# and the signature check of the signed installer
# (tests/windows/installer/installer_wine_test.sh). Before that, the steps of
# the build target `installer` (tests/windows/installer/installer_target_test.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_MINGW_BUILD_DIR:-$root/build-mingw}"
source "$root/scripts/test.d/lib/mingw_wine.bash"
mingw_wine_setup "Windows installer check"
for tool in makensis osslsigncode; do
  command -v "$tool" >/dev/null || { echo "[installer] $tool not found (bash scripts/deps.sh installs it)"; exit 1; }
done
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j "${TARLIX_JOBS:-$(nproc)}" --target TarlixVPN tarlixctl tarlix_host_tests \
  tarlix_host_test_child tarlix_host_test_window tarlix_update_verify_tests >/dev/null
start=$SECONDS
bash "$root/tests/windows/installer/installer_target_test.sh" "$build/windows/runner" "$build/installer-target-test"
export wine
bash "$root/tests/windows/installer/installer_wine_test.sh" "$build" "$build/installer-test"
# How the installer's stop-client closes a running host needs windows, which
# wine draws only with a display. The prefix's processes are ended first: a
# desktop process an earlier step started without a display would refuse them.
if command -v xvfb-run >/dev/null; then
  wine_end_prefix
  # The prefix's processes end before the display does, not after.
  export wine_server
  xvfb-run -a bash -c 'source "$1"; shift; code=0; "$@" || code=$?; wine_end_prefix; exit $code' _ \
    "$root/scripts/test.d/lib/mingw_wine.bash" "$wine" "$build/tests/tarlix_host_tests.exe" --gtest_brief=1 --gtest_filter='ClientStop.*'
else
  echo "[installer] xvfb-run not found: the client-stop checks with windows were skipped"
fi
echo "[installer] wall time $((SECONDS - start)) s"
