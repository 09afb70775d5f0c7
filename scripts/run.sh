#!/usr/bin/env bash
# The run command: builds and starts the product on this machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -x "$root/scripts/run.d/run.sh" ]]; then
  exec "$root/scripts/run.d/run.sh" "$@"
fi
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
echo "The product cannot run end to end here yet: the local service and the Linux host are still being built."
echo "The test command (scripts/test.sh) builds and checks everything that exists so far."
