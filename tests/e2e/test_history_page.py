"""The history block of the settings section in a real browser: the list, the change view
(text, never markup) and a restore, all by clicks."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib import ZELVORA, read_text, session_header, write_text  # noqa: E402
from zvpage import PageTest  # noqa: E402

DOMAINS = ZELVORA + "/domain.conf"


class HistoryPageTest(PageTest):
    def test_list_changes_and_restore_by_clicks(self):
        write_text(ZELVORA + "/zvcore.conf", "CIDR=false\n")
        write_text(DOMAINS, "a.com/A")
        self.open_page()
        cookie = session_header(self.panel.login())
        body = json.dumps({"domainFile": "a.com,b.com/A\nc.com/<b>T", "cidrFile": ""})
        self.assertEqual(self.panel.request("POST", "/save", {**cookie, "Content-Type": "application/json"}, body,
                                            timeout=30).status, 200)

        self.click('[data-target="settings-content"]')
        self.wait("return document.querySelectorAll('#history-list .history-row').length === 2")
        self.assertEqual(self.texts("#history-list .history-summary"),
                         ["<b>T: доменов +1 −0, диапазонов +0 −0; A: доменов +1 −0, диапазонов +0 −0",
                          "исходное состояние"])
        self.assertEqual(self.js("return document.querySelectorAll('#history-list b').length"), 0)

        self.click("#history-list .history-row:nth-child(1) .history-changes-button")
        shown = self.wait_dialog("Изменения #2 (Списки)")
        self.assertEqual(shown["text"], "<b>T:\n  + домен c.com\nA:\n  + домен b.com")
        self.click("#modal-button")
        self.wait("return document.getElementById('modal').hidden")

        self.click("#history-list .history-row:nth-child(2) .history-restore-button")
        confirm = self.wait_dialog("Вернуть версию")
        self.assertIn("«Списки» будет заменено версией #1", confirm["text"])
        self.click(".modal-confirm-btn")
        self.wait("return document.getElementById('modal').className.includes('modal-success')", 60000)
        self.assertEqual(read_text(DOMAINS), "a.com/A")
        self.wait("return document.querySelectorAll('#history-list .history-row').length === 3")
        self.assertEqual(len(self.requests("/history/restore", "POST")), 1)
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
