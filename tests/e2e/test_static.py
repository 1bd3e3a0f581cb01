"""Static serving: the public asset tree, scripts behind a session, missing files, ranges."""
import gzip
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest  # noqa: E402

ICON = "/assets/sprite/logout.svg"
SCRIPT = "/js/core/app.js"
NOT_FOUND = b"404 page not found"
PUBLIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "public")


def public_file(path):
    with open(os.path.join(PUBLIC, path.lstrip("/")), "rb") as f:
        return f.read()


class StaticTests(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()

    def get(self, path, headers=None, method="GET"):
        return self.panel.request(method, path, headers)

    def assert_no_cache_headers(self, resp):
        for name in ("Last-Modified", "ETag", "Cache-Control"):
            self.assertIsNone(resp.header(name), name)

    def test_assets_are_public(self):
        resp = self.get(ICON)
        self.assertEqual(resp.status, 200, resp)
        self.assertTrue(resp.header("Content-Type").startswith("image/svg+xml"), resp)
        self.assertIn(b"<svg", resp.body)
        self.assertEqual(resp.header_all("Set-Cookie"), [])
        self.assert_no_cache_headers(resp)

    def test_assets_listing(self):
        resp = self.get("/assets/")
        self.assertEqual(resp.status, 200, resp)
        self.assertTrue(resp.header("Content-Type").startswith("text/html"), resp)
        for entry in ("fonts/", "sprite/", "style/", "zv.png"):
            self.assertIn('href="%s"' % entry, resp.text)

    def test_scripts_need_a_session(self):
        for path in (SCRIPT, "/js/donors", "/js/", "/js/nothing.js"):
            for headers in ({}, {"Cookie": "app_session=bogus"}, {"X-Requested-With": "XMLHttpRequest"}):
                with self.subTest(path=path, headers=headers):
                    resp = self.get(path, headers)
                    # Never a redirect: a page whose session ended sees failing scripts.
                    self.assertEqual((resp.status, resp.body), (401, b"Unauthorized\n"), resp)
                    self.assertEqual(resp.header("Content-Type"), "text/plain; charset=utf-8")
                    self.assertEqual(resp.header("X-Content-Type-Options"), "nosniff")

    def test_scripts_with_a_session(self):
        session = self.panel.login()
        cookie = {"Cookie": "app_session=" + session}
        cases = [(SCRIPT, "application/javascript"), ("/js/donors", "text/plain; charset=utf-8")]
        # The page's scripts arrive with the main page; until then only the donors list is there.
        source = os.path.join(os.path.dirname(__file__), "..", "..", "public", SCRIPT.lstrip("/"))
        if not os.path.exists(source):
            cases = cases[1:]
        for path, content_type in cases:
            with self.subTest(path=path):
                resp = self.get(path, cookie)
                self.assertEqual(resp.status, 200, resp)
                self.assertEqual(resp.header("Content-Type"), content_type)
                self.assertTrue(resp.body)
                # The server side of the session is extended, but no cookie goes out.
                self.assertEqual(resp.header_all("Set-Cookie"), [])
                self.assert_no_cache_headers(resp)
        missing = self.get("/js/nothing.js", cookie)
        self.assertEqual(missing.status, 404)
        self.assertTrue(missing.body.startswith(NOT_FOUND), missing)

    def test_missing_files(self):
        session = self.panel.login()
        for path, headers in (("/style.css", {}), ("/style.css", {"Cookie": "app_session=" + session}),
                              ("/assets/nothing.png", {}), ("/assets/sprite/nothing.svg", {})):
            with self.subTest(path=path, headers=headers):
                resp = self.get(path, headers)
                self.assertEqual(resp.status, 404, resp)
                self.assertTrue(resp.body.startswith(NOT_FOUND), resp)

    def test_ranges(self):
        whole = self.get(ICON).body
        size = len(whole)
        self.assertGreater(size, 20)
        cases = [
            ("bytes=0-9", 206, whole[:10], "bytes 0-9/%d" % size),
            ("bytes=10-", 206, whole[10:], "bytes 10-%d/%d" % (size - 1, size)),
            ("bytes=-5", 206, whole[-5:], "bytes %d-%d/%d" % (size - 5, size - 1, size)),
            ("bytes=%d-" % size, 416, None, "bytes */%d" % size),
        ]
        for header, status, body, content_range in cases:
            with self.subTest(range=header):
                resp = self.get(ICON, {"Range": header})
                self.assertEqual(resp.status, status, resp)
                self.assertEqual(resp.header("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(resp.body, body)

    def test_head(self):
        full = self.get(ICON)
        head = self.get(ICON, method="HEAD")
        self.assertEqual((head.status, head.body), (200, b""))
        self.assertEqual(head.header("Content-Length"), str(len(full.body)))

    def test_compressed_texts(self):
        """Page texts go out gzip'd to clients that take it, as the files themselves otherwise."""
        cookie = {"Cookie": "app_session=" + self.panel.login()}
        gzip_ok = dict(cookie, **{"Accept-Encoding": "br, gzip"})
        for path, source in ((SCRIPT, SCRIPT), ("/", "index.html")):
            want = public_file(source)
            with self.subTest(path=path):
                packed = self.get(path, gzip_ok)
                self.assertEqual(packed.status, 200, packed)
                self.assertEqual(packed.header("Content-Encoding"), "gzip")
                self.assertEqual(packed.header("Vary"), "Accept-Encoding")
                self.assertEqual(packed.header("Content-Length"), str(len(packed.body)))
                self.assertLess(len(packed.body), len(want))
                self.assertEqual(gzip.decompress(packed.body), want)
                head = self.get(path, gzip_ok, method="HEAD")
                drop = ("Date", "Set-Cookie")
                self.assertEqual([h for h in head.headers if h[0] not in drop],
                                 [h for h in packed.headers if h[0] not in drop])

                plain = self.get(path, cookie)
                self.assertEqual(plain.status, 200, plain)
                self.assertIsNone(plain.header("Content-Encoding"))
                self.assertEqual(plain.header("Vary"), "Accept-Encoding")
                self.assertEqual(plain.header("Content-Type"), packed.header("Content-Type"))
                self.assertEqual(plain.header("Content-Length"), str(len(want)))
                self.assertEqual(plain.body, want)

        # A range is of the file itself, whatever the client accepts.
        want = public_file(SCRIPT)
        ranged = self.get(SCRIPT, dict(gzip_ok, Range="bytes=10-29"))
        self.assertEqual(ranged.status, 206, ranged)
        self.assertIsNone(ranged.header("Content-Encoding"))
        self.assertEqual(ranged.header("Content-Range"), "bytes 10-29/%d" % len(want))
        self.assertEqual(ranged.body, want[10:30])


if __name__ == "__main__":
    unittest.main()
