#!/usr/bin/env bash
# The engine fetch of the Windows package (scripts/fetch_engine.py) against a
# loopback file server: hash check, unpacking, refusals.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
python3 "$root/tests/scripts/fetch_engine_test.py"
