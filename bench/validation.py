#!/usr/bin/python3
"""Benchmark of the save-time check in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/validation.py [--cpu-slowdown N] BINARY

Logs in, fills the page state with the lists of a big router (50,000 domains in 2,000
entries over 30 targets, and 20,000 ranges, a twentieth of them IPv6) and times
`DataValidator.validateAll()`, the check the save button runs over all targets, with empty
validation caches each time; then the same with a tenth of the lists, and the big lists with
1% of the domains and ranges also held by a second target (the overlap dialog is built too).
Reference from the same page: a JSON deep copy of the same lists (the page takes one for
every snapshot). Then `sanitizeInput` in node (bench/sanitize.js). Target: the check at most
300 ms; `sanitizeInput` over 100,000 tokens at most 300 ms. The checks' longest tasks are
recorded too, with --cpu-slowdown N at N times less CPU speed (bench/responsive.py).
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, PANEL_PORT, Panel, reset_box  # noqa: E402
from boxlib.browser import Browser  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

RUNS = 9
LIMIT_MS = 300
BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
REPORT = []

# Builds the lists in the page: distinct sites, some geosite tags and subdomains, /24 blocks
# and hosts inside them, IPv6 /64 blocks, in sets of 100; `shared` copies that share of
# target 0's domains and ranges into target 1.
MAKE_LISTS = """
const [targets, entries, domains, ranges, shared] = %s;
const names = Array.from({ length: targets }, (_, i) => "policy-" + String(i).padStart(2, "0"));
const data = { domains: {}, cidrs: {} };
names.forEach((n) => { data.domains[n] = []; data.cidrs[n] = []; });
const perEntry = Math.ceil(domains / entries);
for (let e = 0, d = 0; e < entries; e++) {
  const items = [];
  for (let k = 0; k < perEntry && d < domains; k++, d++) {
    items.push(d %% 97 === 0 ? "geosite:tag" + d : (d %% 5 === 0 ? "www." : "") + "site" + d + [".com", ".ru", ".net", ".co.uk"][d %% 4]);
  }
  data.domains[names[e %% targets]].push({ domains: items.join(","), active: e %% 50 !== 0, description: "Список " + e });
}
for (let p = 0, r = 0; p < targets; p++) {
  let members = [];
  const own = Math.round(ranges / targets);
  for (let k = 0; k < own; k++, r++) {
    if (k %% 20 === 19) members.push("2001:db8:" + p.toString(16) + ":" + k.toString(16) + "::/64");
    else if (k %% 10 === 9) members.push((1 + (k - 1) %% 200) + "." + Math.floor((k - 1) / 200) + "." + p + "." + (k %% 250) + "/32");
    else members.push((1 + k %% 200) + "." + Math.floor(k / 200) + "." + p + ".0/24");
    if (members.length === 100) { data.cidrs[names[p]].push({ cidrs: members, active: true, description: "" }); members = []; }
  }
  if (members.length) data.cidrs[names[p]].push({ cidrs: members, active: true, description: "" });
}
if (shared > 0) {
  const a = data.domains[names[0]].flatMap((e) => e.domains.split(","));
  const b = data.cidrs[names[0]].flatMap((s) => s.cidrs);
  data.domains[names[1]].push({ domains: a.slice(0, Math.ceil(domains * shared)).join(","), active: true, description: "" });
  data.cidrs[names[1]].push({ cidrs: b.slice(0, Math.ceil(ranges * shared)), active: true, description: "" });
}
StateManager.set("data.domains", data.domains);
StateManager.set("data.cidrs", data.cidrs);
StateManager.set("policies", names);
const count = (m, f) => Object.values(m).flat().reduce((s, x) => s + f(x), 0);
return { domains: count(data.domains, (e) => e.domains.split(",").length), entries: count(data.domains, () => 1),
         ranges: count(data.cidrs, (s) => s.cidrs.length) };
"""

# Each sample is the mean of `repeat` checks, so a small set measures well above the clock's
# resolution.
TIME_CHECK = """
const repeat = %%d;
const times = [];
let answer = null;
const checkFrom = performance.now();
for (let run = 0; run <= %d; run++) {
  let ms = 0;
  for (let k = 0; k < repeat; k++) {
    ValidationCache.clearAllCaches();
    const start = performance.now();
    answer = await DataValidator.validateAll();
    ms += performance.now() - start;
    ModalManager.close();
  }
  if (run > 0) times.push(ms / repeat);
}
const checkTo = performance.now();
// The reference copies in a task of their own: in the last check's task they would count as its.
await new Promise((resolve) => setTimeout(resolve, 0));
const copies = [];
for (let run = 0; run < 5; run++) {
  const start = performance.now();
  JSON.parse(JSON.stringify({ d: StateManager.get("data.domains"), c: StateManager.get("data.cidrs") }));
  copies.push(performance.now() - start);
}
return { times: times.sort((a, b) => a - b), answer, copy: copies.sort((a, b) => a - b)[2], checked: [checkFrom, checkTo] };
""" % RUNS


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def check(browser, resp, targets, entries, domains, ranges, shared=0, repeat=1):
    sizes = browser.evaluate(MAKE_LISTS % [targets, entries, domains, ranges, shared])
    result = browser.evaluate(TIME_CHECK % repeat)
    times = result["times"]
    return sizes, statistics.median(times), times[-1], result["answer"], result["copy"], times, resp.tasks(result["checked"])[0]


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: validation.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    reset_box()
    panel = Panel(argv[1]).start()
    browser = Browser()
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        browser.login(BASE)
        # The shell loads the router's lists at the end of its start-up; filling the page state
        # before that is over would have them replaced under a run (timing an empty check).
        browser.wait_for("return typeof DataValidator === 'object' && window.App && App.DNSCheck.last !== null", 60000)
        browser.evaluate("await App.DNSCheck.last; return true")
        resp.measure_speed()
        runs = [("big", check(browser, resp, 30, 2000, 50000, 20000)),
                ("small", check(browser, resp, 30, 200, 5000, 2000, repeat=10)),
                ("overlaps", check(browser, resp, 30, 2000, 50000, 20000, 0.01))]
        resp.measure_speed()
    finally:
        browser.close()
        panel.stop()
    figures = {}
    for name, (sizes, median, worst, answer, copy, times, tasks) in runs:
        figures[name] = median
        what = {"big": "big lists", "small": "lists ten times smaller",
                "overlaps": "big lists, 1% also in a second target (check + overlap dialog)"}[name]
        report("save-time check, %s (%d domains in %d entries, %d ranges, 30 targets): median %.1f ms, worst %.1f ms"
               " (of %d%s); passed: %s; reference JSON deep copy of the lists %.1f ms"
               % (what, sizes["domains"], sizes["entries"], sizes["ranges"], median, worst, RUNS,
                  ", each the mean of 10 checks" if name == "small" else "",
                  "yes" if answer else "no, dialog shown", copy))
        if name != "small":
            resp.record("save-time check, " + what, times, tasks, None if rate > 1 else LIMIT_MS)
    if figures["small"] > 0:
        report("growth big / small: x%.1f for x10 lists" % (figures["big"] / figures["small"]))
    else:
        report("growth big / small: not measurable, the small set timed at 0 ms")
    node = subprocess.run(["node", os.path.join(HERE, "sanitize.js")], capture_output=True, text=True, check=True)
    report(node.stdout.strip().splitlines()[-1])
    resp.note_targets(report)
    report("targets: check <= %d ms: %s" % (LIMIT_MS, "met" if figures["big"] <= LIMIT_MS else "MISSED"))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: %s; load average after the run %s" % (machine(), load)]
                 + REPORT + resp.lines(), title=section_title("Last results: save-time check", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
