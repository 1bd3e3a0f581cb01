"""A logged-in main page in the box's headless Chromium, for the browser tests of the daemon
section and the list pickers: reading dialogs and toasts, setting controls as a user does,
and the requests the page made."""
import json
import urllib.parse

from ..base import read_text, wait_until
from ..outside_world import Outside
from . import BASE, BrowserTest

WAIT_MS = 20000


class PageTest(BrowserTest):
    """One browser for the class; each test gets a fresh panel and page (not yet logged in)."""

    # Tests that need the box's outside world name it here: it is started (and its names
    # mapped in /etc/hosts) before the hosts file is saved for the clean-up to restore.
    outside_names = None

    def setUp(self):
        super().setUp()
        if self.outside_names is not None:
            self.world = Outside.start(names=self.outside_names)
        self.map_check_host()
        self.b = self.browser
        self.b.call("newPage")

    # --- page ------------------------------------------------------------------------------

    def open_page(self):
        """Logs in and waits until the shell has started every module."""
        self.panel = self.start_panel()
        self.b.goto(BASE + "/")
        self.fill("#login", "admin")
        self.fill("#password", "admin")
        self.click("#submit")
        # The first load of the page on a busy machine may take longer than the driver's default.
        self.b.call("waitURL", path="/", timeout=WAIT_MS)
        self.wait_started()

    def wait_started(self):
        """The shell has started every module and shown its first section (the DNS check,
        started last, is over too)."""
        self.wait("return window.App && App.DNSCheck.last !== null")
        self.b.evaluate("await App.DNSCheck.last; return true")

    def js(self, body):
        return self.b.evaluate(body)

    def wait(self, expr, timeout=WAIT_MS):
        return self.b.wait_for(expr, timeout)

    def show(self, section):
        self.js("App.show(%s); return true" % json.dumps(section))

    def click(self, selector):
        self.b.call("click", selector=selector)

    def fill(self, selector, value):
        self.b.call("fill", selector=selector, value=value)

    def choose(self, selector, value):
        """Sets a select or checkbox as a user would and fires its change event."""
        self.js("const n = document.querySelector(%s);"
                " if (n.type === 'checkbox') n.checked = %s; else n.value = %s;"
                " n.dispatchEvent(new Event('change', {bubbles: true})); return true"
                % (json.dumps(selector), json.dumps(bool(value)), json.dumps(value)))

    def text(self, selector):
        return self.js("const n = document.querySelector(%s); return n ? n.textContent : null" % json.dumps(selector))

    def texts(self, selector):
        return self.js("return [...document.querySelectorAll(%s)].map(n => n.textContent)" % json.dumps(selector))

    def visible(self, selector):
        return self.js("const n = document.querySelector(%s);"
                       " return !!n && n.offsetParent !== null && getComputedStyle(n).visibility !== 'hidden'"
                       % json.dumps(selector))

    def dialog(self):
        return self.js("const m = document.getElementById('modal');"
                       "return m.hidden ? null : {title: document.getElementById('modal-title').textContent,"
                       " text: document.getElementById('modal-message').textContent,"
                       " type: (m.className.match(/modal-(info|error|success|warning|loading|form)/) || [])[1] || null}")

    def wait_dialog(self, title, timeout=WAIT_MS):
        self.wait("const m = document.getElementById('modal');"
                  " return !m.hidden && document.getElementById('modal-title').textContent === %s" % json.dumps(title), timeout)
        return self.dialog()

    def close_dialog(self):
        self.js("ModalManager.close(); return true")

    def toasts(self):
        return self.texts("#toast-container .toast-message")

    def wait_toast(self, text, timeout=WAIT_MS):
        self.wait("return [...document.querySelectorAll('#toast-container .toast-message')]"
                  ".some(t => t.textContent === %s)" % json.dumps(text), timeout)

    def requests(self, path, method=None):
        """Requests the page sent to the panel for PATH since the last clearEvents."""
        return [e for e in self.b.call("events") if e["kind"] == "request"
                and urllib.parse.urlparse(e["text"]).path == path and (method is None or e["method"] == method)]

    def assert_no_script_errors(self):
        errors = [e["text"] for e in self.b.call("events") if e["kind"] == "pageerror"]
        self.assertEqual(errors, [])

    def wait_file(self, path, predicate, what):
        def check():
            try:
                text = read_text(path)
            except FileNotFoundError:
                return None
            return text if predicate(text) else None
        return wait_until(check, WAIT_MS / 1000, what)
