#!/usr/bin/python3
"""Geo tag benchmark: "/geo-tags" on an index of 2,000 tags against "/ping" in the same run,
and the index rebuild over the real geo files inside the first request.

    bench/geo.py BINARY        # needs root; starts its own router box

The reader on its own (against `cat`) is bench/tag_reader_bench.cpp.
These are measurements, not tests: nothing fails when a figure is poor.
"""
import http.client
import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
from lib import BRIDGE_ADDR, PANEL_PORT, ZELVORA, Panel, reset_box, session_header, write_text  # noqa: E402

REQUESTS = 2000
TAGS = 2000
GEO_DIR = ZELVORA + "/geofile"
INDEX = GEO_DIR + "/geo-index.json"
REAL_DATA = next((d for d in (os.environ.get("ZV_TESTDATA", "") and os.path.join(os.environ["ZV_TESTDATA"], "geo"),
                              os.path.join(os.path.dirname(ROOT), "shared", "testdata", "geo"),
                              "/work/shared/testdata/geo") if d and os.path.isdir(d)),
                 "/work/shared/testdata/geo")
MIB = 1024 * 1024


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
    if len(sys.argv) != 2:
        raise SystemExit("usage: %s BINARY" % sys.argv[0])
    binary = os.path.realpath(sys.argv[1])
    if not os.environ.get("ROUTERBOX"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", os.path.join(ROOT, "tools", "routerbox", "box.py"), "run",
                                      "--", "/usr/bin/python3", os.path.abspath(__file__), binary])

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
        print("/geo-tags on an index of %d tags (reply %d bytes), %d sequential keep-alive requests"
              % (TAGS, len(body), REQUESTS))
        print("  /geo-tags median %.3f ms, p99 %.3f ms, %.0f requests/s"
              % (geo_median * 1e3, sorted(geo_times)[int(REQUESTS * 0.99)] * 1e3, REQUESTS / sum(geo_times)))
        print("  /ping     median %.3f ms (reference)" % (ping_median * 1e3))
        print("  ratio /geo-tags / /ping %.1f" % (geo_median / ping_median))
        print("  RssAnon before %.2f MiB, after %.2f MiB" % (idle / MIB, after_geo / MIB))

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
        print("rebuild inside the first request over %s + %s (%d tags)"
              % (os.path.basename(ip), os.path.basename(site), first[3]))
        print("  request with rebuild median %.1f ms" % (statistics.median(r[0] for r in rebuilds) * 1e3))
        print("  RssAnon before %.2f MiB, after %.2f MiB (memory handed back after each rebuild)"
              % (first[1] / MIB, rebuilds[-1][2] / MIB))
    finally:
        panel.kill()


if __name__ == "__main__":
    main()
