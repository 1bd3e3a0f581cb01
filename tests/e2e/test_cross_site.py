"""Requests another site makes a browser send: refused before any handler (the login
included) unless the browser or the Origin says they come from the panel's own page; and the
routes that act answer only POST."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, FORM_TYPE, PANEL_PORT, ZELVORA, BoxTest, Sim, Xray, Zvcore, form,  # noqa: E402
                    read_text, session_header, write_text)

OWN = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
FORBIDDEN = (403, b"Forbidden\n")

# What a browser adds to a request another page makes it send: a form on another site, a
# page on another port of the router (the same site, so the cookie goes along), an older
# browser that sends only Origin, and a sandboxed frame.
FOREIGN = [
    {"Sec-Fetch-Site": "cross-site", "Origin": "http://evil.example"},
    {"Sec-Fetch-Site": "same-site", "Origin": "http://%s:8080" % BRIDGE_ADDR},
    {"Origin": "http://evil.example"},
    {"Origin": "http://%s" % BRIDGE_ADDR},
    {"Origin": "null"},
]
# The panel's own page (current and older browsers) and a command-line client.
OWN_PAGE = [
    {"Sec-Fetch-Site": "same-origin", "Origin": OWN},
    {"Origin": OWN},
    {},
]


class CrossSiteTests(BoxTest):
    def setUp(self):
        super().setUp()
        write_text(ZELVORA + "/zvcore.conf", "CIDR=true\nCIDRfile=%s\n" % CIDRS)
        write_text(DOMAINS, "kept.com/A\n")
        write_text(CIDRS, "/A\n10.0.0.0/8\n")
        self.panel = self.start_panel()
        self.cookie = session_header(self.panel.login())

    def save_as_text_form(self, headers, domains):
        # An HTML form with enctype="text/plain" can carry a JSON body.
        body = json.dumps({"domainFile": domains, "cidrFile": "/A\n10.0.0.0/8"})
        return self.panel.request("POST", "/save", {**self.cookie, "Content-Type": "text/plain", **headers}, body,
                                  timeout=30)

    def test_foreign_save_is_refused_and_the_lists_stay(self):
        for headers in FOREIGN:
            with self.subTest(**headers):
                mark = Sim.mark()
                resp = self.save_as_text_form(headers, "evil.com/A")
                self.assertEqual((resp.status, resp.body), FORBIDDEN, resp)
                self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual((read_text(DOMAINS), read_text(CIDRS)), ("kept.com/A\n", "/A\n10.0.0.0/8\n"))
                self.assertEqual(Sim.records(mark, "command"), [])
        self.assertEqual(Zvcore.calls(), [])

    def test_the_same_body_from_the_page_itself_is_saved(self):
        for n, headers in enumerate(OWN_PAGE):
            with self.subTest(**headers):
                domains = "own%d.com/A" % n
                resp = self.save_as_text_form(headers, domains)
                self.assertEqual(resp.status, 200, resp)
                self.assertTrue(resp.json()["success"], resp)
                self.assertEqual(read_text(DOMAINS), domains)

    def test_foreign_login_is_refused_before_the_router_is_asked(self):
        for headers in FOREIGN:
            with self.subTest(**headers):
                mark = Sim.mark()
                resp = self.panel.request("POST", "/login", {**FORM_TYPE, **headers}, form(login="admin", password="admin"))
                self.assertEqual((resp.status, resp.body), FORBIDDEN, resp)
                self.assertEqual(resp.header_all("Set-Cookie"), [])
                self.assertEqual(Sim.requests(mark, server="auth"), [])
        for headers in OWN_PAGE:
            with self.subTest(**headers):
                resp = self.panel.request("POST", "/login", {**FORM_TYPE, **headers}, form(login="admin", password="admin"))
                self.assertEqual(resp.json(), {"success": True})

    def test_reads_from_another_origin_still_pass(self):
        # A read is harmless, and the DNS check's own request is a GET from another origin.
        resp = self.panel.request("GET", "/zvcore-status", {**self.cookie, **FOREIGN[0]})
        self.assertEqual(resp.status, 200, resp)


class PostOnlyTests(BoxTest):
    ROUTES = [  # route, refusal
        ("/zvcore-toggle", b"Method not allowed\n"),
        ("/proxy/start", b"method not allowed\n"),
        ("/proxy/stop", b"method not allowed\n"),
        ("/proxy/restart", b"method not allowed\n"),
        ("/proxy/install", b"method not allowed\n"),
    ]

    def test_routes_that_act_refuse_other_methods(self):
        Xray.uninstall()  # an install that ran would show in opkg's calls
        panel = self.start_panel()
        cookie = session_header(panel.login())
        for path, refusal in self.ROUTES:
            for method in ("GET", "PUT", "DELETE"):
                with self.subTest(path=path, method=method):
                    resp = panel.request(method, path, cookie)
                    self.assertEqual((resp.status, resp.body), (405, refusal), resp)
                    self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
        self.assertEqual([c for c in Zvcore.calls() if c != "status"], [])
        self.assertEqual((Xray.init_calls(), Xray.opkg_calls()), ([], []))
        self.assertTrue(Zvcore.running())
        # Routes that only read keep answering any method.
        self.assertEqual(panel.request("POST", "/zvcore-status", cookie).status, 200)


if __name__ == "__main__":
    unittest.main()
