"""The main page driven by keyboard and mouse as a person does, at a phone's and a desktop's
width: dialogs take the focus, keep Tab inside and give it back, Enter and Escape work in
them, an error over a form returns to it with the input kept, info icons are reached by
keyboard, axe-core finds nothing serious in any section or dialog opened, and the phone
layouts keep notices off the save buttons and ranges whole in the overlap table."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import ZELVORA, Sim, write_text  # noqa: E402
from boxlib.browser.page import PageTest  # noqa: E402

WIDTHS = [(390, 844), (1280, 800)]
SECTIONS = ["dashboard-content", "proxy-content", "zvcore-content", "info-content", "settings-content"]
FOCUS = """
const a = document.activeElement;
if (!a || a === document.body) return null;
return { inModal: !!a.closest('#modal'), id: a.id || null, cls: a.className || null, tag: a.tagName,
         value: 'value' in a ? a.value : null };
"""


class PageAccessTests(PageTest):
    def key(self, name, times=1):
        for _ in range(times):
            self.b.call("press", key=name)

    def focus(self):
        return self.js(FOCUS)

    def audit(self, where):
        found = self.b.call("axe")
        self.assertEqual(found, [], "%s: %s" % (where, json.dumps(found, ensure_ascii=False, indent=1)))

    def at_width(self, width, height):
        self.b.call("viewport", width=width, height=height)

    def open_section(self, section):
        self.click('.nav-item[data-target="%s"]' % section)
        self.wait("return !document.getElementById(%s).hidden" % json.dumps(section))

    def test_sections_and_dialogs_by_keyboard_at_both_widths(self):
        self.open_page()
        for width, height in WIDTHS:
            with self.subTest(width=width):
                self.at_width(width, height)
                for section in SECTIONS:
                    self.open_section(section)
                    self.wait("return !document.querySelector('#proxy-root') ||"
                              " document.querySelector('#proxy-root').children.length > 0")
                    self.audit("%s at %d px" % (section, width))

                self.open_section("dashboard-content")
                # The new target form: Enter with no name shows the error, Escape returns
                # to the form with what was typed, focus in its field.
                self.click(".add-policy-btn:not(.add-interface-btn)")
                self.wait_dialog("Новая политика")
                self.assertEqual(self.focus()["id"], "new-policy-name")
                self.audit("new target form at %d px" % width)
                self.b.call("type", text="   ")
                self.key("Enter")
                self.assertEqual(self.wait_dialog("Ошибка")["text"], "Имя политики не может быть пустым.")
                self.assertEqual(self.focus()["id"], "modal-button")
                self.audit("error over a form at %d px" % width)
                self.key("Escape")
                self.assertEqual(self.wait_dialog("Новая политика")["type"], "form")
                self.assertEqual(self.focus(), dict(self.focus(), id="new-policy-name", value="   "))
                # Tab and Shift+Tab stay inside the dialog.
                for name in ["Tab"] * 5 + ["Shift+Tab"] * 5:
                    self.key(name)
                    self.assertTrue(self.focus()["inModal"], name)
                self.key("Escape")
                self.wait("return document.getElementById('modal').hidden")

                # The link form: a bad address, the error, Enter on its button, the form back.
                self.click("#load-url-button")
                self.wait_dialog("Загрузка по ссылке")
                self.b.call("type", text="ftp://x")
                self.key("Enter")
                self.assertEqual(self.wait_dialog("Ошибка")["text"], "Неверная ссылка.")
                self.key("Enter")
                self.wait_dialog("Загрузка по ссылке")
                self.assertEqual(self.js("return document.querySelector('#modal .url-input').value"), "ftp://x")
                self.audit("link form at %d px" % width)
                self.key("Escape")
                self.wait("return document.getElementById('modal').hidden")
                self.assertEqual(self.focus()["id"], "load-url-button", "the focus goes back to the opener")

                # Info icons come in the Tab order and show their hint on focus.
                self.open_section("settings-content")
                self.js("document.getElementById('disable-checks').focus(); return true")
                self.key("Tab")
                focused = self.focus()
                self.assertIn("config-info-icon", focused["cls"])
                self.assertTrue(self.visible(".config-info-icon:focus + .config-tooltip"))
                self.open_section("dashboard-content")
        self.assert_no_script_errors()

    def test_dns_dialog_by_keyboard(self):
        write_text("/etc/hosts", self.hosts_before)
        self.open_page()
        for width, height in WIDTHS:
            with self.subTest(width=width):
                self.at_width(width, height)
                if self.dialog() is None:
                    self.js("App.DNSCheck.last = App.DNSCheck.run(); await App.DNSCheck.last; return true")
                self.assertEqual(self.wait_dialog("Проблема с DNS")["type"], "warning")
                self.assertEqual(self.focus()["id"], "modal-button")
                self.audit("DNS dialog at %d px" % width)
                # Round the dialog's link and button, back to the button.
                self.key("Tab")
                self.assertEqual(self.focus()["tag"], "A")
                self.key("Tab")
                self.assertEqual(self.focus()["id"], "modal-button")
                self.key("Escape" if width < 1000 else "Enter")
                self.wait("return document.getElementById('modal').hidden")

    def test_phone_and_tablet_layouts(self):
        write_text(ZELVORA + "/zvcore.conf", "CIDR=true\nCIDRfile=%s/ip.list\nDirectRouteEnabled=true\n" % ZELVORA)
        write_text(ZELVORA + "/domain.conf", "a.example.com/VPN\nb.example.com/Work\n")
        write_text(ZELVORA + "/ip.list", "/VPN\n10.20.0.0/16\n##Офис\n/Work\n10.20.0.0/16\n##Филиал\n")
        Sim.update(policies={"VPN": {"description": "VPN"}, "Work": {"description": "Work"}})
        self.open_page()

        # A tablet: the narrow field column gives each description a line of its own.
        self.at_width(768, 1024)
        self.click('.dashboard-policy-btn[data-policy="VPN"]')
        shares = self.js("return [...document.querySelectorAll('#domain-fields .field-header')].map((h) =>"
                         " h.querySelector('.field-description').getBoundingClientRect().width"
                         " / h.getBoundingClientRect().width)")
        self.assertTrue(shares)
        self.assertGreater(min(shares), 0.95, shares)

        # A phone: a notice does not cover the save and cancel buttons.
        self.at_width(390, 844)
        self.js("Toast.warning('Проверка раскладки на телефоне', 0); return true")
        covered = self.js("""
            const t = document.querySelector('#toast-container .toast').getBoundingClientRect();
            return ['save-button', 'cancel-button'].filter((id) => {
              const b = document.getElementById(id).getBoundingClientRect();
              return t.left < b.right && b.left < t.right && t.top < b.bottom && b.top < t.bottom;
            });""")
        self.assertEqual(covered, [])
        self.js("Toast.clear(); return true")

        # The overlap dialog keeps each range on one line.
        self.click("#save-button")
        self.wait_dialog("Предупреждение о пересечении")
        broken = self.js("return [...document.querySelectorAll('#modal .conflict-value')]"
                         ".filter((n) => n.getClientRects().length > 1).map((n) => n.textContent)")
        shown = self.texts("#modal .conflict-value")
        self.assertIn("10.20.0.0/16", shown)
        self.assertEqual(broken, [])
        self.audit("overlap dialog at 390 px")
        self.key("Escape")

    def setUp(self):
        super().setUp()
        # map_check_host ran in PageTest.setUp; the text before it lets a test bring the
        # DNS warning back.
        hosts = open("/etc/hosts").read()
        self.hosts_before = "".join(line + "\n" for line in hosts.splitlines() if "zvweb-dns-check" not in line)
