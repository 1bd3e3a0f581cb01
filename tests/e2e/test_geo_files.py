"""/geo-files: the offered geo files listed and downloaded over real TLS from the shipped
addresses, recorded in the daemon settings, re-indexed in the background, and the daemon
restarted."""
import json
import os
import re
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, BoxTest, Zvcore, read_text, session_header, wait_until, write_text  # noqa: E402
from geodata import geo_bytes  # noqa: E402
from boxlib.outside_world import UNCERTIFIED_NAME, Outside, shipped_urls, split_url  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
GEO_DIR = ZELVORA + "/geofile/"
URLS = shipped_urls()
FILES = [("geoip_QN.dat", "geoip", URLS["kGeoIpUrl"]), ("geosite_QN.dat", "geosite", URLS["kGeoSiteUrl"])]
IP_PATH, SITE_PATH = GEO_DIR + "geoip_QN.dat", GEO_DIR + "geosite_QN.dat"
RESTARTED = {"success": True, "message": "Служба перезапущена", "details": "Статус: alive"}
BOTH_OK = {"geoip_QN.dat": "успешно", "geosite_QN.dat": "успешно"}
MOD_TIME = r"^\d{4}-\d\d-\d\d \d\d:\d\d$"


class GeoFilesTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.world = Outside.start(names=sorted({split_url(url)[0] for _, _, url in FILES}))
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def serve(self, name, data=None, **route):
        host, path = split_url(dict((f, u) for f, _, u in FILES)[name])
        if route:
            self.world.route(path, host=host, **route)
        else:
            self.world.put(path, data, host=host)

    def call(self, method, body=None):
        resp = self.panel.request(method, "/geo-files", self.auth, body, timeout=60)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        return resp.json()

    def download(self, body='{"files":["all"]}'):
        return self.call("POST", body)

    def fetched(self):
        return [split_url("https://" + r["host"] + r["path"])[1].rsplit("/", 1)[1] for r in self.world.requests()]

    def test_listing_then_download_then_listing(self):
        listing = self.call("GET")
        self.assertEqual(listing, {"success": True, "dir": GEO_DIR, "files": [
            {"filename": name, "path": GEO_DIR + name, "exists": False, "geoType": kind, "url": url}
            for name, kind, url in FILES]})

        ip, site = geo_bytes(["ru", "private"]), geo_bytes(["google", "category-ads"])
        self.serve("geoip_QN.dat", ip)
        self.serve("geosite_QN.dat", site)
        resp = self.panel.request("POST", "/geo-files", self.auth, '{"files":["all"]}', timeout=60)
        self.assertEqual(resp.body.decode(), json.dumps(
            {"success": True, "message": "Служба перезапущена", "results": BOTH_OK, "details": "Статус: alive"},
            ensure_ascii=False, separators=(",", ":")) + "\n")
        self.assertEqual(self.fetched(), ["geoip_QN.dat", "geosite_QN.dat"])
        self.assertEqual({r["headers"].get("User-Agent") for r in self.world.requests()}, {"Zelvora Core"})
        with open(IP_PATH, "rb") as f:
            self.assertEqual(f.read(), ip)
        with open(SITE_PATH, "rb") as f:
            self.assertEqual(f.read(), site)
        self.assertEqual(stat.S_IMODE(os.stat(IP_PATH).st_mode), 0o644)
        self.assertEqual(sorted(os.listdir(GEO_DIR)) and [n for n in os.listdir(GEO_DIR) if n.endswith(".tmp")], [])
        self.assertEqual(read_text(SETTINGS).count("GeoIPFile=%s\n" % IP_PATH), 1)
        self.assertEqual(read_text(SETTINGS).count("GeoSiteFile=%s\n" % SITE_PATH), 1)
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])

        # The index is rebuilt in the background from the new files.
        def indexed():
            resp = self.panel.request("GET", "/geo-tags", self.auth)
            return resp.json().get("tags")
        tags = wait_until(indexed, 10, "the index of the downloaded files")
        self.assertEqual([t["name"] for t in tags], ["CATEGORY-ADS", "GOOGLE", "PRIVATE", "RU"])

        listing = self.call("GET")["files"]
        for entry, data in zip(listing, (ip, site)):
            self.assertTrue(entry["exists"])
            self.assertEqual(entry["size"], len(data))
            self.assertRegex(entry["modTime"], MOD_TIME)
            self.assertEqual(entry["modTime"], time.strftime("%Y-%m-%d %H:%M",
                                                             time.localtime(os.stat(entry["path"]).st_mtime)))
        self.assertEqual(list(listing[0]), ["filename", "path", "exists", "size", "modTime", "geoType", "url"])

    def test_selection(self):
        self.serve("geoip_QN.dat", geo_bytes(["ru"]))
        self.serve("geosite_QN.dat", geo_bytes(["cn"]))
        cases = [
            ('{"files":["geosite_QN.dat","geoip_QN.dat"]}', ["geoip_QN.dat", "geosite_QN.dat"]),
            ('{"files":[]}', ["geoip_QN.dat", "geosite_QN.dat"]),
            ("{}", ["geoip_QN.dat", "geosite_QN.dat"]),
            ('{"files":["geosite_QN.dat"]}', ["geosite_QN.dat"]),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                self.world.reset()
                self.serve("geoip_QN.dat", geo_bytes(["ru"]))
                self.serve("geosite_QN.dat", geo_bytes(["cn"]))
                got = self.download(body)
                self.assertEqual(got["results"], {name: "успешно" for name in expected})
                self.assertEqual(self.fetched(), expected)
        # Downloaded again and again: each path is listed once.
        self.assertEqual(read_text(SETTINGS).count("GeoIPFile="), 1)
        self.assertEqual(read_text(SETTINGS).count("GeoSiteFile="), 1)

    def test_unknown_names_download_nothing_but_still_restart(self):
        got = self.download('{"files":["GEOIP_QN.DAT","other.dat"]}')
        self.assertEqual(got, {"success": True, "message": "Служба перезапущена", "details": "Статус: alive"})
        self.assertEqual(self.world.requests(), [])
        self.assertFalse(os.path.exists(SETTINGS))
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])

    def test_failed_downloads_leave_the_old_files_and_no_temporary(self):
        write_text(IP_PATH, "old ip")
        write_text(SITE_PATH, "old site")
        host, _ = split_url(URLS["kGeoIpUrl"])
        cases = [
            ("not found", {"status": 404, "body": "nope"}, "ошибка: HTTP 404"),
            ("body cut short", {"size": 100000, "cut": 5000}, "ошибка: ошибка записи: "),
            ("untrusted certificate", {"redirect": "https://%s/x" % UNCERTIFIED_NAME},
             "ошибка: ошибка загрузки: tls: certificate of %s not trusted" % UNCERTIFIED_NAME),
        ]
        for name, route, error in cases:
            with self.subTest(name):
                Zvcore.reset()
                self.serve("geoip_QN.dat", **route)
                self.serve("geosite_QN.dat", **route)
                got = self.download()
                self.assertEqual((got["success"], got["message"]), (True, "Служба перезапущена"))
                for filename in ("geoip_QN.dat", "geosite_QN.dat"):
                    self.assertTrue(got["results"][filename].startswith(error), got)
                self.assertEqual(read_text(IP_PATH), "old ip")
                self.assertEqual(read_text(SITE_PATH), "old site")
                self.assertEqual(sorted(os.listdir(GEO_DIR)), ["geoip_QN.dat", "geosite_QN.dat"])
                self.assertFalse(os.path.exists(SETTINGS))
                self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])

    def test_one_file_fails_the_other_is_recorded(self):
        write_text(SETTINGS, "log=on\nGeoIPFile=/opt/mine/ip.dat\nGeoSiteFile=%s\n" % SITE_PATH)
        self.serve("geoip_QN.dat", geo_bytes(["ru"]))
        self.serve("geosite_QN.dat", status=500)
        Zvcore.set_mode("fails")
        got = self.download('{"files":null}')
        self.assertEqual(got["success"], False)
        self.assertEqual(got["message"], "Служба не запустилась")
        self.assertEqual(got["results"], {"geoip_QN.dat": "успешно", "geosite_QN.dat": "ошибка: HTTP 500"})
        self.assertIn("Вывод команды start: ", got["details"])
        text = read_text(SETTINGS)
        self.assertEqual(re.findall(r"^GeoIPFile=(.*)$", text, re.M), ["/opt/mine/ip.dat", IP_PATH])
        self.assertEqual(re.findall(r"^GeoSiteFile=(.*)$", text, re.M), [SITE_PATH])
        self.assertIn("log=on\n", text)

    def test_settings_that_cannot_be_updated_stop_before_the_restart(self):
        os.makedirs(SETTINGS)  # a directory: reading it fails
        self.serve("geoip_QN.dat", geo_bytes(["ru"]))
        self.serve("geosite_QN.dat", geo_bytes(["cn"]))
        got = self.download()
        self.assertEqual(got["success"], False)
        self.assertTrue(got["message"].startswith("Файлы загружены, но ошибка обновления конфигурации: "), got)
        self.assertEqual(got["results"], BOTH_OK)
        self.assertNotIn("details", got)
        self.assertEqual(Zvcore.calls(), [])
        time.sleep(0.5)
        self.assertFalse(os.path.exists(GEO_DIR + "geo-index.json"))

    def test_refusals(self):
        for body in ("not json", "[]", '{"files":"all"}', '{"files":[1]}', ""):
            with self.subTest(body=body):
                self.assertEqual(self.download(body), {"success": False, "message": "Неверный формат данных"})
        resp = self.panel.request("PUT", "/geo-files", self.auth)
        self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))
        resp = self.panel.request("GET", "/geo-files", {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(resp.status, 401)

        os.makedirs(ZELVORA, exist_ok=True)
        write_text(GEO_DIR.rstrip("/"), "a file where the directory belongs")
        self.assertEqual(self.download(), {"success": False, "message": "Не удалось создать директорию"})
        self.assertEqual(self.world.requests(), [])
        self.assertEqual(Zvcore.calls(), [])


if __name__ == "__main__":
    unittest.main()
