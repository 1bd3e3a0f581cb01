"""Paths, constants and small helpers shared by every user of the box (tests, benchmarks,
tools): the box, its control files, waiting, text files."""
import os
import socket
import time
import unittest

# The box's own scripts sit beside this package: whoever imports it has them on the path.
import box as routerbox
import outside
import simulator

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

BRIDGE_ADDR = routerbox.BRIDGE_ADDR
PANEL_PORT = 2000
PID_FILE = "/var/run/zvweb.pid"
ZELVORA = "/opt/etc/Zelvora"
# The change history and what a broken store is set aside as, beside it.
HISTORY_ROOT = "/opt/var/lib/zvweb"
HISTORY = HISTORY_ROOT + "/history"
SESSION_COOKIE = "app_session"
POLL = 0.01
CHROMIUM = os.environ.get("ZV_CHROMIUM", "/usr/lib/chromium/chromium")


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


def replace_text(path, text, mode=0o644):
    """Writes TEXT beside PATH and renames it over PATH: for files a running fake or program
    reads or executes (control files, stand-in programs)."""
    def fill(tmp):
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
    routerbox.replace_file(path, fill, mode)
