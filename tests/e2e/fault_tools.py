"""Helpers of the fault-injection tests (test_faults_*.py): a full disk under /opt/etc, a
request left running in the background, /ping latency while something hangs."""
import contextlib
import errno
import os
import shutil
import subprocess
import tempfile
import threading
import time

from boxlib import ctl, request, session_header

OPT_ETC = "/opt/etc"
# A stuck loop shows as every /ping being slow; a busy machine makes only some slow.
PING_LIMIT = 0.100
PING_TRIES = 15


def fill(path):
    """Writes zeros to PATH until the file system is full."""
    block = b"\0" * 65536
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            try:
                os.write(fd, block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        for size in (4096, 1):  # the last partial block
            try:
                while True:
                    os.write(fd, block[:size])
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
    finally:
        os.close(fd)


@contextlib.contextmanager
def full_disk(size="16m"):
    """/opt/etc on a small tmpfs holding a copy of what was there, then filled to the
    last byte: every write the panel makes there fails for want of space. Afterwards the
    old /opt/etc (as it was before) shows again."""
    saved = tempfile.mkdtemp(dir=ctl(""), prefix="opt-etc-")
    try:
        shutil.copytree(OPT_ETC, saved, symlinks=True, dirs_exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", OPT_ETC], check=True)
        try:
            shutil.copytree(saved, OPT_ETC, symlinks=True, dirs_exist_ok=True)
            fill(os.path.join(OPT_ETC, ".filler"))
            yield
        finally:
            subprocess.run(["umount", "-l", OPT_ETC], check=True)
    finally:
        shutil.rmtree(saved, ignore_errors=True)


def snapshot(*directories):
    """{path: bytes} of every file below the directories."""
    files = {}
    for top in directories:
        for root, _, names in os.walk(top):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    files[path] = f.read()
    return files


class Background:
    """One request to the panel sent from a thread; `result()` waits for its answer."""

    def __init__(self, panel, method, path, cookie, body=None, headers=None, timeout=180):
        self.started = time.monotonic()
        self.response, self.error, self.elapsed = None, None, None
        all_headers = {**session_header(cookie), **(headers or {})}

        def run():
            try:
                self.response = request(method, path, all_headers, body, host=panel.host, timeout=timeout)
            except Exception as e:  # reported by result()
                self.error = e
            self.elapsed = time.monotonic() - self.started
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def running(self):
        return self.thread.is_alive()

    def result(self, timeout=180):
        self.thread.join(timeout)
        if self.thread.is_alive():
            raise AssertionError("the request did not end within %.0f s" % timeout)
        if self.error:
            raise self.error
        return self.response


def ping_seconds(panel, cookie):
    """Time of one /ping on a fresh connection (accepting it is part of the work)."""
    started = time.monotonic()
    resp = request("GET", "/ping", session_header(cookie), host=panel.host, timeout=30)
    elapsed = time.monotonic() - started
    if (resp.status, resp.body) != (200, b"pong"):
        raise AssertionError("/ping answered %r" % resp)
    return elapsed


def assert_ping_answers_fast(test, panel, cookie, while_running):
    """/ping answers within PING_LIMIT while the requests in `while_running` are still
    held. The best of several tries counts, so a loaded machine does not fail this, but a
    blocked event loop delays every try."""
    times = [ping_seconds(panel, cookie) for _ in range(PING_TRIES)]
    for held in while_running:
        test.assertTrue(held.running(), "the held request ended before /ping was measured")
    test.assertLess(min(times), PING_LIMIT, "/ping times in seconds: %s" % ", ".join("%.3f" % t for t in times))
