"""Plain HTTP to the panel: requests, replies, forms, the session cookie."""
import http.client
import json
import urllib.parse

from .base import BRIDGE_ADDR, PANEL_PORT, SESSION_COOKIE

# --- HTTP -----------------------------------------------------------------------------------

class Response:
    def __init__(self, status, reason, headers, body):
        self.status, self.reason, self.headers, self.body = status, reason, headers, body

    def header(self, name):
        """First value of a header, or None."""
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def cookies(self):
        """Set-Cookie headers as {name: {"value": ..., attribute (lower case): value}};
        a flag attribute such as HttpOnly has the value True."""
        out = {}
        for line in self.header_all("Set-Cookie"):
            parts = [p.strip() for p in line.split(";")]
            name, _, value = parts[0].partition("=")
            attrs = {"value": value}
            for p in parts[1:]:
                k, eq, v = p.partition("=")
                attrs[k.lower()] = v if eq else True
            out[name] = attrs
        return out

    def __repr__(self):
        return "<Response %d %r %r>" % (self.status, self.headers, self.body[:200])


def request(method, path, headers=None, body=None, host=BRIDGE_ADDR, port=PANEL_PORT, timeout=10, source=None):
    """One request on a fresh connection, exactly as given: no redirects followed, no
    cookies kept, no headers added except Host (unless given) and Content-Length (with a
    body). headers is a dict or a list of (name, value) pairs; source is the address to
    send from (one of the box's own)."""
    pairs = list(headers.items()) if isinstance(headers, dict) else list(headers or [])
    if isinstance(body, str):
        body = body.encode()
    conn = http.client.HTTPConnection(host, port, timeout=timeout, source_address=(source, 0) if source else None)
    try:
        has_host = any(n.lower() == "host" for n, _ in pairs)
        conn.putrequest(method, path, skip_host=has_host, skip_accept_encoding=True)
        for name, value in pairs:
            conn.putheader(name, value)
        if body is not None and not any(n.lower() == "content-length" for n, _ in pairs):
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        resp = conn.getresponse()
        data = resp.read()
        return Response(resp.status, resp.reason, resp.getheaders(), data)
    finally:
        conn.close()


def form(**fields):
    return urllib.parse.urlencode(fields)


FORM_TYPE = {"Content-Type": "application/x-www-form-urlencoded"}


def session_header(session):
    return {"Cookie": "%s=%s" % (SESSION_COOKIE, session)}
