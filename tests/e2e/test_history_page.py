"""The history block of the settings section in a real browser: the list, the change view
(text, never markup) and a restore; and in the policies section, a save refused because
another page saved first, the undo of a save and the last working lists after a failed
restart, all by clicks."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, Zvcore, read_text, session_header, write_text  # noqa: E402
from boxlib.browser.policies import PolicyPage  # noqa: E402
from boxlib.browser.page import PageTest  # noqa: E402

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


    def open_lists(self, domains):
        write_text(ZELVORA + "/zvcore.conf", "CIDR=false\n")
        write_text(DOMAINS, domains)
        self.open_page()
        self.lists = PolicyPage(self.b)
        self.lists.wait_ready()

    def save_elsewhere(self, domains):
        """A save from another session, as a second page would make it."""
        cookie = session_header(self.panel.login())
        body = json.dumps({"domainFile": domains, "cidrFile": ""})
        resp = self.panel.request("POST", "/save", {**cookie, "Content-Type": "application/json"}, body, timeout=30)
        self.assertEqual(resp.status, 200)

    def edit_and_save(self, items):
        self.lists.paste(0, items)
        self.lists.save()
        return self.dialog()

    def test_a_save_after_another_page_saved_is_reloaded_or_saved_over(self):
        self.open_lists("a.com/A")
        self.save_elsewhere("a.com,other.com/A")
        shown = self.edit_and_save("a.com\nmine.com")
        self.assertEqual(shown["title"], "Списки изменены")
        self.assertEqual(read_text(DOMAINS), "a.com,other.com/A")

        self.click(".save-conflict-reload")
        self.wait("return document.getElementById('modal-title').textContent === 'Zelvora'"
                  " && document.getElementById('modal').className.includes('modal-info')")
        self.assertEqual(self.dialog()["text"], "Списки загружены заново. Изменения этой страницы потеряны:\n"
                                                "A:\n  + домен mine.com\n  − домен other.com")
        self.assertEqual(self.lists.fields()[0]["text"], "a.com\nother.com")
        self.click("#modal-button")

        # The reloaded copy saves without a conflict.
        self.assertEqual(self.edit_and_save("a.com\nnext.com")["type"], "success")
        self.click("#modal-button")

        self.save_elsewhere("a.com,theirs.com/A")
        self.assertEqual(self.edit_and_save("a.com\nover.com")["title"], "Списки изменены")
        self.click(".save-conflict-overwrite")
        self.wait("return document.getElementById('modal').className.includes('modal-success')", 60000)
        self.assertIn("over.com", read_text(DOMAINS))
        self.assertNotIn("theirs.com", read_text(DOMAINS))
        self.assertEqual(len(self.requests("/save", "POST")), 4)  # each sent once, none repeated
        self.assert_no_script_errors()

    def test_a_save_is_undone_from_its_notice(self):
        self.open_lists("a.com/A")
        self.assertEqual(self.edit_and_save("a.com\nb.com")["type"], "success")
        self.assertIn("b.com", read_text(DOMAINS))
        self.click("#modal-button")
        self.wait_toast("Сохранение можно отменить")
        self.click("#toast-container .toast-action")
        self.wait("return document.getElementById('modal-title').textContent === 'Отмена сохранения'"
                  " && document.getElementById('modal').className.includes('modal-success')", 60000)
        self.assertEqual(read_text(DOMAINS), "a.com/A")
        self.assertEqual(self.lists.fields()[0]["text"], "a.com")
        self.assertEqual(len(self.requests("/history/restore", "POST")), 1)
        # The page's copy is at the restored revision: the next save is no conflict.
        self.click("#modal-button")
        self.assertEqual(self.edit_and_save("a.com\nc.com")["type"], "success")
        self.assert_no_script_errors()

    def save_working_lists(self):
        """A saved version the daemon runs with: the one a failed restart offers back."""
        self.open_lists("a.com/A")
        self.assertEqual(self.edit_and_save("a.com\ngood.com")["type"], "success")
        self.click("#modal-button")
        return read_text(DOMAINS)

    def test_a_failed_restart_offers_the_last_working_lists(self):
        working = self.save_working_lists()

        Zvcore.set_mode("dead")
        shown = self.edit_and_save("a.com\nbad.com")
        self.assertEqual(shown["type"], "error")
        self.assertIn("Версия #2 от ", shown["text"])
        self.assertIn("bad.com", read_text(DOMAINS))

        Zvcore.set_mode("alive")
        self.click(".history-last-working")
        self.wait("return document.getElementById('modal').className.includes('modal-success')", 60000)
        self.assertEqual(read_text(DOMAINS), working)
        self.assertEqual(self.lists.fields()[0]["text"], "a.com\ngood.com")
        self.assertEqual(len(self.requests("/history/restore", "POST")), 1)
        self.assert_no_script_errors()


    def test_switched_on_the_last_working_lists_come_back_by_themselves(self):
        working = self.save_working_lists()

        self.click('[data-target="settings-content"]')
        self.wait("return document.querySelector('#history-list .history-row') !== null")
        self.click("#history-auto-restore")
        self.wait_toast("Последняя рабочая версия будет возвращаться автоматически")
        self.assertIn("restoreLastWorking=true", read_text(ZELVORA + "/zvweb.conf"))

        self.click('[data-target="dashboard-content"]')
        Zvcore.set_mode("refuses bad.com")
        shown = self.edit_and_save("a.com\nbad.com")
        self.assertEqual(shown["type"], "success")  # the working lists run again
        self.assertIn("Последняя рабочая версия #2 от ", shown["text"])
        self.assertIn("возвращена автоматически, потому что служба не запустилась с новой", shown["text"])
        self.assertEqual(read_text(DOMAINS), working)
        self.wait("return DataLoader.isLoaded() && StateManager.get('data.domains').A !== undefined")
        self.wait("const t = document.querySelector('#domain-fields .domain-field textarea');"
                  " return !!t && t.value === 'a.com\\ngood.com'")
        self.assertEqual(len(self.requests("/history/restore", "POST")), 0)  # the panel did it
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
