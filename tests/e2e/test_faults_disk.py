"""A full disk under /opt/etc during every kind of write the panel makes: the lists, both
settings files, Xray documents and the routing file, geo downloads. Each write fails with
a reply that says so, the old file stays as it was and no temporary file is left."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from fault_tools import full_disk, snapshot  # noqa: E402
from boxlib import ZELVORA, BoxTest, Sim, Xray, Zvcore, session_header, write_text  # noqa: E402
from boxlib.outside_world import Outside, shipped_urls, split_url  # noqa: E402
from geodata import geo_bytes  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
PANEL_SETTINGS = ZELVORA + "/zvweb.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
GEO_DIR = ZELVORA + "/geofile"
XRAY_DIR = "/opt/etc/xray"
VLESS = "vless://11111111-2222-3333-4444-555555555555@198.51.100.1:443?security=tls&sni=outside.test&type=tcp#a"
NO_SPACE = "No space left on device"


def document(port):
    return {"inbounds": [{"tag": "alpha", "port": port, "protocol": "socks", "listen": "192.168.1.1"}],
            "outbounds": [{"tag": "alpha", "protocol": "freedom"}]}


class FullDiskTest(BoxTest):
    def setUp(self):
        super().setUp()
        urls = shipped_urls()
        self.geo_host, self.geo_path = split_url(urls["kGeoIpUrl"])
        self.site_host, self.site_path = split_url(urls["kGeoSiteUrl"])
        self.world = Outside.start(names=sorted({self.geo_host, self.site_host}))
        Sim.update(policies={"Old": {}, "New": {}})
        write_text(SETTINGS, "CIDR=true\nCIDRfile=%s\nPolicyOrder=Old,New\nGeoIPFile=%s/geoip_QN.dat\n" % (CIDRS, GEO_DIR))
        write_text(PANEL_SETTINGS, "geoAutoUpdate=false\ngeoUpdateTime=03:00\n")
        write_text(DOMAINS, "old.example/Old\n")
        write_text(CIDRS, "/Old\n10.0.0.0/8\n")
        write_text(GEO_DIR + "/geoip_QN.dat", "old geoip")
        write_text(GEO_DIR + "/geosite_QN.dat", "old geosite")
        write_text(XRAY_DIR + "/alpha_config.json", json.dumps(document(1300), indent=2))
        write_text(XRAY_DIR + "/routing_config.json", json.dumps({"routing": {"rules": []}}, indent=2))
        self.panel = self.start_panel()
        self.cookie = session_header(self.panel.login())

    def call(self, method, path, body=None):
        if body is not None and not isinstance(body, str):
            body = json.dumps(body, ensure_ascii=False)
        resp = self.panel.request(method, path, {**self.cookie, "Content-Type": "application/json"}, body, timeout=60)
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"), resp)
        return resp.json()

    def test_every_write_fails_cleanly(self):
        self.world.put(self.geo_path, geo_bytes(["ru"] * 2000), host=self.geo_host)
        self.world.put(self.site_path, geo_bytes(["google"] * 2000), host=self.site_host)
        daemon_settings = self.call("GET", "/zvcore-config")["config"]
        del daemon_settings["keeneticWebPort"]
        daemon_settings["policyOrder"] = "New,Old"
        panel_settings = self.call("GET", "/zvweb-config")
        panel_settings["geoUpdateTime"] = "04:00"
        before = snapshot(ZELVORA, XRAY_DIR)
        cases = [
            # what is written, request, check of the reply
            ("both lists", "POST", "/save", {"domainFile": "new.example/New\n" * 1000, "cidrFile": "/New\n1.0.0.0/8"},
             lambda r: r == {"success": False, "message": "Ошибка сохранения доменов"}),
            ("daemon settings", "POST", "/zvcore-config", daemon_settings,
             lambda r: r["success"] is False and r["message"].startswith("Ошибка сохранения конфигурации: ")
             and NO_SPACE in r["message"]),
            ("panel settings", "POST", "/zvweb-config", panel_settings,
             lambda r: r["success"] is False and r["message"].startswith("Ошибка сохранения: ") and NO_SPACE in r["message"]),
            ("Xray document", "POST", "/proxy/save-json", {"name": "alpha", "json": json.dumps(document(1301))},
             lambda r: r == {"success": False, "message": "Ошибка записи файла"}),
            ("routing file", "POST", "/proxy/save-json",
             {"name": "routing", "json": json.dumps({"routing": {"rules": [{"type": "field", "outboundTag": "x"}]}})},
             lambda r: r["success"] is False and r["message"]),
            ("geo downloads", "POST", "/geo-files", {"files": ["all"]},
             lambda r: all(v.startswith("ошибка: ошибка записи: ") and NO_SPACE in v for v in r["results"].values())
             and len(r["results"]) == 2),
        ]
        with full_disk():
            for what, method, path, body, check in cases:
                with self.subTest(what):
                    Zvcore.reset()
                    Xray.clear_logs()
                    reply = self.call(method, path, body)
                    self.assertTrue(check(reply), reply)
                    self.assertEqual(snapshot(ZELVORA, XRAY_DIR), before)
            # Nothing in the way of the next write once there is room again.
            os.remove("/opt/etc/.filler")
            reply = self.call("POST", "/proxy/save-json", {"name": "alpha", "json": json.dumps(document(1302))})
            self.assertEqual((reply["success"], reply["message"]), (True, "Конфигурация Json сохранена"))

    def test_full_disk_during_proxy_creation(self):
        before = snapshot(ZELVORA, XRAY_DIR)
        mark = Sim.mark()
        with full_disk():
            reply = self.call("POST", "/proxy/create-interface", {"name": "beta", "link": VLESS})
            self.assertEqual((reply["success"], reply["mode"], reply["message"]), (False, "simple", "Ошибка записи файла"))
            self.assertEqual(snapshot(ZELVORA, XRAY_DIR), before)
        self.assertNotIn("interface Proxy0", Sim.commands(mark))


if __name__ == "__main__":
    unittest.main()
