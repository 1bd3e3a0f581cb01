"""/fetch-proxy and /quarnet-db: outside lists fetched for the page over real TLS, with
their failure replies, deadlines, and cancellation when the browser goes away."""
import gzip
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, PANEL_PORT, BoxTest, session_header, wait_until  # noqa: E402
from boxlib.outside_world import UNCERTIFIED_NAME, Outside, shipped_urls, split_url  # noqa: E402

LISTS = "lists.example.test"
DB_HOST, DB_PATH = split_url(shipped_urls()["kQuarnetDbUrl"])
LIMIT = 10485760
PATTERN = b"0123456789abcdef"
CATALOGUE = {"ads": "https://%s/ads.txt" % LISTS, "социальные": "https://%s/s.lst" % LISTS, "<&>": "x"}


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


class FetchersTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.world = Outside.start(names=[LISTS, DB_HOST])
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def fetch(self, body, method="POST"):
        resp = self.panel.request(method, "/fetch-proxy", self.auth, body, timeout=60)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        return resp.json()

    def url(self, path):
        return Outside.url(path, LISTS)

    def database(self, method="GET"):
        resp = self.panel.request(method, "/quarnet-db", self.auth, timeout=60)
        self.assertEqual(resp.status, 200, resp)
        return resp

    def test_fetch_proxy(self):
        w = self.world
        w.route("/list.txt", body="example.com\nexample.org\n")
        w.route("/moved", redirect="http://%s/list.txt" % LISTS)
        w.route("/missing", status=404, body="nope")
        w.route("/big.lst", size=12 * 1024 * 1024)
        w.route("/broken.lst", size=1000, cut=10)
        got = self.fetch(json.dumps({"url": self.url("/list.txt")}))
        self.assertEqual(got, {"success": True, "data": "example.com\nexample.org\n"})
        self.assertEqual(self.fetch(json.dumps({"url": self.url("/moved")}))["data"], "example.com\nexample.org\n")
        self.assertEqual({r["headers"].get("User-Agent") for r in w.requests()}, {"Zelvora Core"})

        got = self.fetch(json.dumps({"url": self.url("/big.lst")}))
        self.assertTrue(got["success"])
        self.assertEqual(len(got["data"]), LIMIT)
        self.assertEqual(got["data"].encode(), pattern(LIMIT))

        cases = [
            ('{"url":""}', "URL не указан"),
            ("{}", "URL не указан"),
            ("not json", "Неверный формат данных"),
            ('{"url":5}', "Неверный формат данных"),
            ("[]", "Неверный формат данных"),
            (json.dumps({"url": "ftp://%s/x" % LISTS}), "Ошибка создания запроса: "),
            (json.dumps({"url": self.url("/missing")}), "HTTP 404"),
            (json.dumps({"url": self.url("/broken.lst")}), "Ошибка чтения ответа"),
            (json.dumps({"url": Outside.url("/x", UNCERTIFIED_NAME)}),
             "Ошибка загрузки: tls: certificate of %s not trusted" % UNCERTIFIED_NAME),
        ]
        for body, error in cases:
            with self.subTest(body=body):
                got = self.fetch(body)
                self.assertEqual(got["success"], False, got)
                self.assertTrue(got["error"].startswith(error), got)
                self.assertEqual(list(got), ["success", "error"])
        resp = self.panel.request("GET", "/fetch-proxy", self.auth)
        self.assertEqual((resp.status, resp.body), (405, b"Method not allowed\n"))

    def test_quarnet_db(self):
        w = self.world
        w.route(DB_PATH, host=DB_HOST, json=CATALOGUE, gzip=True)
        resp = self.database()
        self.assertEqual(resp.body.decode(), '{"success":true,"data":{"\\u003c\\u0026\\u003e":"x","ads":"%s",'
                         '"социальные":"%s"}}\n' % (CATALOGUE["ads"], CATALOGUE["социальные"]))
        self.assertEqual(self.database("DELETE").json()["data"], CATALOGUE)
        self.assertEqual([(r["host"], r["path"], r["headers"].get("User-Agent")) for r in w.requests()],
                         [(DB_HOST, DB_PATH, "Zelvora Core")] * 2)

        oversize = gzip.compress(os.urandom(LIMIT + 65536), compresslevel=1)
        self.assertGreater(len(oversize), LIMIT)
        cases = [
            ("not found", {"status": 404}, "HTTP 404"),
            ("not gzip", {"json": CATALOGUE}, "Ошибка распаковки: gzip: invalid header"),
            ("not JSON", {"body": "ads=x", "gzip": True}, "Ошибка разбора JSON: "),
            ("a number value", {"json": {"ads": 1}, "gzip": True},
             'Ошибка разбора JSON: json: cannot unmarshal number into the string of "ads"'),
            ("an array", {"json": ["ads"], "gzip": True}, "Ошибка разбора JSON: json: cannot unmarshal array"),
            ("cut short", {"file": "/cut.gz", "cut": 100}, "Ошибка чтения: "),
            # More than the limit compressed is more than the bound decompressed.
            ("compressed body over the limit", {"file": "/oversize.gz"},
             "Ошибка чтения: decompressed data exceeds 4194304 bytes"),
            ("decompressed past the bound", {"json": {"k": "a" * (5 << 20)}, "gzip": True},
             "Ошибка чтения: decompressed data exceeds 4194304 bytes"),
        ]
        w.put("/cut.gz", gzip.compress(json.dumps(CATALOGUE).encode() * 20))
        w.put("/oversize.gz", oversize)
        for name, route, error in cases:
            with self.subTest(name):
                w.route(DB_PATH, host=DB_HOST, **route)
                got = self.database().json()
                self.assertEqual(got["success"], False, got)
                self.assertTrue(got["error"].startswith(error), got)

    def test_slow_servers_meet_the_deadlines(self):
        self.world.route("/slow.lst", host=LISTS, stall=True)
        self.world.route(DB_PATH, host=DB_HOST, stall=True)
        results = {}

        def timed(name, call):
            started = time.monotonic()
            results[name] = (call(), time.monotonic() - started)
        threads = [threading.Thread(target=timed, args=("fetch", lambda: self.fetch(
                       json.dumps({"url": self.url("/slow.lst")}))), daemon=True),
                   threading.Thread(target=timed, args=("db", lambda: self.database().json()), daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        for name, deadline in (("fetch", 25), ("db", 30)):
            got, elapsed = results[name]
            self.assertEqual(got["success"], False, got)
            self.assertTrue(got["error"].startswith("Ошибка загрузки: timeout"), got)
            self.assertGreaterEqual(elapsed, deadline - 0.5, name)
            self.assertLess(elapsed, deadline + 5, name)

    def test_a_browser_that_goes_away_ends_the_outside_request(self):
        self.world.route("/stalled.lst", host=LISTS, stall=True)
        self.world.route(DB_PATH, host=DB_HOST, stall=True)
        cookie = "Cookie: %s\r\n" % self.auth["Cookie"]
        body = json.dumps({"url": self.url("/stalled.lst")})
        requests = [
            ("/stalled.lst", "POST /fetch-proxy HTTP/1.1\r\nHost: %s\r\n%sContent-Length: %d\r\n\r\n%s"
             % (BRIDGE_ADDR, cookie, len(body.encode()), body)),
            (DB_PATH, "GET /quarnet-db HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (BRIDGE_ADDR, cookie)),
        ]
        for path, raw in requests:
            with self.subTest(path):
                client = socket.create_connection((BRIDGE_ADDR, PANEL_PORT))
                client.sendall(raw.encode())
                time.sleep(1)  # the panel is waiting on the outside world by now
                self.assertEqual([r for r in self.world.requests() if r["path"] == path], [])
                client.close()
                started = time.monotonic()
                wait_until(lambda: [r for r in self.world.requests() if r["path"] == path], 10,
                           "the outside request to end")
                self.assertLess(time.monotonic() - started, 5)
        # The panel serves on.
        self.assertEqual(self.panel.request("GET", "/ping", self.auth).body, b"pong")

    def test_behind_the_gate(self):
        for method, path in (("POST", "/fetch-proxy"), ("GET", "/quarnet-db")):
            resp = self.panel.request(method, path, {"X-Requested-With": "XMLHttpRequest"}, "{}")
            self.assertEqual(resp.status, 401, path)
        self.assertEqual(self.world.requests(), [])


if __name__ == "__main__":
    unittest.main()
