"""Steering the policies section in the browser for the tests and tools that use it:
list files and settings on the box, reading the target list, the fields, the dialog and
the notices, pasting into a field and saving."""
from ..base import ZELVORA, write_text
from ..box_network import add_link
from ..fakes import Sim
from . import BASE, BrowserTest, js

SETTINGS = ZELVORA + "/zvcore.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"

# A kernel interface target and the router's tunnel it belongs to, plus a policy whose
# default route goes out through another tunnel.
ROUTER_INTERFACES = {
    "Wireguard0": {"description": "WG Home", "interface-name": "Wireguard0", "type": "Wireguard",
                   "system-name": "nwg0"},
    "Wireguard1": {"description": "VPN Finland", "interface-name": "Wireguard1", "type": "Wireguard",
                   "system-name": "nwg1"},
}
ROUTER_POLICIES = {
    "Policy0": {"description": "VPN", "route4": {"route": [
        {"destination": "10.0.0.0/8", "interface": "Wireguard0"},
        {"destination": "0.0.0.0/0", "interface": "Wireguard1"}]}},
}


def write_lists(domains="", cidrs=None, cidr=True):
    """The daemon settings and both list files (no CIDR list file when cidrs is None)."""
    write_text(SETTINGS, "CIDR=%s\nCIDRfile=%s\nDirectRouteEnabled=true\n" % ("true" if cidr else "false", CIDRS))
    write_text(DOMAINS, domains)
    if cidrs is not None:
        write_text(CIDRS, cidrs)


BUTTONS_JS = """
return [...document.querySelectorAll('#policy-list .dashboard-policy-btn')].filter(b => !b.hidden).map(b => ({
  name: b.dataset.policy, kind: b.dataset.policyType, active: b.classList.contains('active'),
  lines: [b.querySelector('.polici-name').textContent, b.querySelector('.interface-name').textContent]}));
"""

FIELDS_JS = """
return [...document.querySelectorAll('#domain-fields .domain-field')].map(f => ({
  type: f.dataset.type, active: f.querySelector('.field-active').checked,
  description: f.querySelector('.field-description').value, text: f.querySelector('textarea').value}));
"""

DIALOG_JS = """
const m = document.getElementById('modal');
if (m.hidden) return null;
const own = document.getElementById('modal-button');
return {title: document.getElementById('modal-title').textContent,
        text: document.getElementById('modal-message').textContent,
        button: own.hidden ? null : own.textContent};
"""


# Generous deadlines: the page's work is quick, but a machine running several builds may
# take seconds for a page load.
WAIT_MS = 60000


class PolicyPage:
    """The policies section of one browser page."""

    def __init__(self, browser):
        self.b = browser

    def click(self, selector):
        self.b.call("click", selector=selector, timeout=WAIT_MS)

    def fill(self, selector, value):
        self.b.call("fill", selector=selector, value=value, timeout=WAIT_MS)

    def wait(self, expr):
        return self.b.wait_for(expr, WAIT_MS)

    def login(self):
        """Logs in through the login page; returns once the page has started."""
        self.b.goto(BASE + "/")
        self.fill("#login", "admin")
        self.fill("#password", "admin")
        self.click("#submit")
        self.b.call("waitURL", path="/", timeout=WAIT_MS)
        self.wait("return window.App !== undefined")
        self.b.evaluate("await App.init(); return true")

    def open(self):
        """Logs in and waits until the lists are loaded and the target list is drawn."""
        self.login()
        self.wait_ready()

    def wait_ready(self):
        self.wait("return window.DataLoader && DataLoader.isLoaded()"
                  " && document.querySelector('#policy-list .policy-add-row') !== null"
                  " && document.querySelector('#domain-fields .field-add, #domain-fields:empty') !== null")

    def state(self, path):
        return self.b.evaluate("return StateManager.get(%s)" % js(path))

    def set_state(self, path, value):
        self.b.evaluate("StateManager.set(%s, %s); return true" % (js(path), js(value)))

    def buttons(self):
        return self.b.evaluate(BUTTONS_JS)

    def names(self):
        return [b["name"] for b in self.buttons()]

    def fields(self):
        return self.b.evaluate(FIELDS_JS)

    def dialog(self):
        return self.b.evaluate(DIALOG_JS)

    def toasts(self):
        return self.b.evaluate("return [...document.querySelectorAll('#toast-container .toast-message')].map(t => t.textContent)")

    def wait_toast(self, text, timeout=WAIT_MS):
        self.b.wait_for("return [...document.querySelectorAll('#toast-container .toast-message')]"
                        ".some(t => t.textContent === %s)" % js(text), timeout)

    def wait_dialog(self, title, timeout=WAIT_MS):
        self.b.wait_for("const m = document.getElementById('modal');"
                        " return !m.hidden && document.getElementById('modal-title').textContent === %s" % js(title), timeout)
        return self.dialog()

    def target_button(self, name):
        """A selector for the button of a target (names quoted for CSS)."""
        return '#policy-list .dashboard-policy-btn[data-policy=%s]' % js(name)

    def click_target(self, name):
        self.click(self.target_button(name))
        self.wait("return StateManager.get('activePolicy') === %s" % js(name))

    def field_area(self, index):
        return "#domain-fields .domain-field:nth-child(%d) textarea" % (index + 1)

    def paste(self, index, text):
        """Types text into a field, leaves it and waits until the page has split it."""
        self.fill(self.field_area(index), text)
        self.b.evaluate("document.activeElement.blur(); return true")
        self.wait("return DomainManager.isSettled()")
        return self.fields()

    def wait_fields(self, predicate_js, timeout=WAIT_MS):
        """Waits until `predicate_js` (given the FIELDS_JS list as `fields`) is true."""
        self.b.wait_for("const fields = (() => { %s })(); return %s" % (FIELDS_JS, predicate_js), timeout)
        return self.fields()

    def save(self):
        """Presses "Сохранить" and waits for the result dialog."""
        self.click("#save-button")
        self.wait("const m = document.getElementById('modal'); return !m.hidden"
                  " && (m.classList.contains('modal-success') || m.classList.contains('modal-error')"
                  " || m.classList.contains('modal-warning'))")
        return self.dialog()

    def leave_prompted(self):
        """Reloads the page; True when the browser asked before leaving (the test driver
        dismisses the question, so the page stays). Without a question the page is loaded
        afresh."""
        self.b.call("clearEvents")
        self.b.evaluate("setTimeout(() => location.reload(), 0); return true")
        try:
            self.b.wait_for("return false", 3000)
        except AssertionError:
            pass
        events = self.b.call("events")
        asked = any(e["kind"] == "dialog" and e.get("type") == "beforeunload" for e in events)
        if not asked:
            self.wait_ready()
        return asked


class PolicyPageTest(BrowserTest):
    """A fresh page per test; start() puts the lists and the router in place, starts the
    panel and opens the policies section."""

    def setUp(self):
        super().setUp()
        self.hosts = self.map_check_host()
        self.b = self.browser
        self.b.call("newPage")
        self.page = PolicyPage(self.b)

    def start(self, domains, cidrs, cidr=True):
        add_link("nwg0")
        Sim.update(interfaces={**Sim.state()["interfaces"], **ROUTER_INTERFACES}, policies=ROUTER_POLICIES)
        write_lists(domains, cidrs, cidr)
        self.panel = self.start_panel()
        self.page.open()
