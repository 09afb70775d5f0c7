#!/usr/bin/env python3
"""Fetches the engine files of the Windows package.

    scripts/fetch_engine.py STAGING_DIR [--pins FILE]

For each entry of the pins file (windows/engine/engine_versions.txt unless
--pins or TARLIX_ENGINE_PINS names another) it downloads the archive, refuses
it unless its SHA-256 equals the pinned one, and copies the one named member
into STAGING_DIR under the entry's file name. Nothing is written for an entry
that fails, and a file already in place is replaced in one step.

Downloads are https only (plain http only to a loopback host), bounded in
size and time (60 s without progress, 10 min in all). Exit 0 when every file is in place, 1 on any refusal or
failure (one line per problem on stderr), 2 for bad arguments or a bad pins
file.
"""

import argparse
import hashlib
import io
import ipaddress
import os
import re
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PINS = os.path.join(ROOT, "windows", "engine", "engine_versions.txt")
MAX_ARCHIVE_BYTES = 256 * 1024 * 1024
MAX_MEMBER_BYTES = 256 * 1024 * 1024
TIMEOUT_SECONDS = 60          # without any progress
DOWNLOAD_LIMIT_SECONDS = 600  # for the whole archive
CHUNK_BYTES = 1024 * 1024
FIELDS = ("version", "url", "sha256", "member", "file")
SHA256_RE = re.compile(r"^[0-9a-f]{64}$")
FILE_RE = re.compile(r"^[A-Za-z0-9._-]+$")


class Refused(Exception):
    pass


class BadPins(Exception):
    pass


def read_pins(path):
    """Entries in file order: {name: {field: value}}."""
    entries = {}
    try:
        with open(path, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
    except OSError as error:
        raise BadPins(f"cannot read {path}: {error.strerror}")
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        name, dot, field = key.strip().partition(".")
        if not sep or not dot or field not in FIELDS or not name:
            raise BadPins(f"{path}:{number}: expected NAME.FIELD=VALUE with FIELD one of {', '.join(FIELDS)}")
        entries.setdefault(name, {})[field] = value.strip()
    for name, entry in entries.items():
        missing = [field for field in FIELDS if not entry.get(field)]
        if missing:
            raise BadPins(f"{path}: {name} lacks {', '.join(missing)}")
        if not FILE_RE.match(entry["file"]):
            raise BadPins(f"{path}: {name}.file must be a plain file name")
        for field in ("url", "member"):
            entry[field] = entry[field].replace("{version}", entry["version"])
    if not entries:
        raise BadPins(f"{path}: no entries")
    return entries


def check_address(url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https" and parts.hostname:
        return
    if parts.scheme == "http" and parts.hostname:
        host = parts.hostname
        if host == "localhost":
            return
        try:
            if ipaddress.ip_address(host).is_loopback:
                return
        except ValueError:
            pass
    raise Refused(f"refusing {url}: https only (plain http only to a loopback host)")


class CheckedRedirects(urllib.request.HTTPRedirectHandler):
    # GitHub answers release downloads with a redirect; every hop must pass
    # the same address check as the first.
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        check_address(newurl)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def download(url):
    check_address(url)
    opener = urllib.request.build_opener(CheckedRedirects())
    try:
        with opener.open(url, timeout=TIMEOUT_SECONDS) as answer:
            declared = answer.headers.get("Content-Length")
            if declared and declared.isdigit() and int(declared) > MAX_ARCHIVE_BYTES:
                raise Refused(f"{url}: archive larger than {MAX_ARCHIVE_BYTES} bytes")
            data = bytearray()
            deadline = time.monotonic() + DOWNLOAD_LIMIT_SECONDS
            while True:
                if time.monotonic() > deadline:
                    raise Refused(f"{url}: download took longer than {DOWNLOAD_LIMIT_SECONDS} s")
                chunk = answer.read(CHUNK_BYTES)
                if not chunk:
                    break
                data += chunk
                if len(data) > MAX_ARCHIVE_BYTES:
                    raise Refused(f"{url}: archive larger than {MAX_ARCHIVE_BYTES} bytes")
            return bytes(data)
    except Refused:
        raise
    except Exception as error:  # network, HTTP status, time-out
        raise Refused(f"{url}: download failed: {error}")


def member_bytes(archive, member, label):
    try:
        with zipfile.ZipFile(io.BytesIO(archive)) as bundle:
            try:
                info = bundle.getinfo(member)
            except KeyError:
                raise Refused(f"{label}: the archive has no {member}")
            if info.is_dir() or info.file_size > MAX_MEMBER_BYTES:
                raise Refused(f"{label}: {member} is not a file of at most {MAX_MEMBER_BYTES} bytes")
            return bundle.read(info)
    except zipfile.BadZipFile as error:
        raise Refused(f"{label}: not a zip archive ({error})")


def place(staging, name, content):
    os.makedirs(staging, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=staging, prefix=f".{name}.")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(content)
        os.replace(temporary, os.path.join(staging, name))
    except BaseException:
        os.unlink(temporary)
        raise


def fetch(name, entry, staging):
    label = f"{name} {entry['version']}"
    pinned = entry["sha256"].lower()
    if not SHA256_RE.match(pinned):
        raise Refused(f"{label}: no SHA-256 pinned ({entry['sha256']}); fill it in before fetching")
    archive = download(entry["url"])
    actual = hashlib.sha256(archive).hexdigest()
    if actual != pinned:
        raise Refused(f"{label}: SHA-256 mismatch: pinned {pinned}, downloaded {actual}")
    place(staging, entry["file"], member_bytes(archive, entry["member"], label))
    print(f"[engine] {label}: {entry['file']} ({actual})")


def main(argv):
    parser = argparse.ArgumentParser(description="Fetch the pinned engine files into the package staging folder.")
    parser.add_argument("staging")
    parser.add_argument("--pins", default=os.environ.get("TARLIX_ENGINE_PINS", DEFAULT_PINS))
    args = parser.parse_args(argv)
    try:
        entries = read_pins(args.pins)
    except BadPins as error:
        print(f"fetch_engine: {error}", file=sys.stderr)
        return 2
    failed = False
    for name, entry in entries.items():
        try:
            fetch(name, entry, args.staging)
        except Refused as error:
            print(f"fetch_engine: {error}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
