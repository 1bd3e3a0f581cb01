"""Login through the router's web login: replies, form fields, router failures, what travels
to the router, and where the router's web port comes from."""
import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, FORM_TYPE, ZELVORA, BoxTest, Sim, form, ip, write_text  # noqa: E402

SUCCESS = b'{"success":true}\n'
WRONG = '{"error":"Неверный логин или пароль"}\n'.encode()
REQUIRED = '{"error":"Логин и пароль обязательны"}\n'.encode()
BAD_FORM = '{"error":"Неверные данные формы"}\n'.encode()
HELD_BACK = '{"error":"Неверный логин или пароль. Слишком много неудачных попыток, повторите через 15 мин."}\n'.encode()
SESSION_LINE = re.compile(r"^app_session=[0-9a-f]{64}; Path=/; Max-Age=1800; HttpOnly; SameSite=Strict$")


class LoginTests(BoxTest):
    def setUp(self):
        super().setUp()
        Sim.update(users={"admin": "admin", "Пётр": "пароль", "a<b>&c": "x", "blank": "   ",
                          "carol": "Clear-Secret-42"})
        self.panel = self.start_panel()

    def attempt(self, login, password, method="POST"):
        return self.panel.request(method, "/login", FORM_TYPE, form(login=login, password=password))

    def assert_reply(self, resp, body):
        self.assertEqual((resp.status, resp.body), (200, body), resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        cookies = resp.header_all("Set-Cookie")
        if body == SUCCESS:
            self.assertEqual(len(cookies), 1)
            self.assertRegex(cookies[0], SESSION_LINE)
        else:
            self.assertEqual(cookies, [])

    def test_credentials(self):
        cases = [
            ("admin", "admin", SUCCESS),
            ("  admin\t", "admin", SUCCESS),  # the login is trimmed
            ("Пётр", "пароль", SUCCESS),
            ("a<b>&c", "x", SUCCESS),
            ("blank", "   ", SUCCESS),  # a password of blanks goes to the router as it is
            ("admin", " admin", WRONG),  # the password is not trimmed
            ("admin", "wrong", WRONG),
            ("nobody", "admin", WRONG),
            ("   ", "admin", REQUIRED),
            ("", "admin", REQUIRED),
            ("admin", "", REQUIRED),
        ]
        for login, password, body in cases:
            with self.subTest(login=login, password=password):
                mark = Sim.mark()
                self.assert_reply(self.attempt(login, password), body)
                asked = Sim.requests(mark, server="auth")
                self.assertEqual(len(asked), 0 if body == REQUIRED else 2)

    def test_what_reaches_the_router(self):
        for login, password in (("carol", "Clear-Secret-42"), ("a<b>&c", "x"), ("Пётр", "пароль"),
                                ("admin", "wrong-secret")):
            with self.subTest(login=login, password=password):
                mark = Sim.mark()
                self.attempt(login, password)
                challenge = Sim.records(mark, "challenge")[0]
                get, post = Sim.requests(mark, server="auth")
                self.assertEqual((get["method"], get["path"], post["method"], post["path"]),
                                 ("GET", "/auth", "POST", "/auth"))
                self.assertEqual(post["headers"]["cookie"], challenge["cookie"])
                self.assertEqual(post["headers"]["content-type"], "application/json")
                realm = Sim.state()["realm"]
                response = Sim.login_response(login, realm, password, challenge["challenge"])
                expected = '{"login":%s,"password":"%s"}' % (
                    json.dumps(login, ensure_ascii=False).replace("<", "\\u003c").replace(
                        ">", "\\u003e").replace("&", "\\u0026"), response)
                self.assertEqual(post["body"], expected)
                # Only the 64-digit response travels, never the password itself.
                if len(password) > 3:
                    for rec in Sim.records(mark):
                        self.assertNotIn(password, json.dumps(rec, ensure_ascii=False))

    def test_router_failures(self):
        cases = [
            ({"auth": "down"}, 1.5),
            ({"auth": "challenge-200"}, 1.5),
            ({"auth": "no-cookie"}, 1.5),
            ({"auth": "no-realm"}, 1.5),
            ({"auth": "slow", "auth_delay": 5}, 4.5),  # gives up after 3 seconds
        ]
        for change, limit in cases:
            with self.subTest(**change):
                Sim.update(**change)
                started = time.monotonic()
                self.assert_reply(self.attempt("admin", "admin"), WRONG)
                self.assertLess(time.monotonic() - started, limit)
                Sim.reset()

    def test_form_fields(self):
        multipart = ("--XyZ\r\nContent-Disposition: form-data; name=\"login\"\r\n\r\nadmin\r\n"
                     "--XyZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nadmin\r\n--XyZ--\r\n")
        cases = [
            # method, query, content type, body, reply
            ("POST", "?login=admin&password=admin", None, None, SUCCESS),
            ("POST", "?login=admin&password=wrong", FORM_TYPE, "password=admin", SUCCESS),  # body wins
            ("POST", "?login=admin&password=admin", FORM_TYPE, "password=wrong", WRONG),
            ("POST", "", FORM_TYPE, "login=admin&password=admin&password=wrong", SUCCESS),  # first value
            ("POST", "", {"Content-Type": "application/x-www-form-urlencoded; charset=UTF-8"},
             "login=admin&password=admin", SUCCESS),
            ("POST", "", FORM_TYPE, "login=%D0%9F%D1%91%D1%82%D1%80&password=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C",
             SUCCESS),
            ("POST", "", FORM_TYPE, "login=admin&password=ad+min", WRONG),
            ("PUT", "", FORM_TYPE, "login=admin&password=admin", SUCCESS),
            ("PATCH", "", FORM_TYPE, "login=admin&password=admin", SUCCESS),
            ("DELETE", "", FORM_TYPE, "login=admin&password=admin", REQUIRED),  # body not read
            ("DELETE", "?login=admin&password=admin", None, None, SUCCESS),
            ("POST", "", {"Content-Type": "multipart/form-data; boundary=XyZ"}, multipart, REQUIRED),
            ("POST", "", {"Content-Type": "application/json"}, '{"login":"admin","password":"admin"}', REQUIRED),
            ("POST", "", FORM_TYPE, "login=%zz&password=admin", BAD_FORM),
            ("POST", "?login=%zz", FORM_TYPE, "login=admin&password=admin", BAD_FORM),
        ]
        for method, query, headers, body, reply in cases:
            with self.subTest(method=method, query=query, body=body):
                resp = self.panel.request(method, "/login" + query, headers, body)
                self.assert_reply(resp, reply)

    def test_oversized_form(self):
        body = "login=admin&password=admin&pad=" + "x" * (10 * 1024 * 1024)
        self.assert_reply(self.panel.request("POST", "/login", FORM_TYPE, body, timeout=30), BAD_FORM)

    def test_get_serves_the_page(self):
        mark = Sim.mark()
        resp = self.panel.request("GET", "/login?login=admin&password=admin")
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(resp.header_all("Set-Cookie"), [])
        self.assertEqual(Sim.requests(mark, server="auth"), [])


class ThrottleTests(BoxTest):
    OTHER = "192.168.1.2"  # a second address of the box, for a second client

    def test_sixth_attempt_after_five_failures_is_refused_without_asking_the_router(self):
        Sim.update(users={"admin": "Right-Secret"})
        panel = self.start_panel()
        ip("addr", "add", self.OTHER + "/24", "dev", "br0")

        def attempt(password, **kw):
            mark = Sim.mark()
            resp = panel.request("POST", "/login", {**FORM_TYPE, **kw.pop("headers", {})},
                                 form(login="admin", password=password), **kw)
            return resp, len(Sim.requests(mark, server="auth"))

        for n in range(5):
            resp, asked = attempt("Wrong-Guess-%d" % n)
            self.assertEqual((resp.body, asked), (WRONG, 2), n)
        # The right password too: the address is held back, the router is not asked.
        resp, asked = attempt("Right-Secret")
        self.assertEqual((resp.status, resp.body, asked), (200, HELD_BACK, 0), resp)
        self.assertEqual(resp.header_all("Set-Cookie"), [])
        # A forwarding header does not make the same connection another client.
        resp, asked = attempt("Right-Secret", headers={"X-Forwarded-For": self.OTHER, "X-Real-IP": self.OTHER})
        self.assertEqual((resp.body, asked), (HELD_BACK, 0))
        # Another address logs in as usual.
        resp, asked = attempt("Right-Secret", source=self.OTHER)
        self.assertEqual((resp.body, asked), (SUCCESS, 2))

        log = panel.output()[1]
        self.assertEqual(log.count("login: failed attempt from %s\n" % BRIDGE_ADDR), 5, log)
        self.assertIn("login: %s blocked for 15 minutes after 5 failed attempts" % BRIDGE_ADDR, log)
        self.assertNotIn("Guess", log)
        self.assertNotIn("Secret", log)


class WebPortTests(BoxTest):
    """The router's web port is read once at start: running configuration, then the panel's
    settings, then the daemon's settings, then 80."""

    def test_port_sources(self):
        cases = [
            # RCI, running-config lines, zvweb.conf, zvcore.conf, port the router listens on
            ("up", ["ip http port 8080", "ip http port 81"], None, None, 8080),
            ("up", ["ip http port ", "ip http port abc", "ip http port 0", "ip http port 8082"], None, None, 8082),
            ("up", ["ip http port 80"], None, "keeneticWebPort=8090\n", 80),
            ("up", [], "keeneticWebPort=8091\n", "keeneticWebPort=8090\n", 8091),
            ("down", [], None, "keeneticWebPort=8090\n", 8090),
            ("down", [], "keeneticWebPort=abc\n", "keeneticWebPort=8090\n", 8090),
            ("down", [], "keeneticWebPort=0\n", "keeneticWebPort=-1\n", 80),
            ("down", [], None, None, 80),
        ]
        for rci, lines, panel_conf, daemon_conf, port in cases:
            with self.subTest(rci=rci, lines=lines, zvweb=panel_conf, zvcore=daemon_conf):
                for name, text in (("zvweb.conf", panel_conf), ("zvcore.conf", daemon_conf)):
                    path = os.path.join(ZELVORA, name)
                    if text is None:
                        if os.path.exists(path):
                            os.remove(path)
                    else:
                        write_text(path, text)
                # The router's login listens only on the port under test.
                Sim.update(rci=rci, running_config=lines, auth_port=port)
                panel = self.start_panel()
                panel.login()
                self.assertEqual(panel.stop().code, 0)


if __name__ == "__main__":
    unittest.main()
