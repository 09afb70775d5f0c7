#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test suite.
# Exits non-zero when anything fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

status=0

# The Windows compile check is compiler work alone; it runs beside the test
# suites, which spend much of their time waiting on sockets and processes.
beside="$root/scripts/test.d/25-windows-compile.sh"
beside_log="$(mktemp)"
beside_pid=""
if [[ -e "$beside" ]]; then
  bash "$beside" >"$beside_log" 2>&1 &
  beside_pid=$!
fi

(cd "$build" && ctest --output-on-failure -j "${TARLIX_TEST_JOBS:-2}" --timeout 300) || status=1

# Further suites (cross builds, wine, namespaces) each have a script here.
for step in "$root"/scripts/test.d/*.sh; do
  [[ -e "$step" ]] || continue
  [[ "$step" == "$beside" ]] && continue
  echo "[test] $(basename "$step")"
  bash "$step" || status=1
done

if [[ -n "$beside_pid" ]]; then
  echo "[test] $(basename "$beside")"
  beside_status=0
  wait "$beside_pid" || beside_status=$?
  cat "$beside_log"
  ((beside_status == 0)) || status=1
fi
rm -f "$beside_log"

exit $status
