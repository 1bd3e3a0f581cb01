#!/usr/bin/python3
"""Screenshots of every section of the main page at phone and desktop width, taken in
headless Chromium inside a router box:

    tools/routerbox/box.py run -- python3 tools/screenshots.py BINARY [OUT_DIR]

OUT_DIR defaults to docs/screenshots; files are SECTION-WIDTH.png, plus the overlap warning
of the policies section (dashboard-overlap-WIDTH.png). The box gets the demo's lists and router.
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from lib import BRIDGE_ADDR, PANEL_PORT, Panel, Sim, read_text, reset_box, write_text  # noqa: E402
from lib.browser import Browser  # noqa: E402
import demo_lists  # noqa: E402  (tools/routerbox, on the path through lib)

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SECTIONS = ["dashboard", "proxy", "zvcore", "info", "settings"]
WIDTHS = {390: 844, 1280: 800}
# A second policy takes a site the first one already routes: saving warns about the overlap.
OVERLAP_JS = """
PolicyManager.switchPolicy('Zelvora');
DomainManager.addField('music.youtube.com\\nspotify.com', true, 'Музыка', 'domain');
document.getElementById('save-button').click();
return true;
"""


def shoot(browser, out, name, width):
    path = os.path.join(out, "%s-%d.png" % (name, width))
    browser.call("screenshot", path=path, fullPage=True)
    print(path)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "screenshots"))
    os.makedirs(out, exist_ok=True)
    reset_box()
    Sim.update(**{k: v for k, v in demo_lists.install(Sim.state()).items() if k in ("interfaces", "policies")})
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\tzvweb-dns-check.home.arpa\n" % BRIDGE_ADDR)
    panel = Panel(argv[1]).start()
    browser = Browser()
    try:
        browser.login(BASE)
        for width, height in WIDTHS.items():
            browser.call("viewport", width=width, height=height)
            browser.goto(BASE + "/")
            browser.wait_for("return window.App && StateManager.get('ui.currentContent') === 'dashboard-content'"
                             " && window.DataLoader && DataLoader.isLoaded()")
            for name in SECTIONS:
                browser.evaluate("App.show('%s-content');"
                                 " document.querySelectorAll('.description-content').forEach(d => d.classList.add('expanded'));"
                                 " document.querySelectorAll('details').forEach(d => d.open = true);"
                                 " return document.fonts.ready.then(() => true)" % name)
                if name == "info":
                    browser.wait_for("const f = document.querySelector('.donors-frame');"
                                     " return performance.getEntriesByType('resource').some(r => r.name.endsWith('/js/donors'))")
                time.sleep(0.4)  # transitions settle; the supporters frame paints after its answer
                shoot(browser, out, name, width)
            browser.evaluate("App.show('dashboard-content'); return true")
            browser.evaluate(OVERLAP_JS)
            browser.wait_for("return document.querySelector('#modal:not([hidden]) .validation-table-container table') !== null")
            time.sleep(0.4)
            shoot(browser, out, "dashboard-overlap", width)
            browser.evaluate("document.querySelector('#modal .validation-cancel-btn').click();"
                             " DataLoader.resetAllChanges(); return true")
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
