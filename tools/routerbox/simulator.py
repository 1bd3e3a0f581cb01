#!/usr/bin/python3
"""Router simulator for the router box.

Answers what the panel uses of a Keenetic router:
  - the command interface (RCI) on 127.0.0.1:79: GET /rci/<path> reads state as JSON,
    POST /rci/ runs configuration commands;
  - the web login (GET/POST /auth) on the bridge address, port 80 or the port named by an
    "ip http port N" line of the running configuration.

Everything lives in the box's control directory (BOX, usually RUNDIR/box):
  state.json     the router's state; re-read on every request, so a test may edit it.
                 After changing what is listened on (rci/auth up or down, the web port),
                 send SIGHUP and wait for status.json to show the new "generation".
  record.jsonl   one JSON object per line, by "event": "request" (server, method, path,
                 headers with lower-case names, body), "command" (one RCI command), "saved"
                 (a configuration save), "unknown" (an RCI item of no known form),
                 "challenge" (challenge and cookie handed out), "login" (login, ok).
  status.json    {"generation": N, "listening": [...], "errors": [...], "reconciles": R,
                 "busy": B} after each reconcile: R counts reconciles, B is the number of
                 requests being answered then (a SIGHUP without a state change asks
                 again, so a test can wait until a killed client's requests are over).
  simulator.pid  this process.

State keys (defaults in DEFAULT_STATE):
  users {name: password}, realm, running_config [lines], bridge_addr,
  rci "up" | "down" | "error" (every RCI request answers 500) | "read-only" (reads answer,
  commands and saves answer 500) | "stall" (connections are accepted and the request read,
  but no answer comes until the client leaves or rci changes), rci_delay seconds,
  auth "normal" | "slow" (auth_delay seconds before answering) | "challenge-200" |
       "no-cookie" | "no-realm" | "down", auth_port (overrides the running-config port),
  system {show system object}, rci_get {path: JSON} (fixed answers for GET paths, a path
  may carry its query), policies {id: {"description": ..., "route4": {"route": [...]}}},
  interfaces {id: RCI interface object}, hosts {name: address} ("ip host" entries),
  components [names] (show/version/ndw/components answers them comma-separated).
  An interface object may carry "system-name" (the kernel name show/interface/system-name
  answers; default: the id itself, "t2sN" for ProxyN); it is not shown in the listing.
  "interface ProxyN ..." commands create and set up a proxy client interface in
  "interfaces" (description, proxy protocol/upstream/authentication, up/down, ip global);
  a new one carries the address proxy_address(N), 10.77.N.1 for N below 250.
  "no interface ProxyN" removes it.
"""
import argparse
import hashlib
import http.cookies
import json
import os
import re
import secrets
import select
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

DEFAULT_STATE = {
    "generation": 0,
    "users": {"admin": "admin"},
    "realm": "Keenetic Giga",
    "bridge_addr": "192.168.1.1",
    "running_config": [
        "! $$$ Model: Keenetic Giga",
        "system",
        "    hostname Keenetic",
        "!",
        "interface Bridge0",
        "    name Home",
        "    ip address 192.168.1.1 255.255.255.0",
        "!",
    ],
    "rci": "up",
    "rci_delay": 0,
    "auth": "normal",
    "auth_delay": 5,
    "auth_port": None,
    "system": {
        "hostname": "Keenetic",
        "domainname": "WORKGROUP",
        "cpuload": 3,
        "memory": "120000/262144",
        "uptime": "3600",
    },
    "rci_get": {},
    "policies": {},
    "interfaces": {
        "Bridge0": {
            "description": "Home network",
            "interface-name": "Home",
            "type": "Bridge",
            "address": "192.168.1.1",
            "summary": {"layer": {"conf": "running"}},
            "system-name": "br0",
        },
    },
    "hosts": {},
    "components": ["base", "cloudcontrol", "dns-https", "opkg", "proxy", "wireguard"],
}

STALL_POLL = 0.1
SAVE_BODY = {"system": {"configuration": {"save": True}}}
PORT_LINE = re.compile(r"^ip http port\s+(\d+)$")


def md5_hex(text):
    return hashlib.md5(text.encode()).hexdigest()


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


def login_response(login, realm, password, challenge):
    return sha256_hex(challenge + md5_hex(login + ":" + realm + ":" + password))


def web_port(state):
    """The port the router's web login listens on."""
    if state.get("auth_port"):
        return int(state["auth_port"])
    for line in state.get("running_config", []):
        m = PORT_LINE.match(line.strip())
        if m and int(m.group(1)) > 0:
            return int(m.group(1))
    return 80


class Store:
    """state.json and record.jsonl of one box."""

    def __init__(self, box):
        self.box = box
        self.state_path = os.path.join(box, "state.json")
        self.record_path = os.path.join(box, "record.jsonl")
        self.lock = threading.Lock()
        self.busy_lock = threading.Lock()
        self.busy = 0

    def begin(self):
        with self.busy_lock:
            self.busy += 1

    def end(self):
        with self.busy_lock:
            self.busy -= 1

    def load(self):
        with open(self.state_path, encoding="utf-8") as f:
            state = json.load(f)
        return {**DEFAULT_STATE, **state}

    def save(self, state):
        tmp = self.state_path + ".sim.tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f, ensure_ascii=False, indent=1)
        os.replace(tmp, self.state_path)

    def record(self, event):
        event = {"t": time.time(), **event}
        line = (json.dumps(event, ensure_ascii=False) + "\n").encode()
        # One write per line on an O_APPEND descriptor keeps lines whole between threads.
        fd = os.open(self.record_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)


class CommandError(Exception):
    pass


# --- RCI: configuration commands ---------------------------------------------------------

COMMANDS = []


def command(pattern):
    def register(fn):
        COMMANDS.append((re.compile(pattern), fn))
        return fn
    return register


@command(r"^ip policy (\S+)$")
def cmd_ip_policy(state, m):
    state["policies"].setdefault(m.group(1), {"description": m.group(1)})
    return "Ip::Policy: Created policy \"%s\"." % m.group(1)


@command(r"^no ip policy (\S+)$")
def cmd_no_ip_policy(state, m):
    name = m.group(1)
    if name not in state["policies"]:
        raise CommandError("Ip::Policy: unable to find policy \"%s\"." % name)
    del state["policies"][name]
    return "Ip::Policy: Removed policy \"%s\"." % name


@command(r"^ip host (\S+) (\S+)$")
def cmd_ip_host(state, m):
    state["hosts"][m.group(1)] = m.group(2)
    return "Dns::Manager: Added static name \"%s\"." % m.group(1)


@command(r"^no ip host (\S+)$")
def cmd_no_ip_host(state, m):
    if m.group(1) not in state["hosts"]:
        raise CommandError("Dns::Manager: unable to find static name \"%s\"." % m.group(1))
    del state["hosts"][m.group(1)]
    return "Dns::Manager: Removed static name \"%s\"." % m.group(1)


# Proxy client interfaces ("ProxyN"), shaped as the router lists them. A new one gets
# the address proxy_address(N); a test may change any member in state["interfaces"].

def proxy_address(number):
    return "10.%d.%d.1" % (77 + number // 250, number % 250)


def new_proxy_interface(name):
    number = int(name[len("Proxy"):])
    return {"index": number, "interface-name": name, "type": "Proxy", "description": "",
            "address": proxy_address(number), "mask": "255.255.255.255", "global": False,
            "proxy": {"protocol": "", "socks5-udp": False, "upstream": {"host": "", "port": 0},
                      "authentication": {"identity": "", "password": ""}},
            "summary": {"layer": {"conf": "disabled"}}}


def proxy_interface(state, name):
    if name not in state["interfaces"]:
        raise CommandError("Network::Interface::Repository: unable to find %s." % name)
    return state["interfaces"][name]


@command(r"^interface (Proxy\d+)$")
def cmd_interface_proxy(state, m):
    state["interfaces"].setdefault(m.group(1), new_proxy_interface(m.group(1)))
    return "Command accepted."


@command(r"^no interface (Proxy\d+)$")
def cmd_no_interface_proxy(state, m):
    proxy_interface(state, m.group(1))
    del state["interfaces"][m.group(1)]
    return "Network::Interface::Repository: \"%s\" interface removed." % m.group(1)


def proxy_setter(pattern, apply):
    @command(r"^interface (Proxy\d+) " + pattern + "$")
    def set_member(state, m):
        apply(proxy_interface(state, m.group(1)), *m.groups()[1:])
        return "Command accepted."
    return set_member


def _set(path, value):
    def apply(obj, *args):
        node = obj
        for key in path[:-1]:
            node = node.setdefault(key, {})
        node[path[-1]] = value(*args)
    return apply


proxy_setter(r"description (.+)", _set(["description"], lambda d: d))
proxy_setter(r"proxy protocol (\S+)", _set(["proxy", "protocol"], lambda p: p))
proxy_setter(r"proxy socks5-udp", _set(["proxy", "socks5-udp"], lambda: True))
proxy_setter(r"authentication identity (\S+)", _set(["proxy", "authentication", "identity"], lambda i: i))
proxy_setter(r"authentication password (\S+)", _set(["proxy", "authentication", "password"], lambda p: p))
proxy_setter(r"proxy upstream (\S+) (\d+)",
             lambda obj, host, port: obj["proxy"].update(upstream={"host": host, "port": int(port)}))
proxy_setter(r"up", _set(["summary", "layer", "conf"], lambda: "running"))
proxy_setter(r"down", _set(["summary", "layer", "conf"], lambda: "disabled"))
proxy_setter(r"ip global (\d+)", _set(["global"], lambda n: int(n) > 0))


def run_command(state, text):
    """Returns (status, message); commands not in the table are accepted as they are."""
    for pattern, fn in COMMANDS:
        m = pattern.match(text.strip())
        if m:
            try:
                return "message", fn(state, m)
            except CommandError as e:
                return "error", str(e)
    return "message", "Command accepted."


def parse_reply(status, message):
    return {"parse": {"prompt": "(config)",
                      "status": [{"status": status, "code": "0", "ident": "Command::Base",
                                  "message": message}]}}


# --- RCI: reads ----------------------------------------------------------------------------

def get_system(state, query):
    return state["system"]


def get_running_config(state, query):
    return {"message": state["running_config"]}


def get_policies(state, query):
    return state["policies"]


def get_interfaces(state, query):
    out = {}
    for name, obj in state["interfaces"].items():
        shown = {k: v for k, v in obj.items() if k != "system-name"}
        out[name] = {"id": name, **shown}
    out["prompt"] = "(config)"  # the real listing carries it too; it is no interface
    return out


def interface_system_name(name, obj):
    if "system-name" in obj:
        return obj["system-name"]
    proxy = re.match(r"^Proxy(\d+)$", name)
    return "t2s" + proxy.group(1) if proxy else name


def get_system_name(state, query):
    """(status, body): the kernel name of ?name=ID as a JSON string."""
    names = parse_qs(query, keep_blank_values=True).get("name", [])
    if len(names) != 1 or names[0] not in state["interfaces"]:
        return 404, {"error": "no such interface: %s" % (names[0] if names else "")}
    return 200, interface_system_name(names[0], state["interfaces"][names[0]])


def get_components(state, query):
    return ",".join(state["components"])


GETS = {
    "show/system": get_system,
    "show/running-config": get_running_config,
    "show/ip/policy": get_policies,
    "show/interface": get_interfaces,
    "show/interface/system-name": get_system_name,
    "show/version/ndw/components": get_components,
}


# --- HTTP -----------------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "RouterBox"
    sys_version = ""
    kind = "?"

    def log_message(self, fmt, *args):
        pass

    @property
    def store(self):
        return self.server.store

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        self.store.begin()
        try:
            self.answer_request()
        finally:
            self.store.end()

    def answer_request(self):
        body = self.read_body()
        headers = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        self.store.record({"event": "request", "server": self.kind, "method": self.command,
                           "path": self.path, "headers": headers,
                           "body": body.decode("utf-8", "replace")})
        try:
            state = self.store.load()
        except (OSError, ValueError) as e:
            return self.reply(500, {"error": "state: %s" % e})
        self.dispatch(state, body)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any

    def reply(self, status, body=b"", headers=()):
        if not isinstance(body, bytes):
            body = (json.dumps(body, ensure_ascii=False) + "\n").encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(n.lower() == "content-type" for n, _ in headers):
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.close_connection = True


class RCIHandler(Handler):
    kind = "rci"

    def dispatch(self, state, body):
        if state["rci"] == "stall":
            state = self.stall()
            if state is None:
                return
        if state["rci_delay"]:
            time.sleep(float(state["rci_delay"]))
        if state["rci"] == "error" or (state["rci"] == "read-only" and self.command == "POST"):
            return self.reply(500, {"error": "internal error"})
        url = urlsplit(self.path)
        if not url.path.startswith("/rci"):
            return self.reply(404, {"error": "not found"})
        path = url.path[len("/rci"):].strip("/")
        if self.command == "GET":
            return self.get(state, path, url.query)
        if self.command == "POST" and path == "":
            return self.post(body)
        return self.reply(405, {"error": "method not allowed"})

    def stall(self):
        """Holds the request until the client leaves (None) or rci is no longer "stall"
        (the new state, answered as usual)."""
        while True:
            readable, _, _ = select.select([self.connection], [], [], STALL_POLL)
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        return None
                except OSError:
                    return None
            try:
                state = self.store.load()
            except (OSError, ValueError):
                continue
            if state["rci"] != "stall":
                return state

    def get(self, state, path, query):
        fixed = state["rci_get"]
        for key in ((path + "?" + query) if query else None, path):
            if key is not None and key in fixed:
                return self.reply(200, fixed[key])
        if path in GETS:
            answer = GETS[path](state, query)
            if isinstance(answer, tuple):
                return self.reply(*answer)
            return self.reply(200, answer)
        return self.reply(404, {"error": "no such path: " + path})

    def post(self, body):
        try:
            doc = json.loads(body)
        except ValueError:
            return self.reply(400, {"error": "bad json"})
        items = doc if isinstance(doc, list) else [doc]
        answers = []
        with self.store.lock:
            state = self.store.load()
            changed = False
            for item in items:
                if isinstance(item, dict) and isinstance(item.get("parse"), str):
                    self.store.record({"event": "command", "command": item["parse"]})
                    before = json.dumps(state, sort_keys=True)
                    answers.append(parse_reply(*run_command(state, item["parse"])))
                    changed = changed or json.dumps(state, sort_keys=True) != before
                elif item == SAVE_BODY:
                    self.store.record({"event": "saved"})
                    answers.append({"system": {"configuration": {"save": {}}}})
                else:
                    self.store.record({"event": "unknown", "item": item})
                    answers.append({})
            if changed:
                self.store.save(state)
        self.reply(200, answers if isinstance(doc, list) else answers[0])


class AuthHandler(Handler):
    kind = "auth"
    COOKIE = "sid"

    def dispatch(self, state, body):
        mode = state["auth"]
        if mode == "slow":
            time.sleep(float(state["auth_delay"]))
        if urlsplit(self.path).path != "/auth":
            return self.reply(404, b"Not found\n", [("Content-Type", "text/plain")])
        if self.command == "GET":
            return self.challenge(state, mode)
        if self.command == "POST":
            return self.answer(state, body)
        return self.reply(405, b"", [("Content-Type", "text/plain")])

    def challenge(self, state, mode):
        challenge = secrets.token_hex(16).upper()
        sid = secrets.token_hex(16)
        with self.server.challenges_lock:
            self.server.challenges[sid] = challenge
        self.store.record({"event": "challenge", "challenge": challenge,
                           "cookie": "%s=%s" % (self.COOKIE, sid)})
        headers = [("Content-Type", "text/html")]
        if mode != "no-realm":
            headers.append(("X-NDM-Realm", state["realm"]))
        headers.append(("X-NDM-Challenge", challenge))
        if mode != "no-cookie":
            headers.append(("Set-Cookie", "%s=%s; Path=/; HttpOnly" % (self.COOKIE, sid)))
        status = 200 if mode == "challenge-200" else 401
        self.reply(status, b"<html><body>401 Unauthorized</body></html>\n", headers)

    def answer(self, state, body):
        jar = http.cookies.SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except http.cookies.CookieError:
            pass
        sid = jar[self.COOKIE].value if self.COOKIE in jar else ""
        with self.server.challenges_lock:
            challenge = self.server.challenges.pop(sid, None)  # one try per challenge
        try:
            doc = json.loads(body)
            login, response = doc["login"], doc["password"]
        except (ValueError, KeyError, TypeError):
            return self.reply(400, b"bad request\n", [("Content-Type", "text/plain")])
        users = state["users"]
        ok = (challenge is not None and isinstance(login, str) and login in users
              and response == login_response(login, state["realm"], users[login], challenge))
        self.store.record({"event": "login", "login": login, "ok": ok})
        if ok:
            return self.reply(200, {})
        self.reply(401, b"Unauthorized\n", [("Content-Type", "text/plain")])


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Simulator:
    def __init__(self, box):
        self.store = Store(box)
        self.status_path = os.path.join(box, "status.json")
        self.servers = {}  # (kind, host, port) -> (server, thread)
        self.challenges = {}
        self.challenges_lock = threading.Lock()
        self.reconciles = 0

    def wanted(self, state):
        want = set()
        if state["rci"] != "down":
            want.add(("rci", "127.0.0.1", 79))
        if state["auth"] != "down":
            want.add(("auth", state["bridge_addr"], web_port(state)))
        return want

    def reconcile(self):
        errors = []
        try:
            state = self.store.load()
        except (OSError, ValueError) as e:
            state, errors = dict(DEFAULT_STATE), ["state: %s" % e]
        want = self.wanted(state)
        for key in list(self.servers):
            if key not in want:
                server, thread = self.servers.pop(key)
                server.shutdown()
                server.server_close()
                thread.join()
        for key in want - set(self.servers):
            kind, host, port = key
            try:
                server = Server((host, port), RCIHandler if kind == "rci" else AuthHandler)
            except OSError as e:
                errors.append("%s %s:%d: %s" % (kind, host, port, e))
                continue
            server.store = self.store
            server.challenges, server.challenges_lock = self.challenges, self.challenges_lock
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      daemon=True)
            thread.start()
            self.servers[key] = (server, thread)
        self.reconciles += 1
        status = {"generation": state.get("generation", 0),
                  "listening": sorted("%s %s:%d" % k for k in self.servers), "errors": errors,
                  "reconciles": self.reconciles, "busy": self.store.busy}
        tmp = self.status_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(status, f)
        os.replace(tmp, self.status_path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--box", required=True, help="control directory (state.json, record.jsonl)")
    args = ap.parse_args()
    box = os.path.abspath(args.box)
    if not os.path.exists(os.path.join(box, "state.json")):
        Store(box).save(DEFAULT_STATE)
    with open(os.path.join(box, "simulator.pid"), "w") as f:
        f.write("%d\n" % os.getpid())
    # Block the control signals before any thread starts so only sigwait below sees them.
    signals = {signal.SIGHUP, signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, signals)
    sim = Simulator(box)
    sim.reconcile()
    while True:
        sig = signal.sigwait(signals)
        if sig != signal.SIGHUP:
            break
        sim.reconcile()
    return 0


if __name__ == "__main__":
    sys.exit(main())
