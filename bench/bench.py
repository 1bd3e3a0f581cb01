#!/usr/bin/python3
"""Panel benchmark; runs inside a router box (bench/run.sh starts it there).

    bench.py BINARY

Prints start-up time, memory at idle and after a login/request load, and wrk throughput
of "/ping" and a static asset against nginx serving the same bytes in the same run;
writes the figures into bench/README.md under "Last results".
"""
import datetime
import http.client
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
from boxlib import (BRIDGE_ADDR, FORM_TYPE, PANEL_PORT, PID_FILE, SESSION_COOKIE,  # noqa: E402
                    Panel, ctl, form, port_open, request, reset_box)

STARTUP_RUNS = 9
LOGINS = 1000
# Fewer than the login throttle's five attempts in flight from one address.
LOGIN_CONNECTIONS = 4
GATED = 10000
GATED_CONNECTIONS = 32
WRK_ROUNDS = 3
WRK_ROUND = 2
PRIORITY = -10
WRK_CONNECTIONS = 64
NGINX_PORT = 8081
ASSET = "/assets/style/base.css"
MIB = 1024 * 1024

IDLE_ANON_LIMIT = 4 * MIB
PEAK_ANON_LIMIT = 16 * MIB
PING_RATIO_LIMIT = 0.5


def say(text=""):
    print(text, flush=True)


def mib(n):
    return "%.2f MiB" % (n / MIB)


# --- /proc ----------------------------------------------------------------------------------

def proc_status(pid):
    """VmHWM, VmRSS, RssAnon, RssFile, ... of /proc/PID/status, in bytes."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            parts = value.split()
            if len(parts) == 2 and parts[1] == "kB":
                out[name] = int(parts[0]) * 1024
    return out


def anon_by_region(pid, binary):
    """Anonymous memory of the process split by where it lives, in bytes."""
    regions = {"heap": 0, "binary data": 0, "stack": 0, "other mappings": 0}
    real = os.path.realpath(binary)
    where = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                fields = line.split(None, 5)
                path = fields[5].strip() if len(fields) > 5 else ""
                if path == "[heap]":
                    where = "heap"
                elif path.startswith("[stack"):
                    where = "stack"
                elif path == real:
                    where = "binary data"
                else:
                    where = "other mappings"
            elif line.startswith("Anonymous:"):
                regions[where] += int(line.split()[1]) * 1024
    return regions


class AnonSampler:
    """Polls RssAnon every 10 ms from a thread and keeps the largest value."""

    def __init__(self, pid):
        self.pid, self.peak, self.samples = pid, 0, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            try:
                self.peak = max(self.peak, proc_status(self.pid)["RssAnon"])
                self.samples += 1
            except (OSError, KeyError):
                return
            self._stop.wait(0.01)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


# --- load -----------------------------------------------------------------------------------

def parallel(count, connections, work):
    """Runs work(conn, i) for i in range(count) over `connections` keep-alive connections;
    returns the error texts (empty when all went well)."""
    errors, lock, next_i = [], threading.Lock(), [0]

    def worker():
        conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=30)
        try:
            while True:
                with lock:
                    i = next_i[0]
                    if i >= count:
                        return
                    next_i[0] += 1
                try:
                    problem = work(conn, i)
                except (OSError, http.client.HTTPException) as e:
                    conn.close()
                    problem = "%s: %s" % (type(e).__name__, e)
                if problem:
                    with lock:
                        errors.append(problem)
        finally:
            conn.close()

    threads = [threading.Thread(target=worker) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def login_all(count):
    sessions, lock = [], threading.Lock()
    body = form(login="admin", password="admin")

    def one(conn, i):
        conn.request("POST", "/login", body, FORM_TYPE)
        resp = conn.getresponse()
        data = resp.read()
        cookie = re.search(SESSION_COOKIE + r"=([0-9a-f]+)", resp.getheader("Set-Cookie") or "")
        try:
            ok = json.loads(data) == {"success": True}
        except ValueError:
            ok = False
        if resp.status != 200 or not ok or not cookie:
            return "login: %d %r" % (resp.status, data[:100])
        with lock:
            sessions.append(cookie.group(1))
        return None

    return sessions, parallel(count, LOGIN_CONNECTIONS, one)


def ping_all(count, sessions):
    def one(conn, i):
        conn.request("GET", "/ping", headers={
            "Cookie": "%s=%s" % (SESSION_COOKIE, sessions[i % len(sessions)])})
        resp = conn.getresponse()
        data = resp.read()
        if resp.status != 200 or data != b"pong":
            return "ping: %d %r" % (resp.status, data[:100])
        return None

    return parallel(count, GATED_CONNECTIONS, one)


# --- start-up -------------------------------------------------------------------------------

def clear_pid_file():
    try:
        os.remove(PID_FILE)
    except FileNotFoundError:
        pass


def startup_ms(binary):
    """Milliseconds from starting the binary to its port accepting a connection."""
    clear_pid_file()
    panel = Panel(binary)
    begun = time.monotonic()
    panel.start(wait=False)
    try:
        while True:
            s = socket.socket()
            try:
                s.connect((BRIDGE_ADDR, PANEL_PORT))
                return (time.monotonic() - begun) * 1000
            except ConnectionRefusedError:
                pass
            finally:
                s.close()
            if panel.proc.poll() is not None:
                raise RuntimeError("zvweb exited before listening: %r" % panel.result())
            if time.monotonic() - begun > 15:
                raise RuntimeError("zvweb did not listen within 15 s")
            time.sleep(0.0005)
    finally:
        panel.stop()


# --- wrk and nginx --------------------------------------------------------------------------

def place(pid, cpu):
    """Puts a process on one CPU with a raised priority, so that other work on the
    machine disturbs the servers and wrk alike and as little as possible."""
    try:
        if cpu is not None:
            os.sched_setaffinity(pid, {cpu})
        os.setpriority(os.PRIO_PROCESS, pid, PRIORITY)
    except OSError:
        pass


def placer(cpu):
    return lambda: place(0, cpu)


def child_pids(pid):
    """The process's direct children."""
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        children.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return children


def cpu_split(pid):
    """User and system CPU time used so far by the process and its direct children."""
    user = system = 0
    for p in {pid, *child_pids(pid)}:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            user += int(fields[11])
            system += int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return user / os.sysconf("SC_CLK_TCK"), system / os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time used so far by the process and its direct children."""
    return sum(cpu_split(pid))


class Rate:
    """wrk figures of one server and path, summed over rounds."""

    def __init__(self):
        self.requests, self.seconds, self.cpu, self.problems = 0, 0.0, 0.0, []

    @property
    def per_second(self):
        return self.requests / self.seconds if self.seconds else 0.0

    @property
    def cpu_share(self):
        return self.cpu / self.seconds if self.seconds else 0.0

    def cpu_text(self):
        if not self.requests:
            return "n/a"
        return "%.1f us (%.0f%%)" % (self.cpu / self.requests * 1e6, self.cpu_share * 100)


def wrk(rate, url, headers, cpu, server_pid):
    """Runs wrk once for WRK_ROUND seconds and adds its figures to rate."""
    argv = ["wrk", "-t", "1", "-c", str(WRK_CONNECTIONS), "-d", "%ds" % WRK_ROUND]
    for h in headers:
        argv += ["-H", h]
    argv.append(url)
    cpu0 = cpu_seconds(server_pid)
    out = subprocess.run(argv, capture_output=True, text=True, preexec_fn=placer(cpu)).stdout
    used = cpu_seconds(server_pid) - cpu0
    m = re.search(r"(\d+) requests in ([\d.]+)(m?s)", out)
    if not m:
        rate.problems.append("wrk failed: " + out.strip()[-300:])
        return
    rate.requests += int(m.group(1))
    rate.seconds += float(m.group(2)) / (1000 if m.group(3) == "ms" else 1)
    rate.cpu += used
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        rate.problems.append("%s non-2xx" % m.group(1))
    m = re.search(r"Socket errors: (.*)", out)
    if m:
        rate.problems.append("socket errors: " + m.group(1))


NGINX_CONF = """\
# The files live in the box's private run directory.
user root;
worker_processes 1;
master_process on;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    server_tokens off;
    client_body_temp_path {dir}/body;
    proxy_temp_path {dir}/proxy;
    fastcgi_temp_path {dir}/fastcgi;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    types {{ text/css css; }}
    server {{
        listen {addr}:{port};
        location = /ping {{
            default_type "text/plain; charset=utf-8";
            add_header Set-Cookie "{cookie}";
            return 200 "pong";
        }}
        location / {{ root {dir}/www; }}
    }}
}}
"""


def start_nginx(workdir, asset_bytes, cookie_line, cpu):
    """Starts nginx serving the same bytes as the panel; returns the process or None."""
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
    if not nginx:
        return None, "nginx is not installed"
    os.makedirs(os.path.join(workdir, "www", os.path.dirname(ASSET.lstrip("/"))), exist_ok=True)
    with open(os.path.join(workdir, "www", ASSET.lstrip("/")), "wb") as f:
        f.write(asset_bytes)
    conf = os.path.join(workdir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(dir=workdir, addr=BRIDGE_ADDR, port=NGINX_PORT, cookie=cookie_line))
    proc = subprocess.Popen([nginx, "-c", conf, "-p", workdir], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=placer(cpu))
    deadline = time.monotonic() + 5
    while not port_open(BRIDGE_ADDR, NGINX_PORT):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            err = proc.stderr.read().decode(errors="replace").strip()
            return None, "nginx did not start: " + err[-300:]
        time.sleep(0.01)
    return proc, ""


def stop_nginx(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGQUIT)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# --- report ---------------------------------------------------------------------------------

def machine():
    cpu = platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.lower().startswith(("model name", "cpu model")):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %s, %d CPUs" % (platform.machine(), cpu, os.cpu_count() or 0)


def write_readme(lines, title="Last results"):
    """Replaces the section `## <title>` of bench/README.md (appends it when missing)."""
    path = os.path.join(HERE, "README.md")
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        text = "# Benchmarks\n"
    heading = "\n## %s\n" % title
    section = heading + "\n" + "\n".join(lines) + "\n"
    start = text.find(heading)
    if start < 0:
        text = text.rstrip("\n") + "\n" + section
    else:
        end = text.find("\n## ", start + len(heading))
        text = text[:start] + section + (text[end:] if end >= 0 else "")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 2:
        print("usage: bench.py BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    reset_box()
    two_cpus = (os.cpu_count() or 1) >= 2
    server_cpu, client_cpu = (0, 1) if two_cpus else (None, None)
    began = time.monotonic()
    figures, notes = {}, []
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])

    say("zvweb benchmark: %s (%s)" % (binary, mib(os.path.getsize(binary))))
    say("machine: %s; load average %s" % (machine(), load_before))

    # Start-up: one untimed start warms the page cache.
    startup_ms(binary)
    runs = [startup_ms(binary) for _ in range(STARTUP_RUNS)]
    figures["startup"] = statistics.median(runs)
    say("start-up to listening: median %.1f ms (min %.1f, max %.1f, %d runs)"
        % (figures["startup"], min(runs), max(runs), len(runs)))

    # Memory.
    clear_pid_file()
    panel = Panel(binary).start()
    pid = panel.pid
    try:
        time.sleep(1.0)
        idle = proc_status(pid)
        idle_regions = anon_by_region(pid, binary)
        figures["idle"] = idle
        say("idle: RssAnon %s, VmRSS %s, VmHWM %s"
            % (mib(idle["RssAnon"]), mib(idle["VmRSS"]), mib(idle["VmHWM"])))
        say("  anonymous by region: " + ", ".join("%s %s" % (k, mib(v)) for k, v in idle_regions.items()))

        with AnonSampler(pid) as sampler:
            t0 = time.monotonic()
            sessions, errors = login_all(LOGINS)
            t1 = time.monotonic()
            errors += ping_all(GATED, sessions) if sessions else ["no session to use"]
            t2 = time.monotonic()
        if errors:
            notes.append("load errors: %d, first: %s" % (len(errors), errors[0]))
        after = proc_status(pid)
        peak_regions = anon_by_region(pid, binary)
        figures["after"] = after
        figures["peak_anon"] = max(sampler.peak, after["RssAnon"])
        say("load: %d logins in %.1f s, %d gated /ping in %.1f s, %d errors"
            % (len(sessions), t1 - t0, GATED, t2 - t1, len(errors)))
        say("after load: RssAnon peak %s (%d samples), RssAnon now %s, VmHWM %s, VmRSS now %s"
            % (mib(figures["peak_anon"]), sampler.samples, mib(after["RssAnon"]),
               mib(after["VmHWM"]), mib(after["VmRSS"])))
        say("  anonymous by region: " + ", ".join("%s %s" % (k, mib(v)) for k, v in peak_regions.items()))

        # Throughput: the servers share one CPU, wrk has the other; panel and nginx take
        # turns in short rounds so that changing load on the machine hits both alike.
        for task in os.listdir("/proc/%d/task" % pid):
            place(int(task), server_cpu)
        cookie = "%s=%s" % (SESSION_COOKIE, sessions[0]) if sessions else ""
        ping = request("GET", "/ping", {"Cookie": cookie})
        asset = request("GET", ASSET)
        if ping.status != 200 or ping.body != b"pong":
            notes.append("/ping with the session cookie answered %d %r" % (ping.status, ping.body[:60]))
        if asset.status != 200:
            notes.append("%s answered %d" % (ASSET, asset.status))
        workdir = ctl("bench-nginx")
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        nginx, why = None, ""
        if not shutil.which("wrk"):
            notes.append("wrk is not installed (apt-get install wrk); no throughput figures")
        else:
            nginx, why = start_nginx(workdir, asset.body, ping.header("Set-Cookie") or cookie, server_cpu)
            if not nginx:
                notes.append(why + "; nginx figures missing")
        rows = []
        try:
            for label, headers in (("/ping", ["Cookie: " + cookie]), (ASSET, [])) if shutil.which("wrk") else ():
                ours, theirs = Rate(), Rate()
                for _ in range(WRK_ROUNDS):
                    wrk(ours, "http://%s:%d%s" % (BRIDGE_ADDR, PANEL_PORT, label), headers, client_cpu, pid)
                    if nginx:
                        wrk(theirs, "http://%s:%d%s" % (BRIDGE_ADDR, NGINX_PORT, label), headers,
                            client_cpu, nginx.pid)
                for who, r in (("zvweb", ours), ("nginx", theirs)):
                    if r.problems:
                        notes.append("wrk %s %s: %s" % (who, label, "; ".join(r.problems)))
                say("wrk %s: zvweb %.0f req/s, CPU %s; nginx %.0f req/s, CPU %s"
                    % (label, ours.per_second, ours.cpu_text(), theirs.per_second, theirs.cpu_text()))
                rows.append((label, ours, theirs))
        finally:
            stop_nginx(nginx)
        check = request("GET", "/ping", {"Cookie": cookie, "Accept": "application/json"})
        if check.status != 200:
            notes.append("the session used by wrk was no longer accepted (%d)" % check.status)
        figures["rows"] = rows
        final = proc_status(pid)
        figures["final_hwm"] = final["VmHWM"]
    finally:
        exited = panel.stop()
        if exited.code not in (0, None):
            notes.append("zvweb exit status %r" % exited.code)

    idle, after = figures["idle"], figures["after"]
    ping_ratio = None
    table = ["| requests/s (wrk -t1 -c%d, %d x %d s each) | zvweb | nginx | ratio "
             "| server CPU per request (share of a core) zvweb / nginx |"
             % (WRK_CONNECTIONS, WRK_ROUNDS, WRK_ROUND), "|---|---:|---:|---:|---:|"]
    for label, ours, theirs in figures["rows"]:
        ratio = ours.per_second / theirs.per_second if theirs.per_second else None
        if label == "/ping":
            ping_ratio = ratio
        table.append("| %s | %.0f | %s | %s | %s / %s |"
                     % (label, ours.per_second, "%.0f" % theirs.per_second if ratio else "n/a",
                        "%.2f" % ratio if ratio else "n/a", ours.cpu_text(), theirs.cpu_text()))

    targets = [
        ("idle RssAnon <= 4 MiB", idle["RssAnon"] <= IDLE_ANON_LIMIT),
        ("peak RssAnon <= 16 MiB", figures["peak_anon"] <= PEAK_ANON_LIMIT),
        ("/ping ratio >= 0.5", ping_ratio is not None and ping_ratio >= PING_RATIO_LIMIT),
    ]
    mem = [
        "| memory | RssAnon | total RSS |",
        "|---|---:|---:|",
        "| idle (1 s after start) | %s | %s |" % (mib(idle["RssAnon"]), mib(idle["VmRSS"])),
        "| peak during %d logins + %d gated requests | %s | %s (VmHWM) |"
        % (LOGINS, GATED, mib(figures["peak_anon"]), mib(after["VmHWM"])),
        "| after that load | %s | %s |" % (mib(after["RssAnon"]), mib(after["VmRSS"])),
        "| peak over the whole run, wrk included | - | %s (VmHWM) |" % mib(figures["final_hwm"]),
    ]
    lines = [
        "- date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "- machine: %s; load average before the run %s" % (machine(), load_before),
        "- binary: %s, %d bytes (%s)" % (os.path.relpath(binary, ROOT) if binary.startswith(ROOT)
                                          else binary, os.path.getsize(binary),
                                          mib(os.path.getsize(binary))),
        "- start-up to listening: %.1f ms (median of %d)" % (figures["startup"], STARTUP_RUNS),
        "",
    ] + mem + [""] + table + [""] + [
        "- targets: " + ", ".join("%s %s" % (name, "met" if ok else "MISSED") for name, ok in targets),
    ] + ["- note: " + n for n in notes] + [
        "- bench time: %.0f s" % (time.monotonic() - began),
    ]
    say()
    for line in lines:
        say(line)
    write_readme(lines)
    say("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
