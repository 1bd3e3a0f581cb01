"""The bridge address: which of br0's addresses the panel takes, and the /br0ip reply."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest, Sim, set_bridge  # noqa: E402


class Br0IPTests(BoxTest):
    def test_bridge_address(self):
        cases = [
            (["192.168.1.1/24"], "192.168.1.1"),
            (["10.20.30.40/16", "192.168.1.1/24"], "10.20.30.40"),  # the first IPv4 address
            (["fd00::1/64", "172.16.0.1/12"], "172.16.0.1"),  # IPv6 is skipped
            (["127.0.0.9/8", "192.168.7.1/24"], "192.168.7.1"),  # so is loopback
        ]
        for cidrs, addr in cases:
            with self.subTest(br0=cidrs):
                set_bridge(*cidrs)
                Sim.update(bridge_addr=addr)  # the router's own login is on that address too
                panel = self.start_panel(host=addr)
                session = panel.login()
                resp = panel.request("GET", "/br0ip", {"Cookie": "app_session=" + session})
                self.assertEqual((resp.status, resp.body), (200, b'{"ip":"%s"}\n' % addr.encode()))
                self.assertEqual(resp.header("Content-Type"), "application/json")
                result = panel.stop()
                self.assertEqual(result.code, 0)
                self.assertIn("Сервер: http://%s:2000\n" % addr, result.stdout)

    def test_needs_a_session(self):
        panel = self.start_panel()
        resp = panel.request("GET", "/br0ip", {"Accept": "application/json"})
        self.assertEqual((resp.status, resp.body), (401, b'{"error":"unauthorized"}\n'))


if __name__ == "__main__":
    unittest.main()
