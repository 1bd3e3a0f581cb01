"""A real headless Chromium inside the router box, steered through driver.js beside this
file (playwright-core) one JSON command at a time, and what drives the panel's page in it
(one module per part of the page: page, policies, proxy, backup)."""
import json
import os
import shutil
import subprocess
import unittest

from ..base import BRIDGE_ADDR, CHROMIUM, PANEL_PORT, ROOT, read_text, write_text
from ..panel import BoxTest

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "driver.js")
CHECK_HOST = "zvweb-dns-check.home.arpa"
BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)


def js(value):
    """A Python value as a JavaScript literal."""
    return json.dumps(value, ensure_ascii=False)


class BrowserError(AssertionError):
    pass


class Browser:
    def __init__(self):
        if not os.access(CHROMIUM, os.X_OK):
            raise unittest.SkipTest("chromium is not installed (tools/deps.sh installs it)")
        if not os.path.isdir(os.path.join(ROOT, "node_modules", "playwright-core")) or not shutil.which("node"):
            raise unittest.SkipTest("node or playwright-core is missing (tools/deps.sh installs them)")
        self.proc = subprocess.Popen(["node", DRIVER], cwd=ROOT, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                     env=dict(os.environ, ZV_CHROMIUM=CHROMIUM))
        self.call("start")

    def call(self, op, **args):
        self.proc.stdin.write(json.dumps(dict(args, op=op)) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise BrowserError("the browser driver ended (exit %r)" % self.proc.poll())
        answer = json.loads(line)
        if not answer["ok"]:
            raise BrowserError("%s %r: %s" % (op, args, answer["error"]))
        return answer["value"]

    def evaluate(self, expr):
        """Runs a function body in the page; returns its result."""
        return self.call("evaluate", expr=expr)

    def wait_for(self, expr, timeout=30000):
        return self.call("waitFor", expr=expr, timeout=timeout)

    def goto(self, url):
        return self.call("goto", url=url)

    def login(self, base, login="admin", password="admin"):
        """Logs in through the login page and waits for the main page; returns where the
        browser was sent first (the login page when there was no session)."""
        opened = self.goto(base + "/")
        self.call("fill", selector="#login", value=login)
        self.call("fill", selector="#password", value=password)
        self.call("click", selector="#submit")
        self.call("waitURL", path="/")
        return opened

    def take_violations(self):
        """The page's Content-Security-Policy violations since the last call (each is
        reported as an event and as a console error)."""
        return self.call("violations")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("close")
            except BrowserError:
                pass
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class BrowserTest(BoxTest):
    """One browser for the class; each test opens its own page with `b.call("newPage")`."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        # The page's polling would otherwise go on against the next test's panel. Cleanups
        # run last first: the violations are taken before the page goes.
        self.addCleanup(self.close_page)
        self.browser.take_violations()
        self.addCleanup(self.assert_no_violations)

    def close_page(self):
        if self.browser.proc.poll() is None:
            self.browser.call("closePage")

    def assert_no_violations(self):
        """Any violation fails the test; a test that provokes one on purpose takes it first."""
        if self.browser.proc.poll() is not None:
            return
        found = self.browser.take_violations()
        if found:
            raise AssertionError("Content-Security-Policy violations: %s" % json.dumps(found, ensure_ascii=False))

    def map_check_host(self):
        """Maps the DNS check's name to the panel, so its warning never covers the page; the
        hosts file is put back when the test ends. Returns the text it had before."""
        hosts = read_text("/etc/hosts")
        self.addCleanup(write_text, "/etc/hosts", hosts)
        write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
        return hosts
