"""The router box itself: namespaces, the router simulator and the fake init script.
No panel binary is needed here."""
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, ROOT, BoxTest, Sim, Xray, Zvcore, port_open, read_text,  # noqa: E402
                    reset_box, routerbox, wait_until)

BOX_PY = os.path.join(ROOT, "tools", "routerbox", "box.py")
RCI = "http://localhost:79/rci/"


def curl_post(body):
    """The panel's RCI command line, argument by argument."""
    return subprocess.run(["curl", "-kfsS", "-X", "POST", "-H", "Content-Type: application/json",
                           "--data", body, RCI], capture_output=True, text=True)


def curl_get(path):
    return subprocess.run(["curl", "-kfsS", "-X", "GET", RCI + path], capture_output=True, text=True)


def auth(method, headers=None, body=None, port=80):
    conn = http.client.HTTPConnection(BRIDGE_ADDR, port, timeout=10)
    try:
        conn.request(method, "/auth", body=body, headers=headers or {})
        resp = conn.getresponse()
        resp.read()
        return resp
    finally:
        conn.close()


def router_login(login, password, realm=None, tamper=None):
    """Runs the two-step web login; returns the status of the second step."""
    first = auth("GET")
    if first.status != 401:
        return first.status
    cookie = first.getheader("Set-Cookie").split(";")[0]
    challenge = first.getheader("X-NDM-Challenge")
    response = Sim.login_response(login, realm or first.getheader("X-NDM-Realm"), password, challenge)
    headers = {"Content-Type": "application/json", "Cookie": cookie}
    if tamper:
        headers = tamper(headers)
    return auth("POST", headers, json.dumps({"login": login, "password": response})).status


class BoxTests(BoxTest):
    def test_router_tree(self):
        addrs = subprocess.run(["ip", "-4", "-o", "addr", "show", "br0"], capture_output=True,
                               text=True, check=True).stdout
        self.assertIn("inet 192.168.1.1/24", addrs)
        self.assertEqual(sorted(os.listdir("/sys/class/net")), ["br0", "lo"])
        self.assertTrue(os.path.isdir("/opt/etc/Zelvora"))
        self.assertTrue(os.access("/opt/etc/init.d/S99zvcore", os.X_OK))
        self.assertIn("localhost", read_text("/etc/hosts"))
        # /opt and /var/run are the run directory's, not the host's.
        rundir = os.environ["ROUTERBOX"]
        for inside, outside in (("/opt/x", "opt/x"), ("/var/run/x", "run/x")):
            with open(inside, "w") as f:
                f.write("here")
            self.assertEqual(read_text(os.path.join(rundir, outside)), "here")
            os.remove(inside)
        self.assertIn("_inner", read_text("/proc/1/cmdline"))

    def run_box(self, *args, **kw):
        return subprocess.run([sys.executable, BOX_PY, "run"] + list(args), capture_output=True,
                              text=True, timeout=60, **kw)

    def test_exit_status_and_run_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            gone, kept = os.path.join(tmp, "gone"), os.path.join(tmp, "kept")
            self.assertEqual(self.run_box("--dir", gone, "--", "sh", "-c", "exit 7").returncode, 7)
            self.assertFalse(os.path.exists(gone))
            r = self.run_box("--dir", kept, "--keep", "--", "sh", "-c", "echo hi > /opt/etc/Zelvora/f")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read_text(os.path.join(kept, "opt/etc/Zelvora/f")), "hi\n")
            # A directory with content is never taken over (it would be removed afterwards).
            r = self.run_box("--dir", kept, "--", "true")
            self.assertEqual(r.returncode, 2)
            self.assertTrue(os.path.exists(os.path.join(kept, "opt/etc/Zelvora/f")))
            r = self.run_box("--", "sh", "-c", "kill -KILL $$")
            self.assertEqual(r.returncode, 128 + signal.SIGKILL)

    def test_parallel_boxes_are_isolated(self):
        # Each box has its own simulator on 127.0.0.1:79 (this box has one too) and its own /opt.
        script = ("curl -fsS http://localhost:79/rci/show/system/ >/dev/null && "
                  "echo $ROUTERBOX > /opt/mine && sleep 0.3 && "
                  "test \"$(cat /opt/mine)\" = $ROUTERBOX && ls /opt")
        procs = [subprocess.Popen([sys.executable, BOX_PY, "run", "--", "sh", "-c", script],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for _ in range(3)]
        for p in procs:
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, err)
            self.assertIn("mine", out)
        self.assertFalse(os.path.exists("/opt/mine"))

    def test_stop_signal_reaches_command(self):
        with tempfile.TemporaryDirectory() as tmp:
            marker = os.path.join(tmp, "marker")
            rundir = os.path.join(tmp, "run")
            script = "trap 'echo term > %s; exit 5' TERM; touch %s.ready; while :; do sleep 0.05; done" % (
                marker, marker)
            p = subprocess.Popen([sys.executable, BOX_PY, "run", "--dir", rundir, "--", "sh", "-c", script],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_until(lambda: os.path.exists(marker + ".ready"), 20, "the boxed command")
            p.send_signal(signal.SIGTERM)
            p.communicate(timeout=20)
            self.assertEqual(p.returncode, 5)
            self.assertEqual(read_text(marker), "term\n")
            self.assertFalse(os.path.exists(rundir))


def leave_behind(command):
    """Runs COMMAND in the background in a process group of its own, the way the panel runs
    programs, and lets its starter end at once: what a killed panel leaves running."""
    subprocess.run(["sh", "-c", "setsid sh -c '%s' </dev/null >/dev/null 2>&1 &" % command], check=True)


class LeftoverTests(BoxTest):
    """What one test leaves running must not act in the next one."""

    def test_reset_ends_a_restart_left_behind(self):
        Xray.set_init_mode("slow", 1)
        leave_behind("/opt/etc/init.d/S24xray restart")
        wait_until(lambda: Xray.init_calls() == ["restart"], what="the restart to begin")
        reset_box()
        time.sleep(1.5)  # past the moment the restart would have started xray
        self.assertEqual((Xray.pids(), Xray.init_calls()), ([], []))

    def test_fakes_are_replaced_under_a_running_xray(self):
        Xray.set_running(True)
        running = Xray.pids()
        # Writing onto the running program would fail with "Text file busy".
        routerbox.install_xray_fakes(os.environ["ROUTERBOX"])
        self.assertEqual(Xray.pids(), running)
        self.assertEqual(subprocess.run(["/opt/sbin/xray", "-version"], capture_output=True).returncode, 0)

    def test_reset_waits_for_a_delayed_answer_to_a_gone_client(self):
        Sim.update(auth="slow", auth_delay=1)
        since = Sim.mark()
        leave_behind("curl -s http://%s/auth" % BRIDGE_ADDR)
        wait_until(lambda: Sim.requests(since, server="auth"), what="the request to arrive")
        reset_box()
        # The answer's "challenge" line comes before the reset is over, never after it.
        after = Sim.mark()
        time.sleep(1.2)
        self.assertEqual(Sim.records(after), [])


class SimulatorLoginTests(BoxTest):
    def test_challenge_response(self):
        Sim.update(users={"admin": "s3cret", "Пётр": "пароль"}, realm="Test Realm")
        drop_cookie = lambda h: {k: v for k, v in h.items() if k != "Cookie"}  # noqa: E731
        foreign_cookie = lambda h: {**h, "Cookie": "sid=0123"}  # noqa: E731
        cases = [
            ("admin", "s3cret", {}, 200),
            ("Пётр", "пароль", {}, 200),
            ("admin", "wrong", {}, 401),
            ("nobody", "s3cret", {}, 401),
            ("admin", "s3cret", {"realm": "Other"}, 401),
            ("admin", "s3cret", {"tamper": drop_cookie}, 401),
            ("admin", "s3cret", {"tamper": foreign_cookie}, 401),
        ]
        for login, password, kw, want in cases:
            with self.subTest(login=login, password=password, **{k: str(v) for k, v in kw.items()}):
                self.assertEqual(router_login(login, password, **kw), want)

    def test_challenge_is_single_use(self):
        first = auth("GET")
        cookie = first.getheader("Set-Cookie").split(";")[0]
        body = json.dumps({"login": "admin", "password": Sim.login_response(
            "admin", first.getheader("X-NDM-Realm"), "admin", first.getheader("X-NDM-Challenge"))})
        headers = {"Content-Type": "application/json", "Cookie": cookie}
        self.assertEqual(auth("POST", headers, body).status, 200)
        self.assertEqual(auth("POST", headers, body).status, 401)

    def test_modes(self):
        Sim.update(auth="challenge-200")
        self.assertEqual(auth("GET").status, 200)
        Sim.update(auth="no-cookie")
        r = auth("GET")
        self.assertEqual((r.status, r.getheader("Set-Cookie")), (401, None))
        Sim.update(auth="no-realm")
        r = auth("GET")
        self.assertEqual((r.status, r.getheader("X-NDM-Realm")), (401, None))
        self.assertTrue(r.getheader("X-NDM-Challenge"))
        Sim.update(auth="slow", auth_delay=0.3)
        started = time.monotonic()
        self.assertEqual(auth("GET").status, 401)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        Sim.update(auth="down")
        self.assertFalse(port_open(BRIDGE_ADDR, 80))
        Sim.update(auth="normal")
        self.assertEqual(router_login("admin", "admin"), 200)

    def test_web_port_follows_running_config(self):
        cases = [
            (["ip http port 8080", "ip http port 81"], 8080),
            (["  ip http port 0", "ip http port abc", "ip http port 8081  "], 8081),
            (["ip http port "], 80),
            (["system"], 80),
        ]
        for lines, port in cases:
            with self.subTest(lines=lines):
                Sim.update(running_config=lines)
                self.assertEqual(Sim.listening(), ["auth 192.168.1.1:%d" % port, "rci 127.0.0.1:79"])
                self.assertEqual(auth("GET", port=port).status, 401)
                r = curl_get("show/running-config")
                self.assertEqual(json.loads(r.stdout), {"message": lines})
        Sim.update(auth_port=8090)
        self.assertTrue(port_open(BRIDGE_ADDR, 8090))
        self.assertFalse(port_open(BRIDGE_ADDR, 80))

    def test_record(self):
        mark = Sim.mark()
        router_login("admin", "wrong")
        reqs = Sim.requests(mark)
        self.assertEqual([(r["server"], r["method"], r["path"]) for r in reqs],
                         [("auth", "GET", "/auth"), ("auth", "POST", "/auth")])
        self.assertTrue(reqs[1]["headers"]["cookie"].startswith("sid="))
        self.assertEqual(json.loads(reqs[1]["body"])["login"], "admin")
        self.assertEqual([(r["login"], r["ok"]) for r in Sim.records(mark, "login")], [("admin", False)])


class SimulatorRCITests(BoxTest):
    def test_post_forms(self):
        Sim.update(policies={"Policy0": {"description": "VPN"}})
        cases = [
            # body, commands recorded, saves recorded, message in the answer
            ('{"parse":"interface Proxy0"}', ["interface Proxy0"], 0, "Command accepted."),
            ('[{"parse":"A"},{"parse":"B \\"quoted\\""}]', ["A", 'B "quoted"'], 0, None),
            ('{"system":{"configuration":{"save":true}}}', [], 1, None),
            ('{"parse":"no ip policy Policy0"}', ["no ip policy Policy0"], 0, "Removed policy"),
            ('{"parse":"no ip policy Policy0"}', ["no ip policy Policy0"], 0, "unable to find"),
        ]
        for body, commands, saves, message in cases:
            with self.subTest(body=body):
                mark = Sim.mark()
                r = curl_post(body)
                self.assertEqual(r.returncode, 0, r.stderr)
                answer = json.loads(r.stdout)
                self.assertEqual(Sim.commands(mark), commands)
                self.assertEqual(Sim.saves(mark), saves)
                self.assertEqual(isinstance(answer, list), body.startswith("["))
                if message:
                    self.assertIn(message, answer["parse"]["status"][0]["message"])
        self.assertEqual(Sim.state()["policies"], {})

    def test_reads_and_failures(self):
        r = curl_get("show/system/")
        self.assertEqual((r.returncode, json.loads(r.stdout)["hostname"]), (0, "Keenetic"))
        Sim.update(rci_get={"show/version/ndw/components": {"components": ["proxy"]},
                            "show/interface/system-name?name=Proxy0": "t2s0"})
        self.assertEqual(json.loads(curl_get("show/version/ndw/components/").stdout),
                         {"components": ["proxy"]})
        self.assertEqual(json.loads(curl_get("show/interface/system-name?name=Proxy0").stdout), "t2s0")
        self.assertEqual(curl_get("show/nothing").returncode, 22)
        Sim.update(rci="error")
        self.assertEqual(curl_post('{"parse":"x"}').returncode, 22)
        Sim.update(rci="down")
        r = curl_post('{"parse":"x"}')
        self.assertEqual(r.returncode, 7, r.stderr)
        Sim.update(rci="up")
        self.assertEqual(curl_post('{"parse":"x"}').returncode, 0)

    def test_proxy_interfaces(self):
        batch = ["no interface Proxy7", "interface Proxy7", "interface Proxy7 description xRay-a b",
                 "interface Proxy7 proxy protocol socks5", "interface Proxy7 proxy socks5-udp",
                 "interface Proxy7 authentication identity a", "interface Proxy7 authentication password Pw1",
                 "interface Proxy7 proxy upstream 192.168.1.1 1307", "interface Proxy7 up",
                 "interface Proxy7 ip global 1", "interface Proxy8 up"]
        mark = Sim.mark()
        r = curl_post(json.dumps([{"parse": c} for c in batch]))
        self.assertEqual(r.returncode, 0, r.stderr)
        statuses = [a["parse"]["status"][0]["status"] for a in json.loads(r.stdout)]
        # Removing and setting up an interface that does not exist are errors; the rest is accepted.
        self.assertEqual(statuses, ["error"] + ["message"] * 9 + ["error"])
        self.assertEqual(Sim.commands(mark), batch)
        listing = json.loads(curl_get("show/interface/").stdout)
        self.assertEqual(sorted(listing), ["Bridge0", "Proxy7", "prompt"])
        made = listing["Proxy7"]
        self.assertEqual((made["id"], made["description"], made["address"], made["summary"]["layer"]["conf"]),
                         ("Proxy7", "xRay-a b", "10.77.7.1", "running"))
        self.assertEqual(made["proxy"]["upstream"], {"host": "192.168.1.1", "port": 1307})
        self.assertEqual(made["proxy"]["authentication"], {"identity": "a", "password": "Pw1"})
        self.assertEqual(json.loads(curl_get("show/interface/system-name?name=Proxy7").stdout), "t2s7")
        curl_post('[{"parse":"interface Proxy7 down"},{"parse":"no interface Proxy7"}]')
        self.assertNotIn("Proxy7", Sim.state()["interfaces"])

    def test_concurrent_commands_are_all_recorded(self):
        mark = Sim.mark()
        threads = [threading.Thread(target=curl_post, args=('{"parse":"cmd %d"}' % i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(Sim.commands(mark)), sorted("cmd %d" % i for i in range(8)))


class FakeInitScriptTests(BoxTest):
    def run_script(self, arg):
        r = subprocess.run([Zvcore.SCRIPT, arg], capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout + r.stderr

    def test_modes(self):
        cases = [
            # mode, running before, argument, words in the output, running after
            ("alive", False, "start", ["done"], True),
            ("alive", True, "start", ["already running"], True),
            ("alive", True, "status", ["alive"], True),
            ("alive", False, "status", ["dead"], False),
            ("alive", True, "stop", [], False),
            ("dead", False, "start", ["done"], False),
            ("fails", False, "start", ["failed"], False),
            ("silent", True, "status", [], True),
        ]
        for mode, before, arg, words, after in cases:
            with self.subTest(mode=mode, before=before, arg=arg):
                Zvcore.set_mode(mode)
                Zvcore.set_running(before)
                code, out = self.run_script(arg)
                for word in words:
                    self.assertIn(word, out)
                if arg == "status" and before:
                    self.assertNotIn("dead", out)
                if mode == "silent":
                    self.assertEqual((code, out), (1, ""))
                if mode == "fails":
                    self.assertNotIn("done", out)
                self.assertEqual(Zvcore.running(), after)

    def test_stop_start_cycle_and_log(self):
        self.assertEqual(Zvcore.calls(), [])
        for arg, word in (("stop", "done"), ("status", "dead"), ("start", "done"), ("status", "alive")):
            self.assertIn(word, self.run_script(arg)[1])
        self.assertEqual(Zvcore.calls(), ["stop", "status", "start", "status"])

    def test_slow(self):
        Zvcore.set_mode("slow", 0.3)
        started = time.monotonic()
        self.assertIn("alive", self.run_script("status")[1])
        self.assertGreaterEqual(time.monotonic() - started, 0.3)


if __name__ == "__main__":
    unittest.main()
