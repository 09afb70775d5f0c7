#!/usr/bin/env python3
"""Offline checks of the Windows build recipe, which cannot run here:
CMakePresets.json, vcpkg.json and .github/workflows/windows.yml parse, the
vcpkg baseline is a commit id, and every preset the workflow names exists.

Usage: windows_recipe_check.py ROOT   (exit 1 and one line per fault)
"""

import json
import re
import sys
from pathlib import Path

import yaml

PRESET_KINDS = {"configure": "configurePresets", "build": "buildPresets", "test": "testPresets"}
PRESET_USE = re.compile(r"\b(cmake|ctest)\s+(--build\s+)?--preset[ =](\S+)")


def load_json(path, faults):
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError) as error:
        faults.append(f"{path.name}: {error}")
        return None


def workflow_commands(workflow):
    for job in (workflow.get("jobs") or {}).values():
        for step in job.get("steps") or []:
            if "run" in step:
                yield str(step["run"])


def main():
    root = Path(sys.argv[1])
    faults = []
    presets = load_json(root / "CMakePresets.json", faults)
    manifest = load_json(root / "vcpkg.json", faults)
    if manifest is not None:
        if not re.fullmatch(r"[0-9a-f]{40}", str(manifest.get("builtin-baseline", ""))):
            faults.append("vcpkg.json: builtin-baseline must be a vcpkg commit id (40 hex digits)")
        if manifest.get("overrides") and "builtin-baseline" not in manifest:
            faults.append("vcpkg.json: overrides need a builtin-baseline")
    workflow_path = root / ".github" / "workflows" / "windows.yml"
    try:
        workflow = yaml.safe_load(workflow_path.read_text())
    except (OSError, yaml.YAMLError) as error:
        faults.append(f"{workflow_path.name}: {error}")
        workflow = None
    if isinstance(workflow, dict) and presets is not None:
        for command in workflow_commands(workflow):
            for tool, build, name in PRESET_USE.findall(command):
                kind = "test" if tool == "ctest" else ("build" if build else "configure")
                names = {p.get("name") for p in presets.get(PRESET_KINDS[kind], [])}
                if name not in names:
                    faults.append(f"windows.yml: no {kind} preset \"{name}\" in CMakePresets.json")
    elif workflow is not None and not isinstance(workflow, dict):
        faults.append(f"{workflow_path.name}: not a workflow (no mapping at the top)")
    for fault in faults:
        print(f"[windows-recipe] {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
