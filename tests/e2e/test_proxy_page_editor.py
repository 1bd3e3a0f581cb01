"""The JSON editor with a long document in a real browser: the text area holds only the
lines around the view, so what is typed after scrolling, clicking and jumping must land in
the right place of the whole text, select-all must take the whole text, and Ctrl+D must
reindent all of it."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from boxlib import Xray, read_text, write_text  # noqa: E402
from boxlib.browser.proxy import XRAY_DIR, ProxyPageTest, document  # noqa: E402

LINE = 18  # the editor's line height in pixels


def long_document(servers):
    doc = document("long", "203.0.113.1")
    doc["outbounds"] += [{"tag": "s%d" % i, "protocol": "trojan",
                          "settings": {"servers": [{"address": "s%d.example.net" % i, "port": 443}]}} for i in range(servers)]
    return json.dumps(doc, indent=2)


class LongDocumentTests(ProxyPageTest):
    def setUp(self):
        super().setUp()
        self.original = long_document(700)  # about 9,000 lines
        write_text(XRAY_DIR + "/long_config.json", self.original)

    def value(self):
        return self.b.evaluate("return ProxyManager.editors.long.editor.getValue()")

    def box(self):
        """The editor's box on screen: [left, top, width, height]."""
        return self.b.evaluate("const r = document.querySelector('.proxy-editor:not([hidden]) .json-editor')"
                               ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]")

    def click_line(self, row):
        """A click in the middle of the ROW-th line of the view (0 the first), past its border
        (1 px) and padding (8 px)."""
        left, top, width, _ = self.box()
        self.b.call("mouse", steps=[["move", left + width / 2, top + 9 + row * LINE + LINE / 2], ["down"], ["up"]])

    def scroll_top(self):
        return self.b.evaluate("return document.querySelector('.proxy-editor:not([hidden]) .json-editor').scrollTop")

    def scroll(self, lines):
        """LINES further down with the mouse wheel, and a frame for the editor to follow."""
        left, top, width, height = self.box()
        start = self.scroll_top()
        self.b.call("mouse", steps=[["move", left + width / 2, top + height / 2]]
                    + [["wheel", 0, 20 * LINE]] * (lines // 20))
        self.b.wait_for("return document.querySelector('.proxy-editor:not([hidden]) .json-editor').scrollTop >= %d"
                        % (start + (lines - 20) * LINE))
        self.b.evaluate("await new Promise(r => requestAnimationFrame(() => setTimeout(r, 50))); return true")

    def inserted(self, mark):
        """Where MARK went into the text; the rest must be the text as it was."""
        value = self.value()
        at = value.find(mark)
        self.assertGreaterEqual(at, 0, "typed text missing")
        self.assertEqual(value[:at] + value[at + len(mark):], self.original)
        return self.original.count("\n", 0, at)

    def test_typing_lands_where_the_caret_is_in_the_whole_text(self):
        Xray.set_test("ok")
        self.open_proxy()
        self.b.wait_for("return !!window.ProxyManager && !!ProxyManager.editors.long")
        self.wait_visible(".proxy-editor:not([hidden]) textarea")
        self.assertGreater(self.original.count("\n"), 8000)
        self.assertEqual(self.value(), self.original)

        # A caret near the top, the view scrolled far away from it, then a key: the text
        # goes in at the caret, not in the lines now in view.
        self.click_line(3)
        self.scroll(3000)
        self.b.call("type", text="~")
        self.assertEqual(self.inserted("~"), 3)
        self.b.call("press", key="Backspace")
        self.assertEqual(self.value(), self.original)

        # Deep in the text: a click on a line in view and typing changes that line.
        self.scroll(6000)
        top = self.scroll_top()
        self.click_line(10)
        self.b.call("type", text="~")
        self.assertEqual(self.inserted("~"), int((top + 10 * LINE + LINE / 2) // LINE))
        self.b.call("press", key="Backspace")

        # Ctrl+D reindents the whole text (a text this long in the page's worker).
        self.b.call("press", key="Control+Home")
        self.b.call("type", text=" ")
        self.assertEqual(self.value(), " " + self.original)
        self.b.call("press", key="Control+d")
        self.b.wait_for("return ProxyManager.editors.long.editor.getValue().charAt(0) === '{'")
        self.assertEqual(self.value(), self.original)

        # To either end of the whole text.
        self.b.call("press", key="Control+End")
        self.b.call("type", text="~")
        self.assertEqual(self.value(), self.original + "~")
        self.b.call("press", key="Control+Home")
        self.b.call("type", text="~")
        self.assertEqual(self.value(), "~" + self.original + "~")

        # Select-all takes the whole text, and the save sends what the editor holds.
        self.b.call("press", key="Control+a")
        self.b.call("type", text='{"outbounds": []}')
        self.assertEqual(self.value(), '{"outbounds": []}')
        self.click(".proxy-save")
        self.assertEqual(self.wait_dialog("Сохранение")["type"], "modal-success")
        self.assertEqual(json.loads(read_text(XRAY_DIR + "/long_config.json")), {"outbounds": []})
        self.assert_no_script_errors()


if __name__ == "__main__":
    unittest.main()
