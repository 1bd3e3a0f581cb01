"""Helpers for browser tests of the proxy section: a logged-in page on the proxy section,
the dialog, the toasts, and a check that the page logged no script error."""
import os
import urllib.parse

from ..base import BRIDGE_ADDR, ROOT, read_text, write_text
from ..fakes import Xray
from ..outside_world import ADDRESS
from . import BASE, CHECK_HOST, BrowserTest, js

XRAY_DIR = Xray.CONFIG_DIR
VLESS = "vless://11111111-2222-3333-4444-555555555555@%s:443?security=tls&sni=outside.test&type=tcp" % ADDRESS
TROJAN = "trojan://secret@%s:8443?security=tls&sni=outside.test" % ADDRESS


def panel_interface(description, address=None, running=True):
    obj = {"description": description, "type": "Proxy", "summary": {"layer": {"conf": "running" if running else "disabled"}}}
    if address:
        obj["address"] = address
    return obj


def document(name, server):
    return {"inbounds": [{"tag": name, "port": 1300, "protocol": "socks"}],
            "outbounds": [{"tag": name, "protocol": "trojan", "settings": {"servers": [{"address": server, "port": 443}]}}]}


class ProxyPageTest(BrowserTest):
    """Starts the panel, logs a fresh browser page in and shows the proxy section."""

    def setUp(self):
        super().setUp()
        # The DNS check reaches the panel, so its warning never covers the page. Only this
        # line goes again afterwards: a test may have started the outside world, whose names
        # must stay.
        line = "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST)
        write_text("/etc/hosts", read_text("/etc/hosts") + line)
        self.addCleanup(lambda: write_text("/etc/hosts", read_text("/etc/hosts").replace(line, "")))
        self.panel = self.start_panel()
        self.b = self.browser
        self.b.call("newPage")

    def open_proxy(self):
        self.b.login(BASE)
        self.b.wait_for("return window.StateManager && StateManager.get('ui.currentContent') === 'dashboard-content'")
        self.b.wait_for("return App.DNSCheck.last !== null")
        self.b.evaluate("await App.DNSCheck.last; return true")
        self.b.call("click", selector="#sidebar .nav-item[data-target='proxy-content']")

    def visible(self, selector):
        return self.b.evaluate("const n = document.querySelector(%s); return !!n && n.offsetParent !== null" % js(selector))

    def wait_visible(self, selector, timeout=10000):
        self.b.wait_for("const n = document.querySelector(%s); return !!n && n.offsetParent !== null" % js(selector), timeout)

    def click(self, selector, timeout=5000):
        self.b.call("click", selector=selector, timeout=timeout)

    def text(self, selector):
        return self.b.evaluate("const n = document.querySelector(%s); return n ? n.textContent : null" % js(selector))

    def dialog(self):
        return self.b.evaluate(
            "const m = document.getElementById('modal');"
            "return m.hidden ? null : {title: document.getElementById('modal-title').textContent,"
            " text: document.getElementById('modal-message').textContent,"
            " type: [...m.classList].filter(c => c.startsWith('modal-'))[0] || null}")

    def wait_dialog(self, title, timeout=30000):
        """Waits until the dialog shows TITLE (and is not a loading one); returns it."""
        self.b.wait_for("const m = document.getElementById('modal'); return !m.hidden"
                        " && document.getElementById('modal-title').textContent === %s"
                        " && !m.classList.contains('modal-loading')" % js(title), timeout)
        return self.dialog()

    def close_dialog(self):
        self.click("#modal-button")
        self.b.wait_for("return document.getElementById('modal').hidden")

    def record_toasts(self):
        """From now on every toast is kept (they leave the page after a few seconds)."""
        self.b.evaluate("window.__toasts = []; const show = Toast.show;"
                        " Toast.show = function (message, type, duration) {"
                        " window.__toasts.push(['toast-' + (type || 'info'), String(message)]);"
                        " return show.apply(this, arguments); }; return true")

    def recorded_toasts(self):
        return self.b.evaluate("return window.__toasts")

    def requests(self, path):
        """Requests the page sent to PATH so far, as (method, count)."""
        return [e["method"] for e in self.b.call("events")
                if e["kind"] == "request" and urllib.parse.urlparse(e["text"]).path == path]

    def assert_no_script_errors(self):
        """No script error and no console error, apart from the scripts of sections that are
        not in the tree yet (404, refused as scripts)."""
        events = self.b.call("events")
        self.assertEqual([e["text"] for e in events if e["kind"] == "pageerror"], [])
        missing = [urllib.parse.urlparse(e["text"]).path for e in events
                   if e["kind"] == "response" and e["status"] == 404]
        for path in missing:
            self.assertFalse(os.path.exists(os.path.join(ROOT, "public", path.lstrip("/"))), "%s exists but was not served" % path)
        errors = [e["text"] for e in events if e["kind"] == "console" and e["type"] == "error"
                  and "status of 404" not in e["text"] and not any("'%s%s'" % (BASE, p) in e["text"] for p in missing)]
        self.assertEqual(errors, [])
