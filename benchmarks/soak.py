#!/usr/bin/env python3
"""Memory drift of the desktop client over a long connected session: a soak
run on demand, not in CI (two hours by default).

Starts the local service and the Linux host of a development build (see
desktop_figures.py) with a fresh per-user state, connects with a real click on
the connect button and keeps the window shown while the engine stand-in logs
50 lines a second (the service's development setting
config.log_lines_per_second). Every 10 minutes it reconnects (two clicks:
disconnect, connect). Every 30 s it samples RSS, PSS and the anonymous memory
of the host (and the engine's RSS); PSS moves with whatever else maps the
same libraries, the anonymous memory (heap, stacks) does not. The drift is measured from minute
10 to the end: the last sample less the first one at or after minute 10, and
the slope of a straight line through those samples, in MB per hour.

The JSON result is written again after every sample (replaced in one step), so
a run that is stopped early still leaves what it measured, with
"complete": false.

  xvfb-run -a python3 benchmarks/soak.py --out /tmp/soak.json [--build build-run] [--minutes 120]
"""

import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as bench  # noqa: E402

CLIENT_TITLE = "Tarlix"
DRIFT_FROM_MINUTE = 10.0
ENGINE_WAIT = 30.0


class Client:
    """The host process and the clicks that connect and disconnect it."""

    def __init__(self, host, x11):
        self.host, self.x11 = host, x11

    def engine(self):
        return bench.engine_child(self.host.pid)

    def connect(self):
        """Clicks connect; answers the new engine's pid or None."""
        self.x11.click(CLIENT_TITLE, *bench.CONNECT_BUTTON)
        return bench.wait_for(self.engine, ENGINE_WAIT)

    def reconnect(self):
        before = self.engine()
        if before is not None:
            self.x11.click(CLIENT_TITLE, *bench.CONNECT_BUTTON)
            if bench.wait_for(lambda: self.engine() is None, ENGINE_WAIT) is None and self.engine() == before:
                return {"ok": False, "why": "the engine did not stop after the disconnect click"}
            time.sleep(1)
        engine = self.connect()
        if engine is None:
            return {"ok": False, "why": "the engine did not start after the connect click"}
        return {"ok": True, "engine_pid": engine}


def drift(samples, key):
    later = [(s["minute"], s[key]) for s in samples if s["minute"] >= DRIFT_FROM_MINUTE and s.get(key) is not None]
    if len(later) < 2:
        return None
    xs = [m / 60.0 for m, _ in later]
    ys = [v for _, v in later]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread if spread else 0.0
    return {"from_mb": ys[0], "to_mb": ys[-1], "change_mb": round(ys[-1] - ys[0], 1),
            "min_mb": min(ys), "max_mb": max(ys), "slope_mb_per_hour": round(slope, 2),
            "from_minute": later[0][0], "to_minute": later[-1][0]}


def write(path, result):
    result["drift"] = {key: drift(result["samples"], key) for key in ("rss_mb", "pss_mb", "anon_mb")}
    temporary = path + ".part"
    with open(temporary, "w") as f:
        json.dump(result, f, indent=2, ensure_ascii=False)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-run")
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--out", required=True, help="the JSON result, rewritten after every sample")
    parser.add_argument("--minutes", type=float, default=120.0)
    parser.add_argument("--sample", type=float, default=30.0, help="seconds between samples")
    parser.add_argument("--reconnect", type=float, default=10.0, help="minutes between reconnects")
    parser.add_argument("--lines", type=int, default=50, help="engine log lines a second")
    parser.add_argument("--shared-network", action="store_true", help="stay in the machine's network namespace")
    args = parser.parse_args()

    service_bin = os.path.abspath(os.path.join(args.build, "local_service", "tarlix-local-service"))
    host_bin = os.path.abspath(os.path.join(args.build, "linux", "runner", "tarlix-vpn"))
    for program in (service_bin, host_bin):
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build it first (a development build, as scripts/run.sh makes)")
    out = os.path.abspath(args.out)
    own_network = False if args.shared_network else bench.own_network(sys.argv)
    x11 = bench.X11.open()
    if x11 is None:
        sys.exit("the soak clicks in the window: run it under an X11 display (xvfb-run -a)")

    tray = bench.start_tray()
    work = tempfile.mkdtemp(prefix="tarlix-soak-")
    service = bench.start_service(service_bin, work, args.port)
    host = None
    result = {"started": datetime.datetime.now().isoformat(timespec="seconds"), "minutes": args.minutes,
              "sample_seconds": args.sample, "reconnect_minutes": args.reconnect, "lines_per_second": args.lines,
              "build": os.path.abspath(args.build), "own_network": own_network, "complete": False,
              "samples": [], "reconnects": []}
    try:
        bench.post(args.port, "/dev/settings", {"config": {"log_lines_per_second": args.lines}})
        env, trace = bench.client_home(work, "home")
        host = subprocess.Popen([host_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if bench.trace_time(trace, "ui:first-home-frame", 60.0) is None:
            sys.exit("the home screen never drew a frame (see the start-up trace in " + trace + ")")
        time.sleep(3)
        client = Client(host, x11)
        if client.connect() is None:
            sys.exit("the engine did not start after the connect click")
        started = time.time()
        next_sample, next_reconnect = started, started + args.reconnect * 60
        while True:
            now = time.time()
            if host.poll() is not None:
                result["ended"] = f"the host ended with {host.returncode}"
                break
            if now >= next_reconnect:
                event = client.reconnect()
                event["minute"] = round((time.time() - started) / 60, 2)
                result["reconnects"].append(event)
                next_reconnect += args.reconnect * 60
            if now >= next_sample:
                engine = client.engine()
                sample = {"minute": round((now - started) / 60, 2), **bench.memory(host.pid),
                          "engine_rss_mb": bench.rounded(bench.rss_mb(engine)) if engine else None}
                result["samples"].append(sample)
                write(out, result)
                next_sample += args.sample
            if now - started >= args.minutes * 60:
                result["complete"] = True
                break
            time.sleep(max(0.2, min(next_sample, next_reconnect) - time.time()))
    finally:
        result["finished"] = datetime.datetime.now().isoformat(timespec="seconds")
        write(out, result)
        bench.end(host)
        bench.end(service)
        bench.end(tray)
        shutil.rmtree(work, ignore_errors=True)
    print(json.dumps({"out": out, "complete": result["complete"], "drift": result["drift"],
                      "reconnects_failed": sum(1 for r in result["reconnects"] if not r["ok"])}, indent=2))


if __name__ == "__main__":
    main()
