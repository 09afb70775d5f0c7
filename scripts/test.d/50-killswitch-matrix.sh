#!/usr/bin/env bash
# The kill switch probe matrix: the Linux host's nftables kill switch in three
# network namespaces (client, LAN, internet), probed in every mode with the
# host running, killed with SIGKILL, and after `tarlixctl killswitch-remove`.
# Prints the matrix. Needs root (network namespaces, nftables).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_BUILD_DIR:-$root/build}"
exe="$build/tests/linux_killswitch_matrix_test"
if [[ ! -x "$exe" ]]; then
  echo "[killswitch-matrix] $exe is not built"
  exit 1
fi
TARLIX_REQUIRE_NETNS=1 "$exe" --gtest_color=no
