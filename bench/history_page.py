#!/usr/bin/python3
"""Benchmark of the change history block in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/history_page.py BINARY

The store is filled through the panel as a person's saves fill it: two saves of the
policies bench's big lists (50,000 domains, 20,000 ranges; the second changes 500
domains), then 300 saves of ten Xray documents (30 each, the per-area bound), so it holds
over 300 revisions. Figures (median and worst after a warm-up):
  - opening the block: HistoryManager.load, which the settings section runs when it is
    opened (the /history request for the first page and its rows), to the next frame
    (target: at most 300 ms);
  - "Изменения" of the newer big-list revision: from the click on its button (a real
    click through the browser) to the first frame after the change view is on the page,
    which takes the two revisions' texts from the panel and compares them (target: at
    most 500 ms).
The results replace the section "Last results: change history block" of bench/README.md.
"""
import http.client
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, PANEL_PORT, Panel, Xray, read_text, reset_box, session_header, write_text  # noqa: E402
from boxlib.browser import CHECK_HOST, Browser  # noqa: E402
from policies import lists  # noqa: E402
from boxlib.browser.policies import BASE, write_lists  # noqa: E402

RUNS = 7
DOCUMENTS = 10
SAVES_PER_DOCUMENT = 30
CHANGED_DOMAINS = 500
OPEN_LIMIT = 300
CHANGES_LIMIT = 500
REPORT = []

OPEN_JS = """
const started = performance.now();
await HistoryManager.load();
await new Promise(r => requestAnimationFrame(r));
return [performance.now() - started, document.querySelectorAll('#history-list .history-row').length];
"""

# Before the click: the time of the click, and of the first frame after the view appeared.
WATCH_CHANGES_JS = """
window.__changes = {};
document.addEventListener('click', e => {
  if (e.target.closest('.history-changes-button')) window.__changes.clicked = performance.now();
}, { capture: true, once: true });
const observer = new MutationObserver(() => {
  if (!document.querySelector('#modal:not([hidden]) .history-changes')) return;
  observer.disconnect();
  requestAnimationFrame(() => { window.__changes.shown = performance.now(); });
});
observer.observe(document.body, { childList: true, subtree: true, attributes: true });
return true;
"""


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def fill_store(cookie):
    """The saves that fill the history, through the panel's routes."""
    def post(path, body):
        conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=120)
        conn.request("POST", path, json.dumps(body).encode(), {**cookie, "Content-Type": "application/json"})
        reply = json.loads(conn.getresponse().read())
        conn.close()
        if not reply.get("success"):
            raise SystemExit("%s failed: %r" % (path, reply))

    domains, cidr = lists(50000, 2000, 20000, 300)
    post("/save", {"domainFile": domains, "cidrFile": cidr})
    changed = domains
    for i in range(CHANGED_DOMAINS):
        changed = changed.replace("site%d.com," % (i * 97), "renamed%d.com," % i, 1)
    post("/save", {"domainFile": changed, "cidrFile": cidr})
    for n in range(SAVES_PER_DOCUMENT):
        for d in range(DOCUMENTS):
            name = "doc%d" % d
            document = {"inbounds": [{"tag": name, "port": 1300 + d, "protocol": "socks"}],
                        "outbounds": [{"tag": name, "protocol": "freedom", "settings": {"save": n}}]}
            post("/proxy/save-json", {"name": name, "json": json.dumps(document, indent=2)})
    return len(domains.encode()), len(cidr.encode())


def summary(values):
    values = sorted(values)
    return statistics.median(values), values[-1]


def main(argv):
    if len(argv) != 2:
        print("usage: history_page.py BINARY", file=sys.stderr)
        return 2
    load_before = " ".join(read_text("/proc/loadavg").split()[:3])
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    write_lists("", "", cidr=True)
    Xray.set_test("ok")
    panel = Panel(argv[1]).start()
    browser = Browser()
    try:
        domain_bytes, cidr_bytes = fill_store(session_header(panel.login()))
        browser.login(BASE)
        browser.wait_for("return window.App && App.DNSCheck.last !== null && DataLoader.isLoaded()", 60000)
        browser.call("click", selector='[data-target="settings-content"]')
        browser.wait_for("return document.querySelectorAll('#history-list .history-row').length > 0", 30000)
        total = browser.evaluate("return Number(document.getElementById('history-page').textContent.split('/')[1]) * 20")

        opened, rows = [], 0
        for run in range(RUNS + 1):
            took, rows = browser.evaluate(OPEN_JS)
            if run:
                opened.append(took)

        # The big lists' newer revision, alone on its page under the lists filter.
        browser.evaluate("const f = document.getElementById('history-area'); f.value = 'lists';"
                         " f.dispatchEvent(new Event('change')); return true")
        browser.wait_for("return document.querySelectorAll('#history-list .history-row').length === 3")
        changes, requests = [], []
        for run in range(RUNS + 1):
            browser.evaluate(WATCH_CHANGES_JS)
            browser.call("click", selector="#history-list .history-row:nth-child(1) .history-changes-button")
            browser.wait_for("return window.__changes.shown !== undefined", 60000)
            took, fetched = browser.evaluate(
                "const r = performance.getEntriesByType('resource').filter(e => /\\/history\\/\\d+$/.test(e.name)).pop();"
                " return [window.__changes.shown - window.__changes.clicked, r ? r.responseEnd - r.startTime : 0]")
            lines = browser.evaluate("return document.querySelector('#modal .history-changes').textContent.split('\\n').length")
            browser.evaluate("ModalManager.close(); return true")
            browser.wait_for("return document.getElementById('modal').hidden")
            if run:
                changes.append(took)
                requests.append(fetched)
        cookie = session_header(panel.login())
        listed = panel.request("GET", "/history?limit=1", cookie).json()["total"]
        newest = panel.request("GET", "/history?area=lists&limit=1", cookie).json()["revisions"][0]["id"]
        reply_bytes = len(panel.request("GET", "/history/%d" % newest, cookie).body)
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)

    open_median, open_worst = summary(opened)
    changes_median, changes_worst = summary(changes)
    report("store: %d revisions (about %d pages of 20 in the block); big lists: domain file %.0f KiB, CIDR file %.0f KiB"
           % (listed, total // 20, domain_bytes / 1024, cidr_bytes / 1024))
    report("opening the block (HistoryManager.load: /history and %d rows, to the next frame): median %.1f ms, worst %.1f (%d runs)"
           % (rows, open_median, open_worst, len(opened)))
    report("\"Изменения\" of two 50,000-domain revisions (%d changed domains, %d lines shown), click to the next frame"
           " after the view: median %.1f ms, worst %.1f (%d runs)"
           % (CHANGED_DOMAINS, lines, changes_median, changes_worst, len(changes)))
    request_median, request_worst = summary(requests)
    report("of that, the request for the two revisions' texts (the panel reads and inflates both, %.1f MiB of JSON):"
           " median %.1f ms, worst %.1f; the rest is the page comparing them and showing the view"
           % (reply_bytes / 1048576, request_median, request_worst))
    report("targets: opening <= %d ms: %s; \"Изменения\" <= %d ms: %s"
           % (OPEN_LIMIT, "met" if open_median <= OPEN_LIMIT else "MISSED",
              CHANGES_LIMIT, "met" if changes_median <= CHANGES_LIMIT else "MISSED"))
    write_readme(["The change history block of the settings section in headless Chromium in the router box"
                  " (`bench/history_page.py`, part of `make bench`), with a store of over 300 revisions filled"
                  " through the panel. The machine is shared with other developers' builds: read the figures"
                  " with the load average.",
                  "",
                  "- date: " + time.strftime("%Y-%m-%d %H:%M"),
                  "- machine: %s; load average before the run %s, after it %s"
                  % (machine(), load_before, " ".join(read_text("/proc/loadavg").split()[:3]))] + REPORT,
                 title="Last results: change history block")
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
