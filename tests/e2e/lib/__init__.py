"""Helpers for black-box tests that run inside a router box (tools/routerbox/box.py).

A test file is run as `box.py run -- python3 -m unittest tests/e2e/test_x.py` with ZVWEB_BIN
naming the panel binary; ROUTERBOX (set by the box) names the box's run directory.
"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
import box as routerbox  # noqa: E402
import outside  # noqa: E402
import simulator  # noqa: E402

BRIDGE_ADDR = routerbox.BRIDGE_ADDR
PANEL_PORT = 2000
PID_FILE = "/var/run/zvweb.pid"
ZELVORA = "/opt/etc/Zelvora"
SESSION_COOKIE = "app_session"
POLL = 0.01


def test_data_dir(sub):
    """A directory of the shared real test data: under ZV_TESTDATA, beside the checkout, or
    the team's copy (a clean clone elsewhere still finds it)."""
    candidates = [os.environ.get("ZV_TESTDATA"), os.path.join(os.path.dirname(ROOT), "shared", "testdata"),
                  "/work/shared/testdata"]
    for base in filter(None, candidates):
        if os.path.isdir(os.path.join(base, sub)):
            return os.path.join(base, sub)
    return os.path.join(candidates[-1], sub)


def rundir():
    path = os.environ.get("ROUTERBOX")
    if not path:
        raise unittest.SkipTest("not inside a router box (ROUTERBOX is not set)")
    return path


def ctl(name):
    """Path of a control file in the box (state.json, record.jsonl, zvcore.mode, ...)."""
    return os.path.join(routerbox.box_dir(rundir()), name)


def wait_until(predicate, timeout=5.0, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1fs waiting for %s" % (timeout, what))
        time.sleep(POLL)


def port_open(host, port, timeout=0.2):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write_text(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


# --- router simulator ----------------------------------------------------------------------

class Sim:
    """The router simulator's state and record."""

    login_response = staticmethod(simulator.login_response)

    @staticmethod
    def state():
        with open(ctl("state.json"), encoding="utf-8") as f:
            return json.load(f)

    @staticmethod
    def update(**changes):
        """Changes the router state; waits until the simulator listens accordingly."""
        state = {**simulator.DEFAULT_STATE, **Sim.state(), **changes}
        state["generation"] = Sim.state().get("generation", 0) + 1
        Sim._write(state)
        Sim._reconcile(state["generation"])

    @staticmethod
    def reset():
        state = json.loads(json.dumps(simulator.DEFAULT_STATE))
        state["generation"] = Sim.state().get("generation", 0) + 1
        Sim._write(state)
        Sim._reconcile(state["generation"])

    @staticmethod
    def _write(state):
        tmp = ctl("state.json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f, ensure_ascii=False)
        os.replace(tmp, ctl("state.json"))

    @staticmethod
    def _reconcile(generation):
        os.kill(int(read_text(ctl("simulator.pid"))), signal.SIGHUP)

        def done():
            try:
                status = json.loads(read_text(ctl("status.json")))
            except (OSError, ValueError):
                return None
            return status if status["generation"] >= generation else None
        status = wait_until(done, 5, "the router simulator to reconcile")
        if status["errors"]:
            raise AssertionError("router simulator: %s" % status["errors"])

    @staticmethod
    def listening():
        return json.loads(read_text(ctl("status.json")))["listening"]

    @staticmethod
    def mark():
        """A position in the record; pass it as `since` to see only later events."""
        try:
            with open(ctl("record.jsonl"), "rb") as f:
                return sum(1 for _ in f)
        except FileNotFoundError:
            return 0

    @staticmethod
    def records(since=0, event=None, server=None):
        try:
            with open(ctl("record.jsonl"), encoding="utf-8") as f:
                lines = f.readlines()[since:]
        except FileNotFoundError:
            return []
        out = [json.loads(line) for line in lines]
        if event:
            out = [r for r in out if r["event"] == event]
        if server:
            out = [r for r in out if r.get("server") == server]
        return out

    @staticmethod
    def requests(since=0, server=None):
        return Sim.records(since, "request", server)

    @staticmethod
    def commands(since=0):
        return [r["command"] for r in Sim.records(since, "command")]

    @staticmethod
    def saves(since=0):
        return len(Sim.records(since, "saved"))


# --- fake daemon init script ----------------------------------------------------------------

class Zvcore:
    """The fake /opt/etc/init.d/S99zvcore."""

    SCRIPT = "/opt/etc/init.d/S99zvcore"

    @staticmethod
    def set_mode(mode, delay=None):
        write_text(ctl("zvcore.mode"), mode + (" %s" % delay if delay is not None else "") + "\n")

    @staticmethod
    def set_running(running):
        write_text(ctl("zvcore.state"), "started\n" if running else "stopped\n")

    @staticmethod
    def running():
        return read_text(ctl("zvcore.state")).strip() == "started"

    @staticmethod
    def calls():
        """Arguments of every call so far, oldest first."""
        try:
            return [line.split(" ", 1)[1].strip() for line in read_text(ctl("zvcore.log")).splitlines()]
        except FileNotFoundError:
            return []

    @staticmethod
    def reset():
        routerbox.install_zvcore_script(rundir())
        Zvcore.set_mode("alive")
        Zvcore.set_running(True)
        try:
            os.remove(ctl("zvcore.log"))
        except FileNotFoundError:
            pass


# --- fake Xray, its init script and opkg -------------------------------------------------

def _log_calls(name):
    """Arguments of every call recorded in a fake's log, oldest first."""
    try:
        return [line.split(" ", 1)[1] if " " in line else "" for line in read_text(ctl(name)).splitlines()]
    except FileNotFoundError:
        return []


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Xray:
    """The fakes /opt/sbin/xray, /opt/etc/init.d/S24xray and opkg (tools/routerbox/fake)."""

    BINARY = "/opt/sbin/xray"
    INIT = "/opt/etc/init.d/S24xray"
    CONFIG_DIR = "/opt/etc/xray"
    CONTROL = ("xray.version", "xray.test", "xray.log", "xray.tested", "xray-init.mode", "xray-init.log",
               "opkg.mode", "opkg.log")

    @staticmethod
    def set_test(mode, text=None, output=None):
        """How test runs answer: "ok", "reject" (TEXT: only documents containing it; OUTPUT:
        the lines printed), "quiet" or "ok-fails"."""
        lines = [mode + (" " + text if text else "")] + ([output] if output is not None else [])
        write_text(ctl("xray.test"), "\n".join(lines) + ("" if output is not None else "\n"))

    @staticmethod
    def set_version(output):
        """The whole output of `xray -version`."""
        write_text(ctl("xray.version"), output)

    @staticmethod
    def set_init_mode(mode, delay=None):
        write_text(ctl("xray-init.mode"), mode + (" %s" % delay if delay is not None else "") + "\n")

    @staticmethod
    def set_opkg_mode(mode):
        write_text(ctl("opkg.mode"), mode + "\n")

    @staticmethod
    def calls():
        return _log_calls("xray.log")

    @staticmethod
    def test_calls():
        return [c for c in Xray.calls() if c.startswith("run -test")]

    @staticmethod
    def init_calls():
        return _log_calls("xray-init.log")

    @staticmethod
    def opkg_calls():
        return _log_calls("opkg.log")

    @staticmethod
    def tested():
        """The document of the last test run."""
        return read_text(ctl("xray.tested"))

    @staticmethod
    def pids():
        """Processes named xray, as the panel's `pidof xray` sees them."""
        out = subprocess.run(["pidof", "xray"], capture_output=True, text=True).stdout
        return sorted(int(p) for p in out.split())

    @staticmethod
    def set_running(running):
        """Starts or stops xray through the init script, leaving its log empty."""
        subprocess.run([Xray.INIT, "start" if running else "stop"], check=True, capture_output=True)
        wait_until(lambda: bool(Xray.pids()) == running, what="xray to %s" % ("run" if running else "stop"))
        _remove(ctl("xray-init.log"))

    @staticmethod
    def clear_logs():
        for name in ("xray.log", "xray.tested", "xray-init.log", "opkg.log"):
            _remove(ctl(name))

    @staticmethod
    def uninstall():
        _remove(Xray.BINARY)
        _remove(Xray.INIT)

    @staticmethod
    def reset():
        """Xray installed and stopped, every fake in its default mood, no logs, no
        configuration directory."""
        try:
            started = [int(read_text(ctl("xray.pid")))]  # may not have become "xray" yet
        except (FileNotFoundError, ValueError):
            started = []
        for pid in started + Xray.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not Xray.pids(), what="xray processes to end")
        routerbox.install_xray_fakes(rundir())
        for name in Xray.CONTROL + ("xray.pid",):
            _remove(ctl(name))
        if os.path.isdir(Xray.CONFIG_DIR) and not os.path.islink(Xray.CONFIG_DIR):
            shutil.rmtree(Xray.CONFIG_DIR)
        else:
            _remove(Xray.CONFIG_DIR)


def ip(*args):
    """Runs the ip command; returns its output."""
    return subprocess.run(["ip"] + list(args), check=True, capture_output=True, text=True).stdout


def set_bridge(*cidrs):
    """Replaces br0's addresses (IPv4 or IPv6 CIDRs, in this order)."""
    lines = ["addr flush dev br0"] + ["addr add %s dev br0%s" % (c, " nodad" if ":" in c else "")
                                     for c in cidrs]
    subprocess.run(["ip", "-batch", "-"], input="\n".join(lines) + "\n", check=True, text=True)


def add_link(name, kind="bridge", up=True):
    """Adds a kernel interface (bridge or tun) to the box; reset_box removes it again."""
    routerbox.add_link(name, kind, up)


def add_tunnel(name, address):
    """Adds the kernel device of a router proxy interface: NAME carrying ADDRESS, whose
    requests reach the outside world (outside.add_tunnel); reset_box removes it again."""
    outside.add_tunnel(name, address)


def reset_box():
    """Puts the box back to a fresh router: only lo and br0 with only 192.168.1.1/24,
    default router state, daemon running, Xray installed and stopped with no
    configuration directory, empty settings directory, no PID file."""
    routerbox.remove_links()
    outside.remove_tunnels()
    set_bridge(routerbox.BRIDGE_CIDR)
    Sim.reset()
    Zvcore.reset()
    Xray.reset()
    shutil.rmtree(ZELVORA, ignore_errors=True)
    os.makedirs(ZELVORA, exist_ok=True)
    try:
        os.remove(PID_FILE)
    except FileNotFoundError:
        pass


# --- HTTP -----------------------------------------------------------------------------------

class Response:
    def __init__(self, status, reason, headers, body):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body

    def header(self, name):
        """First value of a header, or None."""
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def cookies(self):
        """Set-Cookie headers as {name: {"value": ..., attribute (lower case): value}};
        a flag attribute such as HttpOnly has the value True."""
        out = {}
        for line in self.header_all("Set-Cookie"):
            parts = [p.strip() for p in line.split(";")]
            name, _, value = parts[0].partition("=")
            attrs = {"value": value}
            for p in parts[1:]:
                k, eq, v = p.partition("=")
                attrs[k.lower()] = v if eq else True
            out[name] = attrs
        return out

    def __repr__(self):
        return "<Response %d %r %r>" % (self.status, self.headers, self.body[:200])


def request(method, path, headers=None, body=None, host=BRIDGE_ADDR, port=PANEL_PORT, timeout=10):
    """One request on a fresh connection, exactly as given: no redirects followed, no
    cookies kept, no headers added except Host (unless given) and Content-Length (with a
    body). headers is a dict or a list of (name, value) pairs."""
    pairs = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
    if isinstance(body, str):
        body = body.encode()
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        has_host = any(n.lower() == "host" for n, _ in pairs)
        conn.putrequest(method, path, skip_host=has_host, skip_accept_encoding=True)
        for name, value in pairs:
            conn.putheader(name, value)
        if body is not None and not any(n.lower() == "content-length" for n, _ in pairs):
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        data = resp.read()
        return Response(resp.status, resp.reason, resp.getheaders(), data)
    finally:
        conn.close()


def form(**fields):
    return urllib.parse.urlencode(fields)


FORM_TYPE = {"Content-Type": "application/x-www-form-urlencoded"}


def session_header(session):
    return {"Cookie": "%s=%s" % (SESSION_COOKIE, session)}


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
