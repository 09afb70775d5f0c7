#!/usr/bin/env bash
# Compiles every translation unit of the Windows configuration of the client
# libraries (tarlix_core, app and the scanner's module library tarlix_scanner,
# with their moc results and QML type registration) with mingw-w64 against the Debian toolkit headers, warnings as
# errors. Objects only: there is no Windows build of the toolkit to link
# against. The file lists and flags come from the native build (see
# lib/windows_compile.py); the compiles run in parallel and go through ccache.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
native="${TARLIX_BUILD_DIR:-$root/build}"
out="${TARLIX_WINDOWS_CHECK_DIR:-$root/build-windows-check}"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
jobs="${TARLIX_JOBS:-$(nproc)}"

for tool in x86_64-w64-mingw32-g++-posix qtpaths6 ninja python3; do
  command -v "$tool" >/dev/null || { echo "[windows-compile] $tool not found (run scripts/deps.sh)"; exit 1; }
done
if [[ ! -f "$native/compile_commands.json" ]]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(--launcher ccache); fi
python3 "$root/scripts/test.d/lib/windows_compile.py" --source "$root" --native-build "$native" --out "$out" \
  "${launcher[@]}"

start=$SECONDS
# -k 0: report every unit that fails, not only the first. The compiler's
# warnings are errors (-Werror); moc and the type registration only warn, so
# their warnings are looked for in the log.
status=0
ninja -C "$out" -j "$jobs" -k 0 >"$out/compile.log" 2>&1 || status=1
if ((status != 0)) || grep -qiE "warning:" "$out/compile.log"; then
  grep -Ei "error:|warning:|FAILED:" "$out/compile.log" | head -n 200
  echo "[windows-compile] failed (full log: $out/compile.log)"
  exit 1
fi
echo "[windows-compile] clean in $((SECONDS - start)) s"
