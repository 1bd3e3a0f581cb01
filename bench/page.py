#!/usr/bin/python3
"""Benchmark of the main page in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/page.py [--cpu-slowdown N] BINARY

Logs in through the login page, then loads "/" again and again and reads the browser's
navigation timing: DOMContentLoaded and load, from the start of the navigation, median
and worst of the runs after one warm-up. The same page with the same bytes (copied from
the panel) is then loaded from nginx in the same box, as the reference for what the
browser itself needs on this machine. Also adds up the bytes of the page's own assets as
the browser fetched them (HTML, scripts, style sheets, icons; fonts apart).
Targets: DOMContentLoaded under 300 ms; own assets under 400 KiB. The first usable section
(the router's lists loaded and the targets' list drawn) and the long tasks of each load are
recorded too, also with --cpu-slowdown N at N times less CPU speed (bench/responsive.py); in
their table DOMContentLoaded is to stay within nginx's plus 10 % at either speed.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import BRIDGE_ADDR, PANEL_PORT, Panel, port_open, read_text, reset_box, session_header, write_text  # noqa: E402
from boxlib.browser import Browser  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

RUNS = 15
DCL_LIMIT_MS = 300
ASSETS_LIMIT = 400 * 1024
BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
CHECK_HOST = "zvweb-dns-check.home.arpa"
NGINX_PORT = 8081
SLOW_SHARE = 1.10  # at a phone's speed: DOMContentLoaded at most nginx's plus 10 %
REPORT = []

# Runs before the page's scripts: the first frame after the section can be used.
USABLE_JS = """
(() => {
  const usable = () => window.DataLoader && DataLoader.isLoaded() &&
    document.querySelector('#policy-list .policy-add-row') !== null;
  const observer = new MutationObserver(() => {
    if (!usable()) return;
    observer.disconnect();
    requestAnimationFrame(() => { window.__usable = performance.now(); });
  });
  observer.observe(document, { childList: true, subtree: true });
})();
"""

NGINX_CONF = """\
user root;
worker_processes 1;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 256; }}
http {{
    access_log off;
    server_tokens off;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    types {{ text/html html; text/css css; application/javascript js; image/svg+xml svg;
             image/x-icon ico; font/woff2 woff2; text/plain txt; }}
    default_type text/plain;
    server {{
        listen {addr}:{port};
        root {dir}/www;
        index index.html;
        # Nothing cached between loads, as with the panel (it sends no validators).
        etag off;
        if_modified_since off;
        add_header Cache-Control no-store;
    }}
}}
"""


def mirror(panel, www):
    """Copies the page and every asset it names (fonts of the style sheets too) from the panel."""
    auth = session_header(panel.login())

    def fetch(path):
        resp = panel.request("GET", path, auth)
        if resp.status != 200:
            return None
        target = os.path.join(www, path.lstrip("/") or "index.html")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(resp.body)
        return resp.body.decode("utf-8", "replace")

    html = fetch("/")
    for ref in re.findall(r'(?:src|href)="(/[^"#]+)"', html):
        text = fetch(ref)
        if text is not None and ref.endswith(".css"):
            for font in re.findall(r'url\("(/[^"]+)"\)', text):
                fetch(font)


def start_nginx(workdir):
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
    if not nginx:
        return None
    with open(os.path.join(workdir, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(dir=workdir, addr=BRIDGE_ADDR, port=NGINX_PORT))
    proc = subprocess.Popen([nginx, "-c", os.path.join(workdir, "nginx.conf"), "-p", workdir],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 5
    while not port_open(BRIDGE_ADDR, NGINX_PORT):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            return None
        time.sleep(0.01)
    return proc


def timings(browser, url, resp=None):
    """DOMContentLoaded and load of RUNS loads after a warm-up, each sorted; with `resp`
    also the first usable section of each and the long tasks until then."""
    out = []
    usable, tasks = [], ([], [])
    for run in range(RUNS + 1):
        browser.goto(url)
        t = browser.evaluate("const n = performance.getEntriesByType('navigation')[0];"
                             " return [n.domContentLoadedEventEnd - n.startTime, n.loadEventEnd - n.startTime]")
        if resp:
            browser.wait_for("return window.__usable !== undefined", 60000)
            shown = browser.evaluate("return window.__usable")
        if run:
            out.append(t)
            if resp:
                usable.append(shown)
                to_dcl, to_usable = resp.tasks((0, t[0]), (0, shown))
                tasks[0].extend(to_dcl)
                tasks[1].extend(to_usable)
    return sorted(t[0] for t in out), sorted(t[1] for t in out), usable, tasks


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: page.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    panel = Panel(argv[1]).start()
    browser = Browser()
    workdir = tempfile.mkdtemp(prefix="zv-page-bench-")
    nginx = None
    reference = None
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        browser.call("addInitScript", script=USABLE_JS)
        browser.login(BASE)
        resp.measure_speed()
        dcl, load, usable, usable_tasks = timings(browser, BASE + "/", resp)
        sizes = browser.evaluate(
            "const own = performance.getEntriesByType('resource').filter(r => !r.name.includes('/assets/fonts/'));"
            " const nav = performance.getEntriesByType('navigation')[0];"
            " return own.reduce((sum, r) => sum + r.decodedBodySize, nav.decodedBodySize)")
        mirror(panel, os.path.join(workdir, "www"))
        nginx = start_nginx(workdir)
        if nginx:
            reference = timings(browser, "http://%s:%d/" % (BRIDGE_ADDR, NGINX_PORT))
        resp.measure_speed()
    finally:
        browser.close()
        panel.stop()
        if nginx:
            nginx.kill()
            nginx.wait()
        shutil.rmtree(workdir, ignore_errors=True)
        write_text("/etc/hosts", hosts)
    report("DOMContentLoaded of \"/\": median %.1f ms, worst %.1f ms (%d loads in headless Chromium)"
           % (statistics.median(dcl), dcl[-1], len(dcl)))
    report("load of \"/\": median %.1f ms, worst %.1f ms" % (statistics.median(load), load[-1]))
    if reference:
        report("the same bytes from nginx in the box: DOMContentLoaded median %.1f ms, load median %.1f ms;"
               " ratio panel / nginx %.2f" % (statistics.median(reference[0]), statistics.median(reference[1]),
                                               statistics.median(dcl) / statistics.median(reference[0])))
    else:
        report("reference: nginx is not installed or did not start")
    report("own assets fetched (HTML, scripts, styles, icons; fonts apart): %.1f KiB" % (sizes / 1024))
    resp.note_targets(report)
    report("targets: DOMContentLoaded < %d ms: %s; own assets < 400 KiB: %s"
           % (DCL_LIMIT_MS, "met" if statistics.median(dcl) < DCL_LIMIT_MS else "MISSED",
              "met" if sizes < ASSETS_LIMIT else "MISSED"))
    # The table holds the page to what the browser needs for the same bytes from nginx, at any
    # speed; the fixed 300 ms stays in the targets line above.
    if reference:
        dcl_limit = statistics.median(reference[0]) * SLOW_SHARE
        against = " (target: nginx's %.0f ms plus 10 %%)" % statistics.median(reference[0])
    elif rate <= 1:
        dcl_limit, against = DCL_LIMIT_MS, ""
    else:
        dcl_limit, against = None, " (no nginx to compare with)"
    resp.record("main page, DOMContentLoaded from navigation" + against, dcl, usable_tasks[0], dcl_limit)
    resp.record("main page, first usable section (lists loaded, targets drawn) from navigation", usable, usable_tasks[1])
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: %s; load average after the run %s" % (machine(), load)]
                 + REPORT + resp.lines(),
                 title=section_title("Last results: main page", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
