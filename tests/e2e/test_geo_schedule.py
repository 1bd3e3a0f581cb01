"""/zvweb-config and the daily geo update: the panel settings round trip with its
refusals, and scheduled runs fired by a schedule set to the next minute."""
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, BoxTest, Zvcore, read_text, session_header, wait_until, write_text  # noqa: E402
from geodata import geo_bytes  # noqa: E402
from boxlib.outside_world import Outside, shipped_urls, split_url  # noqa: E402

PANEL_SETTINGS = ZELVORA + "/zvweb.conf"
SETTINGS = ZELVORA + "/zvcore.conf"
GEO_DIR = ZELVORA + "/geofile/"
URLS = shipped_urls()
IP_HOST, IP_PATH = split_url(URLS["kGeoIpUrl"])
SITE_HOST, SITE_PATH = split_url(URLS["kGeoSiteUrl"])
DEFAULTS = {"keeneticWebPort": 0, "geoAutoUpdate": False, "geoUpdateTime": "", "geoUpdateTimezone": 0,
            "restoreLastWorking": False}
LOG_TIME = r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) "


def next_minute(offset_hours=0, margin=3):
    """The next whole minute at least `margin` seconds ahead: its epoch second and its
    wall-clock text in the offset."""
    at = (int(time.time()) // 60 + 1) * 60
    if at - time.time() < margin:
        at += 60
    return at, time.strftime("%H:%M", time.gmtime(at + offset_hours * 3600))


class ZvWebConfigTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def get(self):
        resp = self.panel.request("GET", "/zvweb-config", self.auth)
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"))
        return resp.json()

    def post(self, body):
        resp = self.panel.request("POST", "/zvweb-config", self.auth, body)
        self.assertEqual(resp.status, 200)
        return resp.json()

    def test_round_trip(self):
        before = time.strftime("%H:%M")
        got = self.get()
        after = time.strftime("%H:%M")
        self.assertEqual(list(got), ["success", "config", "systemTime", "systemTzOffset"])
        self.assertEqual((got["success"], got["config"]), (True, DEFAULTS))
        self.assertEqual(list(got["config"]), list(DEFAULTS))
        self.assertIn(got["systemTime"], {before, after})
        self.assertEqual(got["systemTzOffset"], int(time.localtime().tm_gmtoff / 3600))

        cases = [
            ({"keeneticWebPort": 8080, "geoAutoUpdate": True, "geoUpdateTime": "03:00", "geoUpdateTimezone": 3},
             "keeneticWebPort=8080\ngeoAutoUpdate=true\ngeoUpdateTime=03:00\ngeoUpdateTimezone=3",
             dict(DEFAULTS, keeneticWebPort=8080, geoAutoUpdate=True, geoUpdateTime="03:00", geoUpdateTimezone=3)),
            # Off: the time is not checked, saved as sent, and not read back.
            ({"geoAutoUpdate": False, "geoUpdateTime": "99:99"},
             "geoAutoUpdate=false\ngeoUpdateTime=99:99\ngeoUpdateTimezone=0", DEFAULTS),
            # The offset is not range-checked when posted, but the file's reader ignores it.
            ({"geoAutoUpdate": True, "geoUpdateTime": "3:0", "geoUpdateTimezone": 20},
             "geoAutoUpdate=true\ngeoUpdateTime=3:0\ngeoUpdateTimezone=20",
             dict(DEFAULTS, geoAutoUpdate=True, geoUpdateTime="3:0")),
            ({}, "geoAutoUpdate=false\ngeoUpdateTimezone=0", DEFAULTS),
            # The automatic restore: kept when a body leaves it out, written only when on.
            ({"restoreLastWorking": True}, "geoAutoUpdate=false\ngeoUpdateTimezone=0\nrestoreLastWorking=true",
             dict(DEFAULTS, restoreLastWorking=True)),
            ({"geoUpdateTimezone": 2}, "geoAutoUpdate=false\ngeoUpdateTimezone=2\nrestoreLastWorking=true",
             dict(DEFAULTS, geoUpdateTimezone=2, restoreLastWorking=True)),
            ({"restoreLastWorking": False}, "geoAutoUpdate=false\ngeoUpdateTimezone=0", DEFAULTS),
        ]
        for body, text, read_back in cases:
            with self.subTest(body=body):
                self.assertEqual(self.post(json.dumps(body)), {"success": True})
                self.assertEqual(read_text(PANEL_SETTINGS), text)
                self.assertEqual(self.get()["config"], read_back)

    def test_refusals_change_nothing(self):
        write_text(PANEL_SETTINGS, "geoAutoUpdate=true\ngeoUpdateTime=04:00\n")
        bad_json = {"success": False, "message": "Неверные данные JSON"}
        bad_time = {"success": False, "message": "Неверный формат времени (ожидается HH:MM)"}
        cases = [
            ("not json", bad_json),
            ("[]", bad_json),
            ('{"keeneticWebPort":"80"}', bad_json),
            ('{"geoAutoUpdate":"yes"}', bad_json),
            ('{"geoUpdateTimezone":1.5}', bad_json),
            ('{"geoAutoUpdate":true,"geoUpdateTime":"24:00"}', bad_time),
            ('{"geoAutoUpdate":true}', bad_time),
            ('{"geoAutoUpdate":true,"geoUpdateTime":" 03:00"}', bad_time),
        ]
        for body, reply in cases:
            with self.subTest(body=body):
                self.assertEqual(self.post(body), reply)
                self.assertEqual(read_text(PANEL_SETTINGS), "geoAutoUpdate=true\ngeoUpdateTime=04:00\n")
        resp = self.panel.request("PUT", "/zvweb-config", self.auth)
        self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))
        resp = self.panel.request("GET", "/zvweb-config", {"X-Requested-With": "XMLHttpRequest"})
        self.assertEqual(resp.status, 401)

        os.remove(PANEL_SETTINGS)
        os.makedirs(PANEL_SETTINGS)
        got = self.post('{"geoAutoUpdate":false}')
        self.assertEqual(got["success"], False)
        self.assertTrue(got["message"].startswith("Ошибка сохранения: "), got)


class GeoScheduleTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.world = Outside.start(names=sorted({IP_HOST, SITE_HOST}))

    def scheduler_lines(self, panel):
        return [line for line in panel.output()[1].splitlines() if "geo scheduler: " in line]

    def wait_for_line(self, panel, text, timeout, since=0):
        return wait_until(lambda: next((line for line in self.scheduler_lines(panel)[since:] if line.endswith(text)),
                                       None), timeout, repr(text))

    def test_scheduled_runs(self):
        self.world.put(IP_PATH, geo_bytes(["ru"]), host=IP_HOST)
        self.world.put(SITE_PATH, geo_bytes(["google"]), host=SITE_HOST)
        write_text(SETTINGS, "log=on\n")
        # Read at start-up: the next minute in UTC.
        at, text = next_minute()
        write_text(PANEL_SETTINGS, "geoAutoUpdate=on\ngeoUpdateTime=%s\ngeoUpdateTimezone=0\n" % text)
        panel = self.start_panel()
        self.assertEqual(self.scheduler_lines(panel), [])
        self.wait_for_line(panel, "geo scheduler: zvcore restarted successfully", at - time.time() + 30)
        lines = self.scheduler_lines(panel)
        self.assertEqual([re.sub(LOG_TIME, "", line) for line in lines], [
            "geo scheduler: starting scheduled update",
            "geo scheduler: updated geoip_QN.dat",
            "geo scheduler: updated geosite_QN.dat",
            "geo scheduler: zvcore restarted successfully",
        ])
        # Not before the minute (the log's seconds come from a coarser clock; the record's do not).
        started = self.world.requests()[0]["time"]
        self.assertGreaterEqual(started, at)
        self.assertLess(started, at + 3)
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])
        self.assertEqual(re.findall(r"^Geo(IP|Site)File=(.*)$", read_text(SETTINGS), re.M),
                         [("IP", GEO_DIR + "geoip_QN.dat"), ("Site", GEO_DIR + "geosite_QN.dat")])
        auth = session_header(panel.login())
        tags = wait_until(lambda: panel.request("GET", "/geo-tags", auth).json().get("tags"), 10, "the index")
        self.assertEqual([t["name"] for t in tags], ["GOOGLE", "RU"])

        # Set through the page, in UTC+3, with one file failing: re-indexed, not restarted.
        self.world.route(IP_PATH, host=IP_HOST, status=404)
        self.world.put(SITE_PATH, geo_bytes(["google", "youtube"]), host=SITE_HOST)
        at, text = next_minute(3)
        resp = panel.request("POST", "/zvweb-config", auth, json.dumps(
            {"geoAutoUpdate": True, "geoUpdateTime": text, "geoUpdateTimezone": 3}))
        self.assertEqual(resp.json(), {"success": True})
        self.wait_for_line(panel, "geo scheduler: updated geosite_QN.dat", at - time.time() + 30, since=len(lines))
        self.assertEqual([re.sub(LOG_TIME, "", line) for line in self.scheduler_lines(panel)[len(lines):]], [
            "geo scheduler: starting scheduled update",
            "geo scheduler: failed to update geoip_QN.dat: HTTP 404",
            "geo scheduler: updated geosite_QN.dat",
        ])
        tags = wait_until(lambda: [t["name"] for t in panel.request("GET", "/geo-tags", auth).json()["tags"]]
                          if "YOUTUBE" in panel.request("GET", "/geo-tags", auth).text else None, 10, "re-index")
        self.assertEqual(tags, ["GOOGLE", "RU", "YOUTUBE"])
        time.sleep(3)  # a restart would have begun by now
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])
        self.assertEqual(len(self.scheduler_lines(panel)), len(lines) + 3)
        self.assertEqual(read_text(SETTINGS).count("GeoIPFile="), 1)


if __name__ == "__main__":
    unittest.main()
