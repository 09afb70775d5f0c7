#!/usr/bin/env bash
# Checks the Windows build recipe, which only a Windows machine can run:
# CMakePresets.json as CMake reads it, vcpkg.json and the Windows workflow
# (lib/windows_recipe_check.py), and the workflow against the published
# workflow schema when the npm registry can be reached (skipped with a notice
# otherwise, so the step also runs offline).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

(cd "$root" && cmake --list-presets=all >/dev/null) || { echo "[windows-recipe] CMakePresets.json: CMake refuses it"; exit 1; }
/usr/bin/python3 "$root/scripts/test.d/lib/windows_recipe_check.py" "$root"

workflow="$root/.github/workflows/windows.yml"
if command -v npx >/dev/null && timeout 60 npm view @action-validator/cli version >/dev/null 2>&1; then
  timeout 300 npx --yes @action-validator/cli "$workflow" || { echo "[windows-recipe] $workflow: refused by action-validator"; exit 1; }
else
  echo "[windows-recipe] notice: npm registry not reachable, workflow checked for structure only"
fi
echo "[windows-recipe] ok"
