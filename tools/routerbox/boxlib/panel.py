"""The panel process under test and the test case base that gives each test a fresh box."""
import os
import signal
import subprocess
import unittest

from .base import BRIDGE_ADDR, PANEL_PORT, SESSION_COOKIE, ctl, port_open, read_text, rundir, wait_until
from .box_network import reset_box
from .panel_http import FORM_TYPE, form, request

# --- the panel process ----------------------------------------------------------------------

class Exited:
    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr

    def __repr__(self):
        return "<exit %r stdout=%r stderr=%r>" % (self.code, self.stdout, self.stderr)


class Panel:
    """One zvweb process with its standard output and error captured to files."""

    count = 0

    def __init__(self, binary=None, host=BRIDGE_ADDR):
        self.host = host
        self.binary = binary or os.environ.get("ZVWEB_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            raise AssertionError("ZVWEB_BIN does not name the panel binary: %r" % self.binary)
        self.binary = os.path.abspath(self.binary)
        Panel.count += 1
        base = ctl("zvweb-%d-%d" % (os.getpid(), Panel.count))
        self.out_path, self.err_path = base + ".stdout", base + ".stderr"
        self.proc = None

    def start(self, wait=True, timeout=10):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.binary], stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, cwd="/")
        if wait:
            self.wait_listening(timeout)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def wait_listening(self, timeout=10):
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError("zvweb exited before listening: %r" % self.result())
            return port_open(self.host, PANEL_PORT)
        wait_until(ready, timeout, "zvweb to listen on %s:%d" % (self.host, PANEL_PORT))

    def output(self):
        return read_text(self.out_path), read_text(self.err_path)

    def result(self):
        return Exited(self.proc.returncode, *self.output())

    def send(self, sig):
        self.proc.send_signal(sig)

    def wait(self, timeout=15):
        """Waits for the process to end; returns its Exited."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("zvweb still running after %.1fs: %r" % (timeout, self.output()))
        return self.result()

    def stop(self, sig=signal.SIGTERM, timeout=15):
        self.send(sig)
        return self.wait(timeout)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def request(self, method, path, headers=None, body=None, **kw):
        kw.setdefault("host", self.host)
        return request(method, path, headers, body, **kw)

    def login(self, login="admin", password="admin"):
        """Logs in through /login; returns the session cookie's value."""
        resp = self.request("POST", "/login", FORM_TYPE, form(login=login, password=password))
        if resp.status != 200 or resp.json() != {"success": True}:
            raise AssertionError("login failed: %r" % resp)
        cookie = resp.cookies().get(SESSION_COOKIE)
        if not cookie or not cookie["value"]:
            raise AssertionError("login set no session cookie: %r" % resp)
        return cookie["value"]


class BoxTest(unittest.TestCase):
    """Resets the box before each test; start_panel() starts zvweb for one test."""

    def setUp(self):
        rundir()
        reset_box()

    def start_panel(self, wait=True, timeout=10, host=BRIDGE_ADDR):
        panel = Panel(host=host)
        self.addCleanup(panel.kill)
        return panel.start(wait, timeout)
