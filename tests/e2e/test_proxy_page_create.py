"""The proxy section in a real browser against the real panel, the fake Xray and router:
interface creation from links and a subscription with the server picker, and the latency
indicators against the box's real ping and curl."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import Sim, add_tunnel, read_text, wait_until, write_text  # noqa: E402
from boxlib.outside_world import ADDRESS, Outside  # noqa: E402
from boxlib.browser.proxy import TROJAN, VLESS, XRAY_DIR, ProxyPageTest, document, panel_interface  # noqa: E402

# Remarks as a subscription writes them (URI-encoded), and as the picker must show them.
HOSTILE_REMARKS = [("%3Cimg%20src%3Dx%20onerror%3Dwindow.pwned%3D1%3E", "<img src=x onerror=window.pwned=1>"),
                   ("%E2%80%AEevil%E2%80%AC", "\u202eevil\u202c"), ("x" * 300, "x" * 300),
                   ("%E0%A4%A", "%E0%A4%A"), ("%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0", "Москва")]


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
        # No interface yet: the grid says so instead of staying blank.
        self.b.wait_for("const m = document.querySelector('.proxy-tiles .proxy-tiles-message');"
                        " return !!m && m.textContent === 'Интерфейсов пока нет. Создайте первый кнопкой «+ Интерфейс».'", 20000)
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

    def test_card_names_what_is_missing_and_cleans_a_pasted_name_before_cutting(self):
        self.open_card()
        missing = "return [document.querySelector('.proxy-card-missing').textContent, document.activeElement.className]"
        self.click(".proxy-create")
        self.assertEqual(self.b.evaluate(missing), [
            "Укажите имя интерфейса. Добавьте хотя бы одну ссылку или адрес подписки.", "form-input proxy-card-name"])
        self.assertFalse(self.visible(".proxy-card-name-hint"))
        # A paste arrives whole: the dropped characters go first, then the cut to 12.
        self.b.call("insertText", text="x-y_z1234567890123")
        self.assertEqual(self.b.evaluate("return document.querySelector('.proxy-card-name').value"), "xyz123456789")
        self.assertTrue(self.visible(".proxy-card-name-hint"))
        self.click(".proxy-create")
        self.assertEqual(self.b.evaluate(missing), [
            "Добавьте хотя бы одну ссылку или адрес подписки.", "form-input proxy-card-links"])
        self.assertEqual(self.requests("/proxy/create-interface"), [])
        self.assertEqual(self.b.call("axe"), [])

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
        # The source goes along (the subscription that answered), and the router keeps it.
        self.assertEqual(self.created_bodies(), [{"name": "multi", "links": expected, "strategy": "random",
                                                  "subscriptions": [Outside.url("/sub")],
                                                  "extraLinks": [TROJAN + "#direct"], "servers": "picked"}])
        record = json.loads(read_text("/opt/etc/Zelvora/subscriptions/multi.json"))
        self.assertEqual((record["addresses"], record["extraLinks"], len(record["servers"])),
                         ([Outside.url("/sub")], [TROJAN + "#direct"], 3))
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
