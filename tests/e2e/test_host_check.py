"""DNS rebinding: a request whose Host is not a name the panel answers to is refused with 421
before any route (the public ones included), and the protective headers on every reply."""
import json
import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, FORM_TYPE, PANEL_PORT, ZELVORA, BoxTest, Sim, form, read_text,  # noqa: E402
                    session_header, wait_until, write_text)
from boxlib.browser import BrowserTest  # noqa: E402

SETTINGS = ZELVORA + "/zvweb.conf"
REFUSAL = b"421 Misdirected Request: unknown host name; add it to hostNames in /opt/etc/Zelvora/zvweb.conf\n"
VERIFIED = b"zvweb-dns-ok"
OWN = "%s:%d" % (BRIDGE_ADDR, PANEL_PORT)


def exchange(head):
    """One request written as given on a fresh connection; (status, body) of the reply."""
    with socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=10) as conn:
        conn.sendall(head)
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
            header, sep, body = data.partition(b"\r\n\r\n")
            length = [int(line.split(b":")[1]) for line in header.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")]
            if sep and length and len(body) >= length[0]:
                break
    header, _, body = data.partition(b"\r\n\r\n")
    return int(header.split(b" ")[1]), body


def get(target, *fields, version=b"HTTP/1.1"):
    return exchange(b"GET " + target + b" " + version + b"\r\n" + b"".join(f + b"\r\n" for f in fields) +
                    b"Connection: close\r\n\r\n")


class HostCheckTests(BoxTest):
    def setUp(self):
        super().setUp()
        write_text(SETTINGS, "hostNames=Router.Example.NET., nas.lan\n")
        self.panel = self.start_panel()

    def test_bad_hosts_are_refused_before_the_public_routes(self):
        refused, served = (421, REFUSAL), (200, VERIFIED)
        cases = [
            ((b"Host: " + OWN.encode(),), served),
            ((b"Host: " + BRIDGE_ADDR.encode(),), served),
            ((b"Host: " + BRIDGE_ADDR.encode() + b".:2000",), served),
            ((b"Host: attacker.example:2000",), refused),
            ((b"Host: LOCALHOST:2000",), served),
            ((b"Host: localhost.",), served),
            ((b"Host: My.Keenetic.Net:2000",), served),
            ((b"Host: my.keenetic.net.",), served),
            ((b"Host: ROUTER.example.net:2000",), served),
            ((b"Host: zvweb-dns-check.home.arpa:2000",), served),
            ((b"Host: [::1]:2000",), served),
            ((b"Host: [fe80::1]",), served),
            ((b"Host: ::1",), refused),
            ((b"Host: fe80::1:2000",), refused),
            ((b"Host: local\0host",), refused),
            ((b"Host: local host",), refused),
            ((b"Host: my.keenetic.net.attacker.example",), refused),
            ((b"Host: " + OWN.encode(), b"Host: " + OWN.encode()), refused),
            ((b"Host: " + OWN.encode(), b"Host: attacker.example"), refused),
            ((), refused),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                status, body = get(b"/dns-verify", *fields)
                # A parser may refuse a NUL outright; it must never be served.
                if expected == refused and status == 400:
                    continue
                self.assertEqual((status, body), expected)
        absolute = [
            (b"http://attacker.example/dns-verify", refused),
            (b"http://attacker.example:2000", refused),
            (b"http://" + OWN.encode() + b"/dns-verify", served),
        ]
        for target, expected in absolute:
            with self.subTest(target=target):
                self.assertEqual(get(target, b"Host: " + OWN.encode()), expected)
        for fields, expected in (((), refused), ((b"Host: " + OWN.encode(),), served)):
            with self.subTest(http10=fields):
                self.assertEqual(get(b"/dns-verify", *fields, version=b"HTTP/1.0"), expected)

    def test_rebound_login_never_reaches_the_router(self):
        mark = Sim.mark()
        resp = self.panel.request("POST", "/login", {**FORM_TYPE, "Host": "attacker.example:2000",
                                                     "Origin": "http://attacker.example:2000"},
                                  form(login="admin", password="admin"))
        self.assertEqual((resp.status, resp.body), (421, REFUSAL))
        self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual(resp.header_all("Set-Cookie"), [])
        self.assertEqual(Sim.requests(mark, server="auth"), [])

    def test_the_router_own_name_is_followed(self):
        # The simulator reports "Keenetic"; the name is read after start-up.
        wait_until(lambda: get(b"/dns-verify", b"Host: keenetic:2000")[0] == 200, 10, "the router's name allowed")
        self.assertEqual(get(b"/dns-verify", b"Host: giga-office")[0], 421)
        self.panel.stop()
        Sim.update(system={**Sim.state()["system"], "hostname": "Giga-Office"})
        self.panel = self.start_panel()
        wait_until(lambda: get(b"/dns-verify", b"Host: giga-office")[0] == 200, 10, "the new name allowed")
        self.assertEqual(get(b"/dns-verify", b"Host: keenetic")[0], 421)

    def test_saving_the_panel_settings_keeps_the_host_names(self):
        auth = session_header(self.panel.login())
        body = json.dumps({"keeneticWebPort": 0, "geoAutoUpdate": False, "geoUpdateTime": "", "geoUpdateTimezone": 3})
        resp = self.panel.request("POST", "/zvweb-config", {**auth, "Content-Type": "application/json"}, body)
        self.assertEqual(resp.json(), {"success": True})
        self.assertEqual(read_text(SETTINGS),
                         "geoAutoUpdate=false\ngeoUpdateTimezone=3\nhostNames=router.example.net,nas.lan")

    def test_protective_headers_on_every_reply(self):
        auth = session_header(self.panel.login())
        html = {"X-Frame-Options": "DENY", "Referrer-Policy": "no-referrer",
                "Cross-Origin-Opener-Policy": "same-origin"}
        cases = [
            ("/login", {}, True),          # the login page
            ("/", auth, True),             # the main page
            ("/js/core/", auth, True),     # a directory listing
            ("/ping", auth, False),
            ("/js/core/app.js", auth, False),
            ("/js/no-such-file.js", auth, False),
            ("/dns-verify", {}, False),
        ]
        for path, headers, is_html in cases:
            with self.subTest(path=path):
                resp = self.panel.request("GET", path, headers)
                self.assertEqual(resp.header_all("X-Content-Type-Options"), ["nosniff"], resp)
                self.assertEqual(resp.header("Content-Type").startswith("text/html"), is_html, resp)
                policy = resp.header_all("Content-Security-Policy")
                self.assertEqual(len(policy), 1 if is_html else 0, resp)
                for name, value in html.items():
                    self.assertEqual(resp.header_all(name), [value] if is_html else [], name)
                if is_html:
                    self.assertIn("frame-ancestors 'none'", policy[0])
                    self.assertNotIn("unsafe", policy[0])
        status, _ = get(b"/%zz", b"Host: " + OWN.encode())  # refused by the server itself
        self.assertEqual(status, 400)
        head = socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=10)
        with head:
            head.sendall(b"GET /%zz HTTP/1.1\r\nHost: " + OWN.encode() + b"\r\n\r\n")
            self.assertIn(b"\r\nX-Content-Type-Options: nosniff\r\n", head.recv(65536))


def forward_loopback(port):
    """Forwards 127.0.0.1:port to the panel, as an SSH tunnel to the router would, so that
    a browser reaches it as "localhost". Returns the listener; closing it stops the forwarder."""
    listener = socket.create_server(("127.0.0.1", port))

    def pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def accept():
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection((BRIDGE_ADDR, PANEL_PORT))
            except OSError:
                client.close()
                continue
            threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
            threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


class HostLockoutPageTests(BrowserTest):
    """The administrator's ways in all keep working: the page logs in, starts and passes
    the DNS check under each name."""

    def setUp(self):
        super().setUp()
        hosts = self.map_check_host()
        write_text("/etc/hosts", read_text("/etc/hosts") +
                   "%s\tmy.keenetic.net\n%s\trouter.example.net\n" % (BRIDGE_ADDR, BRIDGE_ADDR))
        self.assertIn("localhost", hosts)
        write_text(SETTINGS, "hostNames=router.example.net\n")
        self.panel = self.start_panel()
        self.b = self.browser

    def open_under(self, base):
        self.b.call("newPage")
        mark = Sim.mark()
        self.b.login(base)
        self.b.wait_for("return window.App && App.DNSCheck.last !== null && DataLoader.isLoaded()", 60000)
        self.b.evaluate("await App.DNSCheck.last; return true")
        self.assertIn("no ip host zvweb-dns-check.home.arpa", Sim.commands(mark))
        self.assertTrue(self.b.evaluate("return document.getElementById('modal').hidden"), "a dialog covers the page")
        pinged = self.b.evaluate("const r = await fetch('/ping'); return r.status")
        self.assertEqual(pinged, 200)

    def test_page_works_under_every_name_of_the_router(self):
        for base in ("http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT), "http://my.keenetic.net:%d" % PANEL_PORT,
                     "http://router.example.net:%d" % PANEL_PORT):
            with self.subTest(base=base):
                self.open_under(base)
        listener = forward_loopback(PANEL_PORT)
        self.addCleanup(listener.close)
        with self.subTest(base="localhost"):
            self.open_under("http://localhost:%d" % PANEL_PORT)


if __name__ == "__main__":
    unittest.main()
