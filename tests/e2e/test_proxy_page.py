"""The proxy section in a real browser against the real panel, the fake Xray, opkg and router:
installation, start and stop, the configuration editor and the last working document after
a failed restart (interface creation and latency:
test_proxy_page_create.py)."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import Sim, Xray, read_text, session_header, wait_until, write_text  # noqa: E402
from boxlib.outside_world import ADDRESS  # noqa: E402
from boxlib.browser.proxy import XRAY_DIR, ProxyPageTest, document, js  # noqa: E402

class InstallTests(ProxyPageTest):
    def test_install_from_the_not_installed_view(self):
        Xray.uninstall()
        self.open_proxy()
        self.wait_visible(".proxy-not-installed")
        self.assertEqual(self.text(".proxy-not-installed-text"), "xRay не установлен")
        self.click(".proxy-install")
        self.wait_visible(".proxy-installed", 30000)
        self.b.wait_for("return document.querySelector('.proxy-status').textContent === 'Служба xRay остановлена'")
        self.assertFalse(self.visible(".proxy-not-installed"))
        self.assertIsNone(self.dialog())
        self.assertEqual(Xray.opkg_calls(), ["update", "install xray"])
        self.assertEqual(self.requests("/proxy/install"), ["POST"])
        self.assert_no_script_errors()

    def test_failing_install_offers_the_command(self):
        Xray.uninstall()
        Xray.set_opkg_mode("install-fails")
        self.open_proxy()
        self.wait_visible(".proxy-not-installed")
        self.click(".proxy-install")
        dialog = self.wait_dialog("Не удалось установить xRay автоматически", 30000)
        self.assertEqual(dialog["type"], "modal-error")
        self.assertEqual(dialog["text"], "Попробуйте установить xRay вручную командой в терминале:opkg update && opkg install xray")
        self.assertEqual(self.requests("/proxy/install"), ["POST"], "sent once, no retries")
        self.record_toasts()
        self.click(".proxy-install-command")
        self.b.wait_for("return window.__toasts.length > 0")
        self.assertIn(self.recorded_toasts()[-1], (["toast-success", "Команда скопирована в буфер обмена"],
                                          ["toast-error", "Не удалось скопировать"]))
        self.close_dialog()
        self.assertTrue(self.visible(".proxy-not-installed"))

        # Without the proxy client nothing is installed.
        Sim.update(components=["base", "opkg"])
        Xray.set_opkg_mode("ok")
        self.click(".proxy-install")
        dialog = self.wait_dialog("Установка невозможна")
        self.assertEqual(dialog["text"], "Необходим \"Клиент прокси\" - установите его в компонентах системы")
        self.assertEqual(Xray.opkg_calls(), ["update", "install xray"])
        self.assert_no_script_errors()


class ServiceTests(ProxyPageTest):
    def test_start_and_stop(self):
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.b.wait_for("return document.querySelector('.proxy-status').textContent === 'Служба xRay остановлена'")
        self.assertEqual(self.text(".proxy-toggle"), "Запустить")
        self.click(".proxy-toggle")
        self.b.wait_for("return document.querySelector('.proxy-status').textContent === 'Служба xRay запущена'", 20000)
        self.assertEqual(self.text(".proxy-toggle"), "Остановить")
        self.assertTrue(Xray.pids())
        self.click(".proxy-toggle")
        self.b.wait_for("return document.querySelector('.proxy-status').textContent === 'Служба xRay остановлена'", 20000)
        self.assertEqual(self.text(".proxy-toggle"), "Запустить")
        self.assertEqual((self.requests("/proxy/start"), self.requests("/proxy/stop")), (["POST"], ["POST"]))

        # A failing start still ends in the status the router reports.
        Xray.set_init_mode("fails")
        self.click(".proxy-toggle")
        self.b.wait_for("return !document.querySelector('.proxy-toggle').disabled"
                        " && StateManager.get('proxy.status') === 'stopped'", 20000)
        self.assertEqual(self.requests("/proxy/start"), ["POST", "POST"])
        self.assertIsNone(self.dialog())
        self.assert_no_script_errors()


class ConfigTests(ProxyPageTest):
    def setUp(self):
        super().setUp()
        write_text(XRAY_DIR + "/beta_config.json", json.dumps(document("beta", ADDRESS), indent=2))
        hostile = document("alpha", ADDRESS)
        hostile["remarks"] = "</textarea><img src=x onerror=window.pwned=1><script>window.pwned=2</script>"
        write_text(XRAY_DIR + "/alpha_config.json", json.dumps(hostile, indent=2))
        write_text(XRAY_DIR + "/routing_config.json", json.dumps({"routing": {"rules": []}}, indent=2))
        write_text(XRAY_DIR + "/foreign.json", "{}")

    def config_tabs(self):
        return self.b.evaluate("return [...document.querySelectorAll('.proxy-config-tab')]"
                               ".map(t => [t.textContent, t.classList.contains('active')])")

    def editor(self):
        return ".proxy-editor:not([hidden]) textarea"

    def test_list_edit_save_and_delete(self):
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        # The JSON tab is shown as selected and holds its list on the first visit already.
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")
        self.assertEqual(self.config_tabs(), [["alpha", True], ["beta", False], ["routing", False]])
        self.assertTrue(self.visible(".proxy-save"))
        self.click(".proxy-tab[data-tab='json']")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")
        # The hostile text is in the editor as text; nothing of it became markup.
        value = self.b.evaluate("return document.querySelector(%s).value" % js(self.editor()))
        self.assertIn("</textarea><img src=x onerror=window.pwned=1>", value)
        self.assertEqual(self.b.evaluate("return [window.pwned, document.querySelectorAll('.proxy-editor img, .proxy-editor script').length]"),
                         [None, 0])
        self.assertTrue(self.b.evaluate("return document.querySelector('.json-editor-highlight').textContent"
                                        ".includes('<img src=x onerror=window.pwned=1>')"))
        self.assertTrue(self.visible(".proxy-delete"))
        self.click(".proxy-config-tab:nth-child(3)")
        self.assertFalse(self.visible(".proxy-delete"), "routing cannot be deleted")

        # The show-all setting lists the foreign file too.
        self.b.evaluate("document.getElementById('show-all-xray-configs').click(); return true")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 4")
        self.assertEqual([t[0] for t in self.config_tabs()], ["alpha", "beta", "foreign", "routing"])
        self.b.evaluate("document.getElementById('show-all-xray-configs').click(); return true")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")

        # Xray refuses a document: its message, nothing stored.
        Xray.set_test("reject", output="Xray 25.3.6\nFailed to start: infra/conf: unknown protocol\n")
        self.click(".proxy-config-tab:nth-child(2)")
        self.b.call("fill", selector=self.editor(), value='{"outbounds": [{"protocol": "nonsense"}]}')
        self.click(".proxy-save")
        dialog = self.wait_dialog("Сохранение")
        self.assertEqual(dialog["type"], "modal-error")
        self.assertIn("Failed to start: infra/conf: unknown protocol", dialog["text"])
        self.assertNotIn("nonsense", read_text(XRAY_DIR + "/beta_config.json"))
        self.close_dialog()

        Xray.set_test("ok")
        edited = document("beta", "203.0.113.7")
        self.b.call("fill", selector=self.editor(), value=json.dumps(edited))
        self.click(".proxy-save")
        dialog = self.wait_dialog("Сохранение")
        self.assertEqual((dialog["type"], dialog["text"]), ("modal-success", "Конфигурация Json сохранена"))
        self.assertEqual(json.loads(read_text(XRAY_DIR + "/beta_config.json")), edited)
        self.close_dialog()

        # Delete: confirmation, then the list without it.
        self.click(".proxy-delete")
        dialog = self.wait_dialog("Удаление интерфейса")
        self.assertEqual(dialog["text"], "Вы уверены что хотите удалить интерфейс \"beta\"? Это действие нельзя отменить."
                                         "ПодтвердитьОтмена")
        self.click("#modal .modal-confirm-btn")
        dialog = self.wait_dialog("Удаление интерфейса")
        self.assertEqual((dialog["type"], dialog["text"]), ("modal-success", "Конфигурация beta удалена"))
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 2")
        self.assertFalse(os.path.exists(XRAY_DIR + "/beta_config.json"))
        self.assertEqual(self.requests("/proxy/delete-interface"), ["POST"])
        self.assert_no_script_errors()

    def test_the_interfaces_tab_leaves_the_configuration_out_of_sight_and_reach(self):
        # The configuration pane stays laid out while away (a big document is not laid out
        # anew on every switch), but nothing of it shows or takes the keyboard's focus.
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")
        self.click(self.editor())
        self.b.call("press", key="Control+End")
        self.b.call("type", text="\n// draft")
        typed = self.b.evaluate("return document.querySelector(%s).value" % js(self.editor()))
        self.assertTrue(typed.endswith("// draft"))

        self.click(".proxy-tab[data-tab='interfaces']")
        self.b.wait_for("return !document.querySelector('.proxy-interfaces-pane').hidden")
        self.assertEqual(self.b.evaluate(
            "const pane = document.querySelector('.proxy-json-pane');"
            " return [pane.getBoundingClientRect().height, [...pane.querySelectorAll('textarea, button')].filter(n => n.checkVisibility()).length]"),
            [0, 0])
        reached = []
        for _ in range(6):
            self.b.call("press", key="Tab")
            reached.append(self.b.evaluate("return !!document.activeElement.closest('.proxy-json-pane')"))
        self.assertEqual(reached, [False] * 6)

        self.click(".proxy-tab[data-tab='json']")
        self.b.wait_for("const t = document.querySelector(%s); return !!t && t.checkVisibility()" % js(self.editor()))
        self.assertEqual(self.b.evaluate("return document.querySelector(%s).value" % js(self.editor())), typed)
        self.click(self.editor())
        self.b.call("press", key="Control+End")
        self.b.call("type", text="!")
        self.assertEqual(self.b.evaluate("return document.querySelector(%s).value" % js(self.editor())), typed + "!")
        self.assert_no_script_errors()

    def test_a_failed_restart_after_a_save_offers_the_last_working_document(self):
        Xray.set_test("ok")
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")
        self.click(".proxy-config-tab:nth-child(2)")
        good = document("beta", "203.0.113.7")
        self.b.call("fill", selector=self.editor(), value=json.dumps(good))
        self.click(".proxy-save")
        self.assertEqual(self.wait_dialog("Сохранение")["type"], "modal-success")
        working = read_text(XRAY_DIR + "/beta_config.json")
        self.close_dialog()
        # The restart after it worked (the page shows nothing more), so it is the version offered.
        cookie = session_header(self.panel.login())
        wait_until(lambda: self.panel.request("GET", "/history?area=xray:beta&limit=1", cookie).json()
                   ["revisions"][0]["outcome"] == "worked", 30, "the restart after the first save")
        self.assertIsNone(self.dialog())

        Xray.set_init_mode("refuses", "198.51.100.9")
        self.b.call("fill", selector=self.editor(), value=json.dumps(document("beta", "198.51.100.9")))
        self.click(".proxy-save")
        self.b.wait_for("return !!document.querySelector('#modal .history-last-working')", 30000)
        shown = self.dialog()
        self.assertEqual((shown["title"], shown["type"]), ("Сохранение", "modal-error"))
        self.assertIn("Xray не запущен: ", shown["text"])
        self.assertIn("Версия #", shown["text"])
        self.assertIn("198.51.100.9", read_text(XRAY_DIR + "/beta_config.json"))

        self.click("#modal .history-last-working")
        self.b.wait_for("return document.getElementById('modal').className.includes('modal-success')", 30000)
        self.assertEqual(read_text(XRAY_DIR + "/beta_config.json"), working)
        # The editor shows the document put back.
        self.b.wait_for("const t = document.querySelector(%s); return !!t && t.value.includes('203.0.113.7')"
                        % js(self.editor()), 10000)
        self.assertEqual(self.requests("/history/restore"), ["POST"])
        self.close_dialog()
        wait_until(Xray.pids, 30, "Xray running with the document put back")
        time.sleep(1.5)  # the page's next question about that restart
        self.assertIsNone(self.dialog())  # it worked: nothing more to say
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
