#!/usr/bin/python3
"""Screenshots of every section of the main page at phone and desktop width, taken in
headless Chromium inside a router box:

    tools/routerbox/box.py run -- python3 tools/screenshots.py BINARY [OUT_DIR]

OUT_DIR defaults to docs/screenshots; files are SECTION-WIDTH.png.
"""
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from lib import BRIDGE_ADDR, PANEL_PORT, Panel, Sim, add_tunnel, read_text, reset_box, write_text  # noqa: E402
from lib.browser import Browser  # noqa: E402
from lib.outside_world import ADDRESS, Outside  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SECTIONS = ["dashboard", "proxy", "zvcore", "info", "settings"]
WIDTHS = {390: 844, 1280: 800}


PROXY_LINKS = ["vless://11111111-2222-3333-4444-555555555555@%s:443?security=reality&type=tcp#%%D0%%90%%D0%%BC%%D1%%81%%D1%%82%%D0%%B5%%D1%%80%%D0%%B4%%D0%%B0%%D0%%BC" % ADDRESS,
               "trojan://secret@%s:8443?security=tls#Frankfurt" % ADDRESS,
               "ss://YWVzLTI1Ni1nY206cGFzcw@%s:8388#Helsinki" % ADDRESS,
               "vless://22222222-2222-3333-4444-555555555555@%s:443?security=tls&type=ws" % ADDRESS]


def stage_proxy(world):
    """Stored configurations, three panel interfaces (one off) and a device that reaches the
    outside world, so the tiles show real latency."""
    for name, port in (("home", 1300), ("office", 1301), ("travel", 1302)):
        write_text("/opt/etc/xray/%s_config.json" % name, json.dumps({
            "inbounds": [{"tag": name, "port": port, "listen": BRIDGE_ADDR, "protocol": "socks"}],
            "outbounds": [{"tag": name, "protocol": "trojan", "settings": {"servers": [{"address": ADDRESS, "port": 8443}]}}]},
            indent=2, sort_keys=True))
    write_text("/opt/etc/xray/routing_config.json", json.dumps({"routing": {"domainStrategy": "AsIs", "rules": [
        {"type": "field", "inboundTag": ["home"], "outboundTag": "home"}]}}, indent=2, sort_keys=True))
    interfaces = Sim.state()["interfaces"]
    interfaces.update({"Proxy0": {"description": "xRay-home", "type": "Proxy", "address": "10.77.0.1", "summary": {"layer": {"conf": "running"}}},
                       "Proxy1": {"description": "xRay-Balancer-office", "type": "Proxy", "address": "10.77.1.1", "summary": {"layer": {"conf": "running"}}},
                       "Proxy2": {"description": "xRay-travel", "type": "Proxy", "summary": {"layer": {"conf": "disabled"}}}})
    Sim.update(interfaces=interfaces)
    add_tunnel("t2s0", "10.77.0.1")
    world.route("/generate_204", status=204, delay=0.04)


def proxy_views(browser, out, width):
    """The proxy section's views: the JSON tab, the interfaces tab, the card, the picker."""
    def shot(name):
        time.sleep(0.4)
        path = os.path.join(out, "proxy-%s-%d.png" % (name, width))
        browser.call("screenshot", path=path, fullPage=True)
        print(path)
    browser.evaluate("App.show('proxy-content'); document.querySelectorAll('.description-content').forEach(d => d.classList.remove('expanded')); return true")
    browser.wait_for("return !document.querySelector('.proxy-installed').hidden")
    browser.call("click", selector=".proxy-tab[data-tab='json']")
    browser.wait_for("return document.querySelectorAll('.proxy-config-tab').length > 0")
    shot("json")
    browser.call("click", selector=".proxy-tab[data-tab='interfaces']")
    browser.wait_for("return document.querySelectorAll('.proxy-tile').length > 0"
                     " && ![...document.querySelectorAll('.latency')].some(i => i.textContent === '...')", 30000)
    shot("interfaces")
    browser.call("click", selector=".proxy-add")
    browser.wait_for("return !!document.querySelector('.proxy-card')")
    browser.call("fill", selector=".proxy-card-name", value="travel2")
    browser.call("fill", selector=".proxy-card-links", value="\n".join(PROXY_LINKS))
    shot("card")
    browser.call("click", selector=".proxy-create")
    browser.wait_for("return document.getElementById('modal-title').textContent === 'Выбор серверов для интерфейса'")
    browser.evaluate("document.querySelectorAll('#server-list input')[3].click(); return true")
    shot("picker")
    browser.call("press", key="Escape")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "screenshots"))
    os.makedirs(out, exist_ok=True)
    reset_box()
    world = Outside.start()
    stage_proxy(world)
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
            proxy_views(browser, out, width)
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
