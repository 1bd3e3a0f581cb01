"""Router policies and interfaces: target labels (/interfaces, /policies) and the kernel
interfaces joined with the router's (/system-interfaces, /refresh-interfaces)."""
import os
import subprocess
import sys
import unittest
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, BoxTest, Sim, add_link, session_header, write_text  # noqa: E402


def route(destination, interface):
    return {"destination": destination, "interface": interface, "auto": True}


POLICIES = {
    "Policy0": {"description": "Zelvora", "route4": {"route": [route("10.0.0.0/8", "Wireguard0"),
                                                              route("0.0.0.0/0", "Wireguard1")]}},
    "Policy1": {"description": "Quiet", "route4": {"route": [route("0.0.0.0/0", "Wireguard2")]}},
    "Policy2": {"description": "Stub", "route4": {"route": []}},
    "Loose": "not an object",
}
ROUTER_INTERFACES = {
    "Wireguard0": {"description": "VPN Sweden", "interface-name": "Wireguard0"},
    "Wireguard1": {"description": "VPN Finland", "interface-name": "Wireguard1"},
    "Wireguard2": {"description": "", "interface-name": "Wireguard2"},
}


class InterfacesTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def get_json(self, path, method="GET"):
        resp = self.panel.request(method, path, self.auth)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        return resp.json()


class TargetLabelTests(InterfacesTest):
    def test_labels(self):
        Sim.update(policies=POLICIES, interfaces=ROUTER_INTERFACES)
        write_text(ZELVORA + "/domain.conf", "\n".join([
            "a.com/Zelvora", "b.com/Policy0", "c.com/Quiet", "d.com/Stub", "e.com/nwg0", "f.com/Loose",
            "#g.com/Missing"]))
        names = self.get_json("/policies")
        self.assertEqual(names, ["Loose", "Missing", "Policy0", "Quiet", "Stub", "Zelvora", "nwg0"])
        labels = dict(zip(names, self.get_json("/interfaces")))
        self.assertEqual(labels, {
            "Zelvora": "VPN Finland",   # by description: the default route, not the first route
            "Policy0": "VPN Finland",   # by the router's policy id
            "Quiet": "Null",            # the interface has no description
            "Stub": "Null",             # no default route
            "nwg0": "Null",             # a kernel interface target, no policy
            "Loose": "Null",            # a policy member that is not an object
            "Missing": "Null",
        })

    def test_no_targets(self):
        self.assertEqual(self.get_json("/policies"), [])
        self.assertEqual(self.get_json("/interfaces"), [])

    def test_router_failures(self):
        write_text(ZELVORA + "/domain.conf", "a.com/Zelvora")
        cases = [
            ({"rci": "down"}, "Ошибка получения политик"),
            ({"rci": "error"}, "Ошибка получения политик"),
            ({"rci_get": {"show/ip/policy": ["not", "an", "object"]}}, "Ошибка получения политик"),
            ({"rci_get": {"show/interface": "garbage"}}, "Ошибка получения интерфейсов"),
        ]
        for change, message in cases:
            with self.subTest(change=change):
                Sim.reset()
                Sim.update(**change)
                resp = self.panel.request("GET", "/interfaces", self.auth)
                self.assertEqual((resp.status, resp.text), (500, message + "\n"))
        self.assertEqual(self.get_json("/policies"), ["Zelvora"])  # needs no router


def info(system, interface, description):
    return {"systemName": system, "interfaceName": interface, "description": description}


class InterfaceMapTests(InterfacesTest):
    def setUp(self):
        super().setUp()
        add_link("nwg0")
        add_link("ppp0", "tun")
        add_link("odd1")
        add_link("nwg9", up=False)  # down interfaces are listed too

    def interfaces(self, path="/system-interfaces", method="GET"):
        reply = self.get_json(path, method)
        self.assertIs(reply["success"], True, reply)
        return sorted(reply["interfaces"], key=lambda i: i["systemName"])

    def test_with_the_router(self):
        odd_id = "Odd id&name=br0"
        Sim.update(interfaces={
            "Bridge0": {"description": "Home network", "interface-name": "Home", "system-name": "br0"},
            "Wireguard0": {"description": "VPN Finland", "interface-name": "Wireguard0", "system-name": "nwg0"},
            "PPPoE0": {"description": "", "interface-name": "ISP", "system-name": "ppp0"},
            "Ghost0": {"description": "Gone", "system-name": "ghost0"},  # no such kernel interface
            odd_id: {"description": "Odd", "system-name": "odd1"},
        })
        mark = Sim.mark()
        self.assertEqual(self.interfaces(), [
            info("br0", "Bridge0", "Home network"),
            info("lo", "lo", ""),
            info("nwg0", "Wireguard0", "VPN Finland"),
            info("nwg9", "nwg9", ""),
            info("odd1", odd_id, "Odd"),
            info("ppp0", "PPPoE0", "ISP"),
        ])
        lookups = sorted(urlsplit(r["path"]).query for r in Sim.requests(mark, "rci")
                         if r["path"].startswith("/rci/show/interface/system-name"))
        # One lookup per router interface; an id never adds parameters to its own lookup.
        self.assertEqual(lookups, sorted("name=" + q for q in (
            "Bridge0", "Wireguard0", "PPPoE0", "Ghost0", "Odd%20id%26name%3Dbr0")))

    def test_without_the_router(self):
        everything = [info(n, n, n) for n in ("br0", "lo", "nwg0", "nwg9", "odd1", "ppp0")]
        huge = {"If%d" % i: {"description": "x" * 100} for i in range(6000)}  # over 512 KiB
        cases = [{"rci": "down"}, {"rci": "error"}, {"rci_get": {"show/interface": huge}},
                 {"rci_get": {"show/interface": {"prompt": "(config)", "x": 1}}}]
        for change in cases:
            with self.subTest(change=str(change)[:60]):
                Sim.reset()
                Sim.update(**change)
                self.assertEqual(self.interfaces(), everything)
        _, err = self.panel.output()
        self.assertIn("Warning: RCI not available, using basic interface list: RCI request failed: ", err)
        self.assertIn("Warning: RCI not available, using basic interface list: RCI returned status 500", err)
        self.assertIn("Warning: RCI not available, using basic interface list: failed to parse RCI response: ", err)
        self.assertIn("Warning: RCI not available, using basic interface list: no interface data in RCI response",
                      err)

    def test_refresh(self):
        resp = self.panel.request("GET", "/refresh-interfaces", self.auth)
        self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))
        reply = self.get_json("/refresh-interfaces", "POST")
        self.assertEqual(list(reply), ["success", "message", "interfaces"])
        self.assertEqual(reply["message"], "Карта интерфейсов обновлена")
        self.assertEqual(self.interfaces("/refresh-interfaces", "POST"), self.interfaces())
        self.assertIn(info("br0", "Bridge0", "Home network"), reply["interfaces"])  # the default router

    def test_unreadable_interface_directory(self):
        subprocess.run(["mount", "-t", "tmpfs", "none", "/sys/class"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/sys/class"], check=True)
        resp = self.panel.request("GET", "/system-interfaces", self.auth)
        self.assertEqual(resp.body, b'{"success":false,"interfaces":null}\n')
        resp = self.panel.request("POST", "/refresh-interfaces", self.auth)
        self.assertEqual(resp.json(), {"success": False, "message": "Ошибка обновления интерфейсов"})


if __name__ == "__main__":
    unittest.main()
