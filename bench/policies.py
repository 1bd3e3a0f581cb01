#!/usr/bin/python3
"""Benchmark of the policies section in headless Chromium with big lists; runs inside a
router box:

    tools/routerbox/box.py run -- python3 bench/policies.py [--cpu-slowdown N] BINARY

Two sizes, each written to the router's list files before the page is opened:
  big:   50,000 domains in 2,000 entries over 30 targets, and 20,000 ranges in 300 sets
  small: ten times smaller (5,000 domains in 200 entries, 2,000 ranges in 30 sets)

Figures (medians and worst of several runs, after a warm-up):
  - first fields: from the start of the navigation to the first frame after the first
    target's fields were put on the page (target: at most 1 s);
  - switching targets: from the click on a target's button to the next frame, which
    includes storing the open target's fields and building the next one's (target: 100 ms);
  - save-time check: DataValidator.validateAll over all targets, no overlaps (target: 300 ms);
  - pasting 10,000 lines into one field and leaving it: the longest task the browser's
    long-task observer saw until the split was done (target: none over 200 ms).
With --cpu-slowdown N the page runs N times slower (a phone); every interaction's longest
task is recorded either way (bench/responsive.py).
The results replace the section "Last results: policies section" of bench/README.md (with a
slowdown, a section of its own).
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, Panel, read_text, reset_box, write_text  # noqa: E402
from boxlib.browser import CHECK_HOST, Browser  # noqa: E402
from boxlib.browser.policies import BASE, PolicyPage, write_lists  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

LOAD_RUNS = 7
SWITCH_RUNS = 30
CHECK_RUNS = 5
PASTE_LINES = 10000
SIZES = {"big": (50000, 2000, 20000, 300), "small": (5000, 200, 2000, 30)}
TARGETS = ["Target%02d" % i for i in range(30)]
LIMITS = {"load": 1000, "switch": 100, "check": 300, "task": 200}
# At a phone's speed only the first fields have a time target; the rest are recorded.
SLOW_LIMITS = {"load": 2500, "switch": None, "check": None}
REPORT = []

# Runs before the page's scripts: the time of the first frame after the first fields appear.
FIRST_FIELDS_JS = """
(() => {
  const seen = () => window.DataLoader && DataLoader.isLoaded() &&
    document.querySelector('#domain-fields .domain-field') !== null;
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    window.__fieldsInDom = performance.now();
    requestAnimationFrame(() => { window.__fieldsShown = performance.now(); });
  });
  observer.observe(document, { childList: true, subtree: true });
})();
"""

SWITCH_JS = """
const names = StateManager.get('policies');
const times = [];
for (let i = 0; i < %d; i++) {
  const name = names[(i + 1) %% names.length];
  const button = [...document.querySelectorAll('#policy-list .dashboard-policy-btn')].find(b => b.dataset.policy === name);
  const t0 = performance.now();
  button.click();
  await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  times.push(performance.now() - t0);
}
return times;
"""

CHECK_JS = """
const times = [];
for (let i = 0; i < %d; i++) {
  const t0 = performance.now();
  const ok = await DataValidator.validateAll();
  times.push(performance.now() - t0);
  if (!ok) return {overlaps: true, times};
}
return {overlaps: false, times};
"""

# The paste goes in through the browser's own text input (as a paste or an input method
# puts text in), between these two scripts.
PASTE_START_JS = """
window.__pasteTasks = [];
window.__pasteObserver = new PerformanceObserver(list => list.getEntries().forEach(e => window.__pasteTasks.push(e.duration)));
window.__pasteObserver.observe({ type: 'longtask' });
DomainManager.addField('', true, 'Вставка', 'domain');
const area = [...document.querySelectorAll('#domain-fields textarea')].pop();
area.focus();
window.__pasteArea = area;
window.__pasteT0 = performance.now();
return true;
"""

PASTE_END_JS = """
const area = window.__pasteArea;
area.blur();
while (!DomainManager.isSettled()) await new Promise(r => setTimeout(r, 20));
await new Promise(r => requestAnimationFrame(() => setTimeout(r, 50)));
const done = performance.now() - window.__pasteT0;
await new Promise(r => setTimeout(r, 100));
window.__pasteObserver.disconnect();
return { tasks: window.__pasteTasks, done, fields: document.querySelectorAll('#domain-fields .domain-field').length };
"""


def paste_lines(count):
    lines = []
    for i in range(count):
        if i % 10 == 9:
            lines.append("172.%d.%d.0/24" % ((i >> 8) & 255, i & 255))
        elif i % 3 == 0:
            lines.append("https://WWW.Paste%d.org/page?x=1" % i)
        else:
            lines.append("paste%d.org" % i)
    return "\n".join(lines)


def paste_into_field(browser, count):
    browser.evaluate(PASTE_START_JS)
    browser.call("insertText", text=paste_lines(count))
    return browser.evaluate(PASTE_END_JS)


def report(text):
    print(text, flush=True)
    REPORT.append(("  - " + text.strip()) if text.startswith("  ") else ("- " + text))


def lists(domains, entries, ranges, sets):
    """Domain and CIDR list texts; every domain its own site and every range its own /24,
    so the lists hold no overlaps."""
    per_entry = domains // entries
    lines = []
    n = 0
    for e in range(entries):
        target = TARGETS[e % len(TARGETS)]
        items = ",".join("host%d.site%d.com" % (n + i, n + i) if i % 5 == 0 else "site%d.com" % (n + i)
                         for i in range(per_entry))
        n += per_entry
        if e % 3 == 0:
            lines.append("##Entry %d" % e)
        lines.append(("#" if e % 11 == 5 else "") + items + "/" + target)
    per_set = ranges // sets
    cidr = []
    r = 0
    for s in range(sets):
        cidr.append("##Set %d" % s)
        cidr.append(("#/" if s % 13 == 7 else "/") + TARGETS[s % len(TARGETS)])
        for _ in range(per_set):
            cidr.append("%d.%d.%d.0/24" % (10 + r // 65536, (r // 256) % 256, r % 256))
            r += 1
    return "\n".join(lines), "\n".join(cidr)


def summary(values):
    values = sorted(values)
    return statistics.median(values), values[-1], values[0]


def verdict(value, limit):
    return "met" if value <= limit else "MISSED"


def measure(browser, size, resp):
    domains, entries, ranges, sets = SIZES[size]
    domain_text, cidr_text = lists(domains, entries, ranges, sets)
    write_lists(domain_text, cidr_text, cidr=True)
    page = PolicyPage(browser)
    loads = []
    own = []
    load_tasks = []
    for run in range(LOAD_RUNS + 1):
        browser.goto(BASE + "/")
        browser.wait_for("return window.__fieldsShown !== undefined", 60000)
        shown, config_end = browser.evaluate(
            "const c = performance.getEntriesByType('resource').filter(r => r.name.endsWith('/config')).pop();"
            " return [window.__fieldsShown, c ? c.responseEnd : 0]")
        if run:
            loads.append(shown)
            own.append(shown - config_end)
            load_tasks += resp.tasks((0, shown))[0]
    page.wait_ready()
    switches, switch_tasks = resp.around(lambda: browser.evaluate(SWITCH_JS % SWITCH_RUNS)[2:])
    check, check_tasks = resp.around(lambda: browser.evaluate(CHECK_JS % CHECK_RUNS))
    paste, paste_tasks = resp.around(lambda: paste_into_field(browser, PASTE_LINES))
    browser.evaluate("DataLoader.resetAllChanges(); return true")
    load_median, load_worst, load_best = summary(loads)
    switch_median, switch_worst, switch_best = summary(switches)
    check_median, check_worst, check_best = summary(check["times"])
    longest = max(paste["tasks"]) if paste["tasks"] else 0.0
    label = "%s (%d domains in %d entries over %d targets, %d ranges in %d sets; domain file %.1f KiB, CIDR file %.1f KiB)" % (
        size, domains, entries, len(TARGETS), ranges, sets, len(domain_text.encode()) / 1024, len(cidr_text.encode()) / 1024)
    report(label + ":")
    own_median, own_worst, own_best = summary(own)
    report("  first fields from navigation: median %.0f ms, best %.0f, worst %.0f (%d loads); of that after /config"
           " arrived (parsing, snapshots, clean-up, drawing, and the label requests still under way): median %.0f ms, best %.0f, worst %.0f"
           % (load_median, load_best, load_worst, len(loads), own_median, own_best, own_worst))
    report("  switching targets to the next frame: median %.1f ms, best %.1f, worst %.1f (%d switches)"
           % (switch_median, switch_best, switch_worst, len(switches)))
    report("  save-time check over all targets: median %.1f ms, best %.1f, worst %.1f%s"
           % (check_median, check_best, check_worst, " (overlaps found!)" if check["overlaps"] else ""))
    report("  pasting %d lines and leaving the field: done in %.0f ms, longest task %.0f ms, %d tasks over 50 ms"
           % (PASTE_LINES, paste["done"], longest, len(paste["tasks"])))
    if size == "big":
        limits = LIMITS if resp.rate <= 1 else SLOW_LIMITS
        resp.record("policies section, first fields from navigation", loads, load_tasks, limits["load"])
        resp.record("switching targets, to the next frame", switches, switch_tasks, limits["switch"])
        resp.record("save-time check over all targets", check["times"], check_tasks, limits["check"])
        resp.record("pasting %s lines and leaving the field, until split" % format(PASTE_LINES, ","), [paste["done"]], paste_tasks)
    return {"load": load_median, "switch": switch_median, "check": check_median, "task": longest}


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: policies.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    write_lists("", "", cidr=True)
    panel = Panel(argv[1]).start()
    browser = Browser()
    results = {}
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        browser.call("addInitScript", script=FIRST_FIELDS_JS)
        browser.login(BASE)
        resp.measure_speed()
        for size in ("small", "big"):
            results[size] = measure(browser, size, resp)
        resp.measure_speed()
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    spins = resp.spins
    report("machine speed: a loop of 10^7 additions in the page took median %.1f ms, fastest %.1f ms (before and"
           " after the runs); the figures above scale with it, so compare runs through it" % (statistics.median(spins), min(spins)))
    big, small = results["big"], results["small"]
    report("growth big / small (10x the data): first fields %.1fx, switching %.1fx, save-time check %.1fx"
           % (big["load"] / small["load"], big["switch"] / small["switch"], big["check"] / small["check"]))
    resp.note_targets(report)
    report("targets (big lists): first fields <= 1 s: %s; switching <= 100 ms: %s; save-time check <= 300 ms: %s;"
           " no task over 200 ms after the paste: %s"
           % tuple(verdict(big[k], LIMITS[k]) for k in ("load", "switch", "check", "task")))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["The policies section in headless Chromium in the router box (`bench/policies.py`, part of"
                  " `make bench`): page load to the first target's fields, target switching, the save-time check"
                  " and the longest task after a 10,000-line paste, with big lists and ten times smaller ones."
                  " The page's own share of a load is at most the time after /config arrived; the rest is"
                  " the panel and the browser loading the page. The paste goes in through the browser's own text"
                  " input; a field of that many lines holds only the lines around its view in its text area.",
                  "",
                  "- date: " + time.strftime("%Y-%m-%d %H:%M"),
                  "- machine: %s; load average after the run %s" % (machine(), load)] + REPORT + resp.lines(),
                 title=section_title("Last results: policies section", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
