#!/usr/bin/env bash
# Cross-builds the Windows host (TarlixVPN.exe), tarlixctl.exe and the host
# logic tests with mingw-w64 (warnings as errors), checks that the program is
# a 64-bit GUI binary, and runs the tests under wine. Any failure fails the
# step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_MINGW_BUILD_DIR:-$root/build-mingw}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
jobs="${TARLIX_JOBS:-$(nproc)}"

# Warnings are errors here (the project's own targets; see
# cmake/mingw_googletest.cmake), also in a tree configured before.
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
else
  cmake "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target TarlixVPN tarlixctl tarlix_host_tests tarlix_update_verify_tests

exe="$build/windows/runner/TarlixVPN.exe"
headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
grep -q "^Magic[[:space:]]*020b" <<<"$headers" || { echo "[windows-host] $exe is not PE32+"; exit 1; }
grep -q "^Subsystem[[:space:]]*00000002" <<<"$headers" || { echo "[windows-host] $exe is not a GUI program"; exit 1; }

wine=/usr/lib/wine/wine64
if [[ ! -x "$wine" ]]; then
  echo "[windows-host] $wine not found (install wine64)"
  exit 1
fi
export WINEDEBUG=-all
export WINEPREFIX="$build/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
source "$root/scripts/test.d/lib/mingw_wine.bash"
wine_end_on_exit
"$wine" "$build/tests/tarlix_host_tests.exe" --gtest_brief=1

# The update's Authenticode check against PE files signed with test certificates.
command -v osslsigncode >/dev/null || { echo "[windows-host] osslsigncode not found (install osslsigncode)"; exit 1; }
signed="$build/signed-pe"
bash "$root/tests/windows/update/make_signed_pe.sh" "$build/tests/tarlix_host_test_child.exe" "$signed"
TARLIX_SIGNED_PE_DIR="Z:${signed//\//\\}" \
  "$wine" "$build/tests/tarlix_update_verify_tests.exe" --gtest_brief=1
