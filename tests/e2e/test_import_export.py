"""The CSV backup in a real browser against the real panel: export, change the lists,
import the file back, save and read the router's files; names shown as text; a large file
with its progress dialog; a file that is no UTF-8."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import read_text  # noqa: E402
from boxlib.browser.backup import BackupBlock  # noqa: E402
from boxlib.browser.policies import CIDRS, DOMAINS, PolicyPageTest  # noqa: E402

DOMAIN_FILE = "\n".join([
    "##Video", "googlevideo.com,youtube.com/VPN",
    "#example.org/VPN",
    "##Чаты, \"мессенджеры\"", "discord.com,telegram.org/VPN",
    "##Работа", "github.com,gitlab.com/Zelvora",
    "##Поиск", "geosite:google/nwg0",
])
CIDR_FILE = "\n".join([
    "##Office", "/VPN", "10.0.0.0/8", "geoip:ru",
    "/Zelvora", "91.108.4.0/22", "149.154.160.0/20", "2001:67c:4e8::/48",
])
HEADER = "Policy,Type,Active,Description,Values"
HOSTILE = "<img src=x onerror=window.__pwned=1>"
HOSTILE_TEXT = '"><script>window.__pwned=2</script>'


class ImportExportTests(PolicyPageTest):
    def setUp(self):
        super().setUp()
        self.backup = BackupBlock(self.b)

    def start(self, domains=DOMAIN_FILE, cidrs=CIDR_FILE):
        super().start(domains, cidrs)

    def lists(self):
        return self.b.evaluate("return {p: StateManager.get('policies'), d: StateManager.get('data.domains'),"
                               " c: StateManager.get('data.cidrs')}")

    def import_file(self, data, toast):
        self.backup.choose(data)
        self.page.wait_toast(toast, 20000)
        self.assertEqual(self.backup.chooser_value(), "")

    def assert_no_script_ran(self):
        self.assertIsNone(self.b.evaluate("return window.__pwned === undefined ? null : window.__pwned"))
        events = self.b.call("events")
        self.assertEqual([e["text"] for e in events if e["kind"] == "pageerror"], [])
        self.assertEqual([e for e in events if e["kind"] == "dialog" and e.get("type") == "alert"], [])

    def test_export_change_import_save_and_read_the_files(self):
        self.start()
        p = self.page
        p.click_target("VPN")
        # A save first, so the files on the router are in the page's own form.
        self.assertEqual(p.save()["text"], "Служба перезапущена")
        self.b.call("click", selector="#modal-button")
        before_domains, before_cidrs = read_text(DOMAINS), read_text(CIDRS)
        before = self.lists()

        self.backup.open()
        name, data = self.backup.export()
        self.assertRegex(name, r"^zvweb_backup_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv$")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        text = data[3:].decode("utf-8")
        self.assertEqual(text.split("\r\n"), [
            HEADER,
            'VPN,domain,true,Video,"googlevideo.com,youtube.com"',
            "VPN,domain,false,,example.org",
            'VPN,domain,true,"Чаты, ""мессенджеры""","discord.com,telegram.org"',
            'VPN,cidr,true,Office,"10.0.0.0/8,geoip:ru"',
            'Zelvora,domain,true,Работа,"github.com,gitlab.com"',
            'Zelvora,cidr,true,,"91.108.4.0/22,149.154.160.0/20,2001:67c:4e8::/48"',
            "nwg0,domain,true,Поиск,geosite:google",
        ])
        p.wait_toast("Экспорт завершен: 3 политик, 8 доменов, 5 CIDR")

        # The same file straight back changes nothing.
        self.import_file(data, "Импорт завершен: добавлено 8 доменов, 5 CIDR в 3 политик")
        self.assertEqual(self.lists(), before)
        self.assertFalse(self.b.evaluate("return StateManager.hasChanges()"))

        # Change the lists: a policy deleted, an entry switched back on, a range dropped, a
        # new entry that is not in the file.
        self.b.call("click", selector="#sidebar .nav-item[data-target='dashboard-content']")
        self.b.call("click", selector=p.target_button("Zelvora") + " .policy-delete-icon")
        self.assertEqual(p.names(), ["VPN", "nwg0"])
        self.b.call("click", selector="#domain-fields .domain-field:nth-child(2) .field-active")
        self.b.call("click", selector="#domain-fields .field-add")
        p.paste(4, "new-site.com")
        self.b.call("fill", selector="#domain-fields .domain-field:nth-child(5) .field-description", value="Новое")
        self.b.evaluate("PolicyManager.save(); const c = StateManager.get('data.cidrs');"
                        " StateManager.set('data.cidrs', {...c, VPN: [{...c.VPN[0], cidrs: ['10.0.0.0/8']}]}); return true")
        self.assertEqual(p.fields()[1]["active"], True)

        self.backup.open()
        self.import_file(data, "Импорт завершен: добавлено 8 доменов, 5 CIDR в 3 политик")
        self.assertEqual(p.names(), ["VPN", "nwg0", "Zelvora"])
        self.assertEqual([f["active"] for f in p.fields()], [True, False, True, True, True],
                         "the open policy's view shows the merged lists")
        self.b.call("click", selector="#sidebar .nav-item[data-target='dashboard-content']")
        result = p.save()
        self.assertEqual(result["text"], "Служба перезапущена")
        lines = before_domains.split("\n")
        at = max(i for i, line in enumerate(lines) if line.endswith("/VPN")) + 1
        self.assertEqual(read_text(DOMAINS), "\n".join(lines[:at] + ["##Новое", "new-site.com/VPN"] + lines[at:]))
        self.assertEqual(read_text(CIDRS), before_cidrs)
        self.assert_no_script_ran()

    def test_imported_names_are_text_and_bad_files_change_nothing(self):
        self.start()
        p = self.page
        before = self.lists()
        self.backup.open()
        # Windows-1251 bytes are no UTF-8: refused, nothing changes.
        cp1251 = (HEADER + "\r\nПолитика,domain,true,Видео,youtube.com").encode("cp1251")
        self.import_file(cp1251, "Ошибка чтения файла. Проверьте формат и кодировку")
        self.import_file("Policy;Type;Active;Description;Values\r\nP;domain;true;;a.com",
                         "Неверный формат CSV. Ожидаемые колонки: Policy,Type,Active,Description,Values")
        self.assertEqual(self.lists(), before)

        rows = [HEADER, "%s,domain,true,%s,example.com" % (HOSTILE, '"' + HOSTILE_TEXT.replace('"', '""') + '"')]
        self.import_file("\r\n".join(rows), "Импорт завершен: добавлено 1 доменов, 0 CIDR в 1 политик")
        self.b.call("click", selector="#sidebar .nav-item[data-target='dashboard-content']")
        self.assertEqual(p.names()[-1], HOSTILE)
        self.assertEqual(p.buttons()[-1]["lines"][0], HOSTILE)
        p.click_target(HOSTILE)
        self.assertEqual(p.fields(), [{"type": "domain", "active": True, "description": HOSTILE_TEXT, "text": "example.com"}])
        self.assertEqual(self.b.evaluate("return document.querySelectorAll('#policy-list img:not([src^=\"/assets/\"]),"
                                         " #domain-fields img:not([src^=\"/assets/\"]), #policy-list script, #domain-fields script').length"), 0)
        self.assert_no_script_ran()

    def test_large_file_shows_its_progress_and_is_merged(self):
        self.start(domains="", cidrs="")
        self.backup.open()
        self.backup.watch_progress()
        # 50 policies of 4,000 domains each, in rows of 40: about 6 MiB.
        size = self.b.evaluate("""
const rows = ['Policy,Type,Active,Description,Values'];
for (let p = 0; p < 50; p++) for (let r = 0; r < 100; r++) {
  const members = [];
  for (let m = 0; m < 40; m++) members.push('host' + m + '-' + r + '.policy' + p + '-example-domain.com');
  rows.push('Policy' + p + ',domain,true,Field ' + r + ',"' + members.join(',') + '"');
}
window.__big = rows.join('\\r\\n');
return new Blob([window.__big]).size;
""")
        self.assertGreater(size, 5 * 1024 * 1024)
        self.assertLess(size, 10 * 1024 * 1024)
        self.b.evaluate("""
const transfer = new DataTransfer();
transfer.items.add(new File([window.__big], 'big.csv', {type: 'text/csv'}));
const chooser = document.getElementById('import-file');
chooser.files = transfer.files;
chooser.dispatchEvent(new Event('change', {bubbles: true}));
return true;
""")
        self.page.wait_toast("Импорт завершен: добавлено 200000 доменов, 0 CIDR в 50 политик", 60000)
        shown = [int(x["text"].rstrip("%")) for x in self.backup.progress()]
        self.assertEqual(shown[0], 0)
        self.assertEqual(shown[-1], 100)
        self.assertIn(30, shown)
        self.assertEqual(shown, sorted(shown), "the bar only moves forward")
        self.b.wait_for("return document.getElementById('modal').hidden", 5000)
        counts = self.b.evaluate("const d = StateManager.get('data.domains');"
                                 " return Object.keys(d).map(k => d[k].length)")
        self.assertEqual(counts, [100] * 50)
        self.assertEqual(len(self.page.names()), 50)
        self.assert_no_script_ran()
