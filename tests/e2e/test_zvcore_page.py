"""The daemon section in a real browser against the real panel: the settings form round trip
through the settings file, the page checks, the rule order tiles, status and start/stop with
the fake daemon, the geo rows before and after "Обновить все" over the box's outside world,
and the auto-update controls."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, Zvcore, read_text, wait_until, write_text  # noqa: E402
from boxlib.outside_world import shipped_urls, split_url  # noqa: E402
from geodata import geo_bytes  # noqa: E402
from boxlib.browser.page import PageTest  # noqa: E402

SETTINGS = ZELVORA + "/zvcore.conf"
PANEL_SETTINGS = ZELVORA + "/zvweb.conf"
URLS = shipped_urls()
GEO = [("geoip_QN.dat", URLS["kGeoIpUrl"]), ("geosite_QN.dat", URLS["kGeoSiteUrl"])]
FORM_READY = "return document.getElementById('zv-watchlistPath').value !== ''"


class ZvcorePageTest(PageTest):
    outside_names = sorted({split_url(url)[0] for _, url in GEO})

    def open_section(self):
        self.open_page()
        self.show("zvcore-content")
        self.wait(FORM_READY)
        self.wait("return document.querySelectorAll('#geo-files-list .geo-file-row').length > 0")

    def tiles(self):
        return self.texts("#zv-policyOrder .zv-tile")

    def tile_point(self, name, across):
        """A point inside the tile: `across` of its width from the left, half its height."""
        self.js("document.querySelector('.zv-tile[data-name=\"%s\"]').scrollIntoView({block: 'center'}); return true" % name)
        r = self.js("const r = document.querySelector('.zv-tile[data-name=\"%s\"]').getBoundingClientRect();"
                    " return [r.left, r.top, r.width, r.height]" % name)
        return [r[0] + r[2] * across, r[1] + r[3] / 2]

    def drag(self, pointer, name, onto, across):
        """Drags tile `name` onto `across` of tile `onto` with real mouse or touch input."""
        start = self.tile_point(name, 0.5)
        end = self.tile_point(onto, across)
        if pointer == "mouse":
            self.b.call("mouse", steps=[["move"] + start, ["down"], ["move", start[0] + 8, start[1] + 2, 2],
                                        ["move"] + end + [8], ["up"]])
        else:
            steps = [["start"] + start]
            for i in range(1, 9):
                steps.append(["move", start[0] + (end[0] - start[0]) * i / 8, start[1] + (end[1] - start[1]) * i / 8])
            self.b.call("touch", steps=steps + [["end"]])
        self.wait("return document.querySelectorAll('#zv-policyOrder .dragging, #zv-policyOrder .drop-before,"
                  " #zv-policyOrder .drop-after').length === 0")

    def test_settings_round_trip_through_the_file(self):
        write_text(SETTINGS, "autoStart=true\nwatchlistPath=\nlog=syslog\nCIDR=false\nIpsetTimeout=3600\n"
                             "PolicyOrder=B,Z\nGeoSiteFile=/opt/etc/Zelvora/geofile/x.dat\nkeeneticWebPort=80\n")
        write_text(ZELVORA + "/domain.conf", "a.com/A\nb.com/B\nc.com/C")
        self.open_section()
        form = self.js("const v = id => document.getElementById('zv-' + id).value;"
                       " return {watchlist: v('watchlistPath'), log: v('log'), cidr: v('CIDR'), timeout: v('ipsetTimeout'),"
                       " sites: [...document.querySelectorAll('#zv-geoSiteFiles input')].map(i => i.value),"
                       " hidden: [...document.querySelectorAll('.zv-row')].filter(r => r.hidden).map(r => r.id)}")
        self.assertEqual(form, {"watchlist": "/opt/etc/Zelvora/domain.conf", "log": "off", "cidr": "false", "timeout": "3600",
                                "sites": ["/opt/etc/Zelvora/geofile/x.dat"], "hidden": ["zv-row-CIDRfile", "zv-row-logfile"]})
        self.assertEqual(self.tiles(), ["B", "A", "C"])
        # A grip on each tile and a hint under them say the tiles can be dragged or moved with the arrows.
        self.assertTrue(self.visible("#zv-order-hint"))
        self.assertIn("\u283f", self.js("return getComputedStyle(document.querySelector('.zv-tile'), '::before').content"))
        self.assertEqual(self.js("return [StateManager.get('settings.cidrEnabled'), StateManager.get('settings.geoFilesConfigured')]"),
                         [False, True])
        # A tile moves with the keyboard, and by drag and drop: dropped on the left half of B, A goes before it.
        self.js("document.querySelector('.zv-tile[data-name=\"C\"]').focus(); return true")
        self.b.call("press", key="ArrowLeft")
        self.assertEqual(self.tiles(), ["B", "C", "A"])
        # The mouse drags a tile (the browser's own drag and drop): dropped on the left half
        # of B, A goes before it. A finger does the same with touch input.
        self.drag("mouse", "A", "B", 0.25)
        self.assertEqual(self.tiles(), ["A", "B", "C"])
        self.drag("touch", "C", "A", 0.25)
        self.assertEqual(self.tiles(), ["C", "A", "B"])
        self.drag("touch", "C", "B", 0.75)
        self.assertEqual(self.tiles(), ["A", "B", "C"])
        self.fill("#zv-ipsetTimeout", "7200")
        self.choose("#zv-log", "file")
        self.assertTrue(self.visible("#zv-logfile"))
        self.click("#zvcore-save")
        dialog = self.wait_dialog("Zelvora")
        if dialog["type"] == "loading":
            self.wait("return document.getElementById('modal').classList.contains('modal-success')")
        self.assertEqual(self.dialog()["text"], "Служба перезапущена")
        self.assertEqual(read_text(SETTINGS), "\n".join([
            "autoStart=true", "watchlistPath=/opt/etc/Zelvora/domain.conf", "clearIPSet=true", "IpsetEnableTimeout=true",
            "IpsetTimeout=7200", "CIDR=false", "CIDRfile=/opt/etc/Zelvora/ip.list", "log=file",
            "logfile=/opt/var/log/LOGzvcore.log", "DirectRouteEnabled=true", "InterfaceFwMarkStart=12289",
            "InterfaceTableStart=301", "GlobalRouting=false", "ConntrackFlush=true",
            "GeoSiteFile=/opt/etc/Zelvora/geofile/x.dat", "PolicyOrder=A,B,C"]))
        self.assertEqual(Zvcore.calls()[-3:], ["stop", "start", "status"])
        self.assert_no_script_errors()

    def test_page_checks_stop_before_the_request(self):
        self.open_section()
        cases = [
            ("#zv-watchlistPath", "", "Поле \"Путь к файлу доменов\" обязательно для заполнения"),
            ("#zv-watchlistPath", "domain.conf", "Путь к файлу доменов должен быть абсолютным (начинаться с \"/\")"),
            ("#zv-logfile", "", "При выборе логирования в файл необходимо указать путь к лог-файлу"),
            ("#zv-logfile", "x.log", "Путь к лог-файлу должен быть абсолютным (начинаться с \"/\")"),
            ("#zv-CIDRfile", " ", "При включении CIDR необходимо указать путь к файлу IP-адресов"),
            ("#zv-CIDRfile", "ip.list", "Путь к файлу IP-адресов должен быть абсолютным (начинаться с \"/\")"),
            ("#zv-ipsetTimeout", "0", "Время жизни IP-адресов должно быть больше 0"),
            ("#zv-interfaceFwMarkStart", "-5", "InterfaceFwMarkStart должен быть положительным числом"),
            ("#zv-interfaceTableStart", "-1", "InterfaceTableStart должен быть положительным числом"),
            ("geoIPFiles", "geo/ip.dat", "Пути к GeoIP файлам должны быть абсолютными (начинаться с \"/\")"),
            ("geoSiteFiles", "site.dat", "Пути к GeoSite файлам должны быть абсолютными (начинаться с \"/\")"),
        ]
        self.b.call("clearEvents")
        for target, value, message in cases:
            with self.subTest(message):
                self.js("return ZvCoreConfigManager.loadConfig().then(() => true)")
                if target.startswith("#"):
                    if target == "#zv-logfile":
                        self.choose("#zv-log", "file")
                    self.fill(target, value)
                else:
                    self.click("#zv-%s-add" % target)
                    self.fill("#zv-%s .zv-path-row:last-child input" % target, value)
                self.click("#zvcore-save")
                self.assertEqual(self.wait_dialog("Ошибка")["text"], message)
                self.close_dialog()
        self.assertEqual(self.requests("/zvcore-config", "POST"), [])
        # With the lifetime off, 0 passes; "abc" as the mark sends 12289.
        self.js("return ZvCoreConfigManager.loadConfig().then(() => true)")
        self.fill("#zv-ipsetTimeout", "0")
        self.choose("#zv-ipsetEnableTimeout", "false")  # hides the field; its value still goes out
        self.fill("#zv-interfaceFwMarkStart", "abc")
        self.click("#zvcore-save")
        self.wait("return document.getElementById('modal').classList.contains('modal-success')")
        settings = read_text(SETTINGS)
        self.assertIn("\nIpsetEnableTimeout=false\nIpsetTimeout=0\n", settings)
        self.assertIn("\nInterfaceFwMarkStart=12289\n", settings)

    def test_status_and_start_stop_with_the_daemon_alive_dead_and_failing(self):
        self.open_section()
        status = lambda: (self.text("#zvcore-status"), self.text("#zvcore-toggle"))  # noqa: E731
        self.assertEqual(status(), ("Статус: Запущен и работает", "Остановить"))
        self.click("#zvcore-toggle")
        self.wait("return document.getElementById('zvcore-status').textContent === 'Статус: Остановлен'")
        self.assertEqual(status(), ("Статус: Остановлен", "Запустить"))
        self.assertFalse(Zvcore.running())
        for mode in ("fails", "dead"):
            with self.subTest(mode):
                Zvcore.set_mode(mode)
                calls = len(Zvcore.calls())
                self.click("#zvcore-toggle")
                wait_until(lambda: len(Zvcore.calls()) >= calls + 3, 20, "start and the status reads")
                self.wait("return !document.getElementById('zvcore-toggle').disabled")
                self.assertEqual(status(), ("Статус: Остановлен", "Запустить"))
                self.assertIsNone(self.dialog())
                self.assertEqual(self.toasts(), [])
        Zvcore.set_mode("alive")
        self.click("#zvcore-toggle")
        self.wait("return document.getElementById('zvcore-status').textContent === 'Статус: Запущен и работает'")
        self.assertEqual(self.text("#zvcore-toggle"), "Остановить")
        Zvcore.set_mode("silent")
        self.js("return ZvCoreConfigManager.updateStatus()")
        self.assertEqual(status(), ("Статус: Ошибка получения статуса", "Запустить"))
        self.assert_no_script_errors()

    def test_toggle_is_sent_once_after_a_server_error(self):
        self.open_section()
        self.b.call("clearEvents")
        self.b.call("answerOnce", path="/zvcore-toggle", status=500)
        self.click("#zvcore-toggle")
        # The button comes back only after the toggle's request, retries included, is over.
        self.wait("return !document.getElementById('zvcore-toggle').disabled")
        self.assertEqual([e["method"] for e in self.requests("/zvcore-toggle")], ["POST"])
        self.assertNotIn("stop", Zvcore.calls())
        self.assertEqual(self.text("#zvcore-status"), "Статус: Запущен и работает")
        self.assertEqual([t for t in self.toasts() if t.startswith("Попытка")], [])
        # The next click reaches the panel.
        self.click("#zvcore-toggle")
        self.wait("return document.getElementById('zvcore-status').textContent === 'Статус: Остановлен'")
        self.assertEqual(len(self.requests("/zvcore-toggle")), 2)
        self.assert_no_script_errors()

    def serve_geo(self, world, delay=None):
        for name, url in GEO:
            host, path = split_url(url)
            world.put(path, geo_bytes(["ru", "google"] if name.startswith("geoip") else ["youtube", "google"]), host=host)
            if delay:
                world.route(path, host=host, delay=delay)

    def geo_rows(self):
        return self.js("return [...document.querySelectorAll('#geo-files-list .geo-file-row')].map(r =>"
                       " [r.querySelector('.geo-file-mark').textContent, r.querySelector('.geo-file-name').textContent,"
                       "  r.querySelector('.geo-file-details').textContent])")

    def buttons_disabled(self):
        return self.js("return [...document.querySelectorAll('#geo-update-all, .geo-file-update')].map(b => b.disabled)")

    def test_geo_rows_before_and_after_update_all(self):
        world = self.world
        self.serve_geo(world, delay=2)
        self.open_section()
        self.assertEqual(self.geo_rows(), [["✕", "geoip_QN.dat", ""], ["✕", "geosite_QN.dat", ""]])
        self.assertFalse(self.js("return getComputedStyle(document.getElementById('load-geo-button')).display !== 'none'"))
        # A slow update keeps every button off; a reload meanwhile sends nothing new.
        self.click("#geo-update-all")
        self.wait("return document.getElementById('geo-update-all').textContent === 'Обновление...'")
        self.assertEqual(self.buttons_disabled(), [True, True, True])
        self.b.call("reload")
        self.wait_started()
        self.wait_file(SETTINGS, lambda t: "GeoSiteFile=" in t, "the first update to record its paths")
        wait_until(lambda: Zvcore.calls()[-1:] == ["status"], 20, "the restart after the update")
        self.assertEqual(len(world.requests()), 2, "one download per file")
        # A second run, waited for in the page.
        self.show("zvcore-content")
        self.wait(FORM_READY)
        self.click("#geo-update-all")
        self.wait_toast("Служба перезапущена")
        self.wait("return !document.getElementById('geo-update-all').disabled")
        # The list is asked for again after the update: "Загрузка..." until it comes.
        self.wait("return document.querySelectorAll('#geo-files-list .geo-file-row').length === 2")
        rows = self.geo_rows()
        self.assertEqual([r[:2] for r in rows], [["✓", "geoip_QN.dat"], ["✓", "geosite_QN.dat"]])
        for row in rows:
            self.assertRegex(row[2], r"^\d{4}-\d\d-\d\d \d\d:\d\d · \d+\.\d KB$")
        self.wait("return getComputedStyle(document.getElementById('load-geo-button')).display !== 'none'")
        self.assertEqual(self.js("return [...document.querySelectorAll('#zv-geoIPFiles input, #zv-geoSiteFiles input')].map(i => i.value)"),
                         [ZELVORA + "/geofile/geoip_QN.dat", ZELVORA + "/geofile/geosite_QN.dat"])
        self.assertEqual(len(world.requests()), 4)
        self.assert_no_script_errors()

    def test_auto_update_three_quick_changes_make_one_post(self):
        write_text(PANEL_SETTINGS, "keeneticWebPort=80\n")
        self.open_section()
        self.wait("return document.getElementById('geo-system-time').textContent.indexOf('сейчас ') === 0")
        self.assertRegex(self.text("#geo-system-time"), r"^сейчас \d\d:\d\d \(UTC[+-]\d+\)$")
        self.assertEqual(self.js("return [document.getElementById('geo-update-time').value,"
                                 " document.getElementById('geo-timezone').value, document.getElementById('geo-time-row').hidden,"
                                 " document.getElementById('geo-timezone').options.length]"), ["03:00", "0", True, 27])
        self.b.call("clearEvents")
        self.js("const fire = (id, set) => { const n = document.getElementById(id); set(n);"
                " n.dispatchEvent(new Event('change', {bubbles: true})); };"
                " fire('geo-auto-update', n => n.checked = true);"
                " fire('geo-update-time', n => n.value = '05:45');"
                " fire('geo-timezone', n => n.value = '3'); return true")
        self.assertTrue(self.visible("#geo-update-time"))
        self.wait_toast("Настройки обновления сохранены")
        posts = self.requests("/zvweb-config", "POST")
        self.assertEqual(len(posts), 1)
        self.assertEqual(read_text(PANEL_SETTINGS), "keeneticWebPort=80\ngeoAutoUpdate=true\ngeoUpdateTime=05:45\ngeoUpdateTimezone=3")
        # Switched off again: the time row hides, the port still goes back.
        self.choose("#geo-auto-update", False)
        self.assertFalse(self.visible("#geo-update-time"))
        self.wait_file(PANEL_SETTINGS, lambda t: "geoAutoUpdate=false" in t, "the switch to be saved")
        self.assertEqual(read_text(PANEL_SETTINGS), "keeneticWebPort=80\ngeoAutoUpdate=false\ngeoUpdateTime=05:45\ngeoUpdateTimezone=3")
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
