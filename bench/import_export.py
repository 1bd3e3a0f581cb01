#!/usr/bin/python3
"""Benchmark of the CSV backup in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/import_export.py BINARY

The router's lists hold 50 policies of 100 domain entries with 40 members each (200,000
domain members, every one its own site, as the page keeps them) and one range set of 20
ranges each; their backup is a little under 10 MiB. Export is timed in the page around
`exportAll` (it runs in one task). Import is timed from choosing the file to the success
notice, with the page's long tasks (PerformanceObserver "longtask", tasks of 50 ms and
more) and the progress dialog's updates watched meanwhile: once into the same lists (the
round trip, which must change nothing) and once into emptied lists (everything new).
Targets: import at most 2 s with no task over 500 ms and the progress dialog updating;
export at most 500 ms.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from bench import machine, write_readme  # noqa: E402
from lib import BRIDGE_ADDR, ZELVORA, Panel, read_text, reset_box, write_text  # noqa: E402
from lib.browser import Browser  # noqa: E402
from backup_support import CAPTURE_DOWNLOADS_JS, WATCH_PROGRESS_JS  # noqa: E402
from policies_support import BASE, CHECK_HOST, PolicyPage  # noqa: E402

POLICIES = 50
ENTRIES = 100
MEMBERS = 40
RANGES = 20
TARGET_BYTES = 10 * 1024 * 1024 - 64 * 1024   # the backup's size, just under the import limit
RUNS = 3
IMPORT_LIMIT_MS = 2000
TASK_LIMIT_MS = 500
EXPORT_LIMIT_MS = 500
REPORT = []


def member(p, e, m, filler):
    return "p%02d-e%03d-m%02d-%s.com" % (p, e, m, filler)


def lists():
    """The domain and CIDR list files; the members' length is chosen so the backup comes
    out at about TARGET_BYTES."""
    row_overhead = len("Policy00,domain,true,Field 000,\"\"\r\n")
    per_member = (TARGET_BYTES - POLICIES * ENTRIES * row_overhead) // (POLICIES * ENTRIES * MEMBERS) - 1
    filler = ("static-content-delivery-" * 4)[:per_member - len(member(0, 0, 0, ""))]
    domains, cidrs = [], []
    for p in range(POLICIES):
        name = "Policy%02d" % p
        for e in range(ENTRIES):
            domains += ["##Field %03d" % e, ",".join(member(p, e, m, filler) for m in range(MEMBERS)) + "/" + name]
        cidrs += ["##Ranges", "/" + name] + ["10.%d.%d.0/24" % (p, r) for r in range(RANGES)]
    return "\n".join(domains), "\n".join(cidrs)


IMPORT_JS = """
const b = window.__bench;
b.toast = null;
b.tasks = [];
const t0 = performance.now();
b.t0 = t0;
const transfer = new DataTransfer();
transfer.items.add(new File([b.file], 'backup.csv', {type: 'text/csv'}));
const chooser = document.getElementById('import-file');
chooser.files = transfer.files;
chooser.dispatchEvent(new Event('change', {bubbles: true}));
return true;
"""

SETUP_JS = """
window.__bench = {tasks: [], toast: null};
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) window.__bench.tasks.push({start: e.startTime, duration: e.duration});
}).observe({type: 'longtask'});
new MutationObserver((records) => {
  for (const r of records) for (const n of r.addedNodes) {
    const text = n.querySelector && n.querySelector('.toast-message');
    if (text && window.__bench.toast === null) window.__bench.toast = {text: text.textContent, t: performance.now()};
  }
}).observe(document.getElementById('toast-container') || document.body, {childList: true, subtree: true});
return true;
"""

RESULT_JS = """
const b = window.__bench;
const end = b.toast.t;
const tasks = b.tasks.filter(t => t.start >= b.t0 - 1 && t.start <= end);
const updates = window.__progress.filter(p => p.t >= b.t0 - 1 && p.t <= end + 600);
let gap = 0;
for (let i = 1; i < updates.length; i++) gap = Math.max(gap, updates[i].t - updates[i - 1].t);
return {ms: end - b.t0, text: b.toast.text, longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
        longTasks: tasks.length, updates: updates.map(u => u.text), gap: gap};
"""

LISTS_JS = "return JSON.stringify([StateManager.get('policies'), StateManager.get('data.domains'), StateManager.get('data.cidrs')])"


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def run_import(browser):
    browser.evaluate("document.querySelectorAll('#toast-container .toast').forEach(t => t.remove()); return true")
    browser.evaluate(WATCH_PROGRESS_JS)
    browser.evaluate(IMPORT_JS)
    browser.wait_for("return window.__bench.toast !== null", 60000)
    browser.wait_for("return document.getElementById('modal').hidden", 10000)
    return browser.evaluate(RESULT_JS)


def empty_lists(browser):
    browser.evaluate("StateManager.batch(() => { StateManager.set('policies', []); StateManager.set('data.domains', {});"
                     " StateManager.set('data.cidrs', {}); StateManager.set('activePolicy', null); });"
                     " PolicyManager.load(null); PolicyManager.buildPolicyButtons(); return true")


def summary(label, runs):
    times = sorted(r["ms"] for r in runs)
    worst_task = max(r["longest"] for r in runs)
    report("import %s: median %.0f ms, worst %.0f ms (%d runs); longest task %.0f ms; progress shown %s,"
           " longest gap between its updates %.0f ms"
           % (label, statistics.median(times), times[-1], len(runs), worst_task,
              " ".join(runs[-1]["updates"]), max(r["gap"] for r in runs)))
    return statistics.median(times), worst_task, min(len(r["updates"]) for r in runs)


def main(argv):
    if len(argv) != 2:
        print("usage: import_export.py BINARY", file=sys.stderr)
        return 2
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    domains, cidrs = lists()
    write_text(ZELVORA + "/zvcore.conf", "CIDR=true\nCIDRfile=%s/ip.list\nDirectRouteEnabled=true\n" % ZELVORA)
    write_text(ZELVORA + "/domain.conf", domains)
    write_text(ZELVORA + "/ip.list", cidrs)
    panel = Panel(argv[1]).start()
    browser = Browser()
    try:
        page = PolicyPage(browser)
        page.open()
        browser.call("click", selector="#sidebar .nav-item[data-target='settings-content']")
        browser.evaluate(CAPTURE_DOWNLOADS_JS)
        before = browser.evaluate(LISTS_JS)
        exports = []
        for _ in range(RUNS + 1):
            exports.append(browser.evaluate("const t = performance.now(); ImportExportManager.exportAll();"
                                            " return performance.now() - t"))
        exports = sorted(exports[1:])
        size = browser.evaluate("const d = window.__downloads.pop(); window.__downloads.length = 0;"
                                " window.__bench_file = new Blob([await d.bytes]); return window.__bench_file.size")
        browser.evaluate(SETUP_JS)
        browser.evaluate("window.__bench.file = window.__bench_file; return true")
        same = []
        for _ in range(RUNS):
            same.append(run_import(browser))
        unchanged = browser.evaluate(LISTS_JS) == before
        fresh = []
        for _ in range(RUNS):
            empty_lists(browser)
            fresh.append(run_import(browser))
        refilled = browser.evaluate(LISTS_JS) == before
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    report("lists: %d policies, %d domain members in %d entries, %d ranges; backup file %d bytes (%.2f MiB)"
           % (POLICIES, POLICIES * ENTRIES * MEMBERS, POLICIES * ENTRIES, POLICIES * RANGES, size, size / 1048576))
    report("export: median %.0f ms, worst %.0f ms (%d runs, one task each)" % (statistics.median(exports), exports[-1], len(exports)))
    same_ms, same_task, same_updates = summary("into the same lists (round trip)", same)
    fresh_ms, fresh_task, fresh_updates = summary("into emptied lists", fresh)
    report("round trip: lists after importing their own backup %s; emptied lists refilled from it %s"
           % ("unchanged" if unchanged else "CHANGED", "equal to the original" if refilled else "DIFFERENT"))
    report("notice: %s" % fresh[-1]["text"])
    met = lambda ok: "met" if ok else "MISSED"  # noqa: E731
    report("targets: import <= %d ms: %s (round trip), %s (emptied); no task over %d ms: %s, %s;"
           " progress dialog updating: %s; export <= %d ms: %s"
           % (IMPORT_LIMIT_MS, met(same_ms <= IMPORT_LIMIT_MS), met(fresh_ms <= IMPORT_LIMIT_MS), TASK_LIMIT_MS,
              met(same_task <= TASK_LIMIT_MS), met(fresh_task <= TASK_LIMIT_MS),
              met(min(same_updates, fresh_updates) >= 5), EXPORT_LIMIT_MS, met(statistics.median(exports) <= EXPORT_LIMIT_MS)))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: %s; load average after the run %s" % (machine(), load)]
                 + REPORT, title="Last results: import and export")
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
