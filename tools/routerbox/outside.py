#!/usr/bin/python3
"""The router box's outside world: HTTPS and HTTP servers standing in for the internet.

    box.py run --outside [--outside-name NAME]... -- CMD     (or start() from inside a box)
    outside.py serve --box BOXDIR                            (what start() runs)

start(rundir, names), called inside a box:
  - makes a test CA and one server certificate for every name (and ADDRESS) with the
    openssl command, new for each run;
  - puts the CA where the router keeps its bundle, /opt/etc/ssl/certs/ca-certificates.crt,
    and names it in CURL_CA_BUNDLE and SSL_CERT_FILE (Entware's curl trusts that bundle
    without being told; the machine's curl and Python are told);
  - maps the names in the box's /etc/hosts to ADDRESS, together with UNCERTIFIED_NAME,
    which the certificate leaves out (for host-name check failures);
  - puts ADDRESS on lo and serves https on port 443 and http on port 80 there.

Names: DEFAULT_NAMES (the test names and the host of the panel's shipped download
addresses) plus the ones asked for (Outside.start(names=[...]) in
boxlib/outside_world.py, or --outside-name).

Control file BOXDIR/outside.json, read on every request:
    {"routes": {"/path": {...}, "host/path": {...}}}
The key is the path without the query; a "host/path" route wins over a "/path" one.
Route fields, all optional:
    status    the status code (default 200; 302 with "redirect")
    redirect  the Location to send: an absolute URL or a path
    body      text to send;  json: any value, sent as JSON text;  file: a file under www/
    size      N: a body of N bytes, byte i being "0123456789abcdef"[i % 16], streamed
    gzip      true: the body goes out gzip-compressed, as a .gz file would (no Content-Encoding)
    chunked   true: chunked transfer coding instead of Content-Length
    delay     seconds to wait before the status line (a slow server)
    stall     true: never answer; the connection stays open until the client leaves
    cut       N: announce the whole body, send N bytes of it and close (a broken body)
    trickle   seconds: send the body one byte at a time, each after that long (a slow host)
    hold      N: announce the whole body, send N bytes of it, then wait without closing
              until the client leaves (a download stuck midway)
    headers   {"Name": "value"}: more header fields
Without a route, BOXDIR/outside/www/HOST/PATH or else BOXDIR/outside/www/PATH is served;
otherwise the answer is 404.

Every request is appended to BOXDIR/outside.jsonl as one JSON object: time, scheme,
client (the sender's address), host, method, path (with the query), headers, body, status.

add_tunnel(NAME, ADDRESS) gives the box the kernel device of a router proxy interface:
requests bound to NAME reach the outside world from ADDRESS (see below).
"""
import argparse
import gzip
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

ADDRESS = "198.51.100.1"  # TEST-NET-2, on the box's lo
HTTPS_PORT = 443
HTTP_PORT = 80
# The test names, and the hosts of the panel's shipped addresses (cmake/BuildSettings.cmake):
# downloads, and the latency test addresses (plain http); and the hosts the page itself has
# the panel fetch (the iplist repository's tree listing and raw files, public/js/core/api.js).
DEFAULT_NAMES = ("outside.test", "files.outside.test", "raw.githubusercontent.com", "api.github.com",
                 "www.gstatic.com", "connectivitycheck.gstatic.com", "clients3.google.com",
                 "www.msftconnecttest.com")
UNCERTIFIED_NAME = "uncertified.outside.test"
CA_BUNDLE = "/opt/etc/ssl/certs/ca-certificates.crt"
HOSTS_MARK = "# outside world"
PATTERN = b"0123456789abcdef"
PIECE = 64 * 1024
STALL_LIMIT = 600


def paths(box):
    base = os.path.join(box, "outside")
    return {
        "base": base,
        "pki": os.path.join(base, "pki"),
        "www": os.path.join(base, "www"),
        "control": os.path.join(box, "outside.json"),
        "record": os.path.join(box, "outside.jsonl"),
        "busy": os.path.join(box, "outside.busy"),
        "pid": os.path.join(box, "outside.pid"),
        "names": os.path.join(box, "outside.names.json"),
        "log": os.path.join(box, "outside.log"),
    }


# --- setting up (inside the box) ------------------------------------------------------------

def make_pki(directory, names):
    """A CA and a server certificate for `names` and ADDRESS, signed by it."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "openssl.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = routerbox\n"
                "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\n")
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("subjectAltName = %s\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                % ",".join(["DNS:" + n for n in names] + ["IP:" + ADDRESS]))
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    steps = [
        ["req", "-x509", "-config", "openssl.cnf", "-extensions", "ca"] + key +
        ["-keyout", "ca.key", "-out", "ca.pem", "-days", "7", "-subj", "/CN=routerbox outside CA"],
        ["req", "-new", "-config", "openssl.cnf"] + key +
        ["-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + names[0]],
        ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-days", "7", "-extfile", "server.ext", "-out", "server.pem"],
    ]
    for step in steps:
        done = subprocess.run(["openssl"] + step, cwd=directory, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("openssl %s failed: %s" % (step[0], done.stderr.strip()))


def map_hosts(hosts_path, names):
    """Maps the names (and UNCERTIFIED_NAME) to ADDRESS, replacing an earlier mapping.
    Written in place: the box's /etc/hosts is a bind mount of this file."""
    with open(hosts_path) as f:
        lines = [line for line in f.read().splitlines() if not line.endswith(HOSTS_MARK)]
    lines.append("%s\t%s %s\t%s" % (ADDRESS, " ".join(names), UNCERTIFIED_NAME, HOSTS_MARK))
    with open(hosts_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def running_pid(box):
    try:
        with open(paths(box)["pid"]) as f:
            pid = int(f.read().strip())
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError):
        return None


def stop(box):
    """Ends the server that start() ran for this box, by its process id."""
    pid = running_pid(box)
    if pid is None:
        return
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    while running_pid(box) == pid and time.monotonic() < deadline:
        time.sleep(0.01)
    try:
        os.remove(paths(box)["pid"])
    except FileNotFoundError:
        pass


def start(rundir, names=(), timeout=10):
    """Starts the outside world in the box of RUNDIR (from inside that box), or keeps the
    running one when it already serves every name. Returns the names served."""
    hosts = os.path.join(rundir, "etc", "hosts")
    if not os.path.samefile("/etc/hosts", hosts):
        raise RuntimeError("the outside world starts only inside its box (/etc/hosts is not %s)" % hosts)
    box = os.path.join(rundir, "box")
    p = paths(box)
    wanted = sorted(set(DEFAULT_NAMES) | set(names))
    os.environ["CURL_CA_BUNDLE"] = os.environ["SSL_CERT_FILE"] = CA_BUNDLE
    if running_pid(box):
        with open(p["names"]) as f:
            served = json.load(f)
        if set(wanted) <= set(served):
            return served
        wanted = sorted(set(wanted) | set(served))
        stop(box)

    make_pki(p["pki"], wanted)
    bundle = os.path.join(rundir, CA_BUNDLE.lstrip("/"))
    os.makedirs(os.path.dirname(bundle), exist_ok=True)
    with open(os.path.join(p["pki"], "ca.pem")) as src, open(bundle, "w") as dst:
        dst.write(src.read())
    map_hosts(hosts, wanted)
    subprocess.run(["ip", "addr", "replace", ADDRESS + "/32", "dev", "lo"], check=True)
    os.makedirs(p["www"], exist_ok=True)
    with open(p["names"], "w") as f:
        json.dump(wanted, f)

    with open(p["log"], "ab") as log:
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--box", box],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    deadline = time.monotonic() + timeout
    while not (running_pid(box) == proc.pid and listening()):
        if proc.poll() is not None:
            raise RuntimeError("the outside world failed; see " + p["log"])
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for the outside world")
        time.sleep(0.01)
    return wanted


def listening():
    for port in (HTTPS_PORT, HTTP_PORT):
        try:
            socket.create_connection((ADDRESS, port), timeout=0.2).close()
        except OSError:
            return False
    return True


# --- tunnels into the outside world ---------------------------------------------------------
#
# A router proxy interface has a kernel device (its tun) that carries the interface's
# address; requests bound to that device ("curl --interface") leave through it. A tunnel
# here is a veth pair NAME / NAME + "w" whose traffic to ADDRESS is delivered to the
# outside world and whose answers come back through NAME. ADDRESS and the tunnel's
# address are both local to the box, so:
#   - bound requests: a rule "oif NAME" sends ADDRESS through NAME (the local route of
#     ADDRESS is on lo and does not match a socket bound to NAME);
#   - answers: a rule "from ADDRESS to the tunnel's address" ahead of the local table
#     sends them out of the peer, so they arrive on NAME (a bound socket accepts
#     nothing else);
#   - accept_local lets local source addresses in on both ends, rp_filter is off.

TUNNEL_RULE_PREF = 100
LOCAL_RULE_PREF = 1000


def _ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), check=check, capture_output=True, text=True)


def _sysctl(device, key, value):
    with open("/proc/sys/net/ipv4/conf/%s/%s" % (device, key), "w") as f:
        f.write("%d\n" % value)


def _disable_ipv6(device):
    try:
        with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % device, "w") as f:
            f.write("1\n")
    except FileNotFoundError:
        pass  # a kernel without IPv6 adds no addresses anyway


def _mac(device):
    with open("/sys/class/net/%s/address" % device) as f:
        return f.read().strip()


def add_tunnel(name, address):
    """Adds the kernel device NAME with ADDRESS/32 whose requests reach the outside world
    (call inside the box; routerbox.remove_links and remove_tunnels undo it)."""
    peer = name + "w"
    _ip("link", "add", name, "type", "veth", "peer", "name", peer)
    _ip("addr", "add", address + "/32", "dev", name)
    for device in (name, peer):
        # IPv4 only: IPv6 link-local addresses would appear a second or two after this
        # returns, and a browser fails the requests it has queued on every address change.
        _disable_ipv6(device)
        _ip("link", "set", device, "up")
    for device in ("all", name, peer):
        _sysctl(device, "rp_filter", 0)
        _sysctl(device, "accept_local", 1)
    with open("/sys/class/net/%s/ifindex" % name) as f:
        table = str(1000 + int(f.read()))
    _ip("route", "add", ADDRESS + "/32", "dev", name, "table", table)
    _ip("route", "add", address + "/32", "dev", peer, "table", table)
    _ip("neigh", "replace", ADDRESS, "lladdr", _mac(peer), "dev", name, "nud", "permanent")
    _ip("neigh", "replace", address, "lladdr", _mac(name), "dev", peer, "nud", "permanent")
    _ip("rule", "add", "pref", str(TUNNEL_RULE_PREF), "oif", name, "lookup", table)
    _ip("rule", "add", "pref", str(TUNNEL_RULE_PREF), "from", ADDRESS, "to", address, "iif", "lo",
        "lookup", table)
    if "%d:" % LOCAL_RULE_PREF not in _ip("rule", "show", "pref", str(LOCAL_RULE_PREF)).stdout:
        _ip("rule", "add", "pref", str(LOCAL_RULE_PREF), "lookup", "local")
    _ip("rule", "del", "pref", "0", "lookup", "local", check=False)


def remove_tunnels():
    """Puts the rules back as a fresh box has them (the devices go with remove_links)."""
    while _ip("rule", "del", "pref", str(TUNNEL_RULE_PREF), check=False).returncode == 0:
        pass
    if "0:" not in _ip("rule", "show", "pref", "0").stdout:
        _ip("rule", "add", "pref", "0", "lookup", "local")
    _ip("rule", "del", "pref", str(LOCAL_RULE_PREF), "lookup", "local", check=False)


# --- serving --------------------------------------------------------------------------------

def pattern(start, length):
    """Bytes start..start+length of the "size" body."""
    offset = start % len(PATTERN)
    reps = (offset + length) // len(PATTERN) + 1
    return (PATTERN * reps)[offset:offset + length]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "outside"
    sys_version = ""
    timeout = 30  # per read; a stalled client or handshake does not keep a thread forever

    def log_message(self, fmt, *args):
        pass

    def do_any(self):
        self.server.world.begin()
        try:
            self.answer_request()
        finally:
            self.server.world.end()

    def answer_request(self):
        self.close_connection = True
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        authority = (self.headers.get("Host") or "").lower()
        host = authority[:authority.find("]") + 1] if authority.startswith("[") else authority.split(":")[0]
        path = self.path.split("?", 1)[0]
        route = self.server.world.route(host, path)
        status = self.answer(host, path, route)
        self.server.world.record({
            "time": time.time(), "scheme": self.server.scheme, "client": self.client_address[0],
            "host": host, "method": self.command,
            "path": self.path, "headers": dict(self.headers.items()),
            "body": body.decode("utf-8", "replace"), "status": status})

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = do_any

    def wait_for_client_to_leave(self):
        self.connection.settimeout(STALL_LIMIT)
        try:
            self.rfile.read(1)  # returns when the client leaves
        except OSError:
            pass

    def answer(self, host, path, route):
        if route.get("stall"):
            self.wait_for_client_to_leave()
            return None
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        world = self.server.world
        status = int(route.get("status", 302 if "redirect" in route else 200))
        headers = dict(route.get("headers", {}))
        size = None
        if "size" in route:
            size = int(route["size"])
            data = None
        elif "json" in route:
            data = json.dumps(route["json"], ensure_ascii=False).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "body" in route:
            data = route["body"].encode()
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        elif "file" in route:
            data = world.static_file("", "/" + route["file"].lstrip("/"))
            if data is None:
                status, data = 404, b"404 page not found\n"
        elif "redirect" in route:
            data = b""
        else:
            data = world.static_file(host, path)
            if data is None and "status" not in route:
                status, data = 404, b"404 page not found\n"
            data = data or b""
        if route.get("gzip"):
            data = gzip.compress(data if data is not None else pattern(0, size), mtime=0)
            size = None
            headers.setdefault("Content-Type", "application/gzip")
        if "redirect" in route:
            headers["Location"] = route["redirect"]
        total = size if size is not None else len(data)

        self.send_response(status)
        headers.setdefault("Content-Type", "application/octet-stream")
        for name, value in headers.items():
            self.send_header(name, value)
        chunked = bool(route.get("chunked"))
        self.send_header("Transfer-Encoding" if chunked else "Content-Length", "chunked" if chunked else str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return status
        limit = int(route["cut"]) if "cut" in route else int(route["hold"]) if "hold" in route else total
        trickle = float(route.get("trickle") or 0)
        sent = 0
        try:
            while sent < min(total, limit):
                n = 1 if trickle else min(PIECE, min(total, limit) - sent)
                if trickle:
                    time.sleep(trickle)
                piece = pattern(sent, n) if data is None else data[sent:sent + n]
                self.wfile.write(b"%x\r\n%s\r\n" % (n, piece) if chunked else piece)
                sent += n
                if trickle:
                    self.wfile.flush()
            if chunked and sent == total:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            if "hold" in route:
                self.wait_for_client_to_leave()
        except OSError:
            pass  # the client went away
        return status


class World:
    def __init__(self, box):
        self.p = paths(box)
        self.lock = threading.Lock()
        self.busy = 0
        self._write_busy()

    def _write_busy(self):
        # The number of requests being answered, for a test to wait until a killed client's
        # delayed answers (and their record lines) are over.
        with open(self.p["busy"] + ".tmp", "w") as f:
            f.write("%d\n" % self.busy)
        os.replace(self.p["busy"] + ".tmp", self.p["busy"])

    def begin(self):
        with self.lock:
            self.busy += 1
            self._write_busy()

    def end(self):
        with self.lock:
            self.busy -= 1
            self._write_busy()

    def route(self, host, path):
        try:
            with open(self.p["control"]) as f:
                routes = json.load(f).get("routes", {})
        except (OSError, ValueError):
            routes = {}
        return routes.get(host + path) or routes.get(path) or {}

    def _inside(self, relative):
        full = os.path.realpath(os.path.join(self.p["www"], relative.lstrip("/")))
        www = os.path.realpath(self.p["www"])
        return full if full.startswith(www + os.sep) else None

    def static_file(self, host, path):
        for relative in (host + path, path):
            full = self._inside(relative)
            if full and os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read()
        return None

    def record(self, entry):
        with self.lock, open(self.p["record"], "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and vanished clients are part of the tests


def serve(box):
    p = paths(box)
    world = World(box)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(p["pki"], "server.pem"), os.path.join(p["pki"], "server.key"))
    servers = []
    for port, scheme in ((HTTPS_PORT, "https"), (HTTP_PORT, "http")):
        server = Server((ADDRESS, port), Handler)
        server.world, server.scheme = world, scheme
        if scheme == "https":
            # The handshake happens in the request's thread, not in the accepting one.
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(server)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()
    with open(p["pid"] + ".tmp", "w") as f:
        f.write("%d\n" % os.getpid())
    os.replace(p["pid"] + ".tmp", p["pid"])
    while True:  # until SIGTERM (stop()) or the end of the box
        signal.pause()


def main(argv):
    ap = argparse.ArgumentParser(prog="outside.py", description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="action", required=True)
    s = sub.add_parser("serve", help="serve (start() runs this)")
    s.add_argument("--box", required=True, help="the box's control directory (RUNDIR/box)")
    args = ap.parse_args(argv)
    return serve(args.box)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
