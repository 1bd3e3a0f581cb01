"""The tile of an interface made from a subscription, in a real browser against the real
panel, the fake Xray and router, and the outside world serving a subscription that changes
between requests: source, server count, refresh and its outcome, the schedule choice."""
import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import read_text, session_header, wait_until, write_text  # noqa: E402
from boxlib.outside_world import Outside  # noqa: E402
from boxlib.browser.proxy import TROJAN, VLESS, XRAY_DIR, ProxyPageTest, js  # noqa: E402

TOKEN_PATH = "/sub/private-token-4711"
TROJAN_NEW = TROJAN.replace("secret@", "fresh@").replace(":8443?", ":9443?")
HOSTILE_REMARK = "#%3Cimg%20src%3Dx%20onerror%3Dwindow.pwned%3D1%3E%E2%80%AE"
# A host the parser takes as it is: markup and a bidi control reach the page only as text.
HOSTILE_HOST = "<b>bold<i>\u202eevil"
TILE = ".proxy-tile[data-name='subs'] "


class SubscriptionTileTests(ProxyPageTest):
    def setUp(self):
        self.world = Outside.start()
        super().setUp()
        self.offer(VLESS + "#a", TROJAN + "#b")
        auth = session_header(self.panel.login())
        for name, links, address in (("subs", [VLESS + "#a", TROJAN + "#b"], Outside.url(TOKEN_PATH)),
                                     ("evil", [TROJAN + "#c"], "https://%s/x" % HOSTILE_HOST)):
            body = {"name": name, "links": links, "subscriptions": [address]}
            reply = self.panel.request("POST", "/proxy/create-interface", auth, json.dumps(body), timeout=60).json()
            self.assertTrue(reply["success"], reply)

    def offer(self, *links, delay=0):
        self.world.route(TOKEN_PATH, body=base64.b64encode("\n".join(links).encode()).decode(), delay=delay)

    def open_tiles(self):
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.click(".proxy-tab[data-tab='interfaces']")
        self.wait_visible(TILE + ".proxy-tile-source", 30000)

    def tile(self, name="subs"):
        return self.b.evaluate(
            "const t = document.querySelector(%s); const q = (s) => t.querySelector(s);"
            "return {host: q('.proxy-tile-host').textContent, count: q('.proxy-tile-count').textContent,"
            " when: q('.proxy-tile-refreshed').textContent, outcome: q('.proxy-tile-outcome').textContent,"
            " failed: q('.proxy-tile-outcome').classList.contains('is-failed'),"
            " schedule: q('.proxy-tile-schedule').selectedOptions[0].textContent,"
            " elements: t.querySelectorAll('.proxy-tile-source *').length}" % js(".proxy-tile[data-name='%s']" % name))

    def wait_outcome(self, when, outcome):
        self.b.wait_for("const t = document.querySelector(%s);"
                        " return t.querySelector('.proxy-tile-refreshed').textContent === %s"
                        " && t.querySelector('.proxy-tile-outcome').textContent === %s"
                        " && !t.querySelector('.proxy-tile-update').disabled" % (js(TILE), js(when), js(outcome)), 30000)

    def test_source_refresh_and_outcomes(self):
        self.open_tiles()
        base = {"when": "не обновлялось", "outcome": "", "failed": False, "schedule": "Не обновлять", "elements": 12}
        self.assertEqual(self.tile(), dict(base, host="outside.test", count="Серверов: 2"))
        self.b.wait_for("return !!document.querySelector(\".proxy-tile[data-name='evil'] .proxy-tile-source\")")
        self.assertEqual(self.tile("evil"), dict(base, host=HOSTILE_HOST, count="Серверов: 1"))
        self.assertEqual(self.b.call("axe"), [])

        # Unchanged: the button shows its progress and is sent once.
        self.offer(VLESS + "#a", TROJAN + "#b", delay=2)
        self.click(TILE + ".proxy-tile-update")
        self.assertEqual(self.b.evaluate("const b = document.querySelector(%s);"
                                         " return [b.disabled, b.textContent]" % js(TILE + ".proxy-tile-update")),
                         [True, "Обновление…"])
        self.b.call("mouse", steps=[["down"], ["up"]])  # a second click on the busy button
        self.wait_outcome("обновлено только что", "без изменений")
        self.assertEqual(self.requests("/proxy/subscription-refresh"), ["POST"])

        # Changed, a hostile remark among the servers: the tile counts them again.
        self.offer(VLESS + "#a", TROJAN + "#b", TROJAN_NEW + HOSTILE_REMARK)
        self.click(TILE + ".proxy-tile-update")
        self.b.wait_for("return document.querySelector(%s).textContent === 'Серверов: 3'" % js(TILE + ".proxy-tile-count"), 30000)
        self.wait_outcome("обновлено только что", "")
        self.assertIn("9443", read_text(XRAY_DIR + "/subs_config.json"))

        # A failing fetch keeps the document and says why.
        self.world.route(TOKEN_PATH, status=404)
        self.click(TILE + ".proxy-tile-update")
        self.b.wait_for("return document.querySelector(%s).textContent.includes('HTTP 404')" % js(TILE + ".proxy-tile-outcome"), 30000)
        self.assertTrue(self.tile()["failed"])
        self.assertEqual(self.b.evaluate("return [window.pwned, document.querySelectorAll('.proxy-tiles b, .proxy-tiles i').length]"),
                         [None, 0])
        self.assert_no_script_errors()

    def test_hand_edits_are_overwritten_only_after_a_confirmation(self):
        path = XRAY_DIR + "/subs_config.json"
        edited = json.loads(read_text(path))
        edited["log"] = {"loglevel": "debug"}
        write_text(path, json.dumps(edited))
        self.offer(VLESS + "#a", TROJAN_NEW + "#new")
        self.open_tiles()
        self.click(TILE + ".proxy-tile-update")
        dialog = self.wait_dialog("Обновление из подписки")
        self.assertTrue(dialog["text"].startswith("Документ изменён вручную: обновление из подписки его перезапишет."), dialog)
        self.click(".modal-cancel-btn")
        self.assertEqual(json.loads(read_text(path)), edited)
        self.assertTrue(self.tile()["failed"])

        self.click(TILE + ".proxy-tile-update")
        self.wait_dialog("Обновление из подписки")
        self.click(".modal-confirm-btn")
        self.wait_outcome("обновлено только что", "")
        self.assertNotEqual(json.loads(read_text(path))["log"], edited["log"])
        self.assertEqual(self.requests("/proxy/subscription-refresh"), ["POST"] * 3)
        self.assert_no_script_errors()

    def test_schedule_choice_is_kept(self):
        self.open_tiles()
        record = "/opt/etc/Zelvora/subscriptions/subs.json"
        # The list picked with the keyboard after a click, as a person does.
        self.click(TILE + ".proxy-tile-schedule")
        for key in ("ArrowDown", "ArrowDown", "Enter"):
            self.b.call("press", key=key)
        wait_until(lambda: json.loads(read_text(record)).get("schedule", {}).get("hours") == 12, 10, "the choice stored")
        self.assertEqual(self.tile()["schedule"], "Каждые 12 ч")
        self.assertEqual(self.requests("/proxy/subscription-schedule"), ["POST"])

        self.b.call("reload")
        self.b.wait_for("return window.StateManager && StateManager.get('ui.currentContent') === 'dashboard-content'")
        self.click("#sidebar .nav-item[data-target='proxy-content']")
        self.click(".proxy-tab[data-tab='interfaces']")
        self.wait_visible(TILE + ".proxy-tile-source", 30000)
        self.assertEqual(self.tile()["schedule"], "Каждые 12 ч")
        self.assertEqual(self.tile("evil")["schedule"], "Не обновлять")
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
