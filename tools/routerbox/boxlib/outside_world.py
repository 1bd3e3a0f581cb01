"""The box's outside world for tests (tools/routerbox/outside.py): HTTPS on the names of
outside.DEFAULT_NAMES and any asked for, with a CA the box trusts.

    world = Outside.start(names=["lists.example.test"])   # in setUp; clears routes, files, record
    world.route("/db.json.gz", json={...}, gzip=True)
    world.put("/geo/geoip.dat", b"...")
    world.requests()                                      # what reached it
"""
import json
import os
import re
import urllib.parse

from . import rundir, wait_until
import outside

ADDRESS = outside.ADDRESS
CA_BUNDLE = outside.CA_BUNDLE
UNCERTIFIED_NAME = outside.UNCERTIFIED_NAME
DEFAULT_NAMES = outside.DEFAULT_NAMES
QUARNET_RAW = "https://raw.githubusercontent.com/quarnet/quarnet/main"
SHIPPED_DEFAULTS = {"kGeoIpUrl": QUARNET_RAW + "/geodat/geoip_QN.dat",
                    "kGeoSiteUrl": QUARNET_RAW + "/geodat/geosite_QN.dat",
                    "kQuarnetDbUrl": QUARNET_RAW + "/db/database.json.gz"}


def shipped_urls(binary=None):
    """The outside addresses the panel under test was built with ({"kGeoIpUrl": url, ...}),
    read from the generated header of the build beside the binary; the defaults otherwise."""
    binary = binary or os.environ.get("ZVWEB_BIN", "")
    header = os.path.join(os.path.dirname(os.path.abspath(binary)), "generated", "build_settings.h")
    urls = dict(SHIPPED_DEFAULTS)
    try:
        with open(header, encoding="utf-8") as f:
            for name, value in re.findall(r'(k\w+Url) = "([^"]*)"', f.read()):
                urls[name] = value
    except OSError:
        pass
    return urls


def split_url(url):
    """(host, path) of an absolute URL, as routes and the record name them."""
    parts = urllib.parse.urlsplit(url)
    return parts.hostname, parts.path


class Outside:
    def __init__(self, names):
        self.names = names
        self.paths = outside.paths(os.path.join(rundir(), "box"))

    @classmethod
    def start(cls, names=()):
        """Starts the outside world once per box (again when new names are asked for) and
        clears what an earlier test left: routes, served files, the record."""
        world = cls(outside.start(rundir(), names))
        world.settle()
        world.reset()
        return world

    def settle(self, timeout=15):
        """Waits until no request is being answered: an earlier test's delayed answer would
        otherwise land in this test's record."""
        def idle():
            try:
                with open(self.paths["busy"], encoding="utf-8") as f:
                    return int(f.read()) == 0
            except (OSError, ValueError):
                return False
        wait_until(idle, timeout, "the outside world's requests to end")

    def reset(self):
        self._write_routes({})
        for name in ("record",):
            try:
                os.remove(self.paths[name])
            except FileNotFoundError:
                pass
        www = self.paths["www"]
        for root, dirs, files in os.walk(www, topdown=False):
            for f in files:
                os.remove(os.path.join(root, f))
            for d in dirs:
                os.rmdir(os.path.join(root, d))

    def _write_routes(self, routes):
        tmp = self.paths["control"] + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({"routes": routes}, f, ensure_ascii=False)
        os.replace(tmp, self.paths["control"])

    def routes(self):
        try:
            with open(self.paths["control"], encoding="utf-8") as f:
                return json.load(f).get("routes", {})
        except FileNotFoundError:
            return {}

    def route(self, path, host=None, **behaviour):
        """Sets how PATH (on HOST, or on every name) answers; fields as in outside.py:
        status, redirect, body, json, file, size, gzip, chunked, delay, stall, cut, headers."""
        routes = self.routes()
        routes[(host or "") + path] = behaviour
        self._write_routes(routes)

    def put(self, path, data, host=None):
        """Serves DATA (bytes or text) at PATH, on HOST or on every name."""
        full = os.path.join(self.paths["www"], host or "", path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return full

    def requests(self):
        try:
            with open(self.paths["record"], encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    @staticmethod
    def url(path="/", host=DEFAULT_NAMES[0], scheme="https"):
        return "%s://%s%s" % (scheme, host, path)
