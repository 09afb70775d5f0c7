#!/usr/bin/env python3
"""Start-up time, memory and idle CPU of the desktop client, measured from the
outside beside the toolkit's floor (quick_floor: a window of the same size and
renderer with one text and one button), in the same run.

Each run starts the floor and the client one after the other (the order
alternates between runs) and takes:
  - the time from the start of the process to its first drawn frame (for the
    client the first frame of the home screen, the start-up trace line
    "ui:first-home-frame"; the floor writes "floor:first-frame");
  - RSS and PSS of both, read at the same moment with both running (PSS splits
    the pages of shared libraries among the processes that map them), and the
    number of shared objects each maps;
  - idle CPU of both over the same seconds: window shown, then hidden (closed;
    the client hides in the tray);
  - with an X11 display: the client shown again, a real click on its connect
    button (XTest), then idle CPU connected, window shown and hidden.
Figures are reported per run, as medians, and as ratios to the floor: the
median over the runs of ours / floor's in that run. The JSON's
startup_ratio, rss_ratio and pss_ratio are those ratios.

The client is the Linux host of a development build (the build of the README's
run command, build-run/ by default, configured with
-DTARLIX_BUILD_BENCHMARKS=ON for quick_floor) with a fresh per-user state. As
root the run takes a network namespace of its own (see bench_support.py).
With trayer installed (apt-get install trayer) it provides the system tray, so
that "hidden" means hidden in the tray rather than minimised.

  xvfb-run -a python3 benchmarks/desktop_figures.py [--build build-run] [--runs 5]

The port must be the one the build's API base URL names.
"""

import argparse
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
FLOOR_TITLE = "Quick floor"
FIRST_FRAME_LIMIT = 30.0
SETTLE_SECONDS = 3.0
# After the connect click: the first ping and report, and the connect
# button's few breaths before its glow rests.
CONNECTED_SETTLE_SECONDS = 8.0


def start_and_time(command, env, trace, marker):
    """Starts the program and answers (process, ms to its first frame)."""
    started = time.time()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drawn = bench.trace_time(trace, marker, FIRST_FRAME_LIMIT)
    if drawn is None:
        bench.end(process)
        sys.exit(f"{command[0]} never drew a frame (trace {trace})")
    return process, round((drawn - started) * 1000)


def one_run(index, args, programs, work, x11):
    env, trace = bench.client_home(work, f"home{index}")
    floor_trace = os.path.join(work, f"floor{index}.log")
    starts = {
        "client": lambda: start_and_time([programs["host"]], env, trace, "ui:first-home-frame"),
        "floor": lambda: start_and_time([programs["floor"], floor_trace], dict(os.environ), floor_trace,
                                        "floor:first-frame"),
    }
    order = ["floor", "client"] if index % 2 == 0 else ["client", "floor"]
    processes, run = {}, {"order": order, "startup_ms": {}}
    try:
        for name in order:
            processes[name], run["startup_ms"][name] = starts[name]()
        client, floor = processes["client"], processes["floor"]
        time.sleep(SETTLE_SECONDS)  # the background refresh after the first frame
        run["memory_shown"] = {"client": bench.memory(client.pid), "floor": bench.memory(floor.pid)}
        cpu = bench.idle_cpu([client.pid, floor.pid], args.idle)
        run["cpu_shown"] = {"client": cpu[0], "floor": cpu[1]}
        if x11 is None:
            return run
        x11.close(CLIENT_TITLE)
        x11.close(FLOOR_TITLE)
        time.sleep(1)
        cpu = bench.idle_cpu([client.pid, floor.pid], args.idle)
        run["cpu_hidden"] = {"client": cpu[0], "floor": cpu[1]}
        # A second start hands over to the running host, which shows its window again.
        subprocess.run([programs["host"]], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        time.sleep(1)
        x11.click(CLIENT_TITLE, *bench.CONNECT_BUTTON)
        if bench.wait_for(lambda: bench.engine_child(client.pid), 20.0) is None:
            run["connected"] = "the engine did not start after the connect click"
            return run
        time.sleep(CONNECTED_SETTLE_SECONDS)
        run["memory_connected"] = {"client": bench.memory(client.pid), "floor": bench.memory(floor.pid)}
        run["cpu_shown_connected"] = {"client": bench.idle_cpu([client.pid], args.idle)[0]}
        x11.close(CLIENT_TITLE)
        time.sleep(1)
        run["cpu_hidden_connected"] = {"client": bench.idle_cpu([client.pid], args.idle)[0]}
        return run
    finally:
        for process in processes.values():
            bench.end(process)


def ratio(ours, floor):
    return round(ours / floor, 3) if ours is not None and floor else None


def summary(runs):
    def values(key, who, field=None):
        out = []
        for run in runs:
            figure = run.get(key, {}).get(who) if isinstance(run.get(key), dict) else None
            out.append(figure.get(field) if isinstance(figure, dict) and field else figure)
        return out

    def ratios(key, field=None):
        return [ratio(c, f) for c, f in zip(values(key, "client", field), values(key, "floor", field))]

    result = {
        "startup_ms": {"client": bench.median(values("startup_ms", "client")),
                       "floor": bench.median(values("startup_ms", "floor"))},
        "rss_mb": {"client": bench.median(values("memory_shown", "client", "rss_mb")),
                   "floor": bench.median(values("memory_shown", "floor", "rss_mb"))},
        "pss_mb": {"client": bench.median(values("memory_shown", "client", "pss_mb")),
                   "floor": bench.median(values("memory_shown", "floor", "pss_mb"))},
        "shared_objects": {"client": bench.median(values("memory_shown", "client", "shared_objects")),
                           "floor": bench.median(values("memory_shown", "floor", "shared_objects"))},
        "startup_ratio": bench.median(ratios("startup_ms")),
        "rss_ratio": bench.median(ratios("memory_shown", "rss_mb")),
        "pss_ratio": bench.median(ratios("memory_shown", "pss_mb")),
    }
    for key in ("cpu_shown", "cpu_hidden", "cpu_shown_connected", "cpu_hidden_connected"):
        client = bench.median(values(key, "client"))
        if client is None:
            continue
        result[key + "_percent"] = {"client": client, "floor": bench.median(values(key, "floor"))}
    for key in ("rss_mb", "pss_mb"):
        connected = bench.median(values("memory_connected", "client", key))
        if connected is not None:
            result[key]["client_connected"] = connected
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-run")
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds per idle sample")
    parser.add_argument("--runs", type=int, default=5, help="runs, each with the floor and the client")
    parser.add_argument("--floor", help="the floor program (default: BUILD/benchmarks/quick_floor)")
    parser.add_argument("--shared-network", action="store_true", help="stay in the machine's network namespace")
    args = parser.parse_args()

    programs = {
        "service": os.path.join(args.build, "local_service", "tarlix-local-service"),
        "host": os.path.join(args.build, "linux", "runner", "tarlix-vpn"),
        "floor": args.floor or os.path.join(args.build, "benchmarks", "quick_floor"),
    }
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit(f"missing {program}: build it first (a development build with -DTARLIX_BUILD_BENCHMARKS=ON)")
    programs = {name: os.path.abspath(path) for name, path in programs.items()}
    own_network = False if args.shared_network else bench.own_network(sys.argv)

    tray = bench.start_tray()
    work = tempfile.mkdtemp(prefix="tarlix-figures-")
    service = bench.start_service(programs["service"], work, args.port)
    x11 = bench.X11.open()
    runs = []
    try:
        for index in range(args.runs):
            runs.append(one_run(index, args, programs, work, x11))
    finally:
        bench.end(service)
        bench.end(tray)
        shutil.rmtree(work, ignore_errors=True)

    results = summary(runs)
    results["runs"] = runs
    results["own_network"] = own_network
    results["tray"] = "trayer" if tray else "none (closing minimises the window; apt-get install trayer)"
    if x11 is None:
        results["note"] = "no X11 display: only the shown figures"
    print(json.dumps(results, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
