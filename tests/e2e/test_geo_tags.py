"""/geo-tags: the geo tag index built from the configured geo files on first use."""
import json
import os
import re
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, BoxTest, read_text, session_header, test_data_dir, write_text  # noqa: E402
from geodata import geo_file  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
GEO_DIR = ZELVORA + "/geofile"
INDEX = GEO_DIR + "/geo-index.json"
REAL_DATA = test_data_dir("geo")
NO_FILES = {"success": False, "message": "Geo файлы не найдены. Скачайте их в разделе ZvCore."}
INDEX_TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"


def reply(resp):
    return json.loads(resp.body)


class GeoTagsTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def tags(self, method="GET"):
        resp = self.panel.request(method, "/geo-tags", self.auth, timeout=30)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        self.assertTrue(resp.body.endswith(b"}\n"), resp)
        return resp

    def configure(self, ip=(), site=()):
        write_text(SETTINGS, "".join("GeoIPFile=%s\n" % p for p in ip) + "".join("GeoSiteFile=%s\n" % p for p in site))

    def test_first_request_builds_the_index_from_the_configured_files(self):
        ip = geo_file(GEO_DIR + "/ip.dat", ["ru", "CN", "PRIVATE", "Ru"])
        site = geo_file(GEO_DIR + "/site.dat", ["google", "category-ads", "RU", "cn"])
        missing = GEO_DIR + "/missing.dat"
        self.configure(ip=[ip, missing], site=[site, site])

        # Behind the gate: without a session nothing is built.
        resp = self.panel.request("GET", "/geo-tags", {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(resp.status, 401, resp)
        self.assertFalse(os.path.exists(INDEX))

        resp = self.tags()
        self.assertEqual(resp.body.decode(), json.dumps({"success": True, "tags": [
            {"name": "CATEGORY-ADS", "in_ip": False, "in_site": True},
            {"name": "CN", "in_ip": True, "in_site": True},
            {"name": "GOOGLE", "in_ip": False, "in_site": True},
            {"name": "PRIVATE", "in_ip": True, "in_site": False},
            {"name": "RU", "in_ip": True, "in_site": True},
        ]}, separators=(",", ":")) + "\n")

        text = read_text(INDEX)
        self.assertRegex(text, r'^\{"ip_tags":\["CN","PRIVATE","RU"\],"site_tags":\["CATEGORY-ADS","CN","GOOGLE","RU"\],'
                               r'"indexed_at":"%s"\}$' % INDEX_TIME)
        self.assertEqual(stat.S_IMODE(os.stat(INDEX).st_mode), 0o644)
        _, err = self.panel.output()
        self.assertIn("geo-index: ошибка парсинга %s: open %s: no such file or directory\n" % (missing, missing), err)
        self.assertIn("geo-index: индексировано IP тегов: 3, SITE тегов: 4\n", err)

        # Every method is answered alike, from the index now.
        mtime = os.stat(INDEX).st_mtime_ns
        self.assertEqual(self.tags("POST").body, resp.body)
        self.assertEqual(os.stat(INDEX).st_mtime_ns, mtime)

    def test_nothing_configured(self):
        for method in ("GET", "DELETE"):
            self.assertEqual(reply(self.tags(method)), NO_FILES)
        self.configure(ip=[" "])
        self.assertEqual(reply(self.tags()), NO_FILES)
        self.assertFalse(os.path.exists(INDEX))

    def test_configured_files_all_missing_give_an_empty_index(self):
        self.configure(ip=[GEO_DIR + "/a.dat"], site=["/opt/nowhere/b.dat"])
        self.assertEqual(reply(self.tags()), {"success": True, "tags": []})
        self.assertRegex(read_text(INDEX), r'^\{"ip_tags":\[\],"site_tags":\[\],"indexed_at":"%s"\}$' % INDEX_TIME)

    def test_an_existing_index_is_answered_as_it_is(self):
        write_text(INDEX, '{"site_tags":["YOUTUBE"],"ip_tags":["US","YOUTUBE"],"extra":1}')
        self.configure(ip=[geo_file(GEO_DIR + "/ip.dat", ["cn"])])
        self.assertEqual(reply(self.tags()), {"success": True, "tags": [
            {"name": "US", "in_ip": True, "in_site": False},
            {"name": "YOUTUBE", "in_ip": True, "in_site": True},
        ]})
        self.assertEqual(read_text(INDEX), '{"site_tags":["YOUTUBE"],"ip_tags":["US","YOUTUBE"],"extra":1}')

        # Removed by someone: built again on the next request.
        os.remove(INDEX)
        self.assertEqual(reply(self.tags())["tags"], [{"name": "CN", "in_ip": True, "in_site": False}])

    def test_a_broken_index_is_not_rebuilt(self):
        self.configure(ip=[geo_file(GEO_DIR + "/ip.dat", ["cn"])])
        for broken in ('{"ip_tags":["CN"', '{"ip_tags":"CN"}', "[]"):
            write_text(INDEX, broken)
            self.assertEqual(reply(self.tags()), NO_FILES)
            self.assertEqual(read_text(INDEX), broken)

    def test_real_geo_files(self):
        # Copies: the shared files stay untouched.
        os.makedirs(GEO_DIR, exist_ok=True)
        ip = shutil.copy(os.path.join(REAL_DATA, "geoip-only-cn-private.dat"), GEO_DIR + "/geoip.dat")
        site = shutil.copy(os.path.join(REAL_DATA, "dlc.dat"), GEO_DIR + "/geosite.dat")
        self.configure(ip=[ip], site=[site])
        tags = reply(self.tags())["tags"]
        self.assertEqual(len(tags), 1536)
        by_name = {t["name"]: t for t in tags}
        self.assertEqual(by_name["CN"], {"name": "CN", "in_ip": True, "in_site": True})
        self.assertEqual(by_name["PRIVATE"], {"name": "PRIVATE", "in_ip": True, "in_site": True})
        self.assertEqual(by_name["GEOLOCATION-!CN"], {"name": "GEOLOCATION-!CN", "in_ip": False, "in_site": True})
        self.assertEqual([t["name"] for t in tags], sorted(by_name, key=lambda n: n.encode()))
        _, err = self.panel.output()
        self.assertIn("geo-index: индексировано IP тегов: 2, SITE тегов: 1536\n", err)


if __name__ == "__main__":
    unittest.main()
