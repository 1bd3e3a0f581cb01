"""Process lifecycle: PID file, console lines, signals, exit statuses, listening address,
orderly shutdown."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, FORM_TYPE, PANEL_PORT, PID_FILE, BoxTest, Sim, form, ip,  # noqa: E402
                    port_open, read_text, set_bridge, wait_until, write_text)

START = "ZVweb запущен (PID: %d)\nСервер: http://192.168.1.1:2000\n"
STOPPED = "ZVweb остановлен\n"


def signal_line(name):
    return "\nПолучен сигнал %s, завершение работы...\n" % name


def free_pid():
    pid = 99999
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return pid
        pid -= 1


class LifecycleTests(BoxTest):
    def test_stop_signals(self):
        for sig, name in ((signal.SIGTERM, "terminated"), (signal.SIGINT, "interrupt"),
                          (signal.SIGQUIT, "quit"), (signal.SIGHUP, "hangup")):
            with self.subTest(signal=name):
                panel = self.start_panel()
                self.assertEqual(read_text(PID_FILE), "%d\n" % panel.pid)
                self.assertEqual(os.stat(PID_FILE).st_mode & 0o777, 0o644)
                # A served request in between: the process really runs, it is not just bound.
                self.assertEqual(panel.request("GET", "/login").status, 200)
                result = panel.stop(sig)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.stdout, START % panel.pid + signal_line(name) + STOPPED)
                self.assertFalse(os.path.exists(PID_FILE))
                self.assertFalse(port_open(BRIDGE_ADDR, PANEL_PORT))

    def test_stale_pid_files_are_replaced(self):
        for content in ("not a number\n", "%d\n" % free_pid(), "", "  %d  \n" % free_pid()):
            with self.subTest(content=content):
                write_text(PID_FILE, content)
                panel = self.start_panel()
                self.assertEqual(read_text(PID_FILE), "%d\n" % panel.pid)
                self.assertEqual(panel.stop().code, 0)

    def test_running_copy_refuses_start(self):
        other = subprocess.Popen(["sleep", "60"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        content = " %d \n" % other.pid  # white space around the number is trimmed
        write_text(PID_FILE, content)
        panel = self.start_panel(wait=False)
        result = panel.wait()
        self.assertEqual(result.code, 1)
        self.assertEqual(result.stderr, "Ошибка: ZVweb уже запущен с PID %d\n" % other.pid)
        self.assertEqual(result.stdout, "")
        self.assertEqual(read_text(PID_FILE), content)
        self.assertFalse(port_open(BRIDGE_ADDR, PANEL_PORT))

    def test_pid_file_errors(self):
        def unreadable():
            os.mkdir(PID_FILE)
            self.addCleanup(os.rmdir, PID_FILE)

        def unwritable():
            subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", "/var/run"], check=True)
            self.addCleanup(subprocess.run, ["umount", "/var/run"], check=True)
        for make, prefix in ((unreadable, "Ошибка: не удалось прочитать PID файл: "),
                             (unwritable, "Ошибка: не удалось создать PID файл: ")):
            with self.subTest(prefix=prefix):
                make()
                result = self.start_panel(wait=False).wait()
                self.assertEqual(result.code, 1)
                self.assertTrue(result.stderr.startswith(prefix), result)
                self.assertTrue(result.stderr.endswith("\n") and result.stderr.count("\n") == 1, result)
                self.assertEqual(result.stdout, "")
                self.assertFalse(port_open(BRIDGE_ADDR, PANEL_PORT))
                self.doCleanups()

    def test_no_bridge_address(self):
        # No address, only an IPv6 one, only a loopback one: none is a bridge address.
        for cidrs in ((), ("fd00::1/64",), ("127.0.0.5/8",)):
            with self.subTest(br0=cidrs):
                set_bridge(*cidrs)
                panel = self.start_panel(wait=False)
                result = panel.wait()
                self.assertEqual((result.code, result.stdout, result.stderr), (1, "", ""))
                # The PID file stays behind; the next start finds the process gone.
                self.assertEqual(read_text(PID_FILE), "%d\n" % panel.pid)
        set_bridge("192.168.1.1/24")
        panel = self.start_panel()
        self.assertEqual(read_text(PID_FILE), "%d\n" % panel.pid)
        self.assertEqual(panel.stop().code, 0)

    def test_listens_only_on_bridge_address(self):
        set_bridge("192.168.1.1/24", "192.168.1.2/24")
        ip("link", "add", "br9", "type", "bridge")
        self.addCleanup(ip, "link", "del", "br9")
        ip("addr", "add", "10.9.9.9/24", "dev", "br9")
        ip("link", "set", "br9", "up")
        self.start_panel()
        for host in ("127.0.0.1", "192.168.1.2", "10.9.9.9"):
            with self.subTest(host=host):
                self.assertFalse(port_open(host, PANEL_PORT))
        self.assertTrue(port_open(BRIDGE_ADDR, PANEL_PORT))

    def test_port_taken(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind((BRIDGE_ADDR, PANEL_PORT))
        holder.listen()
        panel = self.start_panel(wait=False)
        result = panel.wait()
        self.assertEqual(result.code, 1)
        self.assertEqual(result.stdout, START % panel.pid)
        self.assertFalse(os.path.exists(PID_FILE))


class ShutdownTests(BoxTest):
    def test_request_in_progress_finishes(self):
        # The router takes 5 s to answer; the login gives up after its 3-second limit.
        Sim.update(auth="slow", auth_delay=5)
        panel = self.start_panel()
        # A kept-alive connection after a finished request is idle and must not hold shutdown.
        idle = socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=10)
        self.addCleanup(idle.close)
        idle.sendall(b"GET /login HTTP/1.1\r\nHost: 192.168.1.1:2000\r\n\r\n")
        self.assertIn(b" 200 ", idle.recv(65536))

        mark = Sim.mark()
        answer = {}

        def attempt():
            answer["resp"] = panel.request("POST", "/login", FORM_TYPE, form(login="admin", password="admin"),
                                           timeout=20)
        worker = threading.Thread(target=attempt)
        worker.start()
        wait_until(lambda: Sim.requests(mark, server="auth"), 5, "the login to reach the router")
        signalled = time.monotonic()
        panel.send(signal.SIGTERM)
        # The listener stops accepting at once.
        wait_until(lambda: not port_open(BRIDGE_ADDR, PANEL_PORT), 2, "the listener to close")
        result = panel.wait(15)
        worker.join(15)
        self.assertLess(time.monotonic() - signalled, 9)
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.endswith(signal_line("terminated") + STOPPED), result)
        resp = answer["resp"]
        self.assertEqual((resp.status, resp.json()), (200, {"error": "Неверный логин или пароль"}))
        self.assertFalse(os.path.exists(PID_FILE))

    def test_request_outlasting_ten_seconds(self):
        panel = self.start_panel()
        conn = socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=30)
        self.addCleanup(conn.close)
        body = form(login="admin", password="admin") + "&x=" + "y" * 40
        conn.sendall(("POST /login HTTP/1.1\r\nHost: 192.168.1.1:2000\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: %d\r\n\r\n" % len(body)).encode() + body[:5].encode())
        time.sleep(0.2)  # let the server take the request in
        signalled = time.monotonic()
        panel.send(signal.SIGTERM)
        # The body keeps trickling in, so the request is still in progress after 10 s.
        stop = threading.Event()

        def trickle():
            for ch in body[5:]:
                if stop.wait(0.5):
                    return
                try:
                    conn.sendall(ch.encode())
                except OSError:
                    return
        worker = threading.Thread(target=trickle, daemon=True)
        worker.start()
        self.addCleanup(stop.set)
        result = panel.wait(20)
        elapsed = time.monotonic() - signalled
        self.assertEqual(result.code, 1, result)
        self.assertGreater(elapsed, 9.5)
        self.assertLess(elapsed, 13)
        self.assertTrue(result.stdout.endswith(signal_line("terminated")), result)
        self.assertFalse(os.path.exists(PID_FILE))


if __name__ == "__main__":
    unittest.main()
