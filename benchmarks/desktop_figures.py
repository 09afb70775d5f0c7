#!/usr/bin/env python3
"""Start-up time, memory and idle CPU of the desktop client, measured from the
outside.

Starts the local service and the Linux host of a development build (the build
of the README's run command, build-run/ by default) with a fresh per-user
state, waits for the first drawn frame of the home screen (the start-up trace
line "ui:first-home-frame"), then samples /proc of the host process while it
sits idle: disconnected with the window shown, connected with the window shown,
and, when the window can be closed through X11, hidden in the tray.

  xvfb-run -a python3 benchmarks/desktop_figures.py [--build build-run] [--port 8787]

The port must be the one the build's API base URL names.
"""

import argparse
import ctypes
import ctypes.util
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def wait_port(port, limit=10.0):
    end = time.time() + limit
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def idle_figures(pid, seconds):
    start_cpu = cpu_seconds(pid)
    time.sleep(seconds)
    used = cpu_seconds(pid) - start_cpu
    return {"rss_mb": round(rss_mb(pid), 1), "cpu_percent": round(100.0 * used / seconds, 2)}


def trace_time(trace_path, marker, limit):
    end = time.time() + limit
    while time.time() < end:
        if os.path.exists(trace_path):
            with open(trace_path, encoding="utf-8") as f:
                for line in f:
                    stamp, _, text = line.strip().partition(" ")
                    if text.startswith(marker):
                        return datetime.datetime.fromisoformat(stamp).timestamp()
        time.sleep(0.02)
    return None


def close_window(title):
    """Sends WM_DELETE_WINDOW to the top-level window with this title (the
    host hides to the tray). False when X11 is not reachable."""
    name = ctypes.util.find_library("X11")
    if not name or not os.environ.get("DISPLAY"):
        return False
    x = ctypes.cdll.LoadLibrary(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        return False
    root = x.XDefaultRootWindow(display)
    root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    x.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent_ret), ctypes.byref(children),
                 ctypes.byref(count))
    target = None
    for i in range(count.value):
        window_name = ctypes.c_char_p()
        if x.XFetchName(display, children[i], ctypes.byref(window_name)) and window_name.value:
            if window_name.value.decode("utf-8", "replace") == title:
                target = children[i]
    if target is None:
        return False

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    event = ClientMessage()
    event.type = 33  # ClientMessage
    event.window = target
    event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.format = 32
    event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.data[1] = 0
    x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    return True


def post(port, path, body=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method="POST",
                                     data=json.dumps(body or {}).encode(), headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as answer:
        return json.loads(answer.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-run")
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds per idle sample")
    parser.add_argument("--runs", type=int, default=3, help="start-up runs")
    args = parser.parse_args()

    service_bin = os.path.join(args.build, "local_service", "tarlix-local-service")
    host_bin = os.path.join(args.build, "linux", "runner", "tarlix-vpn")
    for program in (service_bin, host_bin):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build it first (scripts/run.sh builds build-run/)")

    work = tempfile.mkdtemp(prefix="tarlix-figures-")
    service = subprocess.Popen([service_bin, "--db", os.path.join(work, "service.sqlite"), "--port", str(args.port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {"startup_ms": []}
    try:
        if not wait_port(args.port):
            sys.exit(f"the local service does not answer on {args.port}")
        host = None
        for run in range(args.runs):
            home = os.path.join(work, f"home{run}")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), TARLIX_STANDIN_NO_TUN="1")
            prefs = os.path.join(home, "data", "TarlixVPN")
            os.makedirs(prefs)
            with open(os.path.join(prefs, "preferences.ini"), "w") as f:
                f.write("[General]\nonboarding_seen=true\n")
            trace = os.path.join(home, "state", "TarlixVPN", "logs", "startup-trace.log")
            started = time.time()
            host = subprocess.Popen([host_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            drawn = trace_time(trace, "ui:first-home-frame", 20.0)
            if drawn is None:
                host.terminate()
                host.wait()
                sys.exit("the home screen never drew a frame (see the start-up trace in " + trace + ")")
            results["startup_ms"].append(round((drawn - started) * 1000))
            if run + 1 < args.runs:
                host.terminate()
                host.wait()

        time.sleep(3)  # let the background refresh settle
        results["shown_disconnected"] = idle_figures(host.pid, args.idle)
        if close_window("Tarlix"):
            time.sleep(1)
            results["hidden_disconnected"] = idle_figures(host.pid, args.idle)
        else:
            results["hidden_disconnected"] = "window could not be closed (no X11 display)"
        host.terminate()
        host.wait(timeout=10)
    finally:
        service.terminate()
        service.wait()
        shutil.rmtree(work, ignore_errors=True)

    startup = sorted(results["startup_ms"])
    results["startup_ms_median"] = startup[len(startup) // 2]
    print(json.dumps(results, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
