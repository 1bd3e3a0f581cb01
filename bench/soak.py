#!/usr/bin/python3
"""Soak run: a steady mix of the panel's everyday requests for a long time; runs inside a
router box (with the outside world, for the demo geo files' CA and hosts):

    tools/routerbox/box.py run --outside -- python3 bench/soak.py BINARY [MINUTES]

MINUTES defaults to 30. Every second a fixed schedule of requests goes out from a few
client threads: /ping, /config, /geo-tags (an index of the real geo test files),
/proxy/interfaces (an RCI read through curl), logins, page loads ("/" and every asset it
names) and a /save of a mid-size list (5,000 domain lines, 2,000 CIDR lines; each one
restarts the fake daemon). Every 10 s the panel's RssAnon, VmRSS, open descriptors and
threads are sampled. After a warm-up (the first WARMUP_SECONDS) the figures should stay
flat: the report gives, per measure, the first sample after warm-up, the last, the
largest, and the least-squares slope per 10 minutes. It writes the section
"Last results: soak" of bench/README.md and draws bench/soak.svg itself.
"""
import http.client
import json
import os
import re
import shutil
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, proc_status, write_readme  # noqa: E402
from boxlib import (BRIDGE_ADDR, FORM_TYPE, PANEL_PORT, SESSION_COOKIE, ZELVORA, Panel, Sim,  # noqa: E402
                    form, reset_box, test_data_dir, write_text)

SAMPLE_EVERY = 10.0
WARMUP_SECONDS = 120
DOMAIN_LINES = 5000
CIDR_LINES = 2000
TARGETS = ["Target%d" % i for i in range(8)]
GEO_DIR = ZELVORA + "/geofile"
MIB = 1024 * 1024
SVG_PATH = os.path.join(HERE, "soak.svg")

# Requests per period of seconds: (name, period). One client thread per kind, so a
# slow kind (the /save waits 2 s for the daemon's status check) never delays the others.
SCHEDULE = [
    ("ping", 0.1),
    ("config", 1.0),
    ("geo-tags", 1.0),
    ("proxy-interfaces", 2.0),
    ("login", 5.0),
    ("page", 5.0),
    ("save", 10.0),
]


def say(text=""):
    print(text, flush=True)


def domain_list():
    lines = []
    for i in range(DOMAIN_LINES):
        if i % 50 == 0:
            lines.append("##Group %d" % i)
        lines.append("d%d.example%d.com/%s" % (i, i % 97, TARGETS[i % len(TARGETS)]))
    return "\n".join(lines)


def cidr_list():
    lines = []
    for i in range(CIDR_LINES):
        if i % 250 == 0:
            lines.append("/" + TARGETS[(i // 250) % len(TARGETS)])
        lines.append("10.%d.%d.0/24" % ((i >> 8) & 255, i & 255))
    return "\n".join(lines)


def prepare():
    """Settings naming the lists and the real geo files; the router knows the targets."""
    os.makedirs(GEO_DIR, exist_ok=True)
    real = test_data_dir("geo")
    shutil.copy(os.path.join(real, "geoip-only-cn-private.dat"), GEO_DIR + "/geoip.dat")
    shutil.copy(os.path.join(real, "dlc.dat"), GEO_DIR + "/geosite.dat")
    write_text(ZELVORA + "/zvcore.conf",
               "CIDR=true\nCIDRfile=%s/ip.list\nPolicyOrder=%s\nGeoIPFile=%s/geoip.dat\nGeoSiteFile=%s/geosite.dat\n"
               % (ZELVORA, ",".join(TARGETS), GEO_DIR, GEO_DIR))
    write_text(ZELVORA + "/domain.conf", domain_list())
    write_text(ZELVORA + "/ip.list", cidr_list())
    Sim.update(policies={name: {"description": name} for name in TARGETS})


class Client:
    """One keep-alive connection with the session cookie; reconnects after an error."""

    def __init__(self, session):
        self.session = session
        self.conn = None

    def call(self, method, path, body=None, headers=None, cookie=True):
        headers = dict(headers or {})
        if cookie:
            headers["Cookie"] = "%s=%s" % (SESSION_COOKIE, self.session)
        if self.conn is None:
            self.conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=60)
        try:
            self.conn.request(method, path, body, headers)
            resp = self.conn.getresponse()
            data = resp.read()
            if resp.getheader("Connection", "").lower() == "close":
                self.close()
            return resp.status, data, resp
        except (OSError, http.client.HTTPException):
            self.close()
            raise

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def login(client):
    status, data, resp = client.call("POST", "/login", form(login="admin", password="admin"), FORM_TYPE, cookie=False)
    cookie = re.search(SESSION_COOKIE + r"=([0-9a-f]+)", resp.getheader("Set-Cookie") or "")
    if status != 200 or json.loads(data) != {"success": True} or not cookie:
        raise RuntimeError("login: %d %r" % (status, data[:100]))
    return cookie.group(1)


ASSET_REF = re.compile(rb'(?:src|href)="(/[^"#?]*)"')


class Soak:
    def __init__(self, seconds, session):
        self.seconds = seconds
        self.session = session
        self.counts = {name: 0 for name, _ in SCHEDULE}
        self.errors = {name: 0 for name, _ in SCHEDULE}
        self.first_error = {}
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.missing_assets = set()
        self.save_body = json.dumps({"domainFile": domain_list(), "cidrFile": cidr_list()})

    def one(self, client, kind):
        if kind == "ping":
            status, data, _ = client.call("GET", "/ping")
            ok = status == 200 and data == b"pong"
        elif kind == "config":
            status, data, _ = client.call("GET", "/config")
            ok = status == 200 and b"domainFile" in data
        elif kind == "geo-tags":
            status, data, _ = client.call("GET", "/geo-tags")
            ok = status == 200 and b'"success":true' in data
        elif kind == "proxy-interfaces":
            status, data, _ = client.call("GET", "/proxy/interfaces")
            ok = status == 200 and b"interfaces" in data
        elif kind == "login":
            client.session = login(client)
            status, data, ok = 200, b"", True
        elif kind == "page":
            status, data, _ = client.call("GET", "/")
            ok = status == 200
            # Script tags of page modules not written yet answer 404; they are counted apart.
            for path in sorted(set(ASSET_REF.findall(data))) if ok else []:
                asset_status, _, _ = client.call("GET", path.decode())
                ok = ok and asset_status in (200, 404)
                if asset_status == 404:
                    self.missing_assets.add(path.decode())
        elif kind == "save":
            status, data, _ = client.call("POST", "/save", self.save_body, {"Content-Type": "application/json"})
            ok = status == 200 and b'"success":true' in data
        if not ok:
            raise RuntimeError("%s: %d %r" % (kind, status, data[:120]))

    def worker(self, kind, period):
        client = Client(self.session)
        next_at = time.monotonic()
        while not self.stop.is_set():
            try:
                self.one(client, kind)
                with self.lock:
                    self.counts[kind] += 1
            except Exception as e:  # every failure is a figure of the run
                with self.lock:
                    self.errors[kind] += 1
                    self.first_error.setdefault(kind, "%s: %s" % (type(e).__name__, e))
                client.close()
            next_at += period
            delay = next_at - time.monotonic()
            if delay > 0:
                self.stop.wait(delay)
            else:
                next_at = time.monotonic()  # fell behind: keep the rate, do not burst
        client.close()

    def run(self, pid):
        threads = [threading.Thread(target=self.worker, args=kind, daemon=True) for kind in SCHEDULE]
        began = time.monotonic()
        for t in threads:
            t.start()
        samples = []
        next_sample = began
        while True:
            now = time.monotonic()
            if now >= next_sample:
                samples.append(sample(pid, now - began))
                s = samples[-1]
                with self.lock:
                    done = sum(self.counts.values())
                    failed = sum(self.errors.values())
                say("%6.0f s  RssAnon %6.2f MiB  VmRSS %6.2f MiB  fds %3d  threads %2d  requests %d  errors %d"
                    % (s["t"], s["anon"] / MIB, s["rss"] / MIB, s["fds"], s["threads"], done, failed))
                next_sample += SAMPLE_EVERY
            if now - began >= self.seconds:
                break
            time.sleep(min(0.5, max(0.0, next_sample - time.monotonic())))
        self.stop.set()
        for t in threads:
            t.join(70)
        samples.append(sample(pid, time.monotonic() - began))
        return samples


def sample(pid, t):
    status = proc_status(pid)
    with open("/proc/%d/status" % pid) as f:
        threads = int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))
    return {"t": t, "anon": status["RssAnon"], "rss": status["VmRSS"],
            "fds": len(os.listdir("/proc/%d/fd" % pid)), "threads": threads}


def slope_per_10min(points):
    """Least-squares slope of (t, value) points, per 600 s."""
    if len(points) < 2:
        return 0.0
    ts = [t for t, _ in points]
    vs = [v for _, v in points]
    mt, mv = statistics.fmean(ts), statistics.fmean(vs)
    den = sum((t - mt) ** 2 for t in ts)
    return 0.0 if den == 0 else 600 * sum((t - mt) * (v - mv) for t, v in points) / den


# --- the plot -------------------------------------------------------------------------------

def svg_plot(samples, warmup):
    """Four small panels (RssAnon, VmRSS in MiB; descriptors; threads) over minutes."""
    width, panel_h, left, right, top, gap = 720, 120, 60, 20, 30, 40
    measures = [("anon", "RssAnon (MiB)", MIB, "#1f77b4"), ("rss", "VmRSS (MiB)", MIB, "#2ca02c"),
                ("fds", "open descriptors", 1, "#d62728"), ("threads", "threads", 1, "#9467bd")]
    height = top + len(measures) * (panel_h + gap)
    t_max = max(s["t"] for s in samples) or 1
    plot_w = width - left - right
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="sans-serif" font-size="11">' % (width, height, width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="18" font-size="13">zvweb soak: %d minutes, sampled every %d s '
           '(grey: warm-up)</text>' % (left, round(t_max / 60), SAMPLE_EVERY)]
    for i, (key, label, unit, colour) in enumerate(measures):
        y0 = top + i * (panel_h + gap) + 10
        values = [s[key] / unit for s in samples]
        hi = max(values) * 1.15 or 1
        lo = 0.0

        def x(t):
            return left + plot_w * t / t_max

        def y(v):
            return y0 + panel_h - panel_h * (v - lo) / (hi - lo)
        out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="#eee"/>'
                   % (left, y0, x(min(warmup, t_max)) - left, panel_h))
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>'
                   % (left, y0, plot_w, panel_h))
        out.append('<text x="%d" y="%d">%s</text>' % (left, y0 - 4, label))
        for frac in (0, 0.5, 1):
            v = lo + (hi - lo) * frac
            out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>'
                       % (left - 4, y(v) + 4, ("%.1f" % v) if unit != 1 else ("%d" % round(v))))
        for minute in range(0, int(t_max // 60) + 1, 5):
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%d min</text>'
                       % (x(minute * 60), y0 + panel_h + 13, minute))
        points = " ".join("%.1f,%.1f" % (x(s["t"]), y(v)) for s, v in zip(samples, values))
        out.append('<polyline fill="none" stroke="%s" stroke-width="1.5" points="%s"/>' % (colour, points))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: soak.py BINARY [MINUTES]", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) == 3 else 30.0
    reset_box()
    prepare()
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    panel = Panel(binary).start()
    try:
        session = login(Client(""))
        say("soak: %s, %.0f minutes; machine %s; load average %s" % (binary, minutes, machine(), load_before))
        soak = Soak(minutes * 60, session)
        samples = soak.run(panel.pid)
        alive = panel.proc.poll() is None
    finally:
        panel.kill()
    with open("/proc/loadavg") as f:
        load_after = " ".join(f.read().split()[:3])

    warm = [s for s in samples if s["t"] >= WARMUP_SECONDS] or samples
    lines = ["- date: %s; machine: %s; load average before %s, after %s"
             % (time.strftime("%Y-%m-%d %H:%M"), machine(), load_before, load_after),
             "- binary: %s; %.0f minutes; warm-up %d s; %d samples every %d s; panel still running at the end: %s"
             % (binary, minutes, WARMUP_SECONDS, len(samples),
                SAMPLE_EVERY, "yes" if alive else "NO"),
             "- requests: " + ", ".join("%s %d (%d failed)" % (k, soak.counts[k], soak.errors[k]) for k, _ in SCHEDULE)]
    if soak.missing_assets:
        lines.append("- page loads: %d assets the page names answer 404 (modules not written yet), left out"
                     % len(soak.missing_assets))
    for kind, text in sorted(soak.first_error.items()):
        lines.append("- first failure of %s: %s" % (kind, text[:200]))
    lines += ["", "| measure | after warm-up | at the end | largest after warm-up | slope per 10 min |",
              "|---|---:|---:|---:|---:|"]
    for key, label, unit, fmt in (("anon", "RssAnon", MIB, "%.2f MiB"), ("rss", "VmRSS", MIB, "%.2f MiB"),
                                  ("fds", "open descriptors", 1, "%d"), ("threads", "threads", 1, "%d")):
        values = [s[key] / unit for s in warm]
        slope = slope_per_10min([(s["t"], s[key] / unit) for s in warm])
        lines.append("| %s | %s | %s | %s | %s |" % (label, fmt % values[0], fmt % values[-1], fmt % max(values),
                                                   ("%+.3f MiB" % slope) if unit != 1 else "%+.2f" % slope))
    lines += ["", "![soak plot](soak.svg)"]
    with open(SVG_PATH, "w") as f:
        f.write(svg_plot(samples, WARMUP_SECONDS))
    say("\n".join(lines))
    write_readme(lines, title="Last results: soak")
    return 0 if alive and not any(soak.errors.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
