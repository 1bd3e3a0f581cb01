#!/usr/bin/python3
"""Geo tag benchmark: "/geo-tags" on an index of 2,000 tags against "/ping" in the same run,
the index rebuild over the real geo files inside the first request, and (given its
binary) the tag reader on its own against `cat` of the largest real geo file.

    bench/geo.py BINARY [TAG_READER_BENCH]    # needs root; starts its own router box

TAG_READER_BENCH is bench/tag_reader_bench.cpp built (run.sh builds it). The figures
replace the "Last results: geo" section of bench/README.md.
These are measurements, not tests: nothing fails when a figure is poor.
"""
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
sys.path.insert(0, HERE)
from bench import machine, write_readme  # noqa: E402
from boxlib import (BRIDGE_ADDR, PANEL_PORT, ZELVORA, Panel, reset_box, session_header, test_data_dir,  # noqa: E402
                    write_text)

REQUESTS = 2000
TAGS = 2000
GEO_DIR = ZELVORA + "/geofile"
INDEX = GEO_DIR + "/geo-index.json"
REAL_DATA = test_data_dir("geo")
MIB = 1024 * 1024
REPORT = []


def report(text):
    """A line of the figures that also go into bench/README.md."""
    print(text, flush=True)
    REPORT.append("- " + text)


def largest_geo_file():
    files = [os.path.join(REAL_DATA, n) for n in os.listdir(REAL_DATA) if n.endswith(".dat")]
    return max(files, key=os.path.getsize)


def tag_reader_figures(reader_bench):
    """Runs the reader benchmark on the largest real geo file; its printed figures."""
    path = largest_geo_file()
    done = subprocess.run([reader_bench, path], capture_output=True, text=True)
    print(done.stdout, end="", flush=True)
    if done.returncode not in (0, 1):  # 1: a target missed, still figures
        raise SystemExit("tag reader bench failed: %s" % done.stderr.strip())
    figures = {}
    for line in done.stdout.splitlines():
        line = line.strip()
        for key, label in (("reader", "tag reader"), ("cat", "cat FILE >/dev/null"),
                           ("ratio", "ratio reader / cat"), ("reads", "ratio reader / reads"),
                           ("growth", "peak RSS growth"), ("file", "file:")):
            if line.startswith(label):
                figures[key] = line[len(label):].split()[0] if key != "file" else line[len(label):].strip()
    return figures


def rss_anon(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    return 0


def timed_requests(path, cookie, count):
    """Sequential requests over one keep-alive connection; per-request seconds and the last body."""
    conn = http.client.HTTPConnection(BRIDGE_ADDR, PANEL_PORT, timeout=30)
    times, body = [], b""
    try:
        for _ in range(count):
            start = time.perf_counter()
            conn.request("GET", path, headers=cookie)
            resp = conn.getresponse()
            body = resp.read()
            times.append(time.perf_counter() - start)
            if resp.status != 200:
                raise SystemExit("%s answered %d: %r" % (path, resp.status, body[:200]))
    finally:
        conn.close()
    return times, body


def index_of(count):
    """An index whose ip and site lists overlap, merging to `count` names."""
    names = ["TAG-%04d" % i for i in range(count)]
    ip = names[: count * 3 // 5]
    site = names[count * 2 // 5:]
    return json.dumps({"ip_tags": ip, "site_tags": site, "indexed_at": "2025-06-01T04:00:07Z"},
                      separators=(",", ":"))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: %s BINARY [TAG_READER_BENCH]" % sys.argv[0])
    binary = os.path.realpath(sys.argv[1])
    if not os.environ.get("ROUTERBOX"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.join(ROOT, "tools", "routerbox", "box.py"), "run",
                                      "--", "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    head = ["- date: " + time.strftime("%Y-%m-%d %H:%M"), "- machine: " + machine(),
            "- load average before the run: " + load,
            "- binary: %s, %d bytes" % (os.path.relpath(binary, ROOT), os.path.getsize(binary))]
    if len(sys.argv) == 3:
        r = tag_reader_figures(os.path.realpath(sys.argv[2]))
        report("tag reader over %s: %s ms against %s ms for `cat FILE > /dev/null` (medians of 31, page cache "
               "warm): ratio %s (target <= 3; cat's time is mostly its process start, and against plain 64 KiB "
               "reads in the same process the reader takes %sx); peak RSS growth %s KiB (target < 1024)"
               % (os.path.basename(r.get("file", "?")), r.get("reader", "?"), r.get("cat", "?"), r.get("ratio", "?"),
                  r.get("reads", "?"), r.get("growth", "?")))

    reset_box()
    write_text(INDEX, index_of(TAGS))
    panel = Panel(binary).start()
    try:
        cookie = session_header(panel.login())
        timed_requests("/geo-tags", cookie, 50)  # warm up
        timed_requests("/ping", cookie, 50)
        idle = rss_anon(panel.pid)
        geo_times, body = timed_requests("/geo-tags", cookie, REQUESTS)
        after_geo = rss_anon(panel.pid)
        ping_times, _ = timed_requests("/ping", cookie, REQUESTS)
        tags = json.loads(body)["tags"]
        assert len(tags) == TAGS, len(tags)

        geo_median = statistics.median(geo_times)
        ping_median = statistics.median(ping_times)
        report("/geo-tags on an index of %d tags (reply %d bytes), %d sequential keep-alive requests: median "
               "%.3f ms, p99 %.3f ms, %.0f requests/s; /ping in the same run median %.3f ms (ratio %.1f); "
               "RssAnon %.2f MiB before, %.2f MiB after"
               % (TAGS, len(body), REQUESTS, geo_median * 1e3, sorted(geo_times)[int(REQUESTS * 0.99)] * 1e3,
                  REQUESTS / sum(geo_times), ping_median * 1e3, geo_median / ping_median, idle / MIB,
                  after_geo / MIB))

        # The first request with no index rebuilds it inside the request from the real files.
        os.makedirs(GEO_DIR, exist_ok=True)
        ip = shutil.copy(os.path.join(REAL_DATA, "geoip-only-cn-private.dat"), GEO_DIR + "/geoip.dat")
        site = shutil.copy(os.path.join(REAL_DATA, "dlc.dat"), GEO_DIR + "/geosite.dat")
        write_text(ZELVORA + "/zvcore.conf", "GeoIPFile=%s\nGeoSiteFile=%s\n" % (ip, site))
        rebuilds = []
        for _ in range(5):
            os.remove(INDEX)
            before = rss_anon(panel.pid)
            times, body = timed_requests("/geo-tags", cookie, 1)
            rebuilds.append((times[0], before, rss_anon(panel.pid), len(json.loads(body)["tags"])))
        first = rebuilds[0]
        report("/geo-tags rebuilding a missing index inside the request over %s + %s (%d tags): median %.1f ms; "
               "RssAnon %.2f MiB before, %.2f MiB after the last of 5 (memory handed back after each rebuild)"
               % (os.path.basename(ip), os.path.basename(site), first[3],
                  statistics.median(r[0] for r in rebuilds) * 1e3, first[1] / MIB, rebuilds[-1][2] / MIB))
    finally:
        panel.kill()
    write_readme(head + REPORT, title="Last results: geo")
    print("\nwritten to bench/README.md")


if __name__ == "__main__":
    main()
