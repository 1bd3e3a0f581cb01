"""The proxy section in a real browser against the real panel, the fake Xray, opkg and router:
installation, start and stop, the configuration editor, interface creation from links and
a subscription with the server picker, and the latency indicators."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib import Sim, Xray, add_tunnel, read_text, wait_until, write_text  # noqa: E402
from lib.outside_world import ADDRESS, Outside  # noqa: E402
from proxy_page import ProxyPageTest, js  # noqa: E402

XRAY_DIR = Xray.CONFIG_DIR
VLESS = "vless://11111111-2222-3333-4444-555555555555@%s:443?security=tls&sni=outside.test&type=tcp" % ADDRESS
# Remarks as a subscription writes them (URI-encoded), and as the picker must show them.
HOSTILE_REMARKS = [("%3Cimg%20src%3Dx%20onerror%3Dwindow.pwned%3D1%3E", "<img src=x onerror=window.pwned=1>"),
                   ("%E2%80%AEevil%E2%80%AC", "\u202eevil\u202c"), ("x" * 300, "x" * 300),
                   ("%E0%A4%A", "%E0%A4%A"), ("%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", "Москва")]
TROJAN = "trojan://secret@%s:8443?security=tls&sni=outside.test" % ADDRESS


def panel_interface(description, address=None, running=True):
    obj = {"description": description, "type": "Proxy", "summary": {"layer": {"conf": "running" if running else "disabled"}}}
    if address:
        obj["address"] = address
    return obj


def document(name, server):
    return {"inbounds": [{"tag": name, "port": 1300, "protocol": "socks"}],
            "outbounds": [{"tag": name, "protocol": "trojan", "settings": {"servers": [{"address": server, "port": 443}]}}]}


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
        self.assertEqual(self.config_tabs(), [], "nothing is loaded before a tab is chosen")
        self.click(".proxy-tab[data-tab='json']")
        self.b.wait_for("return document.querySelectorAll('.proxy-config-tab').length === 3")
        self.assertEqual(self.config_tabs(), [["alpha", True], ["beta", False], ["routing", False]])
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


class CreateTests(ProxyPageTest):
    def open_card(self):
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.click(".proxy-tab[data-tab='interfaces']")
        self.click(".proxy-add")
        self.wait_visible(".proxy-card")
        self.assertTrue(self.visible(".proxy-create"))

    def type_name(self, text):
        self.click(".proxy-card-name")
        for ch in text:
            self.b.call("press", key=ch)
        return self.b.evaluate("return document.querySelector('.proxy-card-name').value")

    def created_bodies(self):
        return self.b.evaluate("return window.__created || []")

    def test_simple_interface_from_one_link(self):
        self.open_card()
        self.assertEqual(self.type_name("so-lo_1234567890"), "solo12345678")
        self.b.call("fill", selector=".proxy-card-links", value=VLESS + "#one\n\n")
        self.assertFalse(self.visible(".proxy-strategy"), "one link: no strategy")
        self.record_toasts()
        self.click(".proxy-create")
        dialog = self.wait_dialog("Создание интерфейса", 60000)
        self.assertEqual((dialog["type"], dialog["text"]), ("modal-success", "Интерфейс xray-solo12345678 создан"))
        self.assertEqual(self.recorded_toasts(), [["toast-info", "Серверов для создания: 1"]])
        self.assertFalse(self.visible(".proxy-card"))
        self.assertFalse(self.visible(".proxy-create"))
        self.b.wait_for("return [...document.querySelectorAll('.proxy-tile-name')].some(n => n.textContent === 'solo12345678')", 20000)
        self.assertEqual(self.requests("/proxy/create-interface"), ["POST"])
        self.assertTrue(os.path.exists(XRAY_DIR + "/solo12345678_config.json"))
        self.assert_no_script_errors()

    def test_balancer_from_links_and_a_subscription(self):
        world = Outside.start()
        servers = [VLESS.replace(":443?", ":%d?" % (1000 + i)) + "#" + remark for i, (remark, _) in enumerate(HOSTILE_REMARKS)]
        listing = servers + [TROJAN + "#dup-of-direct"]
        world.route("/sub", body="\n".join(listing) + "\n")
        world.route("/gone", status=404)
        self.open_card()
        self.type_name("multi")
        lines = [TROJAN + "#direct", Outside.url("/sub"), "not a link", Outside.url("/gone")]
        self.b.call("fill", selector=".proxy-card-links", value="\n".join(lines))
        self.assertTrue(self.visible(".proxy-strategy"))
        self.click(".proxy-strategy input[value='random']")
        self.record_toasts()
        self.click(".proxy-create")
        self.b.wait_for("return document.getElementById('modal-title').textContent === 'Выбор серверов для интерфейса'", 30000)
        toasts = self.recorded_toasts()
        self.assertEqual(toasts, [["toast-warning", "Пропущено невалидных строк: 1"],
                                  ["toast-success", "Загружено подписок: 1 из 2"],
                                  ["toast-error", "Не удалось загрузить подписок: 1"],
                                  ["toast-info", "Удалено дубликатов: 1"]])
        names = self.b.evaluate("return [...document.querySelectorAll('#server-list .server-name')].map(n => n.textContent)")
        self.assertEqual(names, ["direct"] + [shown for _, shown in HOSTILE_REMARKS])
        self.assertEqual(self.b.evaluate("return [window.pwned, document.querySelectorAll('#server-list img').length]"), [None, 0])
        self.assertEqual(self.text("#server-selected-count") + "/" + self.text("#server-total-count"), "6/6")

        # Search, clear what it shows, keep the rest.
        self.b.call("fill", selector="#server-search", value="XXXX")
        self.b.wait_for("return document.getElementById('server-total-count').textContent === '1'")
        self.click("#server-select-all")
        self.assertEqual(self.text("#server-selected-count") + "/" + self.text("#server-total-count"), "5/1")
        self.b.call("fill", selector="#server-search", value="")
        self.b.wait_for("return document.getElementById('server-total-count').textContent === '6'")
        self.b.evaluate("document.querySelectorAll('#server-list input')[2].click(); return true")  # the RTL one
        self.assertEqual(self.text("#server-selected-count"), "4")
        self.b.evaluate("window.__fetch = window.fetch; window.__created = [];"
                        " window.fetch = (url, init) => { if (String(url).endsWith('/proxy/create-interface'))"
                        " window.__created.push(JSON.parse(init.body)); return window.__fetch(url, init); }; return true")
        self.b.call("press", key="Enter")
        dialog = self.wait_dialog("Создание интерфейса", 60000)
        self.assertEqual(dialog["type"], "modal-success", dialog)
        self.assertTrue(dialog["text"].startswith("Балансировщик xray-multi создан с 4 серверами"), dialog)
        expected = [TROJAN + "#direct", servers[0], servers[3], servers[4]]
        self.assertEqual(self.created_bodies(), [{"name": "multi", "links": expected, "strategy": "random"}])
        self.assertEqual(self.requests("/proxy/fetch-subscription"), ["POST", "POST"])
        self.b.wait_for("return [...document.querySelectorAll('.proxy-tile-name')].some(n => n.textContent === 'multi')", 20000)
        self.assert_no_script_errors()


class LatencyTests(ProxyPageTest):
    def setUp(self):
        self.world = Outside.start()
        super().setUp()
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Proxy0": panel_interface("xRay-alpha", "10.77.0.1"),
                               "Proxy1": panel_interface("xRay-beta", "10.77.1.1", running=False),
                               "Proxy2": panel_interface("xRay-Balancer-gamma", "10.77.2.1")})
        add_tunnel("t2s0", "10.77.0.1")
        write_text(XRAY_DIR + "/alpha_config.json", json.dumps(document("alpha", ADDRESS)))
        write_text(XRAY_DIR + "/gamma_config.json", json.dumps(document("gamma", "203.0.113.9")))  # unreachable
        self.world.route("/generate_204", status=204, delay=0.05)

    def indicators(self):
        return self.b.evaluate(
            "return Object.fromEntries([...document.querySelectorAll('.proxy-tile')].map(t => [t.dataset.name, [...t.querySelectorAll('.latency')]"
            ".map(i => ({text: i.textContent, title: i.title, cls: [...i.classList].filter(c => /^latency-(good|fair|bad|online|offline)$/.test(c))}))]))")

    def test_indicators_against_real_ping_and_curl(self):
        self.open_proxy()
        self.wait_visible(".proxy-installed")
        self.click(".proxy-tab[data-tab='interfaces']")
        self.b.wait_for("return document.querySelectorAll('.proxy-tile').length === 3"
                        " && ![...document.querySelectorAll('.latency')].some(i => i.textContent === '...')", 30000)
        # Real curl through a real device: on a loaded machine one round may time out, a
        # click measures again.
        for _ in range(3):
            if self.indicators()["alpha"][1]["cls"] == ["latency-online"]:
                break
            self.click(".proxy-tile[data-name='alpha'] .latency-interface")
            self.b.wait_for("return document.querySelector(\".proxy-tile[data-name='alpha'] .latency-interface\").textContent !== '...'", 30000)
        got = self.indicators()
        alpha_server, alpha_iface = got["alpha"]
        self.assertRegex(alpha_server["text"], r"^\d+ ms$")
        self.assertEqual((alpha_server["title"], alpha_server["cls"]), ("Время отклика до VPN сервера", ["latency-good"]))
        self.assertRegex(alpha_iface["title"], r"^\d+ ms$")
        self.assertGreaterEqual(int(alpha_iface["title"].split()[0]), 50)
        self.assertEqual(alpha_iface["cls"], ["latency-online"])
        self.assertEqual([(i["text"], i["cls"]) for i in got["beta"]], [("-", []), ("-", [])])
        self.assertEqual([(i["text"], i["cls"], i["title"]) for i in got["gamma"]],
                         [("unknown", ["latency-bad"], "Время отклика до VPN сервера"), ("", ["latency-offline"], "offline")])
        self.assertEqual(self.text(".proxy-tile[data-name='alpha'] .proxy-tile-state"), "Включен")
        self.assertEqual(self.text(".proxy-tile[data-name='beta'] .proxy-tile-state"), "Выключен")

        # A click measures that indicator again.
        before = len(self.requests("/proxy/server-ping"))
        self.click(".proxy-tile[data-name='alpha'] .latency-server")
        wait_until(lambda: len(self.requests("/proxy/server-ping")) == before + 1, 10, "a new measurement")
        self.b.wait_for("return /^\\d+ ms$/.test(document.querySelector(\".proxy-tile[data-name='alpha'] .latency-server\").textContent)", 20000)
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
