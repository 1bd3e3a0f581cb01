"""Stored Xray documents: /proxy/save-json through the fake xray's test run, the shared
routing file, and the /proxy/configs and /proxy/all-configs listings."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest, Xray, read_text, session_header, wait_until, write_text  # noqa: E402

DIR = Xray.CONFIG_DIR
ROUTING = DIR + "/routing_config.json"
SAVED = "Конфигурация Json сохранена"
STANDARD_OUTBOUNDS = [{"protocol": "freedom", "tag": "direct"}, {"protocol": "blackhole", "tag": "blocked"}]


def indented(value):
    """The indented form every stored document is written in."""
    return json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False)


def panel_document(name, port=1301, **extra):
    return {"log": {"loglevel": "warning"},
            "inbounds": [{"tag": name, "port": port, "listen": "192.168.1.1", "protocol": "socks",
                          "settings": {"auth": "password", "udp": True}}],
            "outbounds": [{"tag": name, "protocol": "vless", "settings": {"vnext": [{"address": "a.example"}]}}],
            **extra}


def single_rule(name):
    return {"type": "field", "inboundTag": [name], "outboundTag": name}


def path(name):
    return os.path.join(DIR, name)



def reply_members(test, reply):
    """success and message, in that order; a save that changed the document also names the
    revision whose background restart the page follows (a whole number, the history's)."""
    test.assertEqual(list(reply)[:2], ["success", "message"])
    extra = {k: v for k, v in reply.items() if k not in ("success", "message")}
    test.assertIn(list(extra), ([], ["restartRevision"] if reply["success"] else []), reply)
    test.assertIsInstance(extra.get("restartRevision", 0), int)
    return {"success": reply["success"], "message": reply["message"]}

class ConfigTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def call(self, method, route, body=None):
        if body is not None and not isinstance(body, (str, bytes)):
            body = json.dumps(body, ensure_ascii=False)
        return self.panel.request(method, route, self.auth, body, timeout=30)

    def save(self, name, document):
        """Posts a document; returns the reply, checked to be success before message."""
        text = document if isinstance(document, str) else json.dumps(document, ensure_ascii=False)
        resp = self.call("POST", "/proxy/save-json", {"name": name, "json": text})
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"), resp)
        return reply_members(self, resp.json())

    def wait_restart(self):
        """Every stored change restarts Xray in the background."""
        wait_until(lambda: Xray.init_calls() == ["restart"], what="the background restart")
        wait_until(Xray.pids, what="xray to run after the restart")

    def assert_no_restart(self):
        time.sleep(0.3)  # a restart would have been started before the reply
        self.assertEqual(Xray.init_calls(), [])


class SaveTests(ConfigTest):
    def test_new_document_adds_its_rule_once(self):
        document = panel_document("p1", routing={"rules": [{"inboundTag": ["p1"], "outboundTag": "p1"}]})
        stored = {k: v for k, v in document.items() if k != "routing"}
        for round in (1, 2):
            with self.subTest(round=round):
                self.assertEqual(self.save("p1", document), {"success": True, "message": SAVED})
                self.wait_restart()
                self.assertEqual(read_text(path("p1_config.json")), indented(stored))
                self.assertEqual(os.stat(path("p1_config.json")).st_mode & 0o777, 0o644)
                self.assertEqual(json.loads(Xray.tested()), stored)  # tested without "routing"
                self.assertEqual(Xray.test_calls(), ["run -test -c " + path("test_p1_config.json")])
                self.assertEqual(read_text(ROUTING), indented(
                    {"outbounds": STANDARD_OUTBOUNDS,
                     "routing": {"domainStrategy": "AsIs", "rules": [single_rule("p1")]}}))
                self.assertEqual(sorted(os.listdir(DIR)), ["p1_config.json", "routing_config.json"])
                Xray.clear_logs()
        self.assertEqual(os.stat(DIR).st_mode & 0o777, 0o755)

    def test_balancer_replaces_its_routing(self):
        write_text(ROUTING, json.dumps({
            "outbounds": [{"protocol": "freedom", "tag": "direct"}],
            "routing": {"domainStrategy": "AsIs",
                        "balancers": [{"tag": "balancer-b1", "selector": ["b1-"]},
                                      {"tag": "balancer-b2", "selector": ["old-"]}],
                        "rules": [{"type": "field", "inboundTag": ["b1"], "balancerTag": "balancer-b1"},
                                  {"type": "field", "inboundTag": ["b2"], "balancerTag": "balancer-b2"},
                                  {"type": "field", "inboundTag": ["b2"], "outboundTag": "b2"}]}}))
        balancer = {"tag": "balancer-b2", "selector": ["b2-"], "strategy": {"type": "leastPing"}}
        rule = {"type": "field", "inboundTag": ["b2"], "balancerTag": "balancer-b2"}
        document = panel_document("b2", routing={"domainStrategy": "IPIfNonMatch", "balancers": [balancer],
                                                 "rules": [rule]})
        self.assertEqual(self.save("b2", document), {"success": True, "message": SAVED})
        self.wait_restart()
        self.assertEqual(json.loads(read_text(ROUTING)), {
            "outbounds": [{"protocol": "freedom", "tag": "direct"}],
            "routing": {"domainStrategy": "IPIfNonMatch",
                        "balancers": [{"tag": "balancer-b1", "selector": ["b1-"]}, balancer],
                        "rules": [{"type": "field", "inboundTag": ["b1"], "balancerTag": "balancer-b1"}, rule]}})
        self.assertNotIn("routing", json.loads(read_text(path("b2_config.json"))))

    def test_foreign_file_is_edited_in_place(self):
        write_text(path("mine.json"), '{"inbounds": [{"tag": "mine"}], "log": {"loglevel": "none"}}')
        document = panel_document("mine", routing={"rules": []})
        self.assertEqual(self.save("mine", document), {"success": True, "message": SAVED})
        self.wait_restart()
        self.assertEqual(read_text(path("mine.json")),
                         indented({k: v for k, v in document.items() if k != "routing"}))
        self.assertEqual(Xray.test_calls(), ["run -test -c " + path("test_mine.json")])
        self.assertEqual(sorted(os.listdir(DIR)), ["mine.json"])  # no panel file, no routing file

    def test_routing_name_is_stored_without_test(self):
        routing = {"routing": {"domainStrategy": "AsIs", "rules": [single_rule("x")]}, "outbounds": []}
        self.assertEqual(self.save("routing", routing),
                         {"success": True, "message": "Конфигурация routing сохранена"})
        self.wait_restart()
        self.assertEqual(read_text(ROUTING), indented(routing))
        self.assertEqual(Xray.test_calls(), [])

    def test_rejected_document_leaves_the_stored_one(self):
        old = '{"old": true}'
        cases = [  # label, setup, message
            ("rejected with blank lines after the reason",
             lambda: Xray.set_test("reject", "bad.example",
                                   "Xray 25.3.6\nFailed to start: main: bad.example refused\n\n  \n"),
             "Проверка Json завершилась ошибкой:\nFailed to start: main: bad.example refused"),
            ("confirmation but a failing exit", lambda: Xray.set_test("ok-fails"),
             "Проверка Json завершилась ошибкой:\nConfiguration OK."),
            ("exit 0 without confirmation", lambda: Xray.set_test("quiet"),
             "Проверка Json завершилась ошибкой:\nA unified platform for anti-censorship."),
            ("xray missing", Xray.uninstall, "Проверка Json завершилась ошибкой:\n"),
        ]
        document = panel_document("p1")
        document["outbounds"][0]["settings"]["vnext"][0]["address"] = "bad.example"
        for label, setup, message in cases:
            with self.subTest(label):
                Xray.reset()
                write_text(path("p1_config.json"), old)
                setup()
                self.assertEqual(self.save("p1", document), {"success": False, "message": message})
                self.assertEqual(read_text(path("p1_config.json")), old)
                self.assertEqual(sorted(os.listdir(DIR)), ["p1_config.json"])
                self.assert_no_restart()
        # Another document passes the same rule.
        Xray.reset()
        Xray.set_test("reject", "bad.example")
        self.assertEqual(self.save("p1", panel_document("p1")), {"success": True, "message": SAVED})
        self.wait_restart()

    def test_unparsable_document(self):
        for text in ("not json", "[1, 2]", "", '{"a": 1'):
            with self.subTest(text=text):
                self.assertEqual(self.save("p1", text), {"success": False, "message": "Ошибка парсинга JSON"})
                self.assertEqual(os.listdir(DIR), [])
        self.assertEqual((Xray.calls(), Xray.init_calls()), ([], []))

    def test_method_and_request_errors(self):
        for method in ("GET", "PUT", "DELETE"):
            with self.subTest(method=method):
                resp = self.call(method, "/proxy/save-json", {"name": "p1", "json": "{}"})
                self.assertEqual((resp.status, resp.body), (405, b"method not allowed\n"))
                self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
        bodies = ["{", "[]", '"text"', '{"name": 5, "json": "{}"}', '{"name": "p1", "json": {}}',
                  '{"json": "{}"}', '{"name": "", "json": "{}"}', '{"name": ".", "json": "{}"}',
                  '{"name": "..", "json": "{}"}', '{"name": "../p1", "json": "{}"}', '{"name": "a/b", "json": "{}"}',
                  '{"name": "p\\u00001", "json": "{}"}', "null"]
        for body in bodies:
            with self.subTest(body=body):
                resp = self.call("POST", "/proxy/save-json", body)
                self.assertEqual((resp.status, resp.body), (400, b"bad request\n"))
        self.assertFalse(os.path.exists(DIR))
        self.assertEqual((Xray.calls(), Xray.init_calls()), ([], []))
        # Members are looked up by name; others are ignored, and so is what follows the object.
        resp = self.call("POST", "/proxy/save-json", '{"extra": [1], "json": "{}", "name": "p2"} trailing')
        self.assertEqual(reply_members(self, resp.json()), {"success": True, "message": SAVED})
        self.assertEqual(read_text(path("p2_config.json")), "{}")


class ListingTests(ConfigTest):
    def listing(self, route):
        resp = self.call("GET", route)
        self.assertEqual((resp.status, resp.header("Content-Type")), (200, "application/json"), resp)
        return resp.json()

    def test_listings(self):
        for route in ("/proxy/configs", "/proxy/all-configs"):
            with self.subTest(route=route, directory="missing"):
                self.assertEqual(self.call("GET", route).body, b'{"configs":null}\n')
        os.makedirs(DIR)
        for route in ("/proxy/configs", "/proxy/all-configs"):
            with self.subTest(route=route, directory="empty"):
                self.assertEqual(self.call("GET", route).body, b'{"configs":null}\n')

        files = {"b_config.json": '{"b": 1}', "a.json": '{"foreign": "<a>"}', "a_config.json": '{\n "panel": 1}',
                 "routing_config.json": "{}", "test_a_config.json": "{}", "test_c.json": "{}", "notes.txt": "x",
                 "old.json.bak": "{}"}
        for name, text in files.items():
            write_text(path(name), text)
        self.assertEqual(self.listing("/proxy/configs"), {"configs": [
            {"name": "a", "json": '{\n "panel": 1}'}, {"name": "b", "json": '{"b": 1}'},
            {"name": "routing", "json": "{}"}]})
        self.assertEqual(self.listing("/proxy/all-configs"), {"configs": [
            {"name": "a", "json": '{"foreign": "<a>"}'}, {"name": "a", "json": '{\n "panel": 1}'},
            {"name": "b", "json": '{"b": 1}'}, {"name": "routing", "json": "{}"}]})
        body = self.call("GET", "/proxy/all-configs").body
        self.assertIn(b'{"name":"a","json":"{\\"foreign\\": \\"\\u003ca\\u003e\\"}"}', body)  # member order, escapes

    def test_listing_failure(self):
        write_text(DIR, "a file where the directory belongs")
        for route in ("/proxy/configs", "/proxy/all-configs"):
            with self.subTest(route=route):
                resp = self.call("GET", route)
                self.assertEqual((resp.status, resp.body), (500, b"failed to load configs\n"))


if __name__ == "__main__":
    unittest.main()
