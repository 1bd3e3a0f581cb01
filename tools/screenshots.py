#!/usr/bin/python3
"""Screenshots of every section of the main page at phone and desktop width, taken in
headless Chromium inside a router box:

    tools/routerbox/box.py run -- python3 tools/screenshots.py BINARY [OUT_DIR]

OUT_DIR defaults to docs/screenshots; files are SECTION-WIDTH.png.
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from lib import BRIDGE_ADDR, PANEL_PORT, Panel, read_text, reset_box, write_text  # noqa: E402
from lib.browser import Browser  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SECTIONS = ["dashboard", "proxy", "zvcore", "info", "settings"]
WIDTHS = {390: 844, 1280: 800}


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "screenshots"))
    os.makedirs(out, exist_ok=True)
    reset_box()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\tzvweb-dns-check.home.arpa\n" % BRIDGE_ADDR)
    panel = Panel(argv[1]).start()
    browser = Browser()
    try:
        browser.login(BASE)
        for width, height in WIDTHS.items():
            browser.call("viewport", width=width, height=height)
            browser.goto(BASE + "/")
            browser.wait_for("return window.App && StateManager.get('ui.currentContent') === 'dashboard-content'")
            for name in SECTIONS:
                browser.evaluate("App.show('%s-content');"
                                 " document.querySelectorAll('.description-content').forEach(d => d.classList.add('expanded'));"
                                 " document.querySelectorAll('details').forEach(d => d.open = true);"
                                 " return document.fonts.ready.then(() => true)" % name)
                if name == "info":
                    browser.wait_for("const f = document.querySelector('.donors-frame');"
                                     " return performance.getEntriesByType('resource').some(r => r.name.endsWith('/js/donors'))")
                time.sleep(0.4)  # transitions settle; the supporters frame paints after its answer
                path = os.path.join(out, "%s-%d.png" % (name, width))
                browser.call("screenshot", path=path, fullPage=True)
                print(path)
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
