"""Outside programs and hosts that never answer: the router's RCI accepting connections and
staying silent, the daemon's init script hanging, xray hanging on -test, a geo host
sending one byte a second. Each holds only the request that met it, for at most its
limit, and /ping keeps answering meanwhile."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from fault_tools import Background, assert_ping_answers_fast  # noqa: E402
from boxlib import ZELVORA, BoxTest, Sim, Xray, Zvcore, session_header, wait_until, write_text  # noqa: E402
from boxlib.outside_world import Outside, shipped_urls, split_url  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
DOMAINS = ZELVORA + "/domain.conf"
VLESS = "vless://11111111-2222-3333-4444-555555555555@198.51.100.1:443?security=tls&sni=outside.test&type=tcp#a"
# The panel's limits (README, "Outside programs and their limits") and a margin for a busy machine.
RCI_LIMIT = 20
SCRIPT_LIMIT = 60
XRAY_TEST_LIMIT = 60
MARGIN = 15
RCI_MESSAGE = "Сессия RCI истекла или недоступна. Перезагрузите страницу"


class HangTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.cookie = self.panel.login()

    def background(self, method, path, body=None):
        if body is not None and not isinstance(body, str):
            body = json.dumps(body)
        return Background(self.panel, method, path, self.cookie, body, {"Content-Type": "application/json"})

    def assert_ended_within(self, held, limit):
        resp = held.result(limit + MARGIN + 30)
        self.assertLess(held.elapsed, limit + MARGIN, "held for %.1f s" % held.elapsed)
        return resp

    def test_router_accepting_and_never_answering(self):
        Sim.update(policies={"Old": {}})
        write_text(DOMAINS, "a.example/Old\n")
        Sim.update(rci="stall")
        mark = Sim.mark()
        held = {
            "save": self.background("POST", "/save", {"domainFile": "a.example/New"}),
            "interfaces": self.background("GET", "/proxy/interfaces"),
            "create": self.background("POST", "/proxy/create-interface", {"name": "alpha", "link": VLESS}),
        }
        wait_until(lambda: len(Sim.requests(mark, "rci")) >= 3, 30, "three requests at the router")
        assert_ping_answers_fast(self, self.panel, self.cookie, held.values())
        # Requests that need no router go on too.
        self.assertEqual(self.panel.request("GET", "/config", session_header(self.cookie)).status, 200)

        interfaces = self.assert_ended_within(held["interfaces"], RCI_LIMIT)
        self.assertEqual((interfaces.status, interfaces.body), (500, b"failed to get interfaces\n"))
        create = self.assert_ended_within(held["create"], RCI_LIMIT)
        self.assertEqual(create.json(), {"success": False, "message": RCI_MESSAGE})
        # The policy removal timed out; the save went on to the restart and answered it.
        save = self.assert_ended_within(held["save"], RCI_LIMIT)
        self.assertEqual(save.json()["message"], "Служба перезапущена")
        self.assertEqual(Zvcore.calls(), ["stop", "start", "status"])

    def test_hung_init_script_and_xray_test(self):
        Zvcore.set_mode("hangs")
        Xray.set_test("hangs")
        status = self.background("GET", "/zvcore-status")
        document = {"inbounds": [{"tag": "alpha", "port": 1300, "protocol": "socks"}], "outbounds": []}
        stored = self.background("POST", "/proxy/save-json", {"name": "alpha", "json": json.dumps(document)})
        wait_until(lambda: Zvcore.calls() and Xray.test_calls(), 30, "the init script and the test run")
        assert_ping_answers_fast(self, self.panel, self.cookie, [status, stored])

        reply = self.assert_ended_within(status, SCRIPT_LIMIT).json()
        self.assertEqual(reply["status"], "unknown", reply)
        reply = self.assert_ended_within(stored, XRAY_TEST_LIMIT).json()
        self.assertEqual(reply["success"], False)
        self.assertIn("time limit", reply["message"])
        self.assertFalse(os.path.exists("/opt/etc/xray/alpha_config.json"))
        # The killed programs left nothing running behind them.
        wait_until(lambda: not any(p for p in os.listdir("/proc") if p.isdigit() and _is_hung_fake(p)), 10,
                   "the hung fakes to be gone")

    def test_geo_host_sending_a_byte_a_second(self):
        host, path = split_url(shipped_urls()["kGeoIpUrl"])
        world = Outside.start(names=[host])
        world.route(path, host=host, size=100000, trickle=1.0)
        target = ZELVORA + "/geofile/" + path.rsplit("/", 1)[1]
        download = self.background("POST", "/geo-files", {"files": [os.path.basename(target)]})
        wait_until(lambda: os.path.exists(target + ".tmp"), 30, "the download to begin")
        assert_ping_answers_fast(self, self.panel, self.cookie, [download])
        listing = self.panel.request("GET", "/geo-files", session_header(self.cookie))
        self.assertEqual(listing.json()["success"], True)


def _is_hung_fake(pid):
    """Whether process PID is a run of the daemon's init script or an xray test run."""
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return Zvcore.SCRIPT.encode() in args or (Xray.BINARY.encode() in args and b"-test" in args)


if __name__ == "__main__":
    unittest.main()
