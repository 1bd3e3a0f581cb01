"""The "Импорт и Экспорт" block in the browser, for the tests and the benchmark that use
it: export and take the downloaded file, choose a file for import through the hidden
chooser, and read the notices and the progress dialog."""
import base64

from . import js

# Every click on a download link is noted with the link's file name; the file is read from
# the Blob behind its address (the panel's content policy lets no page fetch a blob: URL).
CAPTURE_DOWNLOADS_JS = """
if (!window.__downloads) {
  window.__downloads = [];
  const blobs = new Map();
  const create = URL.createObjectURL;
  URL.createObjectURL = (object) => {
    const url = create.call(URL, object);
    blobs.set(url, object);
    return url;
  };
  document.addEventListener('click', (event) => {
    const a = event.target.closest && event.target.closest('a[download]');
    if (!a) return;
    const blob = blobs.get(a.href);
    window.__downloads.push({name: a.download,
                             bytes: blob ? blob.arrayBuffer() : Promise.reject(new Error('no Blob behind ' + a.href))});
  }, true);
}
return true;
"""

READ_DOWNLOAD_JS = """
const d = window.__downloads.shift();
const bytes = new Uint8Array(await d.bytes);
let binary = '';
for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
return {name: d.name, base64: btoa(binary)};
"""

# Notes every percentage the progress dialog shows, with the time it showed it.
WATCH_PROGRESS_JS = """
window.__progress = [];
if (!window.__progressWatch) {
  window.__progressWatch = new MutationObserver(() => {
    const p = document.querySelector('#modal .progress-percent');
    if (!p || document.getElementById('modal').hidden) return;
    const last = window.__progress[window.__progress.length - 1];
    if (!last || last.text !== p.textContent || last.node !== p) window.__progress.push({text: p.textContent, t: performance.now(), node: p});
  });
  window.__progressWatch.observe(document.getElementById('modal'), {subtree: true, childList: true, characterData: true});
}
return true;
"""


class BackupBlock:
    """The backup block of the settings section of one browser page."""

    def __init__(self, browser):
        self.b = browser

    def open(self):
        self.b.call("click", selector="#sidebar .nav-item[data-target='settings-content']")
        self.b.wait_for("return !document.getElementById('settings-content').hidden")

    def export(self):
        """Presses "Экспорт"; returns the downloaded file's name and bytes."""
        self.b.evaluate(CAPTURE_DOWNLOADS_JS)
        self.b.call("click", selector="#export-button")
        self.b.wait_for("return window.__downloads.length > 0")
        got = self.b.evaluate(READ_DOWNLOAD_JS)
        return got["name"], base64.b64decode(got["base64"])

    def choose(self, data, name="backup.csv"):
        """Chooses a file with `data` (bytes or text) in the import chooser, as the browser's
        own file dialog would."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.b.evaluate("""
const binary = atob(%s);
const bytes = new Uint8Array(binary.length);
for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
const transfer = new DataTransfer();
transfer.items.add(new File([bytes], %s, {type: 'text/csv'}));
const chooser = document.getElementById('import-file');
chooser.files = transfer.files;
chooser.dispatchEvent(new Event('change', {bubbles: true}));
return true;
""" % (js(base64.b64encode(data).decode("ascii")), js(name)))

    def chooser_value(self):
        return self.b.evaluate("return document.getElementById('import-file').value")

    def watch_progress(self):
        self.b.evaluate(WATCH_PROGRESS_JS)

    def progress(self):
        return self.b.evaluate("return window.__progress.map(p => ({text: p.text, t: p.t}))")
