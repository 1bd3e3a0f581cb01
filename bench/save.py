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

With HISTORY_BENCH (bench/history_bench.cpp, built by run.sh) it also gives the change
history's figures: the part of a save the history adds on the loop before the reply, timed
on its own with the lists of the "one removal" case (the panel always keeps its history, so
"off" is the panel's own share minus that part), and the part that runs on the history's
worker thread beside the daemon's restart; the compression after the reply; one revision of
these lists on disk and 30 saves that each change one domain (targets: at most 20 % more
own share, 1 MiB, 8 MiB); and the panel's idle RssAnon with these revisions in its store,
its index read (target as bench.py's, 4 MiB).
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
HISTORY_SHARE_LIMIT = 0.20
ONE_REVISION_LIMIT = 1 * MIB
THIRTY_SAVES_LIMIT = 8 * MIB
IDLE_ANON_LIMIT = 4 * MIB


REPORT = []
LOAD_BEFORE = ""
BUSY_NOTE = ("- the machine was busy with other work during the run (load average above its CPU count):"
             " every time is inflated, the outside programs' and the panel's alike; read ratios, not times")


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


def history_figures(bench, old_targets, new_targets):
    """Runs the history bench over the lists of the "one removal" case; its figures by name."""
    work = ctl("history-bench")
    os.makedirs(work, exist_ok=True)
    paths = []
    for name, text in (("old-domains", domain_list(old_targets)), ("old-cidr", cidr_list(old_targets)),
                       ("new-domains", domain_list(new_targets)), ("new-cidr", cidr_list(new_targets))):
        paths.append(os.path.join(work, name))
        write_text(paths[-1], text)
    out = subprocess.run([bench] + paths + [os.path.join(work, "store")], capture_output=True, text=True, check=True)
    return {name: float(value) for name, value in (line.split() for line in out.stdout.splitlines())}


def idle_with_history(binary):
    """RssAnon of a panel started over the store the runs left, once its index is read."""
    panel = Panel(binary).start()
    try:
        cookie = session_header(panel.login())
        conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=30)
        conn.request("GET", "/history?limit=50", headers=cookie)
        listed = json.loads(conn.getresponse().read())
        conn.close()
        time.sleep(1)
        return proc_status(panel.pid)["RssAnon"], listed["total"]
    finally:
        panel.stop()


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit("usage: save.py BINARY [HISTORY_BENCH]")
    global LOAD_BEFORE
    LOAD_BEFORE = " ".join(open("/proc/loadavg").read().split()[:3])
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
    history_lines = []
    if len(argv) == 3:
        figures = history_figures(argv[2], TARGETS + [DROPPED], TARGETS)
        anon, revisions = idle_with_history(argv[1])
        record = figures["loop_ms"] / 1000
        off = own_dropped - record
        share = record / off if off > 0 else float("inf")
        history_lines = [
            "history's part of a save on the loop before the reply (old texts read, revision indexed; one "
            "removal's lists): median %.1f ms; panel's own share with it %.1f ms, without it %.1f ms: "
            "+%.0f %%" % (figures["loop_ms"], own_dropped * 1000, off * 1000, share * 100),
            "beside the daemon's restart, on the history's worker thread (change summary, texts written): median "
            "%.1f ms, against the restart's %.0f ms" % (figures["beside_ms"], (scripts + RESTART_WAIT) * 1000),
            "compression after the reply: median %.1f ms" % figures["compress_ms"],
            "on disk: one revision of these lists %.2f MiB; 30 saves that each change one domain %.2f MiB in all,"
            " of which the budget kept the newest %d revisions"
            % (figures["one_revision_bytes"] / MIB, figures["thirty_bytes"] / MIB, figures["thirty_revisions"]),
            "idle RssAnon with %d revisions in the store, index read: %.2f MiB" % (revisions, anon / MIB),
            "history targets: own share +%.0f %% <= %.0f %%: %s; one revision <= 1 MiB: %s; 30 saves <= 8 MiB: %s; "
            "idle RssAnon <= 4 MiB: %s"
            % (share * 100, HISTORY_SHARE_LIMIT * 100, "met" if share <= HISTORY_SHARE_LIMIT else "MISSED",
               "met" if figures["one_revision_bytes"] <= ONE_REVISION_LIMIT else "MISSED",
               "met" if figures["thirty_bytes"] <= THIRTY_SAVES_LIMIT else "MISSED",
               "met" if anon <= IDLE_ANON_LIMIT else "MISSED"),
        ]
        for line in history_lines:
            report(line)

    def verdict(ok):
        return "met" if ok else "MISSED"
    report("targets: save time <= %.0f ms: %s (same targets), %s (one removal); panel's own share: %s, %s; "
        "peak growth <= %dx the body: %s"
        % (TIME_LIMIT * 1000, verdict(same_time <= TIME_LIMIT), verdict(dropped_time <= TIME_LIMIT),
           verdict(own_same <= TIME_LIMIT), verdict(own_dropped <= TIME_LIMIT), GROWTH_FACTOR,
           verdict(growth <= GROWTH_FACTOR * len(body))))
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: " + machine(),
                  "- load average before the run: " + LOAD_BEFORE,
                  "- load average after the run: " + " ".join(open("/proc/loadavg").read().split()[:3])]
                 + ([BUSY_NOTE] if float(LOAD_BEFORE.split()[0]) > (os.cpu_count() or 1) else [])
                 + REPORT, title="Last results: /save")
    say("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
