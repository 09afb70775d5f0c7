#!/usr/bin/env python3
"""Start-up time, memory and idle CPU of the desktop client, measured from the
outside.

Starts the local service and the Linux host of a development build (the build
of the README's run command, build-run/ by default) with a fresh per-user
state, waits for the first drawn frame of the home screen (the start-up trace
line "ui:first-home-frame"), then samples /proc of the host process while it
sits idle: disconnected, window shown and hidden in the tray; then, after a
real click on the connect button (XTest), connected, window shown and hidden.
Without an X11 display only the shown, disconnected figures are taken. With
trayer installed (apt-get install trayer) it provides the system tray, so that
"hidden" means hidden in the tray rather than minimised.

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

# The dashboard's connect button, in window coordinates (the window is 920 x 620).
CONNECT_BUTTON = (787, 150)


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


class X11:
    """The few Xlib and XTest calls the figures need; None when no display."""

    @staticmethod
    def open():
        name = ctypes.util.find_library("X11")
        if not name or not os.environ.get("DISPLAY"):
            return None
        x = ctypes.cdll.LoadLibrary(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        display = x.XOpenDisplay(None)
        if not display:
            return None
        return X11(x, display)

    def __init__(self, x, display):
        self.x, self.display = x, display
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
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        self.root = x.XDefaultRootWindow(display)

    def window(self, title):
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        self.x.XQueryTree(self.display, self.root, ctypes.byref(root_ret), ctypes.byref(parent_ret),
                          ctypes.byref(children), ctypes.byref(count))
        target = None
        for i in range(count.value):
            window_name = ctypes.c_char_p()
            if self.x.XFetchName(self.display, children[i], ctypes.byref(window_name)) and window_name.value:
                if window_name.value.decode("utf-8", "replace") == title:
                    target = children[i]
        return target

    def close(self, title):
        """WM_DELETE_WINDOW to the window with this title (the host hides to the tray)."""
        target = self.window(title)
        if target is None:
            return False

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = target
        event.message_type = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self.x.XSendEvent(self.display, target, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)
        return True

    def click(self, title, wx, wy):
        """A real left click (XTest) at window coordinates wx, wy."""
        target = self.window(title)
        name = ctypes.util.find_library("Xtst")
        if target is None or not name:
            return False
        xtst = ctypes.cdll.LoadLibrary(name)
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_ulong]
        xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.display, target, self.root, wx, wy, ctypes.byref(rx), ctypes.byref(ry),
                                     ctypes.byref(child))
        xtst.XTestFakeMotionEvent(self.display, -1, rx.value, ry.value, 0)
        self.x.XFlush(self.display)
        time.sleep(0.2)
        xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x.XFlush(self.display)
        time.sleep(0.1)
        xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x.XFlush(self.display)
        return True


def engine_child(pid):
    """The pid of the engine program the host started, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        if ppid == pid and name == "sing-box":
            return int(entry)
    return None


def wait_for(predicate, limit):
    end = time.time() + limit
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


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

    # A system tray, so that closing the window really hides it in the tray;
    # without one the host minimises the window instead.
    tray = None
    if shutil.which("trayer") and os.environ.get("DISPLAY"):
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--widthtype", "pixel", "--width", "200"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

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
        x11 = X11.open()
        if x11 is None:
            results["note"] = "no X11 display: only the shown, disconnected figures"
        else:
            x11.close("Tarlix")
            time.sleep(1)
            results["hidden_disconnected"] = idle_figures(host.pid, args.idle)
            # A second start hands over to the running host, which shows its window again.
            subprocess.run([host_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
            time.sleep(1)
            x11.click("Tarlix", *CONNECT_BUTTON)
            if wait_for(lambda: engine_child(host.pid), 20.0) is None:
                results["connected"] = "the engine did not start after the connect click"
            else:
                time.sleep(3)  # the first ping and report
                results["shown_connected"] = idle_figures(host.pid, args.idle)
                x11.close("Tarlix")
                time.sleep(1)
                results["hidden_connected"] = idle_figures(host.pid, args.idle)
        host.terminate()
        host.wait(timeout=10)
    finally:
        service.terminate()
        service.wait()
        if tray:
            tray.terminate()
            tray.wait()
        shutil.rmtree(work, ignore_errors=True)

    startup = sorted(results["startup_ms"])
    results["startup_ms_median"] = startup[len(startup) // 2]
    results["tray"] = "trayer" if tray else "none (closing minimises the window; apt-get install trayer)"
    print(json.dumps(results, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
