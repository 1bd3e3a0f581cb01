"""The main page in a real browser against the real panel: login, the shell and its sections,
settings cookies, the session dialog after a restart, the DNS warning and logout."""
import os
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import BRIDGE_ADDR, PANEL_PORT, ROOT, Sim, read_text, wait_until, write_text  # noqa: E402
from boxlib.browser import CHECK_HOST, BrowserTest  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
SECTIONS = [("dashboard-content", "Dashboard"), ("proxy-content", "Proxy"), ("zvcore-content", "ZelvoraCore"),
            ("info-content", "Info"), ("settings-content", "Settings")]


class PageTests(BrowserTest):
    def setUp(self):
        super().setUp()
        # The check name reaches the panel unless a test says otherwise, so no warning covers the page.
        self.hosts = self.map_check_host()
        self.panel = self.start_panel()
        self.b = self.browser
        self.b.call("newPage")

    # --- helpers ---------------------------------------------------------------------------

    def login(self):
        opened = self.b.login(BASE)
        self.assertEqual(urllib.parse.urlparse(opened["url"]).path, "/login")
        self.wait_shell()

    def wait_shell(self):
        self.b.wait_for("return window.StateManager && StateManager.get('ui.currentContent') === 'dashboard-content'"
                        " && !document.getElementById('dashboard-content').hidden"
                        " && document.getElementById('router-link').getAttribute('href') !== '#'")

    def dialog(self):
        return self.b.evaluate("const m = document.getElementById('modal');"
                               "return m.hidden ? null : {title: document.getElementById('modal-title').textContent,"
                               " text: document.getElementById('modal-message').textContent,"
                               " button: document.getElementById('modal-button').hidden ? null :"
                               " document.getElementById('modal-button').textContent};")

    def wait_dns_check_done(self, mark):
        self.b.wait_for("return App.DNSCheck.last !== null")
        self.b.evaluate("await App.DNSCheck.last; return true")
        self.assertIn("no ip host " + CHECK_HOST, Sim.commands(mark))

    def assert_clean_console(self, allow=(), statuses=()):
        """No script errors; console errors only for modules not built yet (404) and `allow`;
        error statuses only 404 of those modules and `statuses`."""
        events = self.b.call("events")
        self.assertEqual([e["text"] for e in events if e["kind"] == "pageerror"], [])
        missing = set()
        failed = [e for e in events if e["kind"] == "response" and e["status"] >= 400
                  and e["status"] != 404 and e["status"] not in statuses]
        self.assertEqual(failed, [])
        for e in events:
            if e["kind"] == "response" and e["status"] == 404:
                path = urllib.parse.urlparse(e["text"]).path
                self.assertTrue(path.startswith("/js/"), e)
                self.assertFalse(os.path.exists(os.path.join(ROOT, "public", path.lstrip("/"))),
                                 "%s exists but was not served" % path)
                missing.add(e["text"])
        for e in events:
            if e["kind"] != "console" or e["type"] != "error":
                continue
            text = e["text"]
            if "status of 404" in text or any(("'%s'" % url) in text for url in missing):
                continue
            self.assertTrue(any(a in text for a in allow), "unexpected console error: %r" % text)

    # --- tests -----------------------------------------------------------------------------

    def test_login_shell_and_sections(self):
        mark = Sim.mark()
        self.login()
        self.assertEqual(self.b.evaluate("return document.getElementById('router-link').href"), "http://%s/" % BRIDGE_ADDR)
        self.assertEqual(self.b.evaluate("return document.title"), "Zelvora Core")
        for index, (section, alt) in enumerate(SECTIONS):
            self.b.call("click", selector="#sidebar .nav-item:nth-child(%d)" % (index + 1))
            state = self.b.evaluate(
                "return {visible: [...document.querySelectorAll('.content-section')].filter(s => !s.hidden).map(s => s.id),"
                " active: [...document.querySelectorAll('#sidebar .nav-item.active img')].map(i => i.alt),"
                " current: StateManager.get('ui.currentContent'),"
                " heading: document.querySelector('#%s .description-title').textContent}" % section)
            self.assertEqual(state["visible"], [section])
            self.assertEqual(state["active"], [alt])
            self.assertEqual(state["current"], section)
            self.assertTrue(state["heading"])
        # The help panel opens from its heading row; the supporters list shows in its frame.
        self.b.call("click", selector="#sidebar .nav-item:nth-child(4)")
        self.b.call("click", selector="#info-content .description-header")
        self.assertTrue(self.b.evaluate("return document.querySelector('#info-content .description-content')"
                                        ".classList.contains('expanded')"))
        self.b.call("click", selector=".donors summary")
        donors = wait_until(lambda: [e["status"] for e in self.b.call("events")
                                     if e["kind"] == "response" and e["text"].endswith("/js/donors")], 5, "the supporters list")
        self.assertEqual(donors, [200])
        self.wait_dns_check_done(mark)
        self.assertIsNone(self.dialog())
        self.assert_clean_console()

    def test_settings_cookies_survive_a_reload(self):
        first = Sim.mark()
        self.login()
        # The first load's check, still running, would clean up after the mark below.
        self.wait_dns_check_done(first)
        self.b.call("click", selector="#sidebar .nav-item:nth-child(5)")
        self.b.call("click", selector="#show-all-xray-configs")
        self.b.call("click", selector="#disable-dns-check")
        cookies = {c["name"]: c for c in self.b.call("cookies")}
        self.assertEqual(cookies["showAllXrayConfigs"]["value"], "true")
        self.assertEqual(cookies["disableDnsCheck"]["path"], "/")
        self.assertGreater(cookies["disableDnsCheck"]["expires"], time.time() + 364 * 86400)
        mark = Sim.mark()
        self.b.call("reload")
        self.wait_shell()
        checked = self.b.evaluate("return ['disable-checks', 'disable-dns-check', 'show-all-xray-configs']"
                                  ".map(id => document.getElementById(id).checked)")
        self.assertEqual(checked, [False, True, True])
        self.assertEqual(self.b.evaluate("return StateManager.get('settings.disableDnsCheck')"), True)
        self.b.wait_for("return App.DNSCheck.last !== null")
        self.b.evaluate("await App.DNSCheck.last; return true")
        self.assertEqual(Sim.commands(mark), [], "no DNS check with the check switched off")
        self.assertIsNone(self.dialog())
        self.assert_clean_console()

    def test_session_dialog_after_a_server_restart(self):
        # A data call and the keep-alive each meet the gate's 401, never the login page.
        triggers = [("data call", "return await APIClient.loadConfig()", "/config"),
                    ("keep-alive", "await APIClient.keepAliveTick(); return null", "/ping")]
        for name, trigger, path in triggers:
            with self.subTest(name):
                self.b.call("newPage")
                self.login()
                self.b.call("clearEvents")
                self.panel.stop()
                self.panel = self.start_panel()
                self.assertIsNone(self.b.evaluate(trigger))
                answers = [e["status"] for e in self.b.call("events")
                           if e["kind"] == "response" and urllib.parse.urlparse(e["text"]).path == path]
                self.assertEqual(answers, [401])
                self.assertEqual(self.dialog(), {
                    "title": "Сессия истекла",
                    "text": "Ваша сессия истекла или сервер был перезапущен.Пожалуйста, войдите в систему снова.",
                    "button": "Войти"})
                self.assertTrue(self.b.evaluate("return document.body.classList.contains('session-expired')"))
                # Further calls send nothing; the dialog cannot be dismissed.
                self.assertIsNone(self.b.evaluate("return APIClient.getZvCoreConfig()"))
                self.b.call("press", key="Escape")
                self.assertEqual(self.dialog()["title"], "Сессия истекла")
                self.b.call("click", selector="#modal-button")
                self.b.call("waitURL", path="/login")
                self.assert_clean_console(allow=("status of 401",), statuses=(401,))

    def test_server_gone_reloads_into_the_login_page(self):
        self.login()
        self.b.call("clearEvents")
        self.panel.stop()
        result = self.b.evaluate("const started = Date.now(); const reply = await APIClient.loadConfig();"
                                 " return {reply, seconds: (Date.now() - started) / 1000}")
        self.assertIsNone(result["reply"])
        self.assertGreaterEqual(result["seconds"], 2.9)
        self.assertEqual(self.dialog()["title"], "Сервер недоступен")
        self.panel = self.start_panel()
        self.b.call("waitURL", path="/login", timeout=10000)  # reloaded after 5 s, the old session is gone
        self.assert_clean_console(allow=("ERR_CONNECTION_REFUSED",))

    def test_dns_warning_when_the_check_name_does_not_reach_the_panel(self):
        write_text("/etc/hosts", self.hosts)
        mark = Sim.mark()
        self.login()
        self.wait_dns_check_done(mark)
        dialog = self.dialog()
        self.assertEqual(dialog["title"], "Проблема с DNS")
        self.assertIn("Ваше устройство не использует DNS сервер роутера.", dialog["text"])
        self.assertIn("Эту проверку можно отключить в разделе Настройки.", dialog["text"])
        self.assertEqual(Sim.commands(mark), ["ip host %s %s" % (CHECK_HOST, BRIDGE_ADDR), "no ip host " + CHECK_HOST])
        self.assertEqual(Sim.state()["hosts"], {})
        self.assert_clean_console(allow=("ERR_NAME_NOT_RESOLVED",))

    def test_no_dns_warning_when_the_check_name_resolves_to_the_panel(self):
        self.assertIn(CHECK_HOST, read_text("/etc/hosts"))
        mark = Sim.mark()
        self.login()
        self.wait_dns_check_done(mark)
        self.assertIsNone(self.dialog())
        verified = [e for e in self.b.call("events") if e["kind"] == "request" and "/dns-verify" in e["text"]]
        self.assertEqual([e["text"] for e in verified], ["http://%s:%d/dns-verify" % (CHECK_HOST, PANEL_PORT)])
        self.assert_clean_console()

    def test_logout(self):
        self.login()
        self.b.call("click", selector="#logout-button")
        self.b.call("waitURL", path="/login")
        opened = self.b.goto(BASE + "/")
        self.assertEqual(urllib.parse.urlparse(opened["url"]).path, "/login", "the session has ended")

    def test_a_section_opened_during_start_up_stays_open(self):
        # The lists answer late, so start-up is still running when the administrator clicks.
        self.b.call("delayOnce", path="/config", ms=3000)
        self.b.login(BASE)
        self.b.wait_for("return window.ProxyManager && ProxyManager.el !== null")  # the sidebar is wired
        self.assertFalse(self.b.evaluate("return DataLoader.isLoaded()"), "start-up is still running")
        self.b.call("click", selector="#sidebar .nav-item[data-target='proxy-content']")
        self.b.wait_for("return window.App && App.DNSCheck.last !== null", 30000)
        self.assertTrue(self.b.evaluate("return DataLoader.isLoaded()"), "start-up waited for the late lists")
        self.assertEqual(self.b.evaluate("return [StateManager.get('ui.currentContent'),"
                                         " document.getElementById('proxy-content').hidden,"
                                         " document.getElementById('dashboard-content').hidden]"),
                         ["proxy-content", False, True])

    def test_main_page_assets_stay_small(self):
        """The page's own HTML, scripts, styles and icons (fonts apart) under 500 KiB (400 KiB
        before the change history, undo and dialog focus handling came in, 448 KiB before the
        subscription tile, the scripts' dependency headers and the work split for slow phones,
        464 KiB before the save check, paste, start-up, import, iplist listing and JSON editor
        were split into short tasks, 480 KiB before the JSON editor kept only the lines near
        its view in its text area and the overlap and server dialogs drew their rows by parts, 488
        KiB before long list fields did the same)."""
        total = 0
        html = read_text(os.path.join(ROOT, "public", "index.html"))
        total += len(html.encode())
        for ref in re.findall(r'(?:src|href)="(/(?:js|assets)/[^"]+)"', html):
            path = os.path.join(ROOT, "public", ref.lstrip("/"))
            if os.path.exists(path):
                total += os.path.getsize(path)
        self.login()
        icons = self.b.evaluate("return performance.getEntriesByType('resource')"
                                ".filter(r => r.name.includes('/assets/sprite/')).map(r => r.encodedBodySize)")
        total += sum(icons)
        self.assertLess(total, 500 * 1024)


if __name__ == "__main__":
    unittest.main()
