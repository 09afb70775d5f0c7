"""What the desktop benchmarks share: /proc readings, the start-up trace,
the few X11 calls that close a window and click in it, the local service and
a network namespace of the run's own.

The client's Linux host is a single instance per network namespace (an
abstract socket), its development build talks to the local service on a
fixed loopback port and its start ends stale engine processes it can see, so
a benchmark runs in a network and process namespace of its own: a host or a
service of someone else on this machine neither takes its clicks nor its
port, and neither side ends the other's engine. Needs root (unshare); without
it the run shares the machine's network and process list.
"""

import ctypes
import ctypes.util
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

NAMESPACE_MARK = "TARLIX_BENCH_OWN_NETWORK"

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


def proc_field_mb(pid, name, field):
    """The kB figure `field` ("VmRSS:", "Pss:", ...) of /proc/PID/`name`, in
    MB; None when the process is gone."""
    try:
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def rss_mb(pid):
    """Resident set size; None when the process is gone."""
    return proc_field_mb(pid, "status", "VmRSS:")


def idle_cpu(pids, seconds):
    """Share of one core each process used over the same `seconds`, in percent."""
    first = [cpu_seconds(pid) for pid in pids]
    started = time.time()
    time.sleep(seconds)
    wall = time.time() - started
    return [round(100.0 * (cpu_seconds(pid) - before) / wall, 2) for pid, before in zip(pids, first)]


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


def pss_mb(pid):
    """Proportional set size (each shared page counted as its share); None
    when the process is gone."""
    return proc_field_mb(pid, "smaps_rollup", "Pss:")


def anon_mb(pid):
    """Anonymous memory: the heap, stacks and other memory the process
    allocated itself, resident. Unlike PSS (and USS, which counts library
    pages no other process maps at the moment) it does not move when other
    processes map or unmap the same libraries, so it shows the process's own
    growth; None when the process is gone."""
    return proc_field_mb(pid, "smaps_rollup", "Anonymous:")


def rounded(value, digits=1):
    return None if value is None else round(value, digits)


def mapped_objects(pid):
    """How many distinct shared objects (libraries and plugins) the process
    maps: what its start had to load and relocate."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            paths = {line.split()[-1] for line in f if ".so" in line.rsplit("/", 1)[-1]}
    except OSError:
        return None
    return len(paths)


def memory(pid):
    return {"rss_mb": rounded(rss_mb(pid)), "pss_mb": rounded(pss_mb(pid)), "anon_mb": rounded(anon_mb(pid)),
            "shared_objects": mapped_objects(pid)}


def median(values):
    ordered = sorted(v for v in values if v is not None)
    if not ordered:
        return None
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


def own_network(argv):
    """Runs this script again in a network and process namespace of its own
    (loopback up). Returns in the namespaces; without root it returns at
    once, in the machine's network."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
        return True
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    sys.stdout.flush()
    # A process list of its own too: the client's start ends stale engine
    # processes wherever it sees them, and would end a running client's engine
    # (or a second benchmark's) outside the run.
    os.execvpe("unshare", ["unshare", "--net", "--pid", "--fork", "--mount-proc", "--", sys.executable] + argv, env)


def client_home(work, name):
    """A fresh per-user state for one start of the client, past onboarding."""
    home = os.path.join(work, name)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), TARLIX_STANDIN_NO_TUN="1")
    prefs = os.path.join(home, "data", "TarlixVPN")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "preferences.ini"), "w") as f:
        f.write("[General]\nonboarding_seen=true\n")
    trace = os.path.join(home, "state", "TarlixVPN", "logs", "startup-trace.log")
    return env, trace


def start_service(service_bin, work, port):
    service = subprocess.Popen([service_bin, "--db", os.path.join(work, "service.sqlite"), "--port", str(port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_port(port):
        service.terminate()
        service.wait()
        sys.exit(f"the local service does not answer on {port}")
    return service


def start_tray():
    """trayer as the system tray, so that closing the window really hides it
    in the tray (without one the host minimises the window); None without."""
    if not (shutil.which("trayer") and os.environ.get("DISPLAY")):
        return None
    tray = subprocess.Popen(["trayer", "--edge", "bottom", "--widthtype", "pixel", "--width", "200"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return tray


def end(process, limit=10):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
