"""The three list pickers of the policies section in a real browser against the real panel,
each end to end into new fields of the selected target: geo tags from the configured geo
files, Quarnet categories and their lists, iplist portals from the box's outside world (the
code host's tree listing and raw files); and the "+ geo" button hidden and shown."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, write_text  # noqa: E402
from boxlib.outside_world import shipped_urls, split_url  # noqa: E402
from geodata import geo_file  # noqa: E402
import iplist  # noqa: E402
from boxlib.browser.page import PageTest  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
GEO_DIR = ZELVORA + "/geofile"
EVIL = "<img src=x onerror=alert(1)>"
FIELDS = ("return [...document.querySelectorAll('#domain-fields .domain-field')].map(f =>"
          " ({type: f.getAttribute('data-type') || 'domain', active: f.querySelector('.field-active').checked,"
          "   description: f.querySelector('.field-description').value,"
          "   lines: f.querySelector('.field-text').value.split(/[\\n,]/).map(s => s.trim()).filter(Boolean).sort()}))")


class PickersPageTest(PageTest):
    outside_names = ()

    def setUp(self):
        super().setUp()
        write_text(ZELVORA + "/domain.conf", "##Старое\nexample.com/VPN")

    def open_dashboard(self, checks=True):
        """The main page with the target VPN selected; checks=False switches the domain checks
        off first, so the fields hold the lists exactly as loaded."""
        self.open_page()
        if not checks:
            self.js("document.cookie = 'disableChecks=true; path=/'; return true")
            self.b.call("reload")
            self.wait_started()
        self.wait("return StateManager.get('activePolicy') === 'VPN'"
                  " && document.querySelectorAll('#domain-fields .domain-field').length === 1")

    def new_fields(self):
        return self.js(FIELDS)[1:]

    def open_picker(self, button, list_id):
        self.click(button)
        self.wait("return document.querySelectorAll('#%s .picker-item').length > 0"
                  " || !!document.querySelector('#%s .picker-error')" % (list_id, list_id))

    def items(self, list_id):
        return self.texts("#%s .picker-item .picker-item-name" % list_id)

    def tick(self, list_id, name):
        self.js("const item = [...document.querySelectorAll('#%s .picker-item')]"
                ".find(i => i.querySelector('.picker-item-name').textContent === %s);"
                " item.querySelector('input').click(); return true" % (list_id, json.dumps(name)))

    def search(self, box, text, list_id, names):
        """Types TEXT and waits until the list shows NAMES (a list) or that many items (a number)."""
        self.fill(box, text)
        shown = "[...document.querySelectorAll('#%s .picker-item .picker-item-name')].map(n => n.textContent)" % list_id
        if isinstance(names, int):
            self.wait("return %s.length === %d" % (shown, names))
        else:
            self.wait("return JSON.stringify(%s) === %s" % (shown, json.dumps(json.dumps(names, ensure_ascii=False, separators=(",", ":")))))

    def configure_geo(self, ip_tags, site_tags):
        ip = geo_file(GEO_DIR + "/ip.dat", ip_tags)
        site = geo_file(GEO_DIR + "/site.dat", site_tags)
        write_text(SETTINGS, "GeoIPFile=%s\nGeoSiteFile=%s\n" % (ip, site))

    def test_geo_button_hidden_without_geo_files_and_shown_once_configured(self):
        self.open_dashboard()
        shown = "return getComputedStyle(document.getElementById('load-geo-button')).display !== 'none'"
        self.assertFalse(self.js(shown))
        self.show("zvcore-content")
        self.wait("return document.getElementById('zv-watchlistPath').value !== ''")
        self.click("#zv-geoSiteFiles-add")
        self.fill("#zv-geoSiteFiles input", GEO_DIR + "/site.dat")
        self.click("#zvcore-save")
        self.wait("return document.getElementById('modal').classList.contains('modal-success')")
        self.wait(shown)

    def test_geo_tags_end_to_end(self):
        self.configure_geo(["ru", "google", EVIL], ["google", "youtube"])
        self.open_dashboard()
        self.open_picker("#load-geo-button", "geo-tags-list")
        self.assertEqual(self.dialog()["title"], "Загрузить geo теги")
        self.assertEqual(self.items("geo-tags-list"), [EVIL.upper(), "GOOGLE", "RU", "YOUTUBE"])
        self.assertEqual(self.js("return document.querySelectorAll('#geo-tags-list img').length"), 0)
        self.assertEqual(self.texts("#geo-tags-list .picker-badge"), ["IP", "SITE+IP", "IP", "SITE"])
        self.search("#geo-tags-search", "goo", "geo-tags-list", ["GOOGLE"])
        self.tick("geo-tags-list", "GOOGLE")
        self.search("#geo-tags-search", "", "geo-tags-list", 4)
        self.tick("geo-tags-list", "YOUTUBE")
        self.assertEqual(self.text("#geo-tags-count"), "2")
        self.click("#geo-tags-confirm")
        self.wait_toast("Добавлено: 2 тег(ов)")
        self.assertIsNone(self.dialog())
        self.assertEqual(self.new_fields(), [
            {"type": "domain", "active": True, "description": "geosite: GOOGLE, YOUTUBE / geoip: GOOGLE",
             "lines": ["geosite:google", "geosite:youtube"]},
            {"type": "cidr", "active": True, "description": "CIDR: geosite: GOOGLE, YOUTUBE / geoip: GOOGLE",
             "lines": ["geoip:google"]}])
        self.assert_no_script_errors()

    def test_geo_tags_before_the_files_are_downloaded(self):
        # Configured, never downloaded: the picker says so and leads to the update button.
        write_text(SETTINGS, "GeoIPFile=%s/geoip_QN.dat\nGeoSiteFile=%s/geosite_QN.dat\n" % (GEO_DIR, GEO_DIR))
        self.open_dashboard()
        self.click("#load-geo-button")
        self.wait("return !!document.querySelector('#geo-tags-list .geo-tags-none')")
        self.assertIn("ещё не скачаны", self.text("#geo-tags-list .geo-tags-none p"))
        self.assertNotIn("Ничего не найдено", self.text("#geo-tags-list"))
        self.click("#geo-tags-list .geo-tags-to-update")
        self.wait("return StateManager.get('ui.currentContent') === 'zvcore-content'"
                  " && document.activeElement === document.getElementById('geo-update-all')")
        self.assertIsNone(self.dialog())
        self.assertTrue(self.visible("#geo-update-all"))
        self.assert_no_script_errors()

    def test_quarnet_end_to_end(self):
        world = self.world
        host, path = split_url(shipped_urls()["kQuarnetDbUrl"])
        lists = "https://raw.githubusercontent.com/lists/"
        world.route(path, host=host, gzip=True, json={"youtube": lists + "youtube.lst", "missing": lists + "missing.lst",
                                                        EVIL: lists + "evil.lst"})
        world.put("/lists/youtube.lst", "\ufeffyoutube.com\nytimg.com\n\n208.65.152.0/22\n", host="raw.githubusercontent.com")
        self.open_dashboard(checks=False)
        self.open_picker("#load-quarnet-button", "quarnet-list")
        self.assertEqual(self.dialog()["title"], "Загрузить из GitHub Quarnet")
        self.assertEqual(self.items("quarnet-list"), [EVIL, "missing", "youtube"], self.text("#quarnet-list"))
        self.tick("quarnet-list", "youtube")
        self.tick("quarnet-list", "missing")
        self.click("#quarnet-confirm")
        self.wait_toast("Загружено: 2 доменов, 1 CIDR")
        self.assertIsNone(self.dialog(), "a list answering 404 adds nothing and no message")
        self.assertEqual(self.new_fields(), [
            {"type": "domain", "active": True, "description": "GitHub-QN: youtube, missing", "lines": ["youtube.com", "ytimg.com"]},
            {"type": "cidr", "active": True, "description": "CIDR: GitHub-QN: youtube, missing", "lines": ["208.65.152.0/22"]}])
        # Only the missing list: nothing found.
        self.open_picker("#load-quarnet-button", "quarnet-list")
        self.tick("quarnet-list", "missing")
        self.click("#quarnet-confirm")
        self.assertEqual(self.wait_dialog("Информация")["text"], "Домены не найдены.")
        self.assert_no_script_errors()

    def test_iplist_end_to_end(self):
        world = self.world
        portals = dict(iplist.SAMPLE)
        portals[("google", "youtube.com")] = {"domains": ["googlevideo.com"], "cidr4": ["142.250.0.0/15"]}
        portals[("news_portal", "broken")] = {"domains": [1, 2]}
        portals[("social", EVIL)] = {"domains": ["evil.example"]}
        iplist.put_portals(world.paths["www"], portals, extra_paths=["config/social/gone.json", "README.md"])
        self.open_dashboard(checks=False)
        self.open_picker("#load-iplist-button", "iplist-list")
        self.assertEqual(self.dialog()["title"], "Загрузить из iplist")
        names = self.items("iplist-list")
        self.assertEqual(len(names), 9)
        self.assertEqual(names[:3], ["Youtube.com", "Bbc Com", "Broken"])  # by group, then by name
        self.assertIn(EVIL, names)
        self.assertEqual(self.js("return document.querySelectorAll('#iplist-list img').length"), 0)
        self.search("#iplist-search", "news", "iplist-list", ["Bbc Com", "Broken"])
        self.tick("iplist-list", "Broken")
        self.search("#iplist-search", "youtube", "iplist-list", ["Youtube.com", "Youtube.com"])
        self.tick("iplist-list", "Youtube.com")
        self.assertEqual(self.js("return [...document.querySelectorAll('#iplist-list input')].map(i => i.checked)"), [True, True])
        self.search("#iplist-search", "gone", "iplist-list", ["Gone"])
        self.tick("iplist-list", "Gone")
        self.click("#iplist-confirm")
        self.wait_toast("Загружено: 5 доменов, 3 CIDR\nОшибки: Broken, Gone")
        self.assertIsNone(self.dialog())
        self.assertEqual(self.new_fields(), [
            {"type": "domain", "active": True, "description": "iplist: Youtube.com, Broken, Gone",
             "lines": ["googlevideo.com", "googlevideo.com", "youtu.be", "youtube.com", "ytimg.com"]},
            {"type": "cidr", "active": True, "description": "CIDR: iplist: Youtube.com, Broken, Gone",
             "lines": ["142.250.0.0/15", "208.65.152.0/22", "2620:120:e000::/40"]}])
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
