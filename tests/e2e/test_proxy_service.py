"""Xray service routes: detection, status, start/stop/restart, installation through opkg and
the installation prerequisites, against the fake xray, its init script and opkg."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BoxTest, Sim, Xray, replace_text, session_header  # noqa: E402

VERSION = "Xray 25.3.6 (Xray, Penetrates Everything.) 0c14a0e (go1.24.1 linux/arm64)"
FAILED = {"status": "error", "message": "Ошибка выполнения операции"}
NO_COMPONENT = "Необходим \"Клиент прокси\" - установите его в компонентах системы"
NO_SPACE = "Недостаточно места для установки xRay"
ROUTES = ["/proxy/check", "/proxy/status", "/proxy/start", "/proxy/stop", "/proxy/restart", "/proxy/install",
          "/proxy/check-requirements", "/proxy/configs", "/proxy/all-configs", "/proxy/save-json"]


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"


def free_mb():
    """The fourth field of df's second line, as the box's real df reports /opt."""
    lines = subprocess.run(["df", "-m", "/opt"], check=True, capture_output=True, text=True).stdout.splitlines()
    return int(lines[1].split()[3])


class ProxyTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.auth = session_header(self.panel.login())

    def call(self, method, path, body=None):
        return self.panel.request(method, path, self.auth, body, timeout=30)

    def call_json(self, path, method="GET"):
        """The reply's exact bytes are checked against the parsed value, so member order counts."""
        resp = self.call(method, path)
        self.assertEqual(resp.status, 200, resp)
        self.assertEqual(resp.header("Content-Type"), "application/json")
        self.assertEqual(resp.body, compact(resp.json()))
        return resp.json()

    def assert_reply(self, path, expected, method="GET"):
        resp = self.call(method, path)
        self.assertEqual((resp.status, resp.body), (200, compact(expected)), resp)


class CheckAndStatusTests(ProxyTest):
    def test_check(self):
        on_path = "/opt/bin/xray"  # before /opt/sbin on the panel's PATH

        def good_xray_first_on_path():
            replace_text(on_path, "#!/bin/sh\necho 'Xray 1.8.4 (on the path)'\n", 0o755)
            self.addCleanup(lambda: os.path.exists(on_path) and os.remove(on_path))
        cases = [  # label, setup, reply, calls of the fake at /opt/sbin/xray
            ("installed", lambda: None, {"installed": True, "version": VERSION}, ["-version"]),
            ("no line feed", lambda: Xray.set_version("Xray 1.8.4"), {"installed": True, "version": "Xray 1.8.4"},
             ["-version"]),
            # Every attempt (the path, PATH, which) finds the same lower-case answer.
            ("lower case", lambda: Xray.set_version("xray 1.8.4\n"), {"installed": False}, ["-version"] * 3),
            ("lower case, good one on PATH",
             lambda: (Xray.set_version("xray 1.8.4\n"), good_xray_first_on_path()),
             {"installed": True, "version": "Xray 1.8.4 (on the path)"}, ["-version"]),
            ("not installed", Xray.uninstall, {"installed": False}, []),
        ]
        for label, setup, reply, calls in cases:
            with self.subTest(label):
                Xray.reset()
                if os.path.exists(on_path):
                    os.remove(on_path)
                setup()
                self.assert_reply("/proxy/check", reply)
                self.assertEqual(Xray.calls(), calls)

    def test_status(self):
        self.assert_reply("/proxy/status", {"status": "stopped"})
        Xray.set_running(True)
        self.assert_reply("/proxy/status", {"status": "alive"}, method="POST")
        self.assertEqual(Xray.init_calls(), [])

    def test_routes_are_gated(self):
        for path in ROUTES:
            with self.subTest(path):
                resp = self.panel.request("POST", path, {"X-Requested-With": "XMLHttpRequest"})
                self.assertEqual(resp.status, 401, resp)
        self.assertEqual((Xray.calls(), Xray.init_calls(), Xray.opkg_calls()), ([], [], []))


class ControlTests(ProxyTest):
    def test_start_stop_restart(self):
        cases = [  # route, init script mode, running before, reply, script calls, running after
            ("/proxy/start", "ok", False, {"status": "alive"}, ["stop", "start"], True),
            ("/proxy/start", "ok", True, {"status": "alive"}, ["stop", "start"], True),
            ("/proxy/start", "fails", False, FAILED, ["stop", "start"], False),
            ("/proxy/start", "dead", False, FAILED, ["stop", "start"], False),
            ("/proxy/stop", "ok", True, {"status": "stopped"}, ["stop"], False),
            ("/proxy/stop", "ok", False, {"status": "stopped"}, ["stop"], False),
            ("/proxy/stop", "stuck", True, FAILED, ["stop"], True),
            ("/proxy/stop", "fails", True, FAILED, ["stop"], True),
            ("/proxy/restart", "ok", False, {"status": "alive"}, ["restart"], True),
            ("/proxy/restart", "fails", True, FAILED, ["restart"], True),
            ("/proxy/restart", "dead", True, FAILED, ["restart"], False),
        ]
        for path, mode, before, reply, calls, after in cases:
            with self.subTest(path=path, mode=mode, running=before):
                Xray.reset()
                if before:
                    Xray.set_running(True)
                old = Xray.pids()
                Xray.set_init_mode(mode)
                started = time.monotonic()
                self.assert_reply(path, reply, method="POST")
                elapsed = time.monotonic() - started
                self.assertEqual(Xray.init_calls(), calls)
                self.assertEqual(bool(Xray.pids()), after)
                # The state is checked 2 seconds after every action that the script carried out.
                self.assertEqual(elapsed >= 2, mode != "fails", elapsed)
                if before and after and mode == "ok":
                    self.assertNotEqual(Xray.pids(), old)  # a start stops the running one first


class InstallTests(ProxyTest):
    def test_install(self):
        cases = [  # opkg mode, reply, opkg calls, installed afterwards, opkg steps that succeeded
            ("ok", {"installed": True}, ["update", "install xray"], True, 2),
            ("update-fails", {"installed": False, "code": 1}, ["update"], False, 0),
            ("install-fails", {"installed": False, "code": 2}, ["update", "install xray"], False, 1),
            ("install-nothing", {"installed": False, "code": 3}, ["update", "install xray"], False, 2),
        ]
        for mode, reply, calls, installed, succeeded in cases:
            with self.subTest(mode=mode):
                Xray.reset()
                Xray.uninstall()
                Xray.set_opkg_mode(mode)
                started = time.monotonic()
                self.assert_reply("/proxy/install", reply, method="POST")
                elapsed = time.monotonic() - started
                self.assertEqual(Xray.opkg_calls(), calls)
                self.assertEqual(os.path.exists(Xray.BINARY), installed)
                # A second's pause follows each opkg step that succeeded.
                self.assertGreaterEqual(elapsed, succeeded)
                self.assertLess(elapsed, succeeded + 1)
                self.assertEqual(Xray.init_calls(), [])
        # Installed, the check finds it.
        Xray.reset()
        Xray.uninstall()
        self.assert_reply("/proxy/install", {"installed": True}, method="POST")
        self.assert_reply("/proxy/check", {"installed": True, "version": VERSION})

    def test_requirements(self):
        REAL = None  # the box's real df: other writers on the disk move it while the test runs

        def fake_df(available):
            replace_text("/opt/bin/df", "#!/bin/sh\necho 'Filesystem 1M-blocks Used Available Use% Mounted on'\n"
                       "echo '/dev/sda1 1000 900 " + available + " 90% /opt'\n", 0o755)
            self.addCleanup(lambda: os.path.exists("/opt/bin/df") and os.remove("/opt/bin/df"))

        cases = [  # label, setup, reply
            ("ready", lambda: None,
             {"canInstall": True, "proxyComponent": True, "enoughSpace": True, "availableSpaceMB": REAL}),
            ("no proxy component", lambda: Sim.update(components=["base", "opkg", "wireguard"]),
             {"canInstall": False, "proxyComponent": False, "enoughSpace": True, "availableSpaceMB": REAL,
              "errorMessage": NO_COMPONENT}),
            ("router unreachable", lambda: Sim.update(rci="down"),
             {"canInstall": False, "proxyComponent": False, "enoughSpace": True, "availableSpaceMB": REAL,
              "errorMessage": NO_COMPONENT}),
            ("exactly 40 MB", lambda: fake_df("40"),
             {"canInstall": False, "proxyComponent": True, "enoughSpace": False, "availableSpaceMB": 40,
              "errorMessage": NO_SPACE}),
            ("41 MB", lambda: fake_df("41"),
             {"canInstall": True, "proxyComponent": True, "enoughSpace": True, "availableSpaceMB": 41}),
            ("unreadable df", lambda: fake_df("lots"),
             {"canInstall": False, "proxyComponent": True, "enoughSpace": False, "availableSpaceMB": 0,
              "errorMessage": NO_SPACE}),
            ("neither", lambda: (Sim.update(components=[]), fake_df("3")),
             {"canInstall": False, "proxyComponent": False, "enoughSpace": False, "availableSpaceMB": 3,
              "errorMessage": NO_COMPONENT}),
        ]
        if free_mb() <= 100:
            self.skipTest("the disk under the box has too little free space for the real-df cases")
        for label, setup, reply in cases:
            with self.subTest(label):
                Sim.reset()
                if os.path.exists("/opt/bin/df"):
                    os.remove("/opt/bin/df")
                setup()
                mark = Sim.mark()
                got = self.call_json("/proxy/check-requirements")
                if reply["availableSpaceMB"] is REAL:
                    self.assertAlmostEqual(got["availableSpaceMB"], free_mb(), delta=free_mb() // 10)
                    reply = {**reply, "availableSpaceMB": got["availableSpaceMB"]}
                self.assertEqual(list(got.items()), list(reply.items()))
                if "rci 127.0.0.1:79" in Sim.listening():
                    self.assertEqual([r["path"] for r in Sim.requests(mark, server="rci")],
                                     ["/rci/show/version/ndw/components/"])


if __name__ == "__main__":
    unittest.main()
