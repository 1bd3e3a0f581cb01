#!/usr/bin/python3
"""CPU time per gated "/ping" of one or more panel builds against nginx, in one router box.

    tools/routerbox/box.py run -- python3 bench/ping.py [--rounds N] [--perf DIR] BINARY...

Each binary in turn is started with 1,000 sessions in its table (as after bench.py's login
load), then wrk (-t1 -c64, 2 s) asks for "/ping" with one of the session cookies; nginx
answers the same bytes in the same rounds. Servers on CPU 0, wrk on CPU 1, as in bench.py.
The figure is the server's CPU time (user + system, from /proc) per request, so a busy
machine slows the rate but moves it little; rounds alternate so that load changes hit all
alike. With --perf, `perf record -g` samples each binary during three extra rounds and
`perf report` of it goes to DIR/<n>.txt.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402
from bench import (BRIDGE_ADDR, NGINX_PORT, PANEL_PORT, SESSION_COOKIE, Panel, Rate, ctl,  # noqa: E402
                   login_all, place, request, reset_box, start_nginx, stop_nginx, wrk)

SESSIONS = 1000


def start_panel(binary, cpu):
    bench.clear_pid_file()
    panel = Panel(binary).start()
    sessions, errors = login_all(SESSIONS)
    if errors or not sessions:
        panel.stop()
        raise RuntimeError("logins failed: %s" % (errors[:1] or "no session"))
    for task in os.listdir("/proc/%d/task" % panel.pid):
        place(int(task), cpu)
    return panel, "%s=%s" % (SESSION_COOKIE, sessions[0])


def perf_round(panel, cookie, out):
    recorder = subprocess.Popen(["perf", "record", "-g", "-q", "-o", out + ".data", "-p", str(panel.pid)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(3):
        wrk(Rate(), "http://%s:%d/ping" % (BRIDGE_ADDR, PANEL_PORT), ["Cookie: " + cookie], 1, panel.pid)
    recorder.send_signal(2)
    recorder.wait()
    with open(out + ".txt", "w") as f:
        subprocess.run(["perf", "report", "-i", out + ".data", "--no-children", "--stdio", "-g", "none",
                        "--percent-limit", "0.7"], stdout=f, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--perf")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("ping: wrk is not installed", file=sys.stderr)
        return 2
    reset_box()
    with open("/proc/loadavg") as f:
        print("load average before: " + " ".join(f.read().split()[:3]))
    binaries = [os.path.abspath(b) for b in args.binaries]
    ours = {b: [] for b in binaries}
    theirs = []

    workdir = ctl("bench-nginx")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    panel, cookie = start_panel(binaries[0], 0)
    ping = request("GET", "/ping", {"Cookie": cookie})
    asset = request("GET", bench.ASSET)
    panel.stop()
    nginx, why = start_nginx(workdir, asset.body, ping.header("Set-Cookie") or cookie, 0)
    if not nginx:
        print("ping: " + why, file=sys.stderr)
    try:
        for n in range(args.rounds):
            for b in binaries:
                panel, cookie = start_panel(b, 0)
                try:
                    rate = Rate()
                    wrk(rate, "http://%s:%d/ping" % (BRIDGE_ADDR, PANEL_PORT), ["Cookie: " + cookie], 1, panel.pid)
                    if rate.problems:
                        print("%s: %s" % (b, "; ".join(rate.problems)))
                    ours[b].append(rate)
                    if args.perf and n == 0:
                        os.makedirs(args.perf, exist_ok=True)
                        perf_round(panel, cookie, os.path.join(args.perf, str(binaries.index(b))))
                finally:
                    panel.stop()
            if nginx:
                rate = Rate()
                wrk(rate, "http://%s:%d/ping" % (BRIDGE_ADDR, NGINX_PORT), ["Cookie: " + cookie], 1, nginx.pid)
                theirs.append(rate)
    finally:
        stop_nginx(nginx)

    def line(name, rates):
        per = [r.cpu / r.requests * 1e6 for r in rates if r.requests]
        if not per:
            return "%s: no figures" % name
        total = sum(r.cpu for r in rates) / sum(r.requests for r in rates) * 1e6
        return ("%s: %.1f us per request over %d rounds (median %.1f, range %.1f-%.1f), %.0f req/s"
                % (name, total, len(per), statistics.median(per), min(per), max(per),
                   statistics.median(r.per_second for r in rates)))

    for b in binaries:
        print(line(os.path.relpath(b), ours[b]))
    print(line("nginx", theirs))
    with open("/proc/loadavg") as f:
        print("load average after: " + " ".join(f.read().split()[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
