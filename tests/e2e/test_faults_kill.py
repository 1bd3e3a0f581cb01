"""kill -9 of the panel in the middle of a large /save and of a geo download: every file is
then the old or the new version, never a mix or empty, and the panel starts again over
the PID file the killed one left behind."""
import json
import os
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, PANEL_PORT, PID_FILE, SESSION_COOKIE, ZELVORA, BoxTest, Sim, Zvcore,  # noqa: E402
                    read_text, session_header, wait_until, write_text)
from boxlib.outside_world import Outside, shipped_urls, split_url  # noqa: E402
from geodata import geo_bytes  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
GEO_DIR = ZELVORA + "/geofile"


def domain_list(lines, target):
    return "\n".join("d%d.example%d.com/%s" % (i, i % 97, target) for i in range(lines))


def cidr_list(lines, target):
    return "/%s\n" % target + "\n".join("10.%d.%d.0/24" % ((i >> 8) & 255, i & 255) for i in range(lines))


def send_raw(data):
    """Sends a whole request and returns the open socket without reading the answer."""
    sock = socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=30)
    sock.sendall(data)
    return sock


def temporaries(directory):
    return [n for n in os.listdir(directory) if ".tmp" in n]


class KillTest(BoxTest):
    def restart(self, killed=None):
        """Starts a new panel (over the PID file of a killed one, when given) and logs in."""
        if killed is not None:
            self.assertEqual(read_text(PID_FILE), "%d\n" % killed.pid)
        self.panel = self.start_panel()
        self.assertEqual(read_text(PID_FILE), "%d\n" % self.panel.pid)
        self.cookie = self.panel.login()

    def kill(self):
        self.panel.send(signal.SIGKILL)
        self.panel.wait()
        return self.panel


class SaveKillTest(KillTest):
    OLD = {DOMAINS: domain_list(30000, "Old"), CIDRS: cidr_list(5000, "Old"),
           SETTINGS: "CIDR=true\nCIDRfile=%s\nPolicyOrder=Old,New\n" % CIDRS}

    def put_old(self):
        for path, text in self.OLD.items():
            write_text(path, text)
        Sim.update(policies={"Old": {}, "New": {}})

    def save_request(self):
        body = json.dumps({"domainFile": domain_list(60000, "New"), "cidrFile": cidr_list(20000, "New")}).encode()
        head = ("POST /save HTTP/1.1\r\nHost: %s:%d\r\nCookie: %s=%s\r\nContent-Type: application/json\r\n"
                "Content-Length: %d\r\n\r\n" % (BRIDGE_ADDR, PANEL_PORT, SESSION_COOKIE, self.cookie, len(body)))
        return head.encode() + body

    def files(self):
        return {path: read_text(path) for path in self.OLD}

    def test_every_file_is_old_or_new_after_a_kill(self):
        # The files a whole save leaves, for comparison.
        self.put_old()
        self.restart()
        sock = send_raw(self.save_request())
        self.assertIn(b'"success":true', sock.recv(65536) or b"")
        sock.close()
        new = self.files()
        self.assertNotEqual(new, self.OLD)
        self.panel.stop()

        def at_once():
            pass

        def writing():
            # A temporary list file in the making; a fast save may be past it already.
            try:
                wait_until(lambda: temporaries(ZELVORA), 5, "a temporary file")
            except AssertionError:
                pass

        def router_stalled():
            wait_until(lambda: any(r["method"] == "POST" for r in Sim.requests(mark, "rci")), 30, "the router call")

        def daemon_stopping():
            wait_until(lambda: "stop" in Zvcore.calls(), 30, "the daemon's stop")

        points = [("right after the request", at_once, {}), ("while a list is written", writing, {}),
                  ("while the router does not answer", router_stalled, {"rci": "stall"}),
                  ("while the init script hangs", daemon_stopping, None)]
        killed = None
        for name, wait, router in points:
            with self.subTest(name):
                self.put_old()
                Zvcore.reset()
                if router:
                    Sim.update(**router)
                if router is None:
                    Zvcore.set_mode("hangs")
                self.restart(killed)
                mark = Sim.mark()
                sock = send_raw(self.save_request())
                wait()
                killed = self.kill()
                sock.close()
                Zvcore.set_mode("alive")
                Sim.update(rci="up")
                for path, text in self.files().items():
                    self.assertIn(text, (self.OLD[path], new[path]), "%s is neither old nor new" % path)
        # The last one killed left its PID file; the panel starts over it and serves.
        self.restart(killed)
        resp = self.panel.request("GET", "/config", session_header(self.cookie))
        self.assertEqual(resp.json()["domainFile"], read_text(DOMAINS))


class GeoKillTest(KillTest):
    def test_download_killed_midway_leaves_the_old_file(self):
        host, path = split_url(shipped_urls()["kGeoIpUrl"])
        site_host, site_path = split_url(shipped_urls()["kGeoSiteUrl"])
        world = Outside.start(names=sorted({host, site_host}))
        target = GEO_DIR + "/" + path.rsplit("/", 1)[1]
        write_text(target, "old geoip")
        world.route(path, host=host, size=1000000, hold=300000)
        self.restart()
        body = json.dumps({"files": [os.path.basename(target)]}).encode()
        sock = send_raw(("POST /geo-files HTTP/1.1\r\nHost: %s\r\nCookie: %s=%s\r\nContent-Length: %d\r\n\r\n"
                         % (BRIDGE_ADDR, SESSION_COOKIE, self.cookie, len(body))).encode() + body)
        temporary = target + ".tmp"
        wait_until(lambda: os.path.exists(temporary) and os.path.getsize(temporary) >= 200000, 30, "the download to stop midway")
        killed = self.kill()
        sock.close()
        self.assertEqual(read_text(target), "old geoip")

        # Started again over the stale PID file, the next download replaces the file whole.
        data = geo_bytes(["ru", "private"])
        world.route(path, host=host)
        world.put(path, data, host=host)
        world.put(site_path, geo_bytes(["google"]), host=site_host)
        self.restart(killed)
        resp = self.panel.request("POST", "/geo-files", session_header(self.cookie), body, timeout=60)
        self.assertEqual(resp.json()["results"], {os.path.basename(target): "успешно"}, resp)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertEqual(temporaries(GEO_DIR), [])


if __name__ == "__main__":
    unittest.main()
