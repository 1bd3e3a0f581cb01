"""The save-time check in a real browser against the real panel: the overlap dialog with its
strike-outs, "Отмена" and "Продолжить сохранение" reaching the router's files, the
invalid-range table, and hostile target names and descriptions shown literally in both."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, PANEL_PORT, ZELVORA, Sim, read_text, write_text  # noqa: E402
from boxlib.browser import BrowserTest  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SETTINGS = ZELVORA + "/zvcore.conf"
DOMAINS = ZELVORA + "/domain.conf"
CIDRS = ZELVORA + "/ip.list"
HOSTILE = "<img src=x onerror=window.__hit=1>"
QUOTED = '"><script>window.__hit=2</script>'

DOMAIN_FILE = "\n".join([
    "##" + QUOTED,
    "a.example.com,x.org/" + HOSTILE,
    "only.example.com/VPN",
    "b.example.com,y.org/VPN",
])
CIDR_FILE = "\n".join([
    "/VPN",
    "10.0.0.0/8",
    "##" + QUOTED,
    "/" + HOSTILE,
    "10.1.0.0/16",
    "##" + HOSTILE,
    "#/" + HOSTILE,
    "300.1.1.1/8",
])

# What the open dialog shows: title, table head, rows of cell texts, items with their state.
DIALOG = """
const m = document.getElementById('modal');
if (m.hidden) return null;
const t = m.querySelector('table');
return {
  title: document.getElementById('modal-title').textContent,
  text: document.getElementById('modal-message').textContent,
  head: t ? Array.from(t.querySelectorAll('thead th'), (th) => th.textContent) : null,
  rows: t ? Array.from(t.querySelectorAll('tbody tr'), (tr) => Array.from(tr.children, (td) => td.textContent)) : null,
  items: Array.from(m.querySelectorAll('.conflict-item'), (node) => {
    const style = getComputedStyle(node);
    return { text: node.querySelector('.conflict-value').textContent, opacity: style.opacity,
             struck: style.textDecorationLine, disabled: node.querySelector('button').disabled,
             tip: node.querySelector('button').title };
  }),
  markup: m.querySelectorAll('script').length + Array.from(m.querySelectorAll('img'))
    .filter((i) => i.getAttribute('src') !== '/assets/sprite/delete.svg').length,
  hit: window.__hit === undefined ? null : window.__hit,
};
"""


class OverlapDialogTests(BrowserTest):
    def setUp(self):
        super().setUp()
        self.map_check_host()
        write_text(SETTINGS, "CIDR=true\nCIDRfile=%s\nDirectRouteEnabled=true\n" % CIDRS)
        write_text(DOMAINS, DOMAIN_FILE)
        write_text(CIDRS, CIDR_FILE)
        Sim.update(policies={"VPN": {"description": "VPN"}, HOSTILE: {"description": HOSTILE}})
        self.panel = self.start_panel()
        self.b = self.browser
        self.b.call("newPage")
        # Logged in as Browser.login does, with deadlines for a loaded machine.
        self.b.goto(BASE + "/")
        self.b.call("fill", selector="#login", value="admin", timeout=20000)
        self.b.call("fill", selector="#password", value="admin", timeout=20000)
        self.b.call("click", selector="#submit", timeout=20000)
        self.b.call("waitURL", path="/", timeout=30000)
        self.b.wait_for("return window.DataLoader && window.StateManager"
                        " && Object.keys(StateManager.get('data.domains') || {}).length === 2"
                        " && document.querySelectorAll('#domain-fields .domain-field').length > 0"
                        " && App.DNSCheck.last !== null", 20000)
        self.b.evaluate("await App.DNSCheck.last; return true")

    def dialog(self):
        return self.b.evaluate(DIALOG)

    def save(self):
        self.b.call("click", selector="#save-button", timeout=20000)
        self.b.wait_for("return !document.getElementById('modal').hidden"
                        " && document.getElementById('modal-title').textContent !== 'Zelvora'", 20000)
        return self.dialog()

    def strike(self, text, nth=0):
        self.b.evaluate("const hits = Array.from(document.querySelectorAll('#modal .conflict-item'))"
                        ".filter((n) => n.querySelector('.conflict-value').textContent === %s);"
                        " hits[%d].querySelector('button').click(); return hits.length" % (json.dumps(text), nth))

    def press(self, name):
        self.b.call("click", selector="#modal .validation-%s-btn" % name, timeout=20000)

    def wait_saved(self):
        self.b.wait_for("return document.getElementById('modal-title').textContent === 'Zelvora'"
                        " && document.getElementById('modal').classList.contains('modal-success')", 20000)

    def save_requests(self):
        return len([e for e in self.b.call("events") if e["kind"] == "request" and e["text"] == BASE + "/save"])

    def no_dialogs_or_errors(self):
        events = self.b.call("events")
        self.assertEqual([e for e in events if e["kind"] in ("pageerror", "dialog")], [])

    def test_overlap_dialog_strike_out_cancel_and_continue(self):
        d = self.save()
        self.assertEqual(d["title"], "Предупреждение о пересечении")
        self.assertIn("Обнаружены пересекающиеся данные.", d["text"])
        self.assertIn("Это может привести к непредсказуемому поведению маршрутизации.", d["text"])
        self.assertEqual(d["head"], [HOSTILE, "VPN"])
        self.assertEqual(d["rows"], [["Домены:"], ["a.example.com", "only.example.comb.example.com"], [""], ["CIDR:"],
                                     ["10.1.0.0/16", "10.0.0.0/8"]])
        self.assertEqual((d["markup"], d["hit"]), (0, None))
        self.assertTrue(all(i["tip"] == "Удалить" for i in d["items"]))

        # Struck out, then cancelled: nothing sent, the lists as loaded.
        self.strike("only.example.com")
        item = [i for i in self.dialog()["items"] if i["text"] == "only.example.com"][0]
        self.assertEqual((item["opacity"], item["struck"], item["disabled"]), ("0.3", "line-through", True))
        self.press("cancel")
        self.assertIsNone(self.dialog())
        self.assertEqual(self.b.evaluate("return StateManager.hasChanges()"), False)
        self.assertEqual((read_text(DOMAINS), self.save_requests()), (DOMAIN_FILE, 0))

        # A new opening starts clean; the struck-out entry goes, the rest is saved as it stands.
        d = self.save()
        self.assertTrue(all(not i["disabled"] for i in d["items"]))
        self.strike("only.example.com")
        self.strike("10.1.0.0/16")
        self.press("continue")
        self.wait_saved()
        self.assertEqual(read_text(DOMAINS), "\n".join([
            "##" + QUOTED,
            "a.example.com,x.org/" + HOSTILE,
            "b.example.com,y.org/VPN",
        ]))
        # The set left empty goes; the switched-off set stays as it was.
        self.assertEqual(read_text(CIDRS), "\n".join(["##" + HOSTILE, "#/" + HOSTILE, "300.1.1.1/8", "/VPN", "10.0.0.0/8"]))
        self.assertEqual(self.b.evaluate("return StateManager.hasChanges()"), False)
        self.no_dialogs_or_errors()

    def test_invalid_range_table_shows_names_literally(self):
        # The switched-off set kept its malformed member on load; switching it on brings it to the check.
        self.b.evaluate("const f = Array.from(document.querySelectorAll('#domain-fields .domain-field'))"
                        ".find((n) => n.querySelector('textarea').value.includes('300.1.1.1/8'));"
                        " f.querySelector('.field-active').click(); return true")
        d = self.save()
        self.assertEqual(d["title"], "Ошибка валидации CIDR")
        self.assertIn("Обнаружены невалидные CIDR записи. Проверьте формат.", d["text"])
        self.assertEqual(d["head"], ["Политика", "Описание набора", "Невалидные CIDR"])
        self.assertEqual(d["rows"], [[HOSTILE, HOSTILE, "300.1.1.1/8"]])
        self.assertEqual((d["markup"], d["hit"]), (0, None))
        self.press("cancel")
        self.assertIsNone(self.dialog())
        self.assertEqual((read_text(CIDRS), self.save_requests()), (CIDR_FILE, 0))

        # Continuing saves without checking again (the overlap search does not run either).
        self.save()
        self.press("continue")
        self.wait_saved()
        self.assertIn("##%s\n/%s\n300.1.1.1/8" % (HOSTILE, HOSTILE), read_text(CIDRS))
        self.no_dialogs_or_errors()

    def test_validation_worker_is_served_and_answers(self):
        answers = self.b.evaluate("""
            const worker = new Worker('/js/workers/validation-worker.js');
            const ask = (message) => new Promise((resolve) => {
              worker.onmessage = (event) => resolve(event.data);
              worker.postMessage(message);
            });
            const out = [await ask({ id: 1, type: 'validateCIDRs', data: { cidrs: ['10.0.0.0/8', '1.2.3.4'] } }),
                         await ask({ id: 2, type: 'sanitizeDomains', data: { input: 'https://A.example.com/x, b.org' } }),
                         await ask({ id: 3, type: 'nope', data: {} })];
            worker.terminate();
            return out;
        """)
        self.assertEqual(answers, [
            {"id": 1, "result": [{"cidr": "10.0.0.0/8", "valid": True}, {"cidr": "1.2.3.4", "valid": False}]},
            {"id": 2, "result": ["a.example.com", "b.org"]},
            {"id": 3, "error": "Unknown task type: nope"},
        ])
