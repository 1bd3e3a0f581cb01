#!/usr/bin/python3
"""Benchmark of the CSV backup in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/import_export.py [--cpu-slowdown N] BINARY

The router's lists hold 50 policies of 100 domain entries with 40 members each (200,000
domain members, every one its own site, as the page keeps them) and one range set of 20
ranges each; their backup is a little under 10 MiB. Export is timed in the page around
`exportAll` (in slices on big lists: timed to its promise). Import is timed from choosing the file to the success
notice, with the page's long tasks (PerformanceObserver "longtask", tasks of 50 ms and
more) and the progress dialog's updates watched meanwhile: once into the same lists (the
round trip, which must change nothing) and once into emptied lists (everything new).
The lists of the policies benchmark are put through the same round trip at the end.
Targets: import at most 2 s with no task over 500 ms and the progress dialog updating;
export at most 500 ms. Every interaction's longest task is also recorded, with
--cpu-slowdown N at N times less CPU speed (bench/responsive.py).
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, ZELVORA, Panel, read_text, reset_box, write_text  # noqa: E402
from boxlib.browser import CHECK_HOST, Browser  # noqa: E402
from boxlib.browser.backup import CAPTURE_DOWNLOADS_JS, WATCH_PROGRESS_JS  # noqa: E402
from boxlib.browser.policies import BASE  # noqa: E402
from policies import SIZES, lists as policy_lists  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

POLICIES = 50
ENTRIES = 100
MEMBERS = 40
RANGES = 20
TARGET_BYTES = 10 * 1024 * 1024 - 64 * 1024   # the backup's size, just under the import limit
RUNS = 3
IMPORT_LIMIT_MS = 2000
TASK_LIMIT_MS = 500
EXPORT_LIMIT_MS = 500
PRIORITY = -20
POLICY_BENCH_SIZE = SIZES["big"]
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
b.derived = [];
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
window.__bench = {tasks: [], toast: null, derived: []};
// The shell's derived "unsaved changes" value compares the JSON text of all lists with that
// of their snapshots on every change; its share of the import is noted apart.
const hasChanges = StateManager.hasChanges;
StateManager.hasChanges = function () {
  const t = performance.now();
  try { return hasChanges.apply(this, arguments); } finally { window.__bench.derived.push({start: t, duration: performance.now() - t}); }
};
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
return {ms: end - b.t0, text: b.toast.text, tasks: tasks.map(t => t.duration), longest: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
        longTasks: tasks.length, updates: updates.map(u => u.text), gap: gap,
        derived: b.derived.length, derivedLongest: b.derived.reduce((m, t) => Math.max(m, t.duration), 0)};
"""

# The lists of the policies benchmark (bench/policies.py, its larger size) put into the page:
# entries without a description, switched-off entries and sets, subdomains; exported and
# imported back, they must come out the same.
OTHER_ROUND_TRIP_JS = """
const domains = ListFiles.parseDomainFile(%s);
const cidrs = ListFiles.parseCIDRFile(%s);
const names = [...new Set([...Object.keys(domains), ...Object.keys(cidrs)])].sort();
StateManager.batch(() => {
  StateManager.set('policies', names);
  StateManager.set('data.domains', domains);
  StateManager.set('data.cidrs', cidrs);
  StateManager.set('activePolicy', null);
});
PolicyManager.load(null);
const text = () => JSON.stringify([StateManager.get('policies'), StateManager.get('data.domains'), StateManager.get('data.cidrs')]);
const before = text();
window.__downloads.length = 0;
const exported = await ImportExportManager.exportAll();
const file = new File([await window.__downloads.pop().bytes], 'backup.csv');
const imported = await ImportExportManager.importFile(file);
return {same: imported && text() === before, rows: exported.rows.length, size: file.size};
"""

LISTS_JS = "return JSON.stringify([StateManager.get('policies'), StateManager.get('data.domains'), StateManager.get('data.cidrs')])"


def main_thread_cpu_ms(root_pid):
    """CPU time (user and system) so far of the main threads of the browser's renderer
    processes below `root_pid`: on a busy machine the wall times above stretch with the
    other work, this does not."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass

    def below(pid):
        while pid in parents and pid != root_pid:
            pid = parents[pid]
        return pid == root_pid

    ticks = 0
    for pid in parents:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read() or not below(pid):
                    continue
            with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:  # the main thread has the process's id
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks * 1000.0 / os.sysconf("SC_CLK_TCK")


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def run_import(browser):
    browser.evaluate("document.querySelectorAll('#toast-container .toast').forEach(t => t.remove()); return true")
    browser.evaluate(WATCH_PROGRESS_JS)
    cpu = main_thread_cpu_ms(browser.proc.pid)
    browser.evaluate(IMPORT_JS)
    browser.wait_for("return window.__bench.toast !== null", 60000)
    cpu = main_thread_cpu_ms(browser.proc.pid) - cpu
    browser.wait_for("return document.getElementById('modal').hidden", 10000)
    result = browser.evaluate(RESULT_JS)
    result["cpu"] = cpu
    return result


def empty_lists(browser):
    browser.evaluate("StateManager.batch(() => { StateManager.set('policies', []); StateManager.set('data.domains', {});"
                     " StateManager.set('data.cidrs', {}); StateManager.set('activePolicy', null); });"
                     " PolicyManager.load(null); PolicyManager.buildPolicyButtons(); return true")


def summary(label, runs):
    times = sorted(r["ms"] for r in runs)
    cpu = sorted(r["cpu"] for r in runs)
    worst_task = max(r["longest"] for r in runs)
    # The longest task's own CPU time, estimated with the main thread's share of the CPU
    # during its import (the thread hardly waits on anything else while it imports).
    task_cpu = max(r["longest"] * min(1.0, r["cpu"] / r["ms"]) for r in runs)
    derived_cpu = max(r["derivedLongest"] * min(1.0, r["cpu"] / r["ms"]) for r in runs)
    report("import %s (%d runs): wall median %.0f ms, worst %.0f ms; renderer main thread CPU median %.0f ms,"
           " worst %.0f ms; longest task %.0f ms wall, about %.0f ms of CPU, of which the shell's derived"
           " unsaved-changes value (worked out %d times per import) about %.0f ms; progress shown %s,"
           " longest gap between its updates %.0f ms wall"
           % (label, len(runs), statistics.median(times), times[-1], statistics.median(cpu), cpu[-1], worst_task,
              task_cpu, max(r["derived"] for r in runs), derived_cpu, " ".join(runs[-1]["updates"]),
              max(r["gap"] for r in runs)))
    return statistics.median(times), statistics.median(cpu), worst_task, task_cpu, min(len(r["updates"]) for r in runs)


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: import_export.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    # The panel, the driver and Chromium inherit a raised priority, so builds elsewhere on the
    # machine disturb the figures as little as possible (as bench.py does for the servers).
    try:
        os.setpriority(os.PRIO_PROCESS, 0, PRIORITY)
    except OSError:
        pass
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    domains, cidrs = lists()
    write_text(ZELVORA + "/zvcore.conf", "CIDR=true\nCIDRfile=%s/ip.list\nDirectRouteEnabled=true\n" % ZELVORA)
    write_text(ZELVORA + "/domain.conf", domains)
    write_text(ZELVORA + "/ip.list", cidrs)
    panel = Panel(argv[1]).start()
    browser = Browser()
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        # Logged in by hand with generous waits: a loaded machine may take its time.
        browser.goto(BASE + "/")
        browser.call("fill", selector="#login", value="admin")
        browser.call("fill", selector="#password", value="admin")
        browser.call("click", selector="#submit")
        browser.call("waitURL", path="/", timeout=60000)
        browser.wait_for("return window.DataLoader && DataLoader.isLoaded()"
                         " && document.querySelector('#policy-list .policy-add-row') !== null", 60000)
        browser.call("click", selector="#sidebar .nav-item[data-target='settings-content']")
        browser.evaluate(CAPTURE_DOWNLOADS_JS)
        resp.measure_speed()
        before = browser.evaluate(LISTS_JS)
        exports, export_cpu, export_tasks = [], [], []
        for run in range(RUNS + 1):
            cpu = main_thread_cpu_ms(browser.proc.pid)
            took, seen = resp.around(lambda: browser.evaluate("const t = performance.now(); await ImportExportManager.exportAll();"
                                                              " return performance.now() - t"))
            exports.append(took)
            export_cpu.append(main_thread_cpu_ms(browser.proc.pid) - cpu)
            if run:
                export_tasks += seen
        exports, export_cpu = sorted(exports[1:]), sorted(export_cpu[1:])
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
        other = browser.evaluate(OTHER_ROUND_TRIP_JS % tuple(json.dumps(t) for t in policy_lists(*POLICY_BENCH_SIZE)))
        resp.measure_speed()
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    report("lists: %d policies, %d domain members in %d entries, %d ranges; backup file %d bytes (%.2f MiB)"
           % (POLICIES, POLICIES * ENTRIES * MEMBERS, POLICIES * ENTRIES, POLICIES * RANGES, size, size / 1048576))
    report("export (%d runs): wall median %.0f ms, worst %.0f ms; renderer main thread CPU median %.0f ms,"
           " worst %.0f ms (the evaluation's own round trip included)"
           % (len(exports), statistics.median(exports), exports[-1], statistics.median(export_cpu), export_cpu[-1]))
    same_ms, same_cpu, same_task, same_task_cpu, same_updates = summary("into the same lists (round trip)", same)
    fresh_ms, fresh_cpu, fresh_task, fresh_task_cpu, fresh_updates = summary("into emptied lists", fresh)
    report("round trip: lists after importing their own backup %s; emptied lists refilled from it %s"
           % ("unchanged" if unchanged else "CHANGED", "equal to the original" if refilled else "DIFFERENT"))
    report("round trip of the policies benchmark's lists (%d records, %d bytes): %s"
           % (other["rows"], other["size"], "unchanged" if other["same"] else "CHANGED"))
    report("notice: %s" % fresh[-1]["text"])
    met = lambda ok: "met" if ok else "MISSED"  # noqa: E731
    resp.note_targets(report)
    report("targets, wall time: import <= %d ms: %s (round trip), %s (emptied); no task over %d ms: %s, %s;"
           " export <= %d ms: %s" % (IMPORT_LIMIT_MS, met(same_ms <= IMPORT_LIMIT_MS), met(fresh_ms <= IMPORT_LIMIT_MS),
                                     TASK_LIMIT_MS, met(same_task <= TASK_LIMIT_MS), met(fresh_task <= TASK_LIMIT_MS),
                                     EXPORT_LIMIT_MS, met(statistics.median(exports) <= EXPORT_LIMIT_MS)))
    report("targets, CPU time: import %s, %s; longest task %s, %s; export %s; progress dialog updating: %s"
           % (met(same_cpu <= IMPORT_LIMIT_MS), met(fresh_cpu <= IMPORT_LIMIT_MS), met(same_task_cpu <= TASK_LIMIT_MS),
              met(fresh_task_cpu <= TASK_LIMIT_MS), met(statistics.median(export_cpu) <= EXPORT_LIMIT_MS),
              met(min(same_updates, fresh_updates) >= 5)))
    mib = size / 1048576
    resp.record("CSV import of %.0f MiB into the same lists, file chosen to notice" % mib, [r["ms"] for r in same],
                [t for r in same for t in r["tasks"]])
    resp.record("CSV import of %.0f MiB into emptied lists, file chosen to notice" % mib, [r["ms"] for r in fresh],
                [t for r in fresh for t in r["tasks"]])
    resp.record("CSV export of %.0f MiB" % mib, exports, export_tasks)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: %s; load average after the run %s" % (machine(), load)]
                 + REPORT + resp.lines(), title=section_title("Last results: import and export", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
