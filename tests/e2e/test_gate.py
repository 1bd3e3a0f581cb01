"""The authentication gate, sessions as seen through cookies, logout, /ping and path cleaning."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest  # noqa: E402

SESSION_LINE = re.compile(r"^app_session=([0-9a-f]{64}); Path=/; Max-Age=1800; HttpOnly; SameSite=Strict$")
CLEARING_LINE = "app_session=; Path=/; Max-Age=0; HttpOnly"
UNAUTHORIZED = b'{"error":"unauthorized"}\n'
XHR = {"X-Requested-With": "XMLHttpRequest"}


class GateTests(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()

    def get(self, path, headers=None, method="GET"):
        return self.panel.request(method, path, headers)

    def assert_redirect_to_login(self, resp):
        self.assertEqual((resp.status, resp.header("Location")), (302, "/login"), resp)

    def assert_unauthorized(self, resp):
        self.assertEqual((resp.status, resp.body), (401, UNAUTHORIZED), resp)
        self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")

    def assert_refreshed(self, resp, session):
        lines = resp.header_all("Set-Cookie")
        self.assertEqual(len(lines), 1, resp)
        self.assertEqual(SESSION_LINE.match(lines[0]).group(1), session)

    def test_unauthenticated_page_or_script(self):
        cases = [
            ({}, 302),
            ({"Accept": "*/*"}, 302),
            ({"Accept": "text/html,application/xhtml+xml"}, 302),
            ({"Accept": "application/json, text/plain"}, 401),
            ({"Accept": "text/html;q=0.9,application/json;q=0.8"}, 401),
            ({"Accept": "Application/JSON"}, 302),
            ({"X-Requested-With": "XMLHttpRequest"}, 401),
            ({"X-Requested-With": "xmlhttprequest"}, 302),
            ({"X-Requested-With": "fetch", "Accept": "*/*"}, 302),
        ]
        for headers, want in cases:
            with self.subTest(headers=headers):
                resp = self.get("/some/page", headers)
                if want == 302:
                    self.assert_redirect_to_login(resp)
                else:
                    self.assert_unauthorized(resp)
                self.assertEqual(resp.header_all("Set-Cookie"), [])

    def test_gated_paths(self):
        # Listed routes, unlisted paths and /login/ (not the login route) all pass the gate.
        for path in ("/", "/index.html", "/some/page", "/login/", "/ping", "/config", "/save",
                     "/br0ip", "/zvcore-status", "/geo-files", "/proxy/status", "/proxy/nothing"):
            for method in ("GET", "POST"):
                with self.subTest(path=path, method=method):
                    self.assert_redirect_to_login(self.get(path, method=method))
                    self.assert_unauthorized(self.get(path, XHR, method=method))

    def test_main_page_with_session(self):
        session = self.panel.login()
        cookie = {"Cookie": "app_session=" + session}
        main = self.get("/", cookie)
        self.assertEqual(main.status, 200)
        self.assertEqual(main.header("Content-Type"), "text/html; charset=utf-8")
        self.assert_refreshed(main, session)
        login_page = self.get("/login")
        self.assertEqual(login_page.status, 200)
        self.assertNotEqual(login_page.body, main.body)
        for path in ("/some/page", "/login/", "/index.html"):
            with self.subTest(path=path):
                resp = self.get(path, cookie)
                self.assertEqual((resp.status, resp.body), (200, main.body))
                self.assert_refreshed(resp, session)

    def test_ping(self):
        self.assert_redirect_to_login(self.get("/ping"))
        self.assert_unauthorized(self.get("/ping", {"Accept": "application/json"}))
        session = self.panel.login()
        for method in ("GET", "POST"):
            with self.subTest(method=method):
                resp = self.get("/ping", {"Cookie": "app_session=" + session}, method)
                self.assertEqual((resp.status, resp.body), (200, b"pong"))
                self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
                self.assert_refreshed(resp, session)

    def test_cookie_header_forms(self):
        session = self.panel.login()
        other = self.panel.login()  # each login makes one more session
        self.assertNotEqual(session, other)
        cases = [
            (["app_session=" + session], session),
            (["theme=dark; app_session=" + session], session),
            (["app_session=" + session + "; app_session=bogus"], session),
            (["app_session=bogus; app_session=" + session], None),  # the first one decides
            (["app_session=" + other + "; app_session=" + session], other),
            (["theme=dark", "app_session=" + session], session),  # two header lines
            (["app_session=" + session.upper()], None),
            (["APP_SESSION=" + session], None),
            (["app_session="], None),
            (["app_session=" + session[:-1]], None),
        ]
        for lines, want in cases:
            with self.subTest(cookie=lines):
                resp = self.get("/ping", [("Cookie", line) for line in lines] + list(XHR.items()))
                if want is None:
                    self.assert_unauthorized(resp)
                else:
                    self.assertEqual((resp.status, resp.body), (200, b"pong"))
                    self.assert_refreshed(resp, want)

    def test_logout(self):
        for method in ("GET", "HEAD", "POST", "PUT", "DELETE"):
            with self.subTest(method=method):
                session, kept = self.panel.login(), self.panel.login()
                resp = self.get("/logout", {"Cookie": "app_session=" + session}, method)
                self.assert_redirect_to_login(resp)
                self.assertEqual(resp.header_all("Set-Cookie"), [CLEARING_LINE])
                self.assert_unauthorized(self.get("/ping", {"Cookie": "app_session=" + session, **XHR}))
                # Other sessions live on.
                self.assertEqual(self.get("/ping", {"Cookie": "app_session=" + kept}).body, b"pong")
        for headers in ({}, {"Cookie": "app_session=bogus"}):
            with self.subTest(cookie=headers):
                resp = self.get("/logout", headers)
                self.assert_redirect_to_login(resp)
                self.assertEqual(resp.header_all("Set-Cookie"), [CLEARING_LINE])

    def test_sessions_end_with_the_process(self):
        session = self.panel.login()
        self.assertEqual(self.panel.stop().code, 0)
        self.panel = self.start_panel()
        self.assert_unauthorized(self.get("/ping", {"Cookie": "app_session=" + session, **XHR}))

    def test_unclean_paths_are_redirected(self):
        cases = [
            ("//ping", "/ping"),
            ("/a/../ping", "/ping"),
            ("/./ping?x=1&y=2", "/ping?x=1&y=2"),
            ("/assets//sprite/logout.svg", "/assets/sprite/logout.svg"),
            ("/js", "/js/"),
            ("/assets", "/assets/"),
        ]
        for path, location in cases:
            with self.subTest(path=path):
                resp = self.get(path, XHR)  # cleaning comes before the gate
                self.assertEqual((resp.status, resp.header("Location")), (301, location), resp)


if __name__ == "__main__":
    unittest.main()
