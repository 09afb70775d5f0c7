#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test suite.
# Exits non-zero when anything fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}"

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"

status=0
(cd "$build" && ctest --output-on-failure -j "${TARLIX_TEST_JOBS:-2}" --timeout 300) || status=1

# Further suites (cross builds, wine, namespaces) each have a script here.
for step in "$root"/scripts/test.d/*.sh; do
  [[ -e "$step" ]] || continue
  echo "[test] $(basename "$step")"
  bash "$step" || status=1
done

exit $status
