"""The DNS reachability check: the temporary static entry on the router and the answer the
page fetches under the check host name."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, BoxTest, Sim, session_header  # noqa: E402

CHECK_HOST = "zvweb-dns-check.home.arpa"  # the page uses the same name
CORS = [("Access-Control-Allow-Origin", "*"), ("Access-Control-Allow-Methods", "GET, OPTIONS"),
        ("Access-Control-Allow-Headers", "Content-Type")]


class DNSCheckTests(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def test_add_and_remove_the_entry(self):
        mark = Sim.mark()
        resp = self.panel.request("POST", "/dns-check-add", self.auth)
        self.assertEqual((resp.status, resp.body), (200, b'{"success":true}\n'))
        self.assertEqual(Sim.state()["hosts"], {CHECK_HOST: BRIDGE_ADDR})
        resp = self.panel.request("POST", "/dns-check-remove", self.auth)
        self.assertEqual((resp.status, resp.body), (200, b'{"success":true}\n'))
        self.assertEqual(Sim.state()["hosts"], {})
        self.assertEqual(Sim.commands(mark), ["ip host %s %s" % (CHECK_HOST, BRIDGE_ADDR),
                                              "no ip host " + CHECK_HOST])
        self.assertEqual(Sim.saves(mark), 0)  # the entry must not outlive a router restart

    def test_router_failures(self):
        cases = [("/dns-check-add", "Ошибка добавления DNS записи: "),
                 ("/dns-check-remove", "Ошибка удаления DNS записи: ")]
        for rci, inner in (("down", "failed to execute RCI commands: exit status 7 (output: curl: (7) "),
                           ("error", "failed to execute RCI commands: exit status 22 (output: curl: (22) ")):
            Sim.update(rci=rci)
            for path, prefix in cases:
                with self.subTest(rci=rci, path=path):
                    resp = self.panel.request("POST", path, self.auth)
                    self.assertEqual(resp.status, 200)
                    self.assertTrue(resp.body.startswith(b'{"message":"'), resp)  # sorted keys
                    reply = resp.json()
                    self.assertEqual(list(reply), ["message", "success"])
                    self.assertFalse(reply["success"])
                    self.assertTrue(reply["message"].startswith(prefix + inner), reply)

    def test_wrong_method_and_gate(self):
        for path in ("/dns-check-add", "/dns-check-remove"):
            with self.subTest(path=path):
                mark = Sim.mark()
                for method in ("GET", "PUT"):
                    resp = self.panel.request(method, path, self.auth)
                    self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))
                resp = self.panel.request("POST", path, {"Accept": "application/json"})
                self.assertEqual(resp.status, 401)
                self.assertEqual(Sim.commands(mark), [])

    def test_verify_answers_without_a_session(self):
        for method, host in (("GET", BRIDGE_ADDR), ("GET", "%s:2000" % CHECK_HOST), ("POST", BRIDGE_ADDR)):
            with self.subTest(method=method, host=host):
                resp = self.panel.request(method, "/dns-verify", {"Host": host, "Origin": "http://" + BRIDGE_ADDR})
                self.assertEqual((resp.status, resp.body), (200, b"zvweb-dns-ok"))
                self.assertEqual(resp.header("Content-Type"), "text/plain")
                for name, value in CORS:
                    self.assertEqual(resp.header_all(name), [value])

    def test_verify_preflight(self):
        resp = self.panel.request("OPTIONS", "/dns-verify", {"Origin": "http://" + BRIDGE_ADDR,
                                                             "Access-Control-Request-Method": "GET"})
        self.assertEqual((resp.status, resp.body), (204, b""))
        for name, value in CORS:
            self.assertEqual(resp.header_all(name), [value])


if __name__ == "__main__":
    unittest.main()
