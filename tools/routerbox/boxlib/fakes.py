"""The router box's stand-ins, driven through their control files: the router simulator,
the daemon's init script, Xray with its init script and opkg."""
import json
import os
import shutil
import signal
import subprocess

from .base import ctl, read_text, replace_text, routerbox, rundir, simulator, wait_until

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
    def settle(timeout=15):
        """Waits until no request is being answered: one a killed client made may still sit
        in a delay and then record or change state in the next test."""
        def idle():
            before = json.loads(read_text(ctl("status.json"))).get("reconciles", 0)
            os.kill(int(read_text(ctl("simulator.pid"))), signal.SIGHUP)
            status = wait_until(lambda: Sim._status_after(before), 5, "the router simulator to answer")
            return status["busy"] == 0
        wait_until(idle, timeout, "the router simulator's requests to end")

    @staticmethod
    def _status_after(reconciles):
        try:
            status = json.loads(read_text(ctl("status.json")))
        except (OSError, ValueError):
            return None
        return status if status.get("reconciles", 0) > reconciles else None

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
        replace_text(ctl("zvcore.mode"), mode + (" %s" % delay if delay is not None else "") + "\n")

    @staticmethod
    def set_running(running):
        replace_text(ctl("zvcore.state"), "started\n" if running else "stopped\n")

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
        replace_text(ctl("xray.test"), "\n".join(lines) + ("" if output is not None else "\n"))

    @staticmethod
    def set_version(output):
        """The whole output of `xray -version`."""
        replace_text(ctl("xray.version"), output)

    @staticmethod
    def set_init_mode(mode, delay=None):
        replace_text(ctl("xray-init.mode"), mode + (" %s" % delay if delay is not None else "") + "\n")

    @staticmethod
    def set_opkg_mode(mode):
        replace_text(ctl("opkg.mode"), mode + "\n")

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
