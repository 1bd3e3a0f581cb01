#!/usr/bin/python3
"""Screenshots of every section of the main page at phone, tablet and desktop width, taken in
headless Chromium inside a router box:

    tools/routerbox/box.py run -- python3 tools/screenshots.py BINARY [OUT_DIR]

OUT_DIR defaults to docs/screenshots; files are SECTION-WIDTH.png, plus the overlap warning
of the policies section (dashboard-overlap-WIDTH.png), the three list pickers
(picker-NAME-WIDTH.png), the proxy section's views (proxy-VIEW-WIDTH.png; the tile of an
interface made from a subscription in view: proxy-subscription-WIDTH.png), and the change
history of the settings section: the block (history-WIDTH.png) and the change view of a
lists revision (history-changes-WIDTH.png). The box gets the demo's lists, router, outside
world and history.
"""
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, PANEL_PORT, Panel, Sim, add_tunnel, read_text, reset_box, write_text  # noqa: E402
from boxlib.browser import Browser  # noqa: E402
from boxlib.outside_world import ADDRESS, Outside  # noqa: E402
import demo_lists  # noqa: E402
import demo  # noqa: E402
import geodata  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SECTIONS = ["dashboard", "proxy", "zvcore", "info", "settings"]
WIDTHS = {390: 844, 768: 1024, 1280: 800}
PICKERS = [("geo", "GeoTagsManager", "geo-tags-list"), ("quarnet", "QuarnetManager", "quarnet-list"),
           ("iplist", "IplistManager", "iplist-list")]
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


def list_sources():
    """Downloaded geo files named in the daemon settings, and the demo's outside world (the
    Quarnet catalogue and lists, the iplist repository) for the pickers."""
    geo_dir = "/opt/etc/Zelvora/geofile/"
    ip = geodata.geo_file(geo_dir + "geoip_QN.dat", demo.SAMPLE_GEOIP)
    site = geodata.geo_file(geo_dir + "geosite_QN.dat", demo.SAMPLE_GEOSITE)
    settings = "/opt/etc/Zelvora/zvcore.conf"
    write_text(settings, read_text(settings).rstrip("\n") + "\nGeoIPFile=%s\nGeoSiteFile=%s\n" % (ip, site))
    demo.serve_samples(os.environ["ROUTERBOX"])


def shoot_pickers(browser, out, width):
    """Each list picker open on the policies section with two items ticked: picker-NAME-WIDTH.png."""
    for name, manager, list_id in PICKERS:
        browser.evaluate("App.show('dashboard-content'); %s.show(); return true" % manager)
        browser.wait_for("return document.querySelectorAll('#%s .picker-item').length > 1" % list_id)
        browser.evaluate("[...document.querySelectorAll('#%s .picker-item input')].slice(0, 2).forEach(b => b.click());"
                         " return true" % list_id)
        time.sleep(0.4)
        shoot(browser, out, "picker-" + name, width)
        browser.evaluate("ModalManager.close(); return true")


PROXY_LINKS = ["vless://11111111-2222-3333-4444-555555555555@%s:443?security=reality&type=tcp#%%D0%%90%%D0%%BC%%D1%%81%%D1%%82%%D0%%B5%%D1%%80%%D0%%B4%%D0%%B0%%D0%%BC" % ADDRESS,
               "trojan://secret@%s:8443?security=tls#Frankfurt" % ADDRESS,
               "ss://YWVzLTI1Ni1nY206cGFzcw@%s:8388#Helsinki" % ADDRESS,
               "vless://22222222-2222-3333-4444-555555555555@%s:443?security=tls&type=ws" % ADDRESS]


def stage_proxy(world):
    """Stored configurations, three panel interfaces (one off, one a balancer made from a
    subscription refreshed three hours ago) and a device that reaches the outside world, so
    the tiles show real latency."""
    for name, port, servers in (("home", 1300, 1), ("office", 1301, 3), ("travel", 1302, 1)):
        write_text("/opt/etc/xray/%s_config.json" % name, json.dumps({
            "inbounds": [{"tag": name, "port": port, "listen": BRIDGE_ADDR, "protocol": "socks"}],
            "outbounds": [{"tag": name if servers == 1 else "%s-%d" % (name, i), "protocol": "trojan",
                           "settings": {"servers": [{"address": ADDRESS, "port": 8443 + i}]}} for i in range(servers)]},
            indent=2, sort_keys=True))
    write_text("/opt/etc/Zelvora/subscriptions/office.json", json.dumps({
        "name": "office", "document": "/opt/etc/xray/office_config.json", "addresses": [Outside.url("/sub/office")],
        "extraLinks": [], "strategy": "leastPing", "mode": "balancer", "documentHash": "", "servers": "all",
        "last": {"time": int(time.time()) - 3 * 3600 - 60, "outcome": "без изменений", "failed": False},
        "schedule": {"hours": 12, "next": int(time.time()) + 9 * 3600}}, indent=2))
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
    browser.wait_for("return document.querySelectorAll('.proxy-tile').length > 0 && !!document.querySelector('.proxy-tile-source')"
                     " && ![...document.querySelectorAll('.latency')].some(i => i.textContent === '...')", 30000)
    shot("interfaces")
    # The tile of the interface made from a subscription, with a margin of the page around it.
    clip = browser.evaluate("const r = document.querySelector(\".proxy-tile[data-name='office']\").getBoundingClientRect();"
                            " return {x: Math.max(0, r.left - 16), y: Math.max(0, r.top + scrollY - 16),"
                            " width: r.width + 32, height: r.height + 32}")
    path = os.path.join(out, "proxy-subscription-%d.png" % width)
    browser.call("screenshot", path=path, clip=clip)
    print(path)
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


def history_views(browser, out, width):
    """The history block on its own, then "Изменения" of its newest lists revision."""
    browser.evaluate("App.show('settings-content'); HistoryManager.load(); return true")
    browser.wait_for("return document.querySelectorAll('#history-list .history-row').length > 0")
    time.sleep(0.4)
    path = os.path.join(out, "history-%d.png" % width)
    browser.call("screenshot", path=path, selector="#history-block")
    print(path)
    browser.call("click", selector="#history-list .history-row:nth-child(1) .history-changes-button")
    browser.wait_for("return !!document.querySelector('#modal:not([hidden]) .history-changes')")
    time.sleep(0.4)
    path = os.path.join(out, "history-changes-%d.png" % width)
    browser.call("screenshot", path=path)  # the dialog over the page, as the viewport shows it
    print(path)
    browser.evaluate("ModalManager.close(); return true")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = os.path.abspath(argv[2] if len(argv) == 3 else os.path.join(ROOT, "docs", "screenshots"))
    os.makedirs(out, exist_ok=True)
    reset_box()
    Sim.update(**{k: v for k, v in demo_lists.install(Sim.state()).items() if k in ("interfaces", "policies")})
    # The world first: starting it clears what it serves, the samples included.
    world = Outside.start()
    list_sources()
    stage_proxy(world)
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\tzvweb-dns-check.home.arpa\n" % BRIDGE_ADDR)
    panel = Panel(argv[1]).start()
    browser = Browser()
    try:
        demo_lists.seed_history((BRIDGE_ADDR, PANEL_PORT), "admin", "admin")
        browser.login(BASE)
        for width, height in WIDTHS.items():
            browser.call("viewport", width=width, height=height)
            browser.goto(BASE + "/")
            # The shell shows the first section at the end of its start-up, undoing an earlier show.
            browser.wait_for("return window.App && App.DNSCheck.last !== null && DataLoader.isLoaded()", 60000)
            browser.evaluate("await App.DNSCheck.last; return true")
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
            proxy_views(browser, out, width)
            browser.evaluate("App.show('dashboard-content'); return true")
            browser.evaluate(OVERLAP_JS)
            browser.wait_for("return document.querySelector('#modal:not([hidden]) .validation-table-container table') !== null")
            time.sleep(0.4)
            shoot(browser, out, "dashboard-overlap", width)
            browser.evaluate("document.querySelector('#modal .validation-cancel-btn').click();"
                             " DataLoader.resetAllChanges(); return true")
            shoot_pickers(browser, out, width)
            history_views(browser, out, width)
        # A page the policy blocks parts of is no picture of the panel.
        violations = browser.take_violations()
        if violations:
            print("Content-Security-Policy violations: %s" % json.dumps(violations, ensure_ascii=False), file=sys.stderr)
            return 1
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
