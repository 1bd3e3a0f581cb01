"""The box's outside world: real TLS with a CA the box trusts, host names from the box's
/etc/hosts, and the answers tests ask for. Reached with curl and with the panel's own HTTP
client (the probe test of the unit-test binary built next to ZVWEB_BIN)."""
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest, add_tunnel, read_text, wait_until  # noqa: E402
from boxlib.outside_world import ADDRESS, CA_BUNDLE, UNCERTIFIED_NAME, Outside  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PATTERN = b"0123456789abcdef"


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


def curl(url, *args, timeout=30):
    started = time.monotonic()
    done = subprocess.run(["curl", "-sS", "--max-time", "20"] + list(args) + [url],
                          capture_output=True, timeout=timeout)
    done.elapsed = time.monotonic() - started
    return done


class OutsideWorldTests(BoxTest):
    def setUp(self):
        super().setUp()
        self.world = Outside.start(names=["lists.example.test"])

    def test_curl_reaches_it_over_verified_tls(self):
        self.world.put("/hello.txt", "hello\n")
        self.assertIn(ADDRESS, read_text("/etc/hosts"))
        for name in ("outside.test", "files.outside.test", "lists.example.test"):
            got = curl(Outside.url("/hello.txt", name))
            self.assertEqual((got.returncode, got.stdout), (0, b"hello\n"), (name, got.stderr))
        # The CA is the one in the router's bundle; the machine's own bundle does not know it.
        env = {k: v for k, v in os.environ.items() if k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
        own = subprocess.run(["curl", "-sS", "--cacert", CA_BUNDLE, Outside.url("/hello.txt")],
                             capture_output=True, env=env)
        self.assertEqual((own.returncode, own.stdout), (0, b"hello\n"), own.stderr)
        if os.path.exists(SYSTEM_BUNDLE):
            system = curl(Outside.url("/hello.txt"), "--cacert", SYSTEM_BUNDLE)
            self.assertEqual(system.returncode, 60, system.stderr)
        # A mapped name the certificate does not carry fails the host-name check.
        wrong = curl(Outside.url("/hello.txt", UNCERTIFIED_NAME))
        self.assertEqual(wrong.returncode, 60, wrong.stderr)
        self.assertEqual([(r["scheme"], r["host"], r["path"]) for r in self.world.requests()],
                         [("https", "outside.test", "/hello.txt"), ("https", "files.outside.test", "/hello.txt"),
                          ("https", "lists.example.test", "/hello.txt"), ("https", "outside.test", "/hello.txt")])

    def test_answers_on_demand(self):
        w = self.world
        w.put("/new.txt", "moved here\n")
        w.route("/old", redirect="http://files.outside.test/hop")
        w.route("/hop", redirect="https://lists.example.test/new.txt", status=301)
        w.route("/missing", status=404, body="nope")
        catalogue = {"ads": "https://lists.example.test/ads.txt", "социальные": "https://outside.test/s.lst"}
        w.route("/db/database.json.gz", json=catalogue, gzip=True)
        w.route("/big.lst", size=12 * 1024 * 1024)
        w.route("/chunked.lst", size=100000, chunked=True)
        w.route("/broken.lst", size=1000, cut=10)
        w.route("/which", body="any host")
        w.route("/which", host="files.outside.test", body="files only")

        got = curl(Outside.url("/old"), "-L")
        self.assertEqual((got.returncode, got.stdout), (0, b"moved here\n"), got.stderr)
        self.assertEqual([(r["scheme"], r["host"], r["path"], r["status"]) for r in w.requests()],
                         [("https", "outside.test", "/old", 302), ("http", "files.outside.test", "/hop", 301),
                          ("https", "lists.example.test", "/new.txt", 200)])

        got = curl(Outside.url("/missing?x=1"), "-w", "%{http_code}")
        self.assertEqual(got.stdout, b"nope404")
        got = curl(Outside.url("/db/database.json.gz"))
        self.assertEqual(json.loads(gzip.decompress(got.stdout)), catalogue)
        got = curl(Outside.url("/big.lst"))
        self.assertEqual(len(got.stdout), 12 * 1024 * 1024)
        self.assertEqual(hashlib.sha256(got.stdout).digest(), hashlib.sha256(pattern(12 * 1024 * 1024)).digest())
        got = curl(Outside.url("/chunked.lst"), "-D", "-")
        self.assertIn(b"Transfer-Encoding: chunked", got.stdout)
        self.assertTrue(got.stdout.endswith(pattern(100000)))
        got = curl(Outside.url("/broken.lst"))
        self.assertEqual((got.returncode, got.stdout), (18, pattern(10)))  # partial file
        self.assertEqual(curl(Outside.url("/which")).stdout, b"any host")
        self.assertEqual(curl(Outside.url("/which", "files.outside.test")).stdout, b"files only")
        self.assertEqual(curl(Outside.url("/nothing-here")).stdout, b"404 page not found\n")

    def test_slow_answers(self):
        self.world.route("/slow", delay=1.0, body="late")
        self.world.route("/never", stall=True)
        got = curl(Outside.url("/slow"))
        self.assertEqual(got.stdout, b"late")
        self.assertGreaterEqual(got.elapsed, 1.0)
        got = curl(Outside.url("/never"), "--max-time", "1")
        self.assertEqual(got.returncode, 28)  # timed out
        self.assertLess(got.elapsed, 5)

    def test_a_new_test_waits_for_an_earlier_delayed_answer(self):
        self.world.route("/slow", delay=1.0, body="late")
        client = subprocess.Popen(["curl", "-sS", Outside.url("/slow", scheme="http")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: read_text(self.world.paths["busy"]).strip() == "1", what="the request to arrive")
        client.kill()
        client.wait()
        world = Outside.start(names=["lists.example.test"])  # as the next test's setUp
        time.sleep(1.2)  # past the moment the answer would have been recorded
        self.assertEqual(world.requests(), [])

    def test_tunnel_carries_only_its_address(self):
        # A browser fails the requests it has queued whenever the machine's addresses change,
        # so a tunnel must not gain addresses after add_tunnel returns: IPv6 link-local ones
        # would, a second or two later (once the device has carrier and address detection
        # is done), in the middle of a page's requests.
        def carrier(device):
            with open("/sys/class/net/%s/operstate" % device) as f:
                return f.read().strip() == "up"

        add_tunnel("t2s0", "10.77.0.1")
        wait_until(lambda: carrier("t2s0") and carrier("t2s0w"), 30, "the tunnel to have carrier")
        for device in ("t2s0", "t2s0w"):
            shown = subprocess.run(["ip", "-o", "addr", "show", "dev", device], capture_output=True, text=True,
                                   check=True).stdout
            self.assertEqual([line.split()[2:4] for line in shown.splitlines()],
                             [["inet", "10.77.0.1/32"]] if device == "t2s0" else [], shown)
        self.world.put("/hello.txt", "hello\n")
        got = curl(Outside.url("/hello.txt"), "--interface", "t2s0")
        self.assertEqual((got.returncode, got.stdout), (0, b"hello\n"), got.stderr)
        self.assertEqual(self.world.requests()[-1]["client"], "10.77.0.1")

    def test_the_panel_client_reaches_it(self):
        unit = os.path.join(os.path.dirname(os.path.abspath(os.environ.get("ZVWEB_BIN", "."))),
                            "zvweb_unit_tests")
        if not os.access(unit, os.X_OK):
            self.skipTest("no unit-test binary next to ZVWEB_BIN")
        w = self.world
        body = w.put("/geo/geoip.dat", pattern(300000))
        w.route("/start", redirect="http://files.outside.test/hop")
        w.route("/hop", redirect="https://lists.example.test/geo/geoip.dat", status=308)
        w.route("/missing", status=404)
        w.route("/slow", delay=3)
        cut = os.path.join(os.environ["ROUTERBOX"], "box", "cut.bin")
        with open(cut, "wb") as f:
            f.write(pattern(1000))

        def probe(url, **expect):
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZV_PROBE_")}
            env["ZV_PROBE_URL"] = url
            env.update({"ZV_PROBE_" + k.upper(): str(v) for k, v in expect.items()})
            done = subprocess.run([unit, "--gtest_filter=OutsideWorld.Probe"], env=env,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, "%s %r:\n%s" % (url, expect, done.stdout[-3000:]))
            self.assertIn("[  PASSED  ] 1 test", done.stdout)
            self.assertNotIn("SKIPPED", done.stdout)

        probe(Outside.url("/geo/geoip.dat"), body_file=body)
        probe(Outside.url("/start"), body_file=body)  # https -> http -> https across names
        probe(Outside.url("/geo/geoip.dat"), body_file=cut, body_limit=1000)
        probe(Outside.url("/missing"), status=404)
        probe(Outside.url("/", UNCERTIFIED_NAME), error="hostname mismatch")
        probe(Outside.url("/slow"), error="timeout", limit_ms=500)
        agents = {r["headers"].get("User-Agent") for r in w.requests()}
        self.assertEqual(agents, {"Zelvora Core"})

        # The router's bundle is looked for first: without it the machine's own bundle (if
        # any) is used, and it does not know the box's CA.
        aside = CA_BUNDLE + ".aside"
        shutil.move(CA_BUNDLE, aside)
        try:
            if os.path.exists(SYSTEM_BUNDLE):
                probe(Outside.url("/geo/geoip.dat"), error="unable to get local issuer certificate")
            else:
                probe(Outside.url("/geo/geoip.dat"), error="no CA certificate bundle found")
        finally:
            shutil.move(aside, CA_BUNDLE)


if __name__ == "__main__":
    unittest.main()
