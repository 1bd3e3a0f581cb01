// The geo files block: rows, sizes, updates one at a time and sent once, the results, and the
// auto-update controls with their settle delay and the whole record posted back.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { local, makeEvent } = require("./support/page");
const { loadModules, deferred, response } = require("./support/modules");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

const FILES = {
  success: true,
  dir: "/opt/etc/Zelvora/geofile/",
  files: [
    { filename: "geoip_QN.dat", path: "/opt/etc/Zelvora/geofile/geoip_QN.dat", exists: true, size: 2202009, modTime: "2026-12-01 04:00", geoType: "geoip" },
    { filename: "geosite_QN.dat", path: "/opt/etc/Zelvora/geofile/geosite_QN.dat", exists: false, geoType: "geosite" },
  ],
};
const WEB = { success: true, config: { keeneticWebPort: 8080, geoAutoUpdate: false, geoUpdateTime: "", geoUpdateTimezone: 0 }, systemTime: "04:07", systemTzOffset: 3 };

function page(routes = {}) {
  let reloads = 0;
  const p = loadModules(["modules/zvcore/geo-manager.js"], {
    routes: { "/geo-files": (body) => (body === undefined ? FILES : { success: true, message: "Служба перезапущена" }), "/zvweb-config": WEB, ...routes },
    extra: { ZvCoreConfigManager: { loadConfig: () => reloads++ } },
  });
  p.m = p.window.GeoManager;
  p.m.init();
  p.$ = (id) => p.document.getElementById(id);
  p.reloads = () => reloads;
  p.rows = () => p.document.querySelectorAll("#geo-files-list .geo-file-row").map((r) =>
    [r.querySelector(".geo-file-mark").textContent, r.querySelector(".geo-file-name").textContent, r.querySelector(".geo-file-details").textContent]);
  p.buttons = () => [p.$("geo-update-all"), ...p.document.querySelectorAll("#geo-files-list .geo-file-update")];
  p.change = (id, value) => {
    const node = p.$(id);
    if (typeof value === "boolean") node.checked = value;
    else node.value = value;
    node.dispatchEvent(makeEvent("change"));
  };
  return p;
}

test("sizes, zone labels and the router's time text", () => {
  const { formatSize, zoneOptions, systemTimeText } = page().m;
  const sizes = [[0, ""], [undefined, ""], [512, "0.5 KB"], [1023, "1.0 KB"], [1048575, "1024.0 KB"], [1048576, "1.0 MB"], [2202009, "2.1 MB"]];
  for (const [bytes, text] of sizes) assert.equal(formatSize(bytes), text, String(bytes));
  const zones = zoneOptions();
  assert.equal(zones.length, 27);
  same([zones[0], zones[11], zones[12], zones[26]], [{ value: -12, label: "GMT-12" }, { value: -1, label: "GMT-1" }, { value: 0, label: "GMT+0" }, { value: 14, label: "GMT+14" }]);
  same([systemTimeText("04:07", 3), systemTimeText("23:59", -5), systemTimeText("00:00", 0)],
    ["сейчас 04:07 (UTC+3)", "сейчас 23:59 (UTC-5)", "сейчас 00:00 (UTC+0)"]);
});

test("file list: rows with state, size and time; names as text; empty and failed lists", async () => {
  const p = page();
  assert.equal(p.$("geo-timezone").children.length, 27);
  await p.m.load();
  same(p.rows(), [["✓", "geoip_QN.dat", "2026-12-01 04:00 · 2.1 MB"], ["✕", "geosite_QN.dat", ""]]);
  const odd = page({ "/geo-files": { success: true, files: [{ filename: "<img src=x onerror=alert(1)>", exists: true }] } });
  await odd.m.load();
  same(odd.rows(), [["✓", "<img src=x onerror=alert(1)>", ""]]);
  assert.equal(odd.document.querySelectorAll("#geo-files-list img").length, 0);
  for (const [reply, text] of [[{ success: true, files: [] }, "Нет файлов"], [{ success: false }, "Ошибка загрузки данных"],
    [response(500, null, { text: "x" }), "Ошибка загрузки данных"]]) {
    const q = page({ "/geo-files": reply });
    const loading = q.m.load();
    await q.clock.advance(5000);
    await loading;
    assert.equal(q.$("geo-files-list").textContent, text);
  }
});

test("updates: one at a time, buttons off meanwhile, each sent once; success reloads the settings form", async () => {
  const gate = deferred();
  const p = page({ "/geo-files": (body) => (body === undefined ? FILES : gate.promise) });
  await p.m.load();
  p.buttons()[1].click();
  await p.clock.advance(0);
  same(p.buttons().map((b) => b.disabled), [true, true, true]);
  assert.equal(p.$("geo-update-all").textContent, "Обновление...");
  p.$("geo-update-all").click();
  p.buttons()[2].click();
  // The section shown again meanwhile draws its rows still blocked.
  await p.m.load();
  same(p.buttons().map((b) => b.disabled), [true, true, true]);
  gate.resolve({ success: true, message: "Служба перезапущена", results: { "geoip_QN.dat": "успешно" } });
  await p.clock.advance(0);
  same(p.posts("/geo-files"), [{ files: ["geoip_QN.dat"] }]);
  same(p.buttons().map((b) => b.disabled), [false, false, false]);
  assert.equal(p.$("geo-update-all").textContent, "Обновить все");
  same(p.shown, [{ message: "Служба перезапущена", type: "success", duration: 3000 }]);
  assert.equal(p.reloads(), 1);
  assert.equal(p.gets("/geo-files"), 3, "the list is loaded again after the update");
});

test("updates: failure texts and timings; a failing request is not sent again", async () => {
  const cases = [
    [["all"], { success: false, message: "Служба не запустилась" }, ["Служба не запустилась", "error", 4000]],
    [["all"], { success: false }, ["Ошибка обновления", "error", 4000]],
    [["all"], { success: true }, ["Готово", "success", 3000]],
    [["all"], response(500, null, { text: "x" }), ["Ошибка обновления файлов", "error", 3000]],
    [["geoip_QN.dat"], new Error("Failed to fetch"), ["Ошибка обновления файла", "error", 3000]],
  ];
  for (const [files, reply, toast] of cases) {
    const p = page({ "/geo-files": (body) => (body === undefined ? FILES : reply) });
    await p.m.update(files);
    same(p.shown.map((t) => [t.message, t.type, t.duration]), [toast], JSON.stringify(reply));
    assert.equal(p.posts("/geo-files").length, 1);
    assert.equal(p.reloads(), toast[1] === "success" ? 1 : 0);
    assert.equal(p.rows().length, 2, "the list is loaded again either way");
  }
});

test("auto-update: controls from the record, 03:00 for an empty time, the time row with the switch", async () => {
  const p = page();
  await p.m.load();
  same([p.$("geo-auto-update").checked, p.$("geo-update-time").value, p.$("geo-timezone").value, p.$("geo-time-row").hidden],
    [false, "03:00", "0", true]);
  assert.equal(p.$("geo-system-time").textContent, "сейчас 04:07 (UTC+3)");
  const on = page({ "/zvweb-config": { ...WEB, config: { geoAutoUpdate: true, geoUpdateTime: "05:30", geoUpdateTimezone: -5 } } });
  await on.m.load();
  same([on.$("geo-auto-update").checked, on.$("geo-update-time").value, on.$("geo-timezone").value, on.$("geo-time-row").hidden],
    [true, "05:30", "-5", false]);
  const failed = page({ "/zvweb-config": { success: false } });
  await failed.m.load();
  same(local(failed.m.config), { keeneticWebPort: 0, geoAutoUpdate: false, geoUpdateTime: "", geoUpdateTimezone: 0 });
});

test("auto-update: three quick changes make one save of the whole record after 600 ms", async () => {
  const p = page({ "/zvweb-config": (body) => (body === undefined ? WEB : { success: true }) });
  await p.m.load();
  p.change("geo-auto-update", true);
  assert.equal(p.$("geo-time-row").hidden, false);
  await p.clock.advance(500);
  p.change("geo-timezone", "3");
  await p.clock.advance(500);
  p.change("geo-update-time", "04:15");
  await p.clock.advance(599);
  same(p.posts("/zvweb-config"), []);
  await p.clock.advance(1);
  same(p.posts("/zvweb-config"), [{ keeneticWebPort: 8080, geoAutoUpdate: true, geoUpdateTime: "04:15", geoUpdateTimezone: 3 }]);
  same(p.shown, [{ message: "Настройки обновления сохранены", type: "success", duration: 2000 }]);
  // Switched on without touching the time: 03:00 goes out.
  const q = page({ "/zvweb-config": (body) => (body === undefined ? WEB : { success: true }) });
  await q.m.load();
  q.change("geo-auto-update", true);
  await q.clock.advance(600);
  assert.equal(q.posts("/zvweb-config")[0].geoUpdateTime, "03:00");
});

test("auto-update: a refused save shows its message, a failed request is silent", async () => {
  const cases = [
    [{ success: false, message: "Неверный формат времени (ожидается HH:MM)" }, [["Неверный формат времени (ожидается HH:MM)", "error", 3000]]],
    [{ success: false }, [["Ошибка сохранения", "error", 3000]]],
    [response(500, null, { text: "x" }), []],
  ];
  for (const [reply, toasts] of cases) {
    const p = page({ "/zvweb-config": (body) => (body === undefined ? WEB : reply) });
    await p.m.load();
    p.change("geo-auto-update", true);
    await p.clock.advance(600 + 5000);
    same(p.shown.filter((t) => !t.message.startsWith("Попытка")).map((t) => [t.message, t.type, t.duration]), toasts, JSON.stringify(reply));
    same(local(p.m.config), WEB.config, "the remembered record stays");
  }
});
