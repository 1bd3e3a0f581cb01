#!/usr/bin/python3
"""Benchmark of the daemon section and the list pickers in headless Chromium; runs inside
a router box:

    tools/routerbox/box.py run -- python3 bench/zvcore_page.py [--cpu-slowdown N] BINARY

Figures (median and worst of several runs after a warm-up):
  - opening the daemon section: the form (GET /zvcore-config), the status (GET
    /zvcore-status, which runs the daemon's init script), the geo rows (GET /geo-files) and
    the auto-update controls (GET /zvweb-config), from the call to the first frame after all
    four are on the page (target: 300 ms); 30 targets for the rule order tiles;
  - the geo tag picker over an index of 2,000 tags: from the click on "+ geo" to the drawn
    list, and from the search text to the narrowed list (target: 100 ms each). The picker
    waits a fixed 100 ms before it loads and the search a fixed 300 ms after the last key;
    the figures are given with and without those waits;
  - the iplist picker over a listing of 50,000 portals fetched through the panel from the
    box's outside world: the list complete after loading, and a search (target: 50 ms
    without the 300 ms wait).
Every interaction's longest task is recorded too, with --cpu-slowdown N at N times less CPU
speed (bench/responsive.py).
The results replace the section "Last results: daemon section and pickers" of bench/README.md.
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
sys.path.insert(0, HERE)
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, PANEL_PORT, ZELVORA, Panel, read_text, reset_box, write_text  # noqa: E402
from boxlib.browser import Browser  # noqa: E402
from boxlib.outside_world import Outside  # noqa: E402
from geodata import geo_file  # noqa: E402
import iplist  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
CHECK_HOST = "zvweb-dns-check.home.arpa"
OPEN_RUNS = 20
PICKER_RUNS = 10
TAGS = 2000
PORTALS = 50000
IPLIST_PAGE = 500  # rows the iplist picker draws before waiting for the user to scroll
PICKER_WAIT = 100
SEARCH_WAIT = 300
LIMITS = {"section": 300, "geo": 100, "iplist search": 50}
REPORT = []

# Resolves with the time from `start` until the first frame after `done()` holds.
FRAME_AFTER = """
const frameAfter = (done, start) => new Promise(resolve => {
  const tick = () => { if (done()) requestAnimationFrame(() => resolve(performance.now() - start)); else requestAnimationFrame(tick); };
  tick();
});
"""


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def spread(values):
    values = sorted(values)
    return "median %.1f ms, worst %.1f ms" % (statistics.median(values), values[-1])


def prepare():
    geo_dir = ZELVORA + "/geofile"
    ip = geo_file(geo_dir + "/geoip_QN.dat", ["ru", "google"])
    site = geo_file(geo_dir + "/geosite_QN.dat", ["youtube", "google"])
    targets = ["Target%02d" % i for i in range(30)]
    write_text(ZELVORA + "/zvcore.conf", "GeoIPFile=%s\nGeoSiteFile=%s\nPolicyOrder=%s\n" % (ip, site, ",".join(targets[::-1][:10])))
    write_text(ZELVORA + "/domain.conf", "\n".join("site%d.example/%s" % (i, t) for i, t in enumerate(targets)))
    write_text(ZELVORA + "/zvweb.conf", "geoAutoUpdate=true\ngeoUpdateTime=04:00\ngeoUpdateTimezone=3")
    tags = ["TAG%04d" % i for i in range(TAGS)]
    write_text(geo_dir + "/geo-index.json", json.dumps({"ip_tags": tags[::2], "site_tags": tags[1::2] + tags[:10]}))
    world = Outside.start()
    iplist.put_portals(world.paths["www"], {}, extra_paths=[
        iplist.portal_path("group%03d" % (i % 500), "portal-%05d" % i) for i in range(PORTALS)])


def open_page(browser):
    browser.goto(BASE + "/")
    browser.call("fill", selector="#login", value="admin")
    browser.call("fill", selector="#password", value="admin")
    browser.call("click", selector="#submit")
    browser.call("waitURL", path="/", timeout=30000)
    browser.wait_for("return window.App && App.DNSCheck.last !== null && StateManager.get('activePolicy') !== null", 30000)
    browser.evaluate("await App.DNSCheck.last; return true")


def section_times(browser, resp):
    browser.evaluate("App.show('zvcore-content'); return true")
    browser.wait_for("return document.querySelectorAll('#zv-policyOrder .zv-tile').length === 30")
    out = []
    tasks = []
    for run in range(OPEN_RUNS + 1):
        t, seen = resp.around(lambda: browser.evaluate(FRAME_AFTER + """
          const start = performance.now();
          await Promise.all([ZvCoreConfigManager.loadConfig(), ZvCoreConfigManager.updateStatus(), GeoManager.load()]);
          return frameAfter(() => document.querySelectorAll('#geo-files-list .geo-file-row').length === 2
            && document.getElementById('geo-system-time').textContent !== '', start);"""))
        if run:
            out.append(t)
            tasks += seen
    return out, tasks


def picker_times(browser, resp, manager, list_id, search_id, term, expect_all, expect_found, runs=PICKER_RUNS, scroll=False):
    """Per opening after a warm-up, each closed again: the first rows on screen, the list drawn
    as far as it goes unasked (all tags; an iplist's first page), the longest task meanwhile,
    with `scroll` the list's end scrolled into view to the next page drawn, and the search;
    the long tasks of the opening (show() to the list drawn) and of the search apart."""
    figures = {"first": [], "all": [], "task": [], "scroll": [], "search": [], "open tasks": [], "search tasks": []}
    for run in range(runs + 1):
        t = browser.evaluate(FRAME_AFTER + """
          const count = () => document.querySelectorAll('#%s .picker-item').length;
          const tasks = [];
          const watch = new PerformanceObserver(list => list.getEntries().forEach(e => tasks.push(e.duration)));
          watch.observe({entryTypes: ['longtask']});
          const start = performance.now();
          %s.show();
          const first = await frameAfter(() => count() > 0, start);
          const all = await frameAfter(() => count() === %d, start);
          await new Promise(resolve => setTimeout(resolve, 50));
          watch.disconnect();
          let scrolled = null;
          if (%s) {
            const list = document.getElementById('%s');
            const at = performance.now();
            list.scrollTop = list.scrollHeight;
            scrolled = await frameAfter(() => count() === %d, at);
          }
          const box = document.getElementById('%s');
          box.value = %s;
          const typed = performance.now();
          box.dispatchEvent(new Event('input', {bubbles: true}));
          const found = await frameAfter(() => count() === %d, typed);
          ModalManager.close();
          return [first, all, Math.max(0, ...tasks), scrolled, found, [start, start + all], [typed, typed + found]];""" % (
            list_id, manager, expect_all, "true" if scroll else "false", list_id, 2 * expect_all,
            search_id, json.dumps(term), expect_found))
        if run:
            for key, value in zip(("first", "all", "task", "scroll", "search"), t):
                if value is not None:
                    figures[key].append(value)
            opening, searching = resp.tasks(t[5], t[6])
            figures["open tasks"] += opening
            figures["search tasks"] += searching
    return figures


def iplist_search_work(browser):
    """The filter over the loaded portals and drawing its 100 matches, without the picker's waits."""
    return browser.evaluate("""
      const portals = await APIClient.fetchIplistPortals();
      const list = document.createElement('div');
      document.body.appendChild(list);
      const times = [];
      for (const term of ['portal-4', 'group42', 'zzz', '9', 'portal-49999', 'group1', '0', 'nothing', 'por', 'group499', 'x']) {
        const start = performance.now();
        const shown = IplistManager.filterPortals(portals, term);
        list.textContent = '';
        shown.forEach(p => { const item = document.createElement('label'); item.textContent = p.name + ' ' + p.category; list.appendChild(item); });
        list.offsetHeight;
        times.push(performance.now() - start);
      }
      list.remove();
      return {count: portals.length, times: times.slice(1)};""")


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: zvcore_page.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    reset_box()
    prepare()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    panel = Panel(argv[1]).start()
    browser = Browser()
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        open_page(browser)
        resp.measure_speed()
        section, section_tasks = section_times(browser, resp)
        browser.evaluate("App.show('dashboard-content'); return true")
        geo = picker_times(browser, resp, "GeoTagsManager", "geo-tags-list", "geo-tags-search", "tag01", TAGS, 100)
        ip = picker_times(browser, resp, "IplistManager", "iplist-list", "iplist-search", "portal-4", IPLIST_PAGE, 100,
                          runs=5, scroll=True)
        work = iplist_search_work(browser)
        resp.measure_speed()
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    report("opening the daemon section (form with 30 order tiles, status through the init script, geo rows,"
           " auto-update settings) to the next frame: %s (%d runs)" % (spread(section), len(section)))
    minus = lambda values, wait: [v - wait for v in values]  # noqa: E731
    report("geo tag picker, %d tags: from show() to the first rows on screen %s, without the picker's fixed %d ms"
           " wait %s; to all %d drawn (a few screenfuls at once, the rest in slices of up to 250 rows and 30 ms, one task each) %s;"
           " longest task meanwhile %s" % (TAGS, spread(geo["first"]), PICKER_WAIT, spread(minus(geo["first"], PICKER_WAIT)),
                                           TAGS, spread(geo["all"]), spread(geo["task"])))
    report("geo tag picker search narrowing 2,000 to 100: from the text %s; without the fixed %d ms wait %s"
           % (spread(geo["search"]), SEARCH_WAIT, spread(minus(geo["search"], SEARCH_WAIT))))
    report("iplist picker, %d portals through /fetch-proxy: from show() to the first rows %s; to its first page of"
           " %d %s; longest task meanwhile %s; the list's end scrolled into view to the next page drawn %s"
           % (work["count"], spread(ip["first"]), IPLIST_PAGE, spread(ip["all"]), spread(ip["task"]), spread(ip["scroll"])))
    report("iplist search over %d portals to the first 100 matches: from the text %s, without the %d ms wait %s;"
           " filter and drawing alone %s" % (work["count"], spread(ip["search"]), SEARCH_WAIT,
                                             spread(minus(ip["search"], SEARCH_WAIT)), spread(work["times"])))
    met = lambda values, limit: "met" if statistics.median(values) <= limit else "MISSED"  # noqa: E731
    resp.note_targets(report)
    report("targets: section <= %d ms %s; geo picker open (own part, first rows) <= %d ms %s, search (own part) %s;"
           " iplist search (own part) <= %d ms %s"
           % (LIMITS["section"], met(section, LIMITS["section"]), LIMITS["geo"], met(minus(geo["first"], PICKER_WAIT), LIMITS["geo"]),
              met(minus(geo["search"], SEARCH_WAIT), LIMITS["geo"]), LIMITS["iplist search"],
              met(minus(ip["search"], SEARCH_WAIT), LIMITS["iplist search"])))
    slow = rate > 1
    resp.record("opening the daemon section, to the next frame", section, section_tasks, None if slow else LIMITS["section"])
    resp.record("geo tag picker, %s tags: show() to all drawn" % format(TAGS, ","), geo["all"], geo["open tasks"])
    resp.record("geo tag picker search, text to narrowed list (with the %d ms wait)" % SEARCH_WAIT, geo["search"],
                geo["search tasks"], None if slow else LIMITS["geo"] + SEARCH_WAIT)
    resp.record("iplist picker, %s portals: show() to the first page drawn" % format(PORTALS, ","), ip["all"], ip["open tasks"])
    resp.record("iplist picker search, text to the first 100 matches (with the %d ms wait)" % SEARCH_WAIT, ip["search"],
                ip["search tasks"], None if slow else LIMITS["iplist search"] + SEARCH_WAIT)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: %s; load average after the run %s" % (machine(), load)]
                 + REPORT + resp.lines(), title=section_title("Last results: daemon section and pickers", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
