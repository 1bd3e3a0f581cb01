#!/usr/bin/python3
"""Benchmark of "/save" with large lists; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/save.py BINARY

Saves a 50,000-line domain list (about 2 MiB) and a 20,000-line CIDR list through
"/save", each run from the same old files and router policies, in two cases: the old
files name the same targets (no router call), and the old files name one more target,
whose policy the save then removes (one "no ip policy" and one configuration save, each
a curl run). Prints per run, and per case the median and the worst:
  - save time: the request's time minus the 2-second wait of the daemon restart (the
    init script's stop, start and status runs are included);
  - work before the restart: from sending the request to the init script's "stop";
  - peak memory growth: VmHWM during the request (reset before it through
    /proc/PID/clear_refs) minus VmRSS just before it, and the same for RssAnon sampled
    every millisecond.
For reference it also times the outside programs a save runs, started directly: the
init script's stop, start and status, and two curl posts to the router's RCI. The save
time minus that is the panel's own share (reading the body, decoding, scanning, the
atomic writes with their syncs, the order pruning).
Targets: save time at most 150 ms, peak growth at most 3 times the body size.
"""
import http.client
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, proc_status, write_readme  # noqa: E402
from boxlib import (BRIDGE_ADDR, PANEL_PORT, ZELVORA, Panel, Sim, Zvcore, ctl,  # noqa: E402
                    reset_box, session_header, write_text)

RUNS = 5
DOMAIN_LINES = 50000
CIDR_LINES = 20000
TARGETS = ["Target%02d" % i for i in range(20)]
DROPPED = "Retired"
RESTART_WAIT = 2.0
TIME_LIMIT = 0.150
GROWTH_FACTOR = 3
MIB = 1024 * 1024


REPORT = []


def say(text=""):
    print(text, flush=True)


def report(text):
    """A line of the figures that also go into bench/README.md."""
    say(text)
    REPORT.append("- " + text)


def domain_list(targets):
    lines, i = [], 0
    while len(lines) < DOMAIN_LINES:
        target = targets[i % len(targets)]
        if i % 10 == 0:
            lines.append("##Group %d" % i)
        line = "d%d.example%d.com,w%d.ex.org/%s" % (i, i % 997, i, target)
        lines.append(("#" + line) if i % 7 == 0 else line)
        i += 1
    return "\n".join(lines[:DOMAIN_LINES])


def cidr_list(targets):
    lines, i = [], 0
    while len(lines) < CIDR_LINES:
        target = targets[(i // 500) % len(targets)]
        if i % 500 == 0:
            lines.append("/" + target)
        lines.append("10.%d.%d.0/24" % ((i >> 8) & 255, i & 255))
        i += 1
    return "\n".join(lines[:CIDR_LINES])


class AnonSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                self.peak = max(self.peak, proc_status(self.pid)["RssAnon"])
            except (OSError, KeyError):
                return
            time.sleep(0.001)


def prepare(old_domains, old_cidrs):
    write_text(ZELVORA + "/zvcore.conf", "CIDR=true\nCIDRfile=%s/ip.list\nPolicyOrder=%s,%s\n"
               % (ZELVORA, ",".join(reversed(TARGETS)), DROPPED))
    write_text(ZELVORA + "/domain.conf", old_domains)
    write_text(ZELVORA + "/ip.list", old_cidrs)
    Sim.update(policies={name: {"description": name} for name in TARGETS + [DROPPED]})
    Zvcore.set_running(True)
    try:
        os.remove(ctl("zvcore.log"))
    except FileNotFoundError:
        pass


def one_save(panel, cookie, body):
    before = proc_status(panel.pid)
    with open("/proc/%d/clear_refs" % panel.pid, "w") as f:
        f.write("5")  # resets VmHWM to the current RSS
    sampler = AnonSampler(panel.pid)
    sampler.start()
    conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=60)
    headers = {**cookie, "Content-Type": "application/json", "Content-Length": str(len(body))}
    started_wall = time.time()
    started = time.perf_counter()
    conn.request("POST", "/save", body, headers)
    resp = conn.getresponse()
    data = resp.read()
    elapsed = time.perf_counter() - started
    conn.close()
    after = proc_status(panel.pid)
    sampler.done.set()
    sampler.join()
    reply = json.loads(data)
    if resp.status != 200 or not reply.get("success"):
        raise SystemExit("save failed: %d %r" % (resp.status, data))
    with open(ctl("zvcore.log")) as f:
        stop_at = float(f.readline().split()[0])
    return {
        "save": elapsed - RESTART_WAIT,
        "before_restart": stop_at - started_wall,
        "hwm_growth": after["VmHWM"] - before["VmRSS"],
        "anon_growth": max(sampler.peak, after["RssAnon"]) - before["RssAnon"],
    }


def outside_programs():
    """Median seconds of the init script's three runs, and of two RCI posts with curl."""
    scripts, curls = [], []
    post = ["curl", "-kfsS", "-X", "POST", "-H", "Content-Type: application/json", "--data"]
    for _ in range(RUNS):
        started = time.perf_counter()
        for arg in ("stop", "start", "status"):
            subprocess.run([Zvcore.SCRIPT, arg], capture_output=True, check=False)
        scripts.append(time.perf_counter() - started)
        started = time.perf_counter()
        for body in ('{"parse":"show version"}', '{"system":{"configuration":{"save":true}}}'):
            subprocess.run(post + [body, "http://localhost:79/rci/"], capture_output=True, check=False)
        curls.append(time.perf_counter() - started)
    return statistics.median(scripts), statistics.median(curls)


def run_case(panel, cookie, body, old_targets, removes):
    old_domains, old_cidrs = domain_list(old_targets), cidr_list(old_targets)
    results = []
    for run in range(RUNS):
        prepare(old_domains, old_cidrs)
        mark = Sim.mark()
        r = one_save(panel, cookie, body)
        expected = ["no ip policy " + DROPPED] if removes else []
        if Sim.commands(since=mark) != expected or Sim.saves(since=mark) != len(expected):
            raise SystemExit("run %d: router got %r" % (run + 1, Sim.commands(since=mark)))
        results.append(r)
        say("  run %d: save %.1f ms, before the restart %.1f ms, peak growth %.2f MiB (VmHWM), %.2f MiB (RssAnon)"
            % (run + 1, r["save"] * 1000, r["before_restart"] * 1000, r["hwm_growth"] / MIB, r["anon_growth"] / MIB))
    return results


def summary(name, results, body_size):
    def figures(key):
        values = [r[key] for r in results]
        return statistics.median(values), max(values)

    save_median, save_worst = figures("save")
    before_median, before_worst = figures("before_restart")
    growth = max(max(r["hwm_growth"], r["anon_growth"]) for r in results)
    report("%s: save time median %.1f ms (worst %.1f), before the restart median %.1f ms (worst %.1f), "
        "peak growth worst %.2f MiB = %.2fx the body"
        % (name, save_median * 1000, save_worst * 1000, before_median * 1000, before_worst * 1000,
           growth / MIB, growth / body_size))
    return save_median, growth


def main(argv):
    if len(argv) != 2:
        raise SystemExit("usage: save.py BINARY")
    reset_box()
    new_domains, new_cidrs = domain_list(TARGETS), cidr_list(TARGETS)
    body = json.dumps({"domainFile": new_domains, "cidrFile": new_cidrs}).encode()
    prepare(domain_list(TARGETS), cidr_list(TARGETS))

    panel = Panel(argv[1]).start()
    try:
        cookie = session_header(panel.login())
        report("body: %d bytes (domain list %d lines, %d bytes; CIDR list %d lines, %d bytes)"
            % (len(body), DOMAIN_LINES, len(new_domains.encode()), CIDR_LINES, len(new_cidrs.encode())))
        say("same targets (no router call):")
        same = run_case(panel, cookie, body, TARGETS, False)
        say("one policy out of force (one removal and one router save):")
        dropped = run_case(panel, cookie, body, TARGETS + [DROPPED], True)
    finally:
        panel.stop()
    scripts, curls = outside_programs()

    say()
    same_time, same_growth = summary("same targets", same, len(body))
    dropped_time, dropped_growth = summary("one removal", dropped, len(body))
    report("outside programs run directly: init script stop+start+status %.1f ms, two curl posts %.1f ms"
        % (scripts * 1000, curls * 1000))
    own_same, own_dropped = same_time - scripts, dropped_time - scripts - curls
    report("panel's own share (save time minus those): same targets %.1f ms, one removal %.1f ms"
        % (own_same * 1000, own_dropped * 1000))
    growth = max(same_growth, dropped_growth)

    def verdict(ok):
        return "met" if ok else "MISSED"
    report("targets: save time <= %.0f ms: %s (same targets), %s (one removal); panel's own share: %s, %s; "
        "peak growth <= %dx the body: %s"
        % (TIME_LIMIT * 1000, verdict(same_time <= TIME_LIMIT), verdict(dropped_time <= TIME_LIMIT),
           verdict(own_same <= TIME_LIMIT), verdict(own_dropped <= TIME_LIMIT), GROWTH_FACTOR,
           verdict(growth <= GROWTH_FACTOR * len(body))))
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: " + machine(),
                  "- load average before the run: " + " ".join(open("/proc/loadavg").read().split()[:3])]
                 + REPORT, title="Last results: /save")
    say("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
