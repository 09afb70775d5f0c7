#!/usr/bin/env python3
"""scripts/fetch_engine.py against a loopback file server: a good archive is
unpacked into the staging folder, a tampered one (one byte changed) and every
other refusal leave the staging folder as it was."""

import hashlib
import http.server
import io
import os
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "fetch_engine.py")
REAL_PINS = os.path.join(ROOT, "windows", "engine", "engine_versions.txt")

ENGINE_BYTES = b"MZ engine stand-in " + bytes(range(256)) * 64
WINTUN_BYTES = b"MZ driver library stand-in " + bytes(range(255, -1, -1)) * 32


def make_zip(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as bundle:
        for name, content in members.items():
            bundle.writestr(name, content)
    return buffer.getvalue()


def tampered(data):
    # One byte in the middle of the compressed data: the archive still opens
    # as a zip, only the hash tells.
    changed = bytearray(data)
    changed[len(changed) // 2] ^= 0x01
    return bytes(changed)


class Server:
    """http.server on 127.0.0.1 with an ephemeral port; records each path."""

    def __init__(self, folder):
        self.requests = []
        requests = self.requests

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def do_GET(self):
                requests.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class FetchEngineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarlix-fetch-engine-")
        self.addCleanup(self.tmp.cleanup)
        self.served = os.path.join(self.tmp.name, "served")
        self.staging = os.path.join(self.tmp.name, "staging")
        os.makedirs(self.served)
        self.engine_zip = make_zip({
            "sing-box-9.9.9-windows-amd64/sing-box.exe": ENGINE_BYTES,
            "sing-box-9.9.9-windows-amd64/LICENSE": b"licence text",
        })
        self.wintun_zip = make_zip({
            "wintun/bin/amd64/wintun.dll": WINTUN_BYTES,
            "wintun/bin/arm64/wintun.dll": b"wrong architecture",
        })
        self.write_served("sing-box-9.9.9-windows-amd64.zip", self.engine_zip)
        self.write_served("wintun-0.14.1.zip", self.wintun_zip)
        self.write_served("tampered-wintun.zip", tampered(self.wintun_zip))
        self.write_served("not-a-zip.zip", b"plain text")

    def write_served(self, name, data):
        with open(os.path.join(self.served, name), "wb") as out:
            out.write(data)

    def pins(self, base, engine=None, wintun=None):
        engine = {"url": base + "/sing-box-{version}-windows-amd64.zip",
                  "sha256": hashlib.sha256(self.engine_zip).hexdigest(),
                  "member": "sing-box-{version}-windows-amd64/sing-box.exe", **(engine or {})}
        wintun = {"url": base + "/wintun-{version}.zip",
                  "sha256": hashlib.sha256(self.wintun_zip).hexdigest(),
                  "member": "wintun/bin/amd64/wintun.dll", **(wintun or {})}
        text = ("singbox.version=9.9.9\n" + "".join(f"singbox.{k}={v}\n" for k, v in engine.items()) +
                "singbox.file=sing-box.exe\n\n# comment\nwintun.version=0.14.1\n" +
                "".join(f"wintun.{k}={v}\n" for k, v in wintun.items()) + "wintun.file=wintun.dll\n")
        path = os.path.join(self.tmp.name, "pins.txt")
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def run_fetch(self, pins):
        return subprocess.run([sys.executable, SCRIPT, self.staging, "--pins", pins],
                              capture_output=True, text=True, timeout=120)

    def staged(self, name):
        path = os.path.join(self.staging, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as handle:
            return handle.read()

    def test_good_archives_are_unpacked_into_the_staging_folder(self):
        with Server(self.served) as server:
            result = self.run_fetch(self.pins(server.base))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.staged("sing-box.exe"), ENGINE_BYTES)
        self.assertEqual(self.staged("wintun.dll"), WINTUN_BYTES)
        self.assertEqual(sorted(os.listdir(self.staging)), ["sing-box.exe", "wintun.dll"])

    def test_refusals_write_nothing_for_that_entry(self):
        cases = [
            ("tampered archive", {"url": "{base}/tampered-wintun.zip"}, "SHA-256 mismatch"),
            ("hash of another file", {"sha256": hashlib.sha256(b"x").hexdigest()}, "SHA-256 mismatch"),
            ("missing member", {"member": "wintun/bin/x86/wintun.dll",
                                "url": "{base}/arch.zip"}, "the archive has no wintun/bin/x86/wintun.dll"),
            ("not a zip", {"url": "{base}/not-a-zip.zip",
                           "sha256": hashlib.sha256(b"plain text").hexdigest()}, "not a zip archive"),
            ("missing file", {"url": "{base}/gone.zip"}, "download failed"),
            ("plain http elsewhere", {"url": "http://example.org/wintun.zip"}, "https only"),
        ]
        self.write_served("arch.zip", self.wintun_zip)
        for what, wintun, message in cases:
            with self.subTest(what):
                with Server(self.served) as server:
                    wintun = {k: v.replace("{base}", server.base) for k, v in wintun.items()}
                    if what == "missing member":
                        wintun["sha256"] = hashlib.sha256(self.wintun_zip).hexdigest()
                    result = self.run_fetch(self.pins(server.base, wintun=wintun))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertIsNone(self.staged("wintun.dll"))
                # the good entry still lands
                self.assertEqual(self.staged("sing-box.exe"), ENGINE_BYTES)
                self.assertEqual(sorted(os.listdir(self.staging)), ["sing-box.exe"])

    def test_a_tampered_archive_never_replaces_a_staged_file(self):
        os.makedirs(self.staging)
        staged_file = os.path.join(self.staging, "wintun.dll")
        with open(staged_file, "wb") as out:
            out.write(b"earlier good file")
        with Server(self.served) as server:
            result = self.run_fetch(self.pins(server.base, wintun={"url": server.base + "/tampered-wintun.zip"}))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.staged("wintun.dll"), b"earlier good file")

    def test_an_unpinned_hash_refuses_before_any_download(self):
        with Server(self.served) as server:
            result = self.run_fetch(self.pins(server.base, engine={"sha256": "UNPINNED"}))
            requests = list(server.requests)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no SHA-256 pinned (UNPINNED)", result.stderr)
        self.assertEqual(requests, ["/wintun-0.14.1.zip"])
        self.assertIsNone(self.staged("sing-box.exe"))

    def test_bad_pins_files_are_refused(self):
        cases = [
            ("singbox.version=1\nsingbox.colour=red\n", "expected NAME.FIELD=VALUE"),
            ("singbox.version=1\nsingbox.url=https://x/y.zip\n", "singbox lacks sha256, member, file"),
            ("# nothing\n", "no entries"),
            ("w.version=1\nw.url=https://x\nw.sha256=" + "0" * 64 + "\nw.member=a\nw.file=../evil.dll\n",
             "plain file name"),
        ]
        for text, message in cases:
            with self.subTest(message):
                path = os.path.join(self.tmp.name, "bad-pins.txt")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(text)
                result = self.run_fetch(path)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)

    def test_the_shipped_pins_name_both_files_over_https(self):
        sys.path.insert(0, os.path.dirname(SCRIPT))
        import fetch_engine
        entries = fetch_engine.read_pins(REAL_PINS)
        self.assertEqual({e["file"] for e in entries.values()}, {"sing-box.exe", "wintun.dll"})
        for entry in entries.values():
            self.assertTrue(entry["url"].startswith("https://"), entry["url"])
            self.assertNotIn("{version}", entry["url"] + entry["member"])
        self.assertEqual(entries["wintun"]["member"], "wintun/bin/amd64/wintun.dll")


if __name__ == "__main__":
    unittest.main(verbosity=1)
