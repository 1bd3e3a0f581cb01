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


SYSCALLS = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_" + name for name in (
    "recvfrom", "sendmsg", "sendto", "writev", "epoll_wait", "epoll_ctl", "timerfd_settime")]


def syscall_round(pid, url, cookie):
    """System calls per request during one extra round, by kind (perf's tracepoints)."""
    if not os.path.exists("/sys/kernel/tracing/events"):  # the box's own sysfs lacks it
        subprocess.run(["mount", "-t", "tracefs", "nodev", "/sys/kernel/tracing"], check=False)
    out = ctl("bench-perf-stat.txt")
    pids = [pid] + bench.child_pids(pid)  # nginx's worker
    recorder = subprocess.Popen(["perf", "stat", "-x", ",", "-o", out, "-e", ",".join(SYSCALLS),
                                 "-p", ",".join(map(str, pids))],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rate = Rate()
    user0, system0 = bench.cpu_split(pid)
    wrk(rate, url, ["Cookie: " + cookie], 1, pid)
    user1, system1 = bench.cpu_split(pid)
    recorder.send_signal(2)
    recorder.wait()
    counts = {}
    with open(out) as f:
        for row in f:
            fields = row.strip().split(",")
            if len(fields) > 2 and fields[0].isdigit():
                counts[fields[2].split("_", 2)[-1] if "sys_enter_" in fields[2] else "all"] = int(fields[0])
    if not rate.requests:
        return "no requests"
    return "user %.1f us, system %.1f us; %s" % (
        (user1 - user0) / rate.requests * 1e6, (system1 - system0) / rate.requests * 1e6,
        ", ".join("%s %.2f" % (k, v / rate.requests) for k, v in counts.items() if v))


def instructions(binary, requests=3000, keep=None):
    """User-space instructions per gated /ping under callgrind: counting starts after the
    logins, then `requests` pings go over 32 keep-alive connections. Repeatable, unlike CPU time."""
    out = ctl("bench-callgrind.out")
    wrapper = ctl("bench-callgrind.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file=%s %s\n"
                % (out, binary))
    os.chmod(wrapper, 0o755)
    bench.clear_pid_file()
    panel = Panel(wrapper).start(timeout=60)
    try:
        sessions, errors = login_all(100)
        if errors or not sessions:
            return "logins failed: %s" % (errors[:1] or "no session")
        subprocess.run(["callgrind_control", "-i", "on", str(panel.pid)], stdout=subprocess.DEVNULL, check=True)
        errors = bench.ping_all(requests, sessions)
        subprocess.run(["callgrind_control", "-d", str(panel.pid)], stdout=subprocess.DEVNULL, check=True)
    finally:
        panel.stop()
    if errors:
        return "pings failed: %s" % errors[:1]
    total = 0
    for name in os.listdir(os.path.dirname(out)):
        if name.startswith(os.path.basename(out)):
            with open(os.path.join(os.path.dirname(out), name)) as f:
                for row in f:
                    if row.startswith("summary:") or row.startswith("totals:"):
                        total = max(total, int(row.split()[1]))
            if keep:
                os.makedirs(keep, exist_ok=True)
                shutil.copy(os.path.join(os.path.dirname(out), name),
                            os.path.join(keep, os.path.basename(binary) + "." + name.rsplit(".", 1)[-1]))
            os.unlink(os.path.join(os.path.dirname(out), name))
    return "%.0f instructions per request" % (total / requests)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--perf")
    parser.add_argument("--syscalls", action="store_true", help="count system calls per request in one extra round")
    parser.add_argument("--callgrind", action="store_true",
                        help="only count user-space instructions per request of each binary (valgrind);"
                             " with --perf DIR its output files are kept there")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("ping: wrk is not installed", file=sys.stderr)
        return 2
    reset_box()
    if args.callgrind:
        for b in args.binaries:
            print("%s: %s" % (b, instructions(os.path.abspath(b), keep=args.perf)))
        return 0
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
                    if args.syscalls and n == 0:
                        calls = syscall_round(panel.pid, "http://%s:%d/ping" % (BRIDGE_ADDR, PANEL_PORT), cookie)
                        print("%s: system calls per request: %s" % (os.path.relpath(b), calls))
                    if args.perf and n == 0:
                        os.makedirs(args.perf, exist_ok=True)
                        perf_round(panel, cookie, os.path.join(args.perf, str(binaries.index(b))))
                finally:
                    panel.stop()
            if nginx:
                rate = Rate()
                wrk(rate, "http://%s:%d/ping" % (BRIDGE_ADDR, NGINX_PORT), ["Cookie: " + cookie], 1, nginx.pid)
                theirs.append(rate)
                if args.syscalls and n == 0:
                    calls = syscall_round(nginx.pid, "http://%s:%d/ping" % (BRIDGE_ADDR, NGINX_PORT), cookie)
                    print("nginx: system calls per request: %s" % calls)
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
