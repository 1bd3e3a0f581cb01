"""Ends what an earlier test left running in the box: programs a killed panel had started
(an init script restarting Xray, curl to the router, ...) go on after it and would
otherwise act in the next test."""
import os
import signal

from .base import CHROMIUM, ctl, outside, read_text, routerbox, rundir, wait_until


def _processes():
    """(pid, parent pid, process group) of every live process in the box."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
        state, ppid, pgrp = stat[stat.rindex(")") + 2:].split()[:3]
        if state not in ("Z", "X"):
            yield int(entry), int(ppid), int(pgrp)


def _pid_from(path):
    try:
        return int(read_text(path))
    except (OSError, ValueError):
        return None


def _ancestors():
    pids, pid = set(), os.getpid()
    while pid > 1:
        pids.add(pid)
        with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as f:
            stat = f.read()
        pid = int(stat[stat.rindex(")") + 2:].split()[1])
    return pids


def _browser_helper(pid):
    """Chromium's crash handler detaches itself from the browser that a test class keeps."""
    try:
        return os.path.dirname(os.readlink("/proc/%d/exe" % pid)) == os.path.dirname(os.path.realpath(CHROMIUM))
    except OSError:
        return False


def strays():
    """Processes whose starter has ended (the box's first process adopted them), with the
    process groups they lead; the box's own servers, this test's process and the browser's
    helpers are no strays."""
    keep = _ancestors() | {_pid_from(ctl("simulator.pid")),
                           outside.running_pid(routerbox.box_dir(rundir()))}
    return [(pid, pgrp) for pid, ppid, pgrp in _processes()
            if ppid == 1 and pid not in keep and not _browser_helper(pid)]


def end_strays(timeout=5.0):
    """Kills every stray and its process group (an init script and what it started) and
    waits until none is left."""
    def none_left():
        found = strays()
        for pid, pgrp in found:
            try:
                if pgrp == pid:
                    os.killpg(pgrp, signal.SIGKILL)
                else:
                    os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return not found
    wait_until(none_left, timeout, "processes left by an earlier test to end")
