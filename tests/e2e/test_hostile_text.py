"""Hostile text from the router, the list files, geo files and the outside world reaches the
page only as text: nothing of it runs and the content policy reports nothing; markup that a
missed sink would let in is blocked and reported."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, Sim, add_link, write_text  # noqa: E402
from boxlib.outside_world import shipped_urls, split_url  # noqa: E402
from geodata import geo_file  # noqa: E402
from boxlib.browser.page import PageTest  # noqa: E402

# Each part sets the canary if it ever runs; no "/", which the list files use as a separator.
HOSTILE = "\"><img src=x onerror=window.__zvRan=1><svg onload=window.__zvRan=1>'<b>"
GEO_DIR = ZELVORA + "/geofile"
RAN = "return window.__zvRan === undefined ? null : window.__zvRan"


class HostileTextTest(PageTest):
    outside_names = ()

    def stage(self):
        add_link("nwg0")
        Sim.update(interfaces={**Sim.state()["interfaces"], "Wireguard0": {
                       "description": HOSTILE, "interface-name": "Wireguard0", "type": "Wireguard",
                       "system-name": "nwg0"}},
                   policies={"Policy0": {"description": HOSTILE, "route4": {"route": [
                       {"destination": "0.0.0.0/0", "interface": "Wireguard0"}]}}})
        ip = geo_file(GEO_DIR + "/ip.dat", ["ru", HOSTILE])
        site = geo_file(GEO_DIR + "/site.dat", [HOSTILE])
        write_text(ZELVORA + "/zvcore.conf", "GeoIPFile=%s\nGeoSiteFile=%s\n" % (ip, site))
        write_text(ZELVORA + "/domain.conf", "##%s\nexample.com/%s\n" % (HOSTILE, HOSTILE.strip()))
        host, path = split_url(shipped_urls()["kQuarnetDbUrl"])
        self.world.route(path, host=host, gzip=True,
                         json={HOSTILE: "https://raw.githubusercontent.com/lists/evil.lst"})

    def shown(self, text):
        """Where the page shows `text`: element texts and field values."""
        return self.js("const t = %s; return [...document.querySelectorAll('body *')]"
                       ".filter(n => n.children.length === 0 && n.textContent.includes(t)"
                       " || (n.value !== undefined && String(n.value).includes(t))).length"
                       % json.dumps(text))

    def test_hostile_text_is_shown_as_text_and_runs_nothing(self):
        self.stage()
        self.open_page()
        self.show("dashboard-content")
        self.wait("return document.querySelectorAll('#domain-fields .domain-field').length > 0")
        self.open_picker("#load-geo-button", "geo-tags-list")
        self.close_dialog()
        self.open_picker("#load-quarnet-button", "quarnet-list")
        self.close_dialog()
        for section in ("proxy-content", "zvcore-content", "settings-content", "dashboard-content"):
            self.show(section)
            time.sleep(0.3)
        self.assertGreater(self.shown(HOSTILE), 0)
        self.assertEqual(self.js("return document.querySelectorAll('body svg[onload], body img[onerror]').length"), 0)
        self.assertIsNone(self.js(RAN))
        self.assert_no_script_errors()
        # Violations are checked when the test ends: there must be none.

    def open_picker(self, button, list_id):
        self.click(button)
        self.wait("return document.querySelectorAll('#%s .picker-item').length > 0"
                  " || !!document.querySelector('#%s .picker-error')" % (list_id, list_id))
        self.assertGreater(self.shown(HOSTILE.upper() if list_id == "geo-tags-list" else HOSTILE), 0, list_id)

    def test_markup_from_a_missed_sink_is_blocked_and_reported(self):
        self.open_page()
        self.assertEqual(self.browser.take_violations(), [])
        # What a sink that took text as markup would do with it.
        self.js("document.getElementById('modal-message').innerHTML = %s; return true" % json.dumps(HOSTILE))
        self.wait("return document.querySelector('#modal-message img') !== null")
        deadline = time.monotonic() + 10
        found = []
        while time.monotonic() < deadline and not any(v["kind"] == "event" for v in found):
            found += self.browser.take_violations()
            time.sleep(0.1)
        time.sleep(0.5)  # the other handler, if its event comes later
        found += self.browser.take_violations()
        events = [v for v in found if v["kind"] == "event"]
        # Inline handlers only: blocked as such, nothing else reported.
        self.assertTrue(events, found)
        self.assertEqual({(v["directive"], v["blocked"]) for v in events}, {("script-src-attr", "inline")}, found)
        self.assertEqual({v["kind"] for v in found}, {"event", "console"}, found)
        self.assertIsNone(self.js(RAN))


if __name__ == "__main__":
    unittest.main()
