"""The policies and domains section in a real browser against the real panel and the
simulated router: the target list, editing, saving to the router's files and reading them
back, reset, the leave-page warning, the link form, failures and hostile names."""
import os
import sys
from urllib.parse import urlparse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import Sim, Zvcore, add_link, read_text  # noqa: E402
from boxlib.outside_world import Outside  # noqa: E402
from boxlib.browser.policies import CIDRS, DOMAINS, PolicyPageTest, js  # noqa: E402

DOMAIN_FILE = "\n".join([
    "##Video", "youtube.com,googlevideo.com/VPN", "#example.org/VPN",
    "##Поиск", "geosite:google/nwg0",
])
CIDR_FILE = "\n".join(["##Office", "/VPN", "10.0.0.0/8", "geoip:ru", "#/OnlyCIDR", "192.168.0.0/16"])
HOSTILE = "<img src=x onerror=window.__pwned=1>"
HOSTILE_TEXT = '"><script>window.__pwned=2</script>'


class PoliciesPageTests(PolicyPageTest):
    def start(self, domains=DOMAIN_FILE, cidrs=CIDR_FILE, cidr=True):
        super().start(domains, cidrs, cidr)

    def assert_no_script_ran(self):
        self.assertIsNone(self.b.evaluate("return window.__pwned === undefined ? null : window.__pwned"))
        events = self.b.call("events")
        self.assertEqual([e["text"] for e in events if e["kind"] == "pageerror"], [])
        self.assertEqual([e for e in events if e["kind"] == "dialog" and e.get("type") == "alert"], [])

    # --- tests -----------------------------------------------------------------------------

    def test_target_list_kinds_labels_and_direct_routing(self):
        self.start()
        p = self.page
        self.assertEqual(p.buttons(), [
            {"name": "OnlyCIDR", "kind": "policy", "active": True, "lines": ["OnlyCIDR", "Нет активного подключения"]},
            {"name": "VPN", "kind": "policy", "active": False, "lines": ["VPN", "VPN Finland"]},
            {"name": "nwg0", "kind": "interface", "active": False, "lines": ["WG Home", "nwg0"]},
        ])
        self.assertEqual(p.fields(), [{"type": "cidr", "active": False, "description": "", "text": "192.168.0.0/16"}])
        p.click_target("VPN")
        self.assertEqual(p.fields(), [
            {"type": "domain", "active": True, "description": "Video", "text": "googlevideo.com\nyoutube.com"},
            {"type": "domain", "active": False, "description": "", "text": "example.org"},
            {"type": "cidr", "active": True, "description": "Office", "text": "10.0.0.0/8\ngeoip:ru"},
        ])
        # Direct routing off: interface targets and "+ интерфейс" go.
        p.set_state("settings.directRouteEnabled", False)
        self.assertEqual(p.names(), ["OnlyCIDR", "VPN"])
        self.assertEqual(self.b.evaluate("return document.querySelector('.add-interface-btn')"), None)
        p.set_state("settings.directRouteEnabled", True)

        # A connection made on the router after the page opened shows up with the refresh control.
        add_link("nwg5")
        Sim.update(interfaces={**Sim.state()["interfaces"],
                               "Wireguard5": {"description": "Новый туннель", "interface-name": "Wireguard5",
                                              "system-name": "nwg5"}})
        p.click("#policy-list .refresh-interfaces-btn")
        p.wait_toast("Карта интерфейсов обновлена")
        p.click("#policy-list .add-interface-btn")
        p.wait_dialog("Новая политика для интерфейса")
        options = self.b.evaluate("return [...document.querySelectorAll('#interface-select option')].map(o => o.textContent)")
        self.assertEqual(options, ["-- Выберите интерфейс --", "WG Home (nwg0)", "Новый туннель (nwg5)"])
        self.b.evaluate("const s = document.getElementById('interface-select'); s.value = 'nwg5';"
                        " s.dispatchEvent(new Event('change')); return true")
        self.assertEqual(self.b.evaluate("return document.getElementById('interface-system-name').textContent"), "nwg5")
        p.click("#create-interface-policy-btn")
        p.wait_toast("Политика для интерфейса Новый туннель (nwg5) создана. Добавьте домены и CIDR блоки.")
        self.assertEqual(p.buttons()[-1], {"name": "nwg5", "kind": "interface", "active": True, "lines": ["Новый туннель", "nwg5"]})
        self.assert_no_script_ran()

    def test_edit_save_read_back_and_reload(self):
        self.start()
        p = self.page
        # A new policy whose pasted text holds domains and a range.
        p.click("#policy-list .policy-add-row .add-policy-btn")
        p.wait_dialog("Новая политика")
        p.fill("#new-policy-name", "  Games ")
        self.b.call("press", key="Enter")
        p.wait_toast("Политика создана. Добавьте домены и CIDR блоки для маршрутизации.")
        self.assertEqual(p.state("activePolicy"), "Games")
        p.click("#domain-fields .field-add")
        fields = p.paste(0, "https://Store.Steampowered.com/app/1\nsteamcommunity.com\n\n1.2.3.0/24\n")
        self.assertEqual(fields, [
            {"type": "domain", "active": True, "description": "", "text": "steamcommunity.com\nstore.steampowered.com"},
            {"type": "cidr", "active": True, "description": "CIDR", "text": "1.2.3.0/24"},
        ])
        p.fill("#domain-fields .domain-field:nth-child(1) .field-description", "Steam")
        # Rename VPN in place; convert the interface target to a policy.
        p.click(p.target_button("VPN") + " .policy-rename-icon")
        p.fill("#policy-list .policy-rename-input", "Work")
        self.b.call("press", key="Enter")
        p.wait_toast("Политика переименована: VPN → Work")
        p.click(p.target_button("nwg0") + " .policy-rename-icon")
        p.wait_dialog("Переименовать политику интерфейса")
        self.assertEqual(self.b.evaluate("return document.getElementById('rename-interface-select').value"), "nwg0")
        p.click("#convert-to-policy-btn")
        p.wait_dialog("Преобразовать в политику доступа")
        p.fill("#convert-policy-name", "Search")
        p.click("#convert-policy-btn")
        p.wait_toast("Политика преобразована: nwg0 → Search")
        # Deleting the selected target selects the first one shown.
        p.click("#policy-list .policy-add-row .add-policy-btn")
        p.fill("#new-policy-name", "Temp")
        p.click("#create-policy-btn")
        p.wait("return StateManager.get('activePolicy') === 'Temp'")
        p.click(p.target_button("Temp") + " .policy-delete-icon")
        self.assertEqual(p.state("activePolicy"), "OnlyCIDR")
        self.assertEqual(p.names(), ["OnlyCIDR", "Work", "Search", "Games"])
        self.assertEqual([b["name"] for b in p.buttons() if b["active"]], ["OnlyCIDR"])
        self.assertTrue(p.state("$computed:ui.hasUnsavedChanges") or self.b.evaluate("return StateManager.hasChanges()"))

        result = p.save()
        self.assertEqual(result, {"title": "Zelvora", "text": "Служба перезапущена", "button": "Закрыть"})
        expected_domains = "\n".join([
            "##Steam", "steamcommunity.com,store.steampowered.com/Games",
            "##Поиск", "geosite:google/Search",
            "##Video", "youtube.com,googlevideo.com/Work", "#example.org/Work",
        ])
        expected_cidrs = "\n".join(["##CIDR", "/Games", "1.2.3.0/24", "#/OnlyCIDR", "192.168.0.0/16",
                                    "##Office", "/Work", "10.0.0.0/8", "geoip:ru"])
        self.assertEqual(read_text(DOMAINS), expected_domains)
        self.assertEqual(read_text(CIDRS), expected_cidrs)
        # The server's scan names the same targets, the one only the CIDR list holds too.
        self.assertEqual(self.b.evaluate("return await APIClient.getPolicies()"), ["Games", "OnlyCIDR", "Search", "Work"])
        self.assertFalse(self.b.evaluate("return StateManager.hasChanges()"))
        # What the page wrote, the server reads back into the same lists (the page loads
        # afresh: after a successful save the browser does not ask before leaving).
        saved = self.b.evaluate("return {d: StateManager.get('data.domains'), c: StateManager.get('data.cidrs')}")
        self.assertFalse(p.leave_prompted(), "no question after a successful save")
        reread = self.b.evaluate("return {d: StateManager.get('data.domains'), c: StateManager.get('data.cidrs')}")
        self.assertEqual(reread, saved)
        self.assertEqual(p.names(), ["Games", "OnlyCIDR", "Search", "Work"])
        self.assert_no_script_ran()

    def test_cidr_list_off_paste_reset_and_the_leave_warning(self):
        self.start(cidr=False)
        p = self.page
        self.assertEqual(p.names(), ["VPN", "nwg0"], "the range file is not read while the list is off")
        p.click_target("VPN")
        before = p.fields()
        p.paste(0, "youtube.com\n1.2.3.0/24\nmail.example.net")
        self.assertEqual(p.fields()[0]["text"], "mail.example.net\nyoutube.com")
        self.assertFalse(p.leave_prompted(), "text not yet stored does not count")
        p.click_target("nwg0")
        self.assertTrue(p.leave_prompted())
        p.click("#cancel-button")
        self.assertEqual(p.state("activePolicy"), "VPN")
        self.assertEqual(p.fields(), before)
        self.assertFalse(self.b.evaluate("return StateManager.hasChanges()"))
        self.assertFalse(p.leave_prompted())

        # With the list off the save sends no range file: ip.list stays as it was.
        p.click_target("nwg0")
        p.fill(p.field_area(0), "geosite:youtube")
        result = p.save()
        self.assertEqual(result["text"], "Служба перезапущена")
        self.assertEqual(read_text(DOMAINS).split("\n")[-1], "geosite:youtube/nwg0")
        self.assertEqual(read_text(CIDRS), CIDR_FILE)

    def test_link_form_against_the_outside_world(self):
        world = Outside.start()
        world.put("/lists/games.txt", "\ufeffsteampowered.com\nyoutube.com\n91.108.4.0/22\n\n")
        self.start()
        p = self.page
        p.click_target("VPN")
        count = len(p.fields())
        p.click("#load-url-button")
        p.wait_dialog("Загрузка по ссылке")
        p.fill("#modal .url-input", " ftp://x ")
        p.click("#modal .url-load-btn")
        self.assertEqual(p.dialog()["text"], "Неверная ссылка.")
        p.click("#modal-button")
        # The same form comes back with the address as typed, to be corrected.
        p.wait_dialog("Загрузка по ссылке")
        self.assertEqual(self.b.evaluate("return document.querySelector('#modal .url-input').value"), " ftp://x ")

        p.fill("#modal .url-input", world.url("/lists/games.txt", host="files.outside.test"))
        p.click("#modal .url-load-btn")
        p.wait_toast("Загружено: 1 доменов, 1 CIDR")
        # youtube.com is already in the lists, so only the new site is added.
        self.assertEqual(p.fields()[count:], [
            {"type": "domain", "active": True, "description": "Загружено по ссылке", "text": "steampowered.com"},
            {"type": "cidr", "active": True, "description": "CIDR: Загружено по ссылке", "text": "91.108.4.0/22"},
        ])
        self.assertIn("/lists/games.txt", [r.get("path") for r in world.requests()])

        # A failed fetch says which address failed and why, beside "nothing new".
        missing = world.url("/missing.txt", host="files.outside.test")
        p.click("#load-url-button")
        p.fill("#modal .url-input", missing)
        p.click("#modal .url-load-btn")
        text = p.wait_dialog("Ошибка")["text"]
        self.assertTrue(text.startswith("Новых доменов не найдено.\nНе удалось загрузить %s: " % missing), text)

    def test_hostile_names_are_shown_as_text(self):
        domains = "\n".join(["##" + HOSTILE_TEXT, "example.com/" + HOSTILE, "mail.example.com/Other"])
        self.start(domains=domains, cidrs="")
        p = self.page
        self.assertEqual([b["lines"][0] for b in p.buttons()], [HOSTILE, "Other"])
        p.click_target(HOSTILE)
        self.assertEqual(p.fields()[0]["description"], HOSTILE_TEXT)
        # Renaming shows both names in the notice as they are.
        p.click(p.target_button(HOSTILE) + " .policy-rename-icon")
        p.fill("#policy-list .policy-rename-input", HOSTILE_TEXT)
        self.b.call("press", key="Enter")
        p.wait_toast("Политика переименована: %s → %s" % (HOSTILE, HOSTILE_TEXT))
        # The overlap dialog lists the names and the domains as text.
        p.click("#save-button")
        dialog = p.wait_dialog("Предупреждение о пересечении")
        self.assertIn(HOSTILE_TEXT, dialog["text"])
        self.assertIn("mail.example.com", dialog["text"])
        p.click("#modal .validation-cancel-btn")
        # Creating a second target of that name is refused with the name shown as text.
        p.click("#policy-list .policy-add-row .add-policy-btn")
        p.fill("#new-policy-name", HOSTILE_TEXT)
        p.click("#create-policy-btn")
        self.assertEqual(p.dialog()["text"], "Политика с таким именем уже существует.")
        self.assertEqual(self.b.evaluate("return document.querySelectorAll('#policy-list img:not([src^=\"/assets/\"]),"
                                         " #modal script, #domain-fields img:not([src^=\"/assets/\"])').length"), 0)
        self.assert_no_script_ran()

    def test_failed_save_keeps_changes_and_unloaded_lists_are_never_sent(self):
        self.start()
        p = self.page
        p.click_target("VPN")
        p.fill(p.field_area(1), "example.org\nexample.net")
        Zvcore.set_mode("fails")
        result = p.save()
        self.assertEqual(result["title"], "Zelvora")
        self.assertNotEqual(result["text"], "Служба перезапущена")
        self.assertTrue(self.b.evaluate("return StateManager.hasChanges()"), "the changes still count as unsaved")
        self.assertTrue(p.leave_prompted())

        # /config failing: the page stays empty and refuses to send lists it never read.
        self.b.call("newPage")
        os.remove(DOMAINS)
        os.mkdir(DOMAINS)
        p.login()  # the start-up ends after the retries of /config
        self.assertFalse(self.b.evaluate("return DataLoader.isLoaded()"))
        self.b.evaluate("PolicyManager.addTarget('New'); DomainManager.addField('a.com', true, '', 'domain'); return true")
        self.b.call("clearEvents")
        result = p.save()
        self.assertEqual(result["title"], "Zelvora")
        self.assertTrue(result["text"].startswith("Ошибка сохранения: списки не были загружены с роутера"), result)
        self.assertEqual([e for e in self.b.call("events") if e["kind"] == "request" and e["text"].endswith("/save")], [])
        self.assertTrue(os.path.isdir(DOMAINS))

    def test_dropped_pasted_lines_are_named(self):
        self.start()
        p = self.page
        p.click_target("VPN")
        p.click("#domain-fields .field-add")
        last = len(p.fields()) - 1
        p.fill(p.field_area(last), "youtube.com\n192.168.1.300/24\nbad_domain!!\n1.2.3.0/24")
        p.click("#domain-fields .domain-field:nth-child(1) .field-description")  # leaves the text area
        p.wait_toast("Удалены строки, которые не являются ни доменом, ни CIDR (2): 192.168.1.300/24, bad_domain!!")
        fields = p.wait_fields("fields.length === %d" % (last + 2))
        self.assertEqual([f["text"] for f in fields[last:]], ["youtube.com", "1.2.3.0/24"])
        self.assert_no_script_ran()

    def test_a_long_field_keeps_every_line_through_paste_scroll_typing_and_save(self):
        """A field of thousands of lines holds only a window of them in its text area; what is
        pasted, typed and saved is still the whole text."""
        self.start()
        p = self.page
        p.click_target("VPN")
        p.click("#domain-fields .field-add")
        last = len(p.fields()) - 1
        area = p.field_area(last)
        lines = ["long%04d.com" % i for i in range(5000)]
        p.click(area)
        self.b.call("insertText", text="\n".join(lines))
        state = "const a = document.querySelector(%s); const v = a.value.split('\\n');" \
                " return {whole: DOMHelpers.areaText(a), shown: v.length, first: v[0], last: v[v.length - 1]," \
                " caret: a.value.length - a.selectionEnd}" % js(area)
        after = self.b.evaluate(state)
        self.assertEqual(after["whole"], "\n".join(lines))
        self.assertLess(after["shown"], 1000, "the text area holds a window, not every line")
        self.assertEqual((after["last"], after["caret"]), (lines[-1], 0), "the caret ends after the paste")

        # Back to the top by keys, then far down by the mouse wheel: the window follows the view.
        self.b.call("press", key="Control+Home")
        self.assertEqual(self.b.evaluate(state)["first"], lines[0])
        # (the field in the middle of the window, clear of the bar at the bottom)
        box = self.b.evaluate("const a = document.querySelector(%s); a.scrollIntoView({block: 'center'});"
                              " const r = a.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]" % js(area))
        self.b.call("mouse", steps=[["move", box[0] + box[2] / 2, box[1] + box[3] / 2]] + [["wheel", 0, 2000]] * 15)
        view = ("const a = document.querySelector(%s); const lh = parseFloat(getComputedStyle(a).lineHeight);"
                " const first = DOMHelpers.areaText(a).indexOf(a.value.split('\\n')[0]);"
                " return [DOMHelpers.areaText(a).slice(0, first).split('\\n').length - 1 + Math.floor(a.scrollTop / lh), lh,"
                " parseFloat(getComputedStyle(a).paddingTop)]" % js(area))
        self.b.wait_for("return (() => { %s })()[0] >= 1200" % view)
        top, line_height, padding = self.b.evaluate(view)
        self.assertIn(lines[top], self.b.evaluate("return document.querySelector(%s).value" % js(area)))
        # A click on the third line in view and a few keys change that line of the whole text
        # (once the scroll has come to rest).
        self.wait_scroll_rest(area)
        top, line_height, padding = self.b.evaluate(view)
        offset = self.b.evaluate("const a = document.querySelector(%s); return a.scrollTop %% %s" % (js(area), line_height))
        box = self.b.evaluate("const r = document.querySelector(%s).getBoundingClientRect();"
                              " return [r.left, r.top, r.width, r.height]" % js(area))
        y = box[1] + 1 + padding + 2 * line_height - offset + line_height / 2
        self.b.call("mouse", steps=[["move", box[0] + 40, y], ["down"], ["up"]])
        self.b.call("press", key="End")
        self.b.call("type", text="x")
        typed = self.b.evaluate(state)["whole"].split("\n")
        self.assertEqual(typed[top + 2], lines[top + 2] + "x")
        self.assertEqual(typed[:top + 2] + typed[top + 3:], lines[:top + 2] + lines[top + 3:])
        # A finger swiping up the field scrolls it on, past the window's end as well: the
        # window follows a touch scroll as it follows the wheel.
        box = self.b.evaluate("const r = document.querySelector(%s).getBoundingClientRect();"
                              " return [r.left, r.top, r.width, r.height]" % js(area))
        x, low = box[0] + box[2] / 2, box[1] + box[3] - 8
        window_first = "return document.querySelector(%s).value.split('\\n')[0]" % js(area)
        before = self.b.evaluate(window_first)
        for _ in range(40):
            self.b.call("touch", steps=[["start", x, low]] + [["move", x, low - (low - 10) * i / 12] for i in range(1, 13)]
                        + [["wait", 100], ["end"]])
            if self.b.evaluate(window_first) != before:
                break
        self.b.evaluate("await new Promise(r => requestAnimationFrame(() => setTimeout(r, 50))); return true")
        # (On a loaded machine a swipe can start late enough to count as a long press, which
        # selects instead of scrolling; the window still has to hold the lines in view.)
        self.assertNotEqual(self.b.evaluate(window_first), before, "the window moved")
        self.assertIn(lines[self.b.evaluate(view)[0]], self.b.evaluate("return document.querySelector(%s).value" % js(area)))
        # The end of the text by keys, one more line typed there.
        self.b.call("press", key="Control+End")
        self.b.call("type", text="\nlast.org")
        self.assertTrue(self.b.evaluate(state)["whole"].endswith(lines[-1] + "\nlast.org"))

        # Leaving the field cleans and sorts it as any other; the save writes every line.
        p.click("#domain-fields .domain-field:nth-child(1) .field-description")
        p.wait("return DomainManager.isSettled()")
        expected = sorted(lines[:top + 2] + [lines[top + 2] + "x"] + lines[top + 3:] + ["last.org"])
        self.assertEqual(sorted(self.b.evaluate(state)["whole"].split("\n")), expected)
        self.assertEqual(p.save()["text"], "Служба перезапущена")
        saved = [line for line in read_text(DOMAINS).split("\n") if "long0000.com" in line]
        self.assertEqual(len(saved), 1)
        self.assertTrue(saved[0].endswith("/VPN"))
        self.assertEqual(sorted(saved[0][:-len("/VPN")].split(",")), expected)

        # Copied whole by keys and pasted into a new field from the clipboard: the same lines.
        self.b.call("press", key="Escape")
        p.wait("return document.getElementById('modal').hidden")
        p.click(area)
        self.b.call("press", key="Control+A")
        self.b.call("press", key="Control+C")
        p.click("#domain-fields .field-add")
        copy = p.field_area(last + 1)
        p.click(copy)
        self.b.call("press", key="Control+V")
        pasted = self.b.evaluate("const a = document.querySelector(%s); return [DOMHelpers.areaText(a), a.value.split('\\n').length]" % js(copy))
        self.assertEqual(pasted[0].split("\n"), self.b.evaluate(state)["whole"].split("\n"))
        self.assertLess(pasted[1], 1000)
        self.assert_no_script_ran()

    def wait_scroll_rest(self, selector):
        """Until the element's scroll position stays put for 150 ms (a wheel scroll may glide)."""
        at = None
        for _ in range(100):
            now = self.b.evaluate("await new Promise(r => setTimeout(r, 150));"
                                  " return document.querySelector(%s).scrollTop" % js(selector))
            if now == at:
                return
            at = now
        self.fail("the scroll did not come to rest")

    def test_delete_offers_undo_and_the_tile_buttons_take_keyboard_and_touch(self):
        self.start()
        p = self.page
        sizes = self.b.evaluate("return [...document.querySelectorAll(%s)].map(b => { const r = b.getBoundingClientRect();"
                                " return [b.tagName, r.width >= 40 && r.height >= 40]; })"
                                % js(p.target_button("VPN") + " .policy-action-btn"))
        self.assertEqual(sizes, [["BUTTON", True], ["BUTTON", True]], "touch-sized buttons")
        # Mouse: delete, then "Вернуть" puts it back and leaves nothing unsaved.
        p.click(p.target_button("VPN") + " .policy-delete-btn")
        p.wait_toast("Политика VPN удалена")
        self.assertNotIn("VPN", p.names())
        p.click("#toast-container .toast-action")
        p.wait("return StateManager.get('policies').includes('VPN')")
        self.assertEqual(p.names(), ["OnlyCIDR", "VPN", "nwg0"])
        self.assertFalse(self.b.evaluate("return StateManager.hasChanges()"))
        # Keyboard: from the selected target, Tab reaches rename and then delete; Enter deletes.
        p.click(p.target_button("VPN") + " .policy-select-btn")
        p.wait("return StateManager.get('activePolicy') === 'VPN'")
        focused = "return [document.activeElement.className, document.activeElement.closest('.dashboard-policy-btn').dataset.policy]"
        self.assertEqual(self.b.evaluate(focused), ["policy-select-btn", "VPN"])
        self.b.call("press", key="Tab")
        self.assertEqual(self.b.evaluate(focused), ["policy-action-btn policy-rename-btn", "VPN"])
        self.b.call("press", key="Tab")
        self.assertEqual(self.b.evaluate(focused), ["policy-action-btn policy-delete-btn", "VPN"])
        self.b.call("press", key="Enter")
        p.wait_toast("Политика VPN удалена")
        self.assertEqual(p.state("activePolicy"), "OnlyCIDR")
        # The undo has the focus the removed tile had.
        self.assertEqual(self.b.evaluate("return document.activeElement.textContent"), "Вернуть")
        self.b.call("press", key="Enter")
        p.wait("return StateManager.get('activePolicy') === 'VPN'")
        self.assertEqual(p.fields()[0]["description"], "Video")
        # Touch: a tap on the delete button of another tile.
        at = self.b.evaluate("const r = document.querySelector(%s).getBoundingClientRect();"
                             " return [r.left + r.width / 2, r.top + r.height / 2]" % js(p.target_button("nwg0") + " .policy-delete-btn"))
        self.b.call("touch", steps=[["start"] + at, ["end"]])
        p.wait("return !StateManager.get('policies').includes('nwg0')")
        self.assertEqual(self.requests_to("/save"), [])

    def test_logout_with_unsaved_changes_asks_first(self):
        self.start()
        p = self.page
        p.click(p.target_button("OnlyCIDR") + " .policy-delete-btn")
        self.b.call("clearEvents")
        self.b.call("click", selector="#logout-button")
        dialog = p.wait_dialog("Выход")
        self.assertTrue(dialog["text"].startswith("У вас есть несохраненные изменения. Вы уверены, что хотите покинуть страницу?"))
        self.assertEqual(self.requests_to("/logout"), [], "the session lives while the question is open")
        # Staying keeps a page that still saves.
        p.click("#modal .modal-cancel-btn")
        self.assertEqual(p.save()["text"], "Служба перезапущена")
        self.assertNotIn("/OnlyCIDR", read_text(CIDRS))
        p.click("#modal-button")
        # Confirming ends the session, without the browser asking once more.
        p.click(p.target_button("VPN") + " .policy-delete-btn")
        self.b.call("click", selector="#logout-button")
        p.wait_dialog("Выход")
        p.click("#modal .modal-confirm-btn")
        self.b.call("waitURL", path="/login", timeout=30000)
        events = self.b.call("events")
        self.assertEqual(len(self.requests_to("/logout")), 1)
        self.assertEqual([e for e in events if e["kind"] == "dialog"], [])
        self.assertIn("VPN", read_text(DOMAINS), "the unsaved delete never reached the router")

    def requests_to(self, path):
        return [e["method"] for e in self.b.call("events") if e["kind"] == "request" and urlparse(e["text"]).path == path]


if __name__ == "__main__":
    import unittest
    unittest.main()
