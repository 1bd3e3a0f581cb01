"""Daemon service control: /zvcore-status, /zvcore-toggle and /zvcore-config against the
fake init script in its different moods."""
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (ZELVORA, BoxTest, Zvcore, add_link, read_text, session_header, wait_until,  # noqa: E402
                    write_text)

SETTINGS = ZELVORA + "/zvcore.conf"
START_OUTPUT = {
    "fails": " Starting zvcore...              failed.\nzvcore: cannot read /opt/etc/Zelvora/zvcore.conf\n",
}
CONFIG_KEYS = ["watchlistPath", "clearIPSet", "ipsetEnableTimeout", "ipsetTimeout", "CIDR", "CIDRfile",
               "directRouteEnabled", "interfaceFwMarkStart", "interfaceTableStart", "autoStart", "log",
               "logfile", "globalRouting", "conntrackFlush", "geoIPFiles", "geoSiteFiles", "policyOrder",
               "keeneticWebPort"]


def page_form(**changes):
    """The whole record as the settings page sends it (it never sends keeneticWebPort)."""
    form = {"watchlistPath": ZELVORA + "/domain.conf", "clearIPSet": True, "ipsetEnableTimeout": True,
            "ipsetTimeout": 21600, "CIDR": True, "CIDRfile": ZELVORA + "/ip.list",
            "directRouteEnabled": True, "interfaceFwMarkStart": 12289, "interfaceTableStart": 301,
            "autoStart": True, "log": "off", "logfile": "/opt/var/log/LOGzvcore.log",
            "globalRouting": False, "conntrackFlush": True, "geoIPFiles": [], "geoSiteFiles": [],
            "policyOrder": "Zelvora"}
    form.update(changes)
    return form


class ServiceTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def call(self, method, path, body=None, **kw):
        if body is not None and not isinstance(body, (str, bytes)):
            body = json.dumps(body)
        return self.panel.request(method, path, self.auth, body, **kw)

    def call_json(self, method, path, body=None):
        resp = self.call(method, path, body)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        return resp.json()


class StatusAndToggleTests(ServiceTest):
    def test_status(self):
        cases = [  # mode, running, reply
            ("alive", True, {"status": "alive", "message": "Запущен и работает"}),
            ("alive", False, {"status": "dead", "message": "Остановлен"}),
            ("fails", False, {"status": "dead", "message": "Остановлен"}),
            ("silent", True, {"status": "unknown", "message": "Ошибка получения статуса"}),
        ]
        for mode, running, reply in cases:
            with self.subTest(mode=mode, running=running):
                Zvcore.reset()
                Zvcore.set_mode(mode)
                Zvcore.set_running(running)
                resp = self.call("GET", "/zvcore-status")
                self.assertEqual(resp.body, json.dumps(reply, ensure_ascii=False, separators=(",", ":"))
                                 .encode() + b"\n")  # status before message
                self.assertEqual(Zvcore.calls(), ["status"])

    def test_toggle(self):
        fails_output = START_OUTPUT["fails"]
        cases = [  # mode, running, reply, script calls, running afterwards
            ("alive", True, ("stopped", "Zelvora остановлен", True), ["status", "stop"], False),
            ("alive", False, ("started", "Zelvora запущен", True), ["status", "start", "status"], True),
            ("dead", False, ("failed", "Служба не запустилась. Статус: dead", False),
             ["status", "start", "status"], False),
            ("fails", False, ("failed", "Не удалось запустить ZelvoraCore. Вывод: " + fails_output, False),
             ["status", "start"], False),
            ("silent", False, ("failed", "Ошибка получения статуса службы", False), ["status"], False),
        ]
        for mode, running, (action, message, success), calls, after in cases:
            with self.subTest(mode=mode, running=running):
                Zvcore.reset()
                Zvcore.set_mode(mode)
                Zvcore.set_running(running)
                started = time.monotonic()
                reply = self.call_json("POST", "/zvcore-toggle")
                elapsed = time.monotonic() - started
                self.assertEqual(reply, {"action": action, "message": message, "success": success})
                self.assertEqual(Zvcore.calls(), calls)
                self.assertEqual(Zvcore.running(), after)
                # The one status check comes two seconds after a start that said "done".
                self.assertEqual(elapsed >= 2, calls.count("start") == 1 and len(calls) == 3, elapsed)

    def test_hanging_script_holds_only_its_own_request(self):
        Zvcore.set_mode("hangs")
        result = []
        waiting = threading.Thread(target=lambda: result.append(self.call("POST", "/zvcore-toggle", timeout=30)))
        waiting.start()
        wait_until(lambda: Zvcore.calls() == ["status"], what="the status call")
        # Everything else is served meanwhile, including reads of the settings.
        self.assertEqual(self.call("GET", "/ping").status, 200)
        self.assertEqual(self.call_json("GET", "/zvcore-config")["config"]["log"], "off")
        self.assertTrue(self.call_json("GET", "/system-interfaces")["success"])
        self.assertEqual(result, [])
        # Released, the waiting toggle goes on with what the script then answers.
        Zvcore.set_mode("alive")
        waiting.join(30)
        self.assertEqual(result[0].json(), {"action": "stopped", "message": "Zelvora остановлен", "success": True})
        self.assertEqual(Zvcore.calls(), ["status", "stop"])
        self.assertFalse(Zvcore.running())


class ConfigTests(ServiceTest):
    def test_get_defaults_and_interfaces(self):
        add_link("nwg0")
        add_link("tun7", "tun")
        add_link("ppp0", up=False)
        reply = self.call_json("GET", "/zvcore-config")
        self.assertEqual(list(reply), ["config", "interfaces"])
        self.assertEqual(list(reply["config"]), CONFIG_KEYS)
        self.assertEqual(reply["config"], {**page_form(), "keeneticWebPort": 0})
        # Up and not loopback, in the kernel's order, id and description both the name.
        self.assertEqual(reply["interfaces"], [{"id": n, "description": n} for n in ("br0", "nwg0", "tun7")])
        self.assertEqual(Zvcore.calls(), [])

    def test_get_unreadable_settings(self):
        write_text(SETTINGS, "log=file\n" + "x" * 70000 + "\n")
        resp = self.call("GET", "/zvcore-config")
        self.assertEqual((resp.status, resp.body), (500, b"Failed to load ZvCore config\n"))
        self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")

    def test_post_round_trip_drops_keenetic_web_port(self):
        write_text(SETTINGS, "keeneticWebPort=8080\nlog=console\n")
        config = self.call_json("GET", "/zvcore-config")["config"]
        self.assertEqual((config["keeneticWebPort"], config["log"]), (8080, "console"))
        del config["keeneticWebPort"]  # the page never sends it
        config.update(ipsetTimeout=-1, ipsetEnableTimeout=False, geoIPFiles=["/opt/geo/geoip.dat"],
                      policyOrder="B,A")
        started = time.monotonic()
        reply = self.call_json("POST", "/zvcore-config", config)
        self.assertGreaterEqual(time.monotonic() - started, 2)
        self.assertEqual(reply, {"success": True, "message": "Служба перезапущена", "details": "Статус: alive"})
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])
        text = read_text(SETTINGS)
        self.assertNotIn("keeneticWebPort", text)
        self.assertIn("IpsetTimeout=-1\n", text)
        self.assertIn("GeoIPFile=/opt/geo/geoip.dat\n", text)
        again = self.call_json("GET", "/zvcore-config")["config"]
        self.assertEqual(again, {**config, "keeneticWebPort": 0})

    def test_post_restart_outcomes(self):
        cases = [  # mode, reply
            ("dead", {"success": False, "message": "Служба не запустилась", "details": "Финальный статус: dead"}),
            ("fails", {"success": False, "message": "Служба не запустилась",
                       "details": "Вывод команды start: " + START_OUTPUT["fails"]}),
            ("silent", {"success": False, "message": "Служба не запустилась", "details": "Вывод команды start: "}),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                Zvcore.reset()
                Zvcore.set_mode(mode)
                self.assertEqual(self.call_json("POST", "/zvcore-config", page_form()), expected)
                self.assertEqual(Zvcore.calls()[:2], ["stop", "start"])
                self.assertIn("log=off", read_text(SETTINGS))  # saved before the restart

    def test_post_refusals_change_nothing(self):
        before = "log=console\nkeeneticWebPort=8080\n"
        bad_json = {"success": False, "message": "Неверные данные JSON"}
        cases = [
            ("{", bad_json),
            ("", bad_json),
            ("[]", bad_json),
            ('"text"', bad_json),
            (json.dumps(page_form(ipsetTimeout="6h")), bad_json),
            (json.dumps(page_form(geoIPFiles="/a.dat")), bad_json),
            (json.dumps(page_form(logfile="x" * (1 << 20))), bad_json),  # over the body limit
            ("{}", {"success": False, "message": "invalid watchlist path: path must be absolute"}),
            (json.dumps(page_form(log="file", logfile="")),
             {"success": False, "message": "invalid log file path: path must be absolute"}),
            (json.dumps(page_form(ipsetTimeout=-1)),
             {"success": False, "message": "ipset timeout cannot be negative"}),
            (json.dumps(page_form(geoSiteFiles=["", " ", "rel/x.dat"])),
             {"success": False, "message": "invalid GeoSite file path [3]: path must be absolute"}),
        ]
        for body, expected in cases:
            with self.subTest(body=body[:60]):
                write_text(SETTINGS, before)
                resp = self.call("POST", "/zvcore-config", body)
                self.assertEqual((resp.status, resp.json()), (200, expected))
                self.assertEqual(read_text(SETTINGS), before)
                self.assertEqual(Zvcore.calls(), [])

    def test_post_save_failure(self):
        os.makedirs(SETTINGS)  # a directory where the file belongs
        reply = self.call_json("POST", "/zvcore-config", page_form())
        self.assertFalse(reply["success"])
        self.assertTrue(reply["message"].startswith("Ошибка сохранения конфигурации: "), reply)
        self.assertGreater(len(reply["message"]), len("Ошибка сохранения конфигурации: "))
        self.assertEqual(Zvcore.calls(), [])

    def test_other_methods(self):
        for method in ("DELETE", "PUT", "PATCH"):
            with self.subTest(method=method):
                resp = self.call(method, "/zvcore-config", "{}")
                self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))

    def test_new_watchlist_path_is_used_at_once(self):
        write_text(ZELVORA + "/domain.conf", "a.com/Old")
        write_text("/opt/lists/new.conf", "b.com/New\n#c.com/Off")
        self.assertEqual(self.call_json("GET", "/policies"), ["Old"])
        Zvcore.set_mode("fails")  # the path changes even when the restart fails
        reply = self.call_json("POST", "/zvcore-config", page_form(watchlistPath="/opt/lists/new.conf"))
        self.assertFalse(reply["success"])
        self.assertEqual(self.call_json("GET", "/policies"), ["New", "Off"])

    def test_routes_need_a_session(self):
        for method, path in (("GET", "/zvcore-status"), ("POST", "/zvcore-toggle"), ("GET", "/zvcore-config")):
            with self.subTest(path=path):
                resp = self.panel.request(method, path, {"Accept": "application/json"})
                self.assertEqual(resp.status, 401)
        self.assertEqual(Zvcore.calls(), [])


if __name__ == "__main__":
    unittest.main()
