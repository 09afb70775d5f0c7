#!/usr/bin/env python3
"""Writes a ninja project that compiles the Windows configuration of the
client libraries (tarlix_core, app and the scanner's module library
tarlix_scanner) with the mingw-w64 compiler.

There is no Windows build of the toolkit here, so nothing is linked: every
translation unit is compiled to an object file against the Debian toolkit
headers, which compile as Windows code. The pieces come from the native
build, so that nothing is kept twice:

- the file lists: client/CMakeLists.txt read for Windows through
  cmake/print_client_sources.cmake;
- the compile flags of each library (include folders, toolkit module
  defines, warnings, optimisation, language level): the native build's
  compile database, minus what is Linux-only (position-independent code,
  the D-Bus module, the Linux mkspec), plus what the toolkit's Windows
  package gives its users (UNICODE, WIN32, WIN64 ...);
- the generated sources: moc runs here with the Windows compiler's
  predefined macros (as AUTOMOC does), and the QML type registration is
  generated from those moc results with the native build's list of
  foreign types.

Header-only dependencies live in /usr/include, which must not be on a
Windows include path (it holds the Linux C library), so each gets a link in
a folder of its own.

Usage: windows_compile.py --source ROOT --native-build DIR --out DIR
Then: ninja -C DIR
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

COMPILER = "x86_64-w64-mingw32-g++-posix"
# What the toolkit's CMake package adds to every user's compile on Windows.
WINDOWS_TOOLKIT_DEFINES = ["UNICODE", "_UNICODE", "WIN32", "WIN64", "_WIN64", "MINGW_HAS_SECURE_API=1"]
# Header-only (or header-and-import-library) dependencies found in /usr/include.
DEPENDENCY_HEADERS = ["nlohmann", "qt6keychain", "ZXing", "qrencode.h"]
SYSTEM_INCLUDE = Path("/usr/include")
# Toolkit modules the client uses on Linux only (see client/CMakeLists.txt).
LINUX_ONLY_MODULE = "DBus"
MOC_MARKERS = re.compile(r"\b(Q_OBJECT|Q_GADGET|Q_GADGET_EXPORT|Q_NAMESPACE|Q_NAMESPACE_EXPORT)\b")
INCLUDED_MOC = re.compile(r'^\s*#\s*include\s+"([^"/]+)\.moc"', re.MULTILINE)
TARGETS = {"core": "tarlix_core", "app": "app", "scanner": "tarlix_scanner"}
# The libraries that are QML modules, with the prefix of their settings in
# the source listing ("qml-uri", "scanner-qml-uri" ...).
QML_MODULES = {"app": "", "scanner": "scanner-"}


def fail(message):
    print(f"[windows-compile] {message}", file=sys.stderr)
    sys.exit(1)


def read_source_lists(root, out):
    listing = out / "sources.txt"
    subprocess.run(["cmake", "-DTARLIX_PLATFORM=Windows", f"-DOUTPUT={listing}", "-P",
                    str(root / "cmake" / "print_client_sources.cmake")], check=True)
    lists = {kind: [] for kind in TARGETS}
    settings = {}
    for line in listing.read_text().splitlines():
        kind, _, value = line.partition(" ")
        if kind in lists:
            lists[kind].append(value)
        else:
            settings[kind] = value
    return lists, settings


def native_flags(native_build, target):
    database = native_build / "compile_commands.json"
    if not database.is_file():
        fail(f"{database} is missing: configure the native build first (scripts/build.sh)")
    marker = f"/CMakeFiles/{target}.dir/"
    for entry in json.loads(database.read_text()):
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = args[args.index("-o") + 1] if "-o" in args else ""
        if marker in "/" + output:
            return args[1:]
    fail(f"the native build compiles no file of {target} (was it configured with TARLIX_BUILD_APP=OFF?)")


def windows_flags(args, target, moc_include, deps_dir):
    """The native flags of one library, turned into its Windows ones."""
    flags = []
    skip_next = False
    pending_isystem = False
    for arg in args:
        if skip_next:
            skip_next = False
            continue
        if arg in ("-o", "-c"):
            skip_next = True
            continue
        if arg in ("-fPIC", "-g") or LINUX_ONLY_MODULE.lower() in arg.lower():
            if pending_isystem:
                flags.pop()
                pending_isystem = False
            continue
        if pending_isystem:
            pending_isystem = False
            if Path(arg) == SYSTEM_INCLUDE:
                flags.pop()
                continue
            if arg.endswith("/mkspecs/linux-g++"):
                arg = arg[: -len("linux-g++")] + "win32-g++"
            flags.append(arg)
            continue
        if arg == "-isystem":
            pending_isystem = True
            flags.append(arg)
            continue
        if arg.startswith("-I") and arg.endswith(f"/{target}_autogen/include"):
            arg = f"-I{moc_include}"
        flags.append(arg)
    flags += [f"-D{define}" for define in WINDOWS_TOOLKIT_DEFINES]
    flags += ["-isystem", str(deps_dir), "-Werror"]
    return flags


def moc_flags(flags):
    """Include folders and defines of a compile, as moc takes them."""
    result = []
    it = iter(flags)
    for arg in it:
        if arg == "-isystem":
            result.append("-I" + next(it))
        elif arg.startswith(("-I", "-D")):
            result.append(arg)
    return result


def link_dependency_headers(deps_dir):
    deps_dir.mkdir(parents=True, exist_ok=True)
    for name in DEPENDENCY_HEADERS:
        target = SYSTEM_INCLUDE / name
        if not target.exists():
            fail(f"{target} is missing: install the project's packages (scripts/deps.sh)")
        link = deps_dir / name
        if link.is_symlink() and Path(os.readlink(link)) == target:
            continue
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(target)


def write_if_changed(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def ninja_escape(text):
    return text.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")


def ninja_args(args):
    return " ".join(shlex.quote(arg).replace("$", "$$") for arg in args)


def object_name(relative):
    return relative.replace("/", "_").rsplit(".", 1)[0] + ".o"


RULES = """\
rule cxx
  command = $cxx $flags -MD -MF $out.d -c $in -o $out
  depfile = $out.d
  deps = gcc
  description = CXX(windows) $in
rule moc
  command = $moc --include $predefs $mocflags -o $out $in
  description = MOC(windows) $in
rule moc_json
  command = $moc --include $predefs --output-json $mocflags -o $mocout $in
  description = MOC(windows) $in
rule collect_json
  command = $moc --collect-json -o $out $in
  description = MOC collect $out
rule typeregistrar
  command = $typeregistrar --generate-qmltypes=$qmltypes --import-name=$uri --major-version=$major $
    --minor-version=$minor @$foreign -o $out $in
  description = QML type registration $out
"""


def path_arg(path):
    return ninja_escape(str(path))


class Project:
    """The ninja project: moc runs, the type registration, the compiles."""

    def __init__(self, client, out, native):
        self.client = client
        self.out = out
        self.native = native
        self.lines = []
        self.generated = []
        self.units = []

    def add_mocs(self, kind, target, sources):
        """moc over the library's headers (as AUTOMOC picks them) and its
        sources that include their own .moc; returns the mocs_compilation
        unit and the metatypes files moc wrote."""
        headers = {s for s in sources if s.endswith(".h")}
        headers |= {s[:-4] + ".h" for s in sources
                    if s.endswith(".cpp") and (self.client / (s[:-4] + ".h")).is_file()}
        mocs = []
        metatypes = []
        for header in sorted(headers):
            if not MOC_MARKERS.search((self.client / header).read_text(errors="replace")):
                continue
            moc_out = self.out / target / "mocs" / ("moc_" + header.replace("/", "_")[:-2] + ".cpp")
            mocs.append(moc_out)
            if kind in QML_MODULES:
                metatypes.append(Path(f"{moc_out}.json"))
                self.lines.append(f"build {path_arg(moc_out)} {path_arg(moc_out)}.json: moc_json "
                                  f"{path_arg(self.client / header)}")
                self.lines.append(f"  mocout = {path_arg(moc_out)}")
            else:
                self.lines.append(f"build {path_arg(moc_out)}: moc {path_arg(self.client / header)}")
            self.lines.append(f"  mocflags = ${kind}_mocflags")
        for source in (s for s in sources if s.endswith(".cpp")):
            for name in INCLUDED_MOC.findall((self.client / source).read_text(errors="replace")):
                moc_out = self.out / target / "include" / f"{name}.moc"
                self.generated.append(moc_out)
                self.lines.append(f"build {path_arg(moc_out)}: moc {path_arg(self.client / source)}")
                self.lines.append(f"  mocflags = ${kind}_mocflags")
        self.generated += mocs
        mocs_compilation = self.out / target / "mocs_compilation.cpp"
        write_if_changed(mocs_compilation, "// All moc results of the library, as AUTOMOC compiles them.\n" +
                         "".join(f'#include "{m.relative_to(mocs_compilation.parent)}"\n' for m in mocs))
        return mocs_compilation, metatypes

    def add_type_registration(self, target, metatypes, uri, version):
        """The QML type registration of the module, from the Windows moc
        results and the native build's foreign types minus Linux-only ones."""
        collected = self.out / target / "metatypes.json"
        registrations = self.out / target / f"{target}_qmltyperegistrations.cpp"
        foreign = self.native / "client" / "qmltypes" / f"{target}_foreign_types.txt"
        if not foreign.is_file():
            fail(f"{foreign} is missing: configure the native build first (scripts/build.sh)")
        foreign_types = [t for t in foreign.read_text().strip().removeprefix("--foreign-types=").split(",")
                         if f"qt6{LINUX_ONLY_MODULE.lower()}_" not in t]
        foreign_windows = self.out / target / "foreign_types.txt"
        write_if_changed(foreign_windows, "--foreign-types=" + ",".join(foreign_types) + "\n")
        major, _, minor = version.partition(".")
        self.lines += [
            f"build {path_arg(collected)}: collect_json " + " ".join(path_arg(j) for j in metatypes),
            f"build {path_arg(registrations)}: typeregistrar {path_arg(collected)} | {path_arg(foreign_windows)}",
            f"  qmltypes = {path_arg(self.out / target / (target + '.qmltypes'))}",
            f"  uri = {uri}",
            f"  major = {major}",
            f"  minor = {minor or 0}",
            f"  foreign = {path_arg(foreign_windows)}",
        ]
        self.generated.append(registrations)
        return registrations

    def add_compiles(self, kind, target, sources):
        for source in sources:
            name = object_name(str(source.relative_to(self.client))) if source.is_relative_to(self.client) \
                else source.stem + ".o"
            obj = f"{target}/objects/{name}"
            self.lines.append(f"build {ninja_escape(obj)}: cxx {path_arg(source)} || generated")
            self.lines.append(f"  flags = ${kind}_flags")
            self.units.append(obj)

    def text(self):
        return "\n".join(self.lines + [
            "build generated: phony " + " ".join(path_arg(g) for g in self.generated),
            "build all: phony " + " ".join(ninja_escape(u) for u in self.units),
            "default all",
        ]) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--native-build", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--launcher", default="", help="compiler launcher, e.g. ccache")
    options = parser.parse_args()
    root = options.source.resolve()
    native = options.native_build.resolve()
    out = options.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    client = root / "client"

    libexec = Path(subprocess.run(["qtpaths6", "--query", "QT_HOST_LIBEXECS"], check=True,
                                  capture_output=True, text=True).stdout.strip())
    lists, settings = read_source_lists(root, out)
    deps_dir = out / "deps"
    link_dependency_headers(deps_dir)
    # The compiler's own macros, which moc needs to see the Windows branches.
    predefs = out / "moc_predefs.h"
    write_if_changed(predefs, subprocess.run([COMPILER, "-std=c++20", "-dM", "-E", "-x", "c++", "/dev/null"],
                                             check=True, capture_output=True, text=True).stdout)

    project = Project(client, out, native)
    project.lines += [
        "# Generated by scripts/test.d/lib/windows_compile.py; do not edit.",
        "ninja_required_version = 1.10",
        f"cxx = {options.launcher + ' ' if options.launcher else ''}{COMPILER}",
        f"moc = {libexec / 'moc'}",
        f"typeregistrar = {libexec / 'qmltyperegistrar'}",
        f"predefs = {path_arg(predefs)}",
        RULES,
    ]
    for kind, target in TARGETS.items():
        flags = windows_flags(native_flags(native, target), target, out / target / "include", deps_dir)
        project.lines.append(f"{kind}_flags = {ninja_args(flags)}")
        project.lines.append(f"{kind}_mocflags = {ninja_args(moc_flags(flags))}")
        sources = lists[kind]
        mocs_compilation, metatypes = project.add_mocs(kind, target, sources)
        compiled = [client / s for s in sources if s.endswith(".cpp")] + [mocs_compilation]
        if kind in QML_MODULES:
            prefix = QML_MODULES[kind]
            compiled.append(project.add_type_registration(target, metatypes, settings[f"{prefix}qml-uri"],
                                                          settings[f"{prefix}qml-version"]))
        project.add_compiles(kind, target, compiled)
    write_if_changed(out / "build.ninja", project.text())
    write_if_changed(out / "units.txt", "\n".join(project.units) + "\n")
    print(f"[windows-compile] {len(project.units)} translation units of {', '.join(TARGETS.values())} "
          "as Windows code")


if __name__ == "__main__":
    main()
