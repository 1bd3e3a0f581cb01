// The daemon settings form: filling with fallbacks, visibility, collecting and the page checks,
// the rule order tiles, saving, the settings published for the policies section, status and
// start/stop.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { local, makeEvent } = require("./support/page");
const { loadModules, deferred, response } = require("./support/modules");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

// The record the server sends for a missing settings file; its unit test reads the same table.
const FULL = require("../tables/zvcore_defaults.json").defaults;

function page(routes = {}, extra = {}) {
  const p = loadModules(["modules/zvcore/config-manager.js", "modules/settings/history-manager.js"], {
    routes: {
      "/zvcore-config": (body) => (body === undefined ? { config: FULL, interfaces: [] } : { success: true, message: "Служба перезапущена" }),
      "/zvcore-status": { status: "alive", message: "Запущен и работает" },
      "/zvcore-toggle": { action: "stopped", message: "Zelvora остановлен", success: true },
      ...routes,
    },
    extra,
  });
  p.m = p.window.ZvCoreConfigManager;
  p.m.init();
  p.$ = (id) => p.document.getElementById(id);
  p.set = (key, value) => {
    const node = p.$("zv-" + key);
    node.value = value;
    node.dispatchEvent(makeEvent("change"));
  };
  p.tiles = () => p.document.querySelectorAll("#zv-policyOrder .zv-tile").map((t) => t.textContent);
  p.shownRows = () => p.m.FIELDS.map((f) => f.key).filter((k) => !p.$("zv-row-" + k).hidden);
  return p;
}

function values(overrides = {}) {
  const base = {
    watchlistPath: " /opt/etc/Zelvora/domain.conf ", clearIPSet: "true", ipsetEnableTimeout: "true", ipsetTimeout: "21600",
    CIDR: "true", CIDRfile: "/opt/etc/Zelvora/ip.list", directRouteEnabled: "true", globalRouting: "false",
    interfaceFwMarkStart: "12289", interfaceTableStart: "301", conntrackFlush: "true", policyOrder: ["B", "A"],
    geoIPFiles: [], geoSiteFiles: [], autoStart: "true", log: "off", logfile: "/opt/var/log/LOGzvcore.log",
  };
  return { ...base, ...overrides };
}

test("filling: fallbacks for missing and empty values, log modes, numbers", () => {
  const p = page();
  const v = p.m.formValues({ watchlistPath: "", log: "syslog", ipsetTimeout: 0, clearIPSet: false, geoSiteFiles: ["/a.dat"] });
  same([v.watchlistPath, v.CIDRfile, v.logfile], ["/opt/etc/Zelvora/domain.conf", "/opt/etc/Zelvora/ip.list", "/opt/var/log/LOGzvcore.log"]);
  same([v.log, v.ipsetTimeout, v.interfaceFwMarkStart, v.interfaceTableStart], ["off", "0", "12289", "301"]);
  same([v.clearIPSet, v.ipsetEnableTimeout, v.globalRouting, v.autoStart], ["false", "true", "false", "true"]);
  same([v.geoIPFiles, v.geoSiteFiles, v.policyOrder], [[], ["/a.dat"], ""]);
  for (const mode of ["console", "file"]) assert.equal(p.m.formValues({ log: mode }).log, mode);
  // Without a record the form shows the server's defaults (the lists and the order are empty).
  const shown = p.m.formValues({});
  for (const [key, value] of Object.entries(FULL)) {
    if (key in shown) same(shown[key], Array.isArray(value) ? value : key === "policyOrder" ? "" : String(value), key);
  }
});

test("collecting: trimmed texts, choices, leading integers with their fallbacks, path rows, tile order", () => {
  const { collectRecord } = page().m;
  const r = collectRecord(values({ ipsetTimeout: "12abc", geoIPFiles: ["  ", " /opt/geoip.dat "], log: "file" }));
  same(r, {
    watchlistPath: "/opt/etc/Zelvora/domain.conf", clearIPSet: true, ipsetEnableTimeout: true, ipsetTimeout: 12,
    CIDR: true, CIDRfile: "/opt/etc/Zelvora/ip.list", directRouteEnabled: true, globalRouting: false,
    interfaceFwMarkStart: 12289, interfaceTableStart: 301, conntrackFlush: true, policyOrder: "B,A",
    geoIPFiles: ["/opt/geoip.dat"], geoSiteFiles: [], autoStart: true, log: "file", logfile: "/opt/var/log/LOGzvcore.log",
  });
  assert.equal("keeneticWebPort" in r, false);
  const numbers = [
    ["abc", 12289, 301, 0],
    ["0", 12289, 301, 0],
    ["-5", -5, -5, -5],
    ["", 12289, 301, 0],
    ["  42 ", 42, 42, 42],
  ];
  for (const [text, mark, table, timeout] of numbers) {
    const n = collectRecord(values({ interfaceFwMarkStart: text, interfaceTableStart: text, ipsetTimeout: text }));
    same([n.interfaceFwMarkStart, n.interfaceTableStart, n.ipsetTimeout], [mark, table, timeout], text);
  }
});

test("page checks: each rule's text, first failure wins, hidden fields still count", () => {
  const { collectRecord, checkRecord } = page().m;
  const cases = [
    [{}, null],
    [{ watchlistPath: "  " }, "Поле \"Путь к файлу доменов\" обязательно для заполнения"],
    [{ watchlistPath: "domain.conf" }, "Путь к файлу доменов должен быть абсолютным (начинаться с \"/\")"],
    [{ log: "file", logfile: "" }, "При выборе логирования в файл необходимо указать путь к лог-файлу"],
    [{ log: "file", logfile: "log.txt" }, "Путь к лог-файлу должен быть абсолютным (начинаться с \"/\")"],
    [{ log: "console", logfile: "" }, null],
    [{ CIDRfile: "" }, "При включении CIDR необходимо указать путь к файлу IP-адресов"],
    [{ CIDRfile: "ip.list" }, "Путь к файлу IP-адресов должен быть абсолютным (начинаться с \"/\")"],
    [{ CIDR: "false", CIDRfile: "" }, null],
    [{ ipsetTimeout: "0" }, "Время жизни IP-адресов должно быть больше 0"],
    [{ ipsetEnableTimeout: "false", ipsetTimeout: "0" }, null],
    [{ ipsetEnableTimeout: "false", ipsetTimeout: "-1" }, null],
    [{ interfaceFwMarkStart: "-5" }, "InterfaceFwMarkStart должен быть положительным числом"],
    [{ interfaceTableStart: "-1" }, "InterfaceTableStart должен быть положительным числом"],
    [{ directRouteEnabled: "false", interfaceTableStart: "-1" }, "InterfaceTableStart должен быть положительным числом"],
    [{ geoIPFiles: ["", "geo/ip.dat"] }, "Пути к GeoIP файлам должны быть абсолютными (начинаться с \"/\")"],
    [{ geoSiteFiles: ["rel.dat"] }, "Пути к GeoSite файлам должны быть абсолютными (начинаться с \"/\")"],
    [{ watchlistPath: "", log: "file", logfile: "", ipsetTimeout: "0" }, "Поле \"Путь к файлу доменов\" обязательно для заполнения"],
    [{ CIDRfile: "x", interfaceFwMarkStart: "-5", geoIPFiles: ["x"] }, "Путь к файлу IP-адресов должен быть абсолютным (начинаться с \"/\")"],
  ];
  for (const [overrides, expected] of cases) {
    assert.equal(checkRecord(collectRecord(values(overrides))), expected, JSON.stringify(overrides));
  }
});

test("order rules: stored names first, the rest sorted; moves and steps", () => {
  const { orderedTargets, moveTile, stepTile } = page().m;
  same(orderedTargets("B,Z", ["A", "B", "C"]), ["B", "A", "C"]);
  same(orderedTargets(" C , ,A,C", ["B", "A", "C"]), ["C", "A", "B"]);
  same(orderedTargets("", []), []);
  same(orderedTargets("Zelvora", ["b", "a"]), ["a", "b"]);
  const list = ["A", "B", "C", "D"];
  same(moveTile(list, "D", "B", false), ["A", "D", "B", "C"]);
  same(moveTile(list, "A", "C", true), ["B", "C", "A", "D"]);
  same(moveTile(list, "B", "B", true), list);
  same(stepTile(list, "C", -1), ["A", "C", "B", "D"]);
  same(stepTile(list, "C", 1), ["A", "B", "D", "C"]);
  same(stepTile(list, "A", -1), list);
  same(stepTile(list, "D", 1), list);
});

test("loading: form filled, visibility rules, settings published, names shown as text", async () => {
  const config = { ...FULL, watchlistPath: "", log: "file", CIDR: false, directRouteEnabled: false, ipsetEnableTimeout: false,
    geoIPFiles: ["/opt/etc/Zelvora/geofile/geoip_QN.dat"], policyOrder: "B,Z" };
  const p = page({ "/zvcore-config": { config, interfaces: [] } });
  p.window.StateManager.set("policies", ["A", "<img src=x onerror=alert(1)>", "B"]);
  await p.m.loadConfig();
  assert.equal(p.$("zv-watchlistPath").value, "/opt/etc/Zelvora/domain.conf");
  assert.equal(p.$("zv-log").value, "file");
  same(p.document.querySelectorAll("#zv-geoIPFiles input").map((i) => i.value), ["/opt/etc/Zelvora/geofile/geoip_QN.dat"]);
  same(p.tiles(), ["B", "<img src=x onerror=alert(1)>", "A"]);
  assert.equal(p.document.querySelectorAll("#zv-policyOrder img").length, 0);
  const hidden = ["ipsetTimeout", "CIDRfile", "interfaceFwMarkStart", "interfaceTableStart"];
  same(p.shownRows(), p.m.FIELDS.map((f) => f.key).filter((k) => !hidden.includes(k)));
  const s = p.window.StateManager;
  same([s.get("settings.cidrEnabled"), s.get("settings.directRouteEnabled"), s.get("settings.geoFilesConfigured")], [false, false, true]);
  // Each choice shows and hides its rows at once.
  p.set("log", "off");
  p.set("CIDR", "true");
  p.set("directRouteEnabled", "true");
  p.set("ipsetEnableTimeout", "true");
  same(p.shownRows(), p.m.FIELDS.map((f) => f.key).filter((k) => k !== "logfile"));
  // The tiles follow the target list; no targets, no tiles.
  s.set("policies", []);
  same(p.tiles(), []);
  assert.equal(p.$("zv-policyOrder").textContent, "Нет политик");
});

test("loading: a failed request shows the error dialog, no reply shows nothing", async () => {
  const p = page({ "/zvcore-config": response(500, null, { text: "Failed to load ZvCore config" }) });
  const loading = p.m.loadConfig();
  await p.clock.advance(5000);
  await loading;
  same([p.modal().open, p.modal().title, p.modal().text], [true, "Ошибка", "Не удалось загрузить настройки ZvCore"]);
  const q = page({ "/zvcore-config": response(401, null, { text: "" }) });
  await q.m.loadConfig();
  assert.equal(q.modal().title, "Сессия истекла");
});

test("saving: the record sent, the result, settings and targets redrawn", async () => {
  let redraws = 0;
  const p = page({}, { PolicyManager: { buildPolicyButtons: () => redraws++ } });
  p.window.StateManager.set("policies", ["A", "B", "C"]);
  await p.m.loadConfig();
  p.window.StateManager.set("settings.cidrEnabled", true);
  p.set("CIDR", "false");
  p.set("interfaceFwMarkStart", "abc");
  p.m.addGeoSiteFile(" /opt/geosite.dat ");
  p.m.addGeoIPFile("");
  await p.m.saveConfig();
  const [sent] = p.posts("/zvcore-config");
  same([sent.CIDR, sent.interfaceFwMarkStart, sent.geoSiteFiles, sent.geoIPFiles, sent.policyOrder], [false, 12289, ["/opt/geosite.dat"], [], "A,B,C"]);
  assert.equal("keeneticWebPort" in sent, false);
  same([p.modal().title, p.modal().text, p.modal().className.includes("modal-success")], ["Zelvora", "Служба перезапущена", true]);
  assert.equal(p.gets("/zvcore-config"), 2, "the form is filled again");
  assert.equal(redraws, 1);
});

test("saving: a page check stops before any request; failures and errors shown as results", async () => {
  const p = page();
  await p.m.loadConfig();
  p.set("interfaceFwMarkStart", "-5");
  await p.m.saveConfig();
  same([p.modal().title, p.modal().text], ["Ошибка", "InterfaceFwMarkStart должен быть положительным числом"]);
  same(p.posts("/zvcore-config"), []);

  const replies = [
    [{ success: false, message: "ipset timeout cannot be negative" }, "ipset timeout cannot be negative"],
    [{ success: false, message: "Служба не запустилась", details: "Финальный статус: dead" }, "Служба не запустилась"],
    [{ success: false }, "Ошибка сохранения настроек"],
    [{ success: true }, "Настройки ZvCore успешно сохранены"],
  ];
  for (const [reply, text] of replies) {
    const q = page({ "/zvcore-config": (body) => (body === undefined ? { config: FULL } : reply) });
    await q.m.loadConfig();
    await q.m.saveConfig();
    assert.equal(q.modal().text, text, JSON.stringify(reply));
    assert.equal(q.modal().className.includes(reply.success ? "modal-success" : "modal-error"), true);
  }
  const thrown = page({ "/zvcore-config": (body) => (body === undefined ? { config: FULL } : response(200, null, { text: "<html>" })) });
  await thrown.m.loadConfig();
  await thrown.m.saveConfig();
  assert.match(thrown.modal().text, /^Ошибка сохранения настроек: /);
});

test("rule order: arrow keys move the focused tile; the move survives a change of the targets", async () => {
  const p = page();
  p.window.StateManager.set("policies", ["A", "B", "C"]);
  await p.m.loadConfig();
  const tile = (name) => p.document.querySelectorAll("#zv-policyOrder .zv-tile").find((t) => t.textContent === name);
  tile("C").dispatchEvent(makeEvent("keydown", { key: "ArrowLeft" }));
  same(p.tiles(), ["A", "C", "B"]);
  assert.equal(p.document.activeElement.textContent, "C", "the moved tile keeps the focus");
  tile("A").dispatchEvent(makeEvent("keydown", { key: "ArrowUp" }));
  same(p.tiles(), ["A", "C", "B"], "the first tile stays first");
  p.window.StateManager.set("policies", ["A", "B", "C", "D"]);
  same(p.tiles(), ["A", "C", "B", "D"]);
  await p.m.saveConfig();
  assert.equal(p.posts("/zvcore-config")[0].policyOrder, "A,C,B,D");
});

test("rule order: dropping on the left half goes before, on the right half after", async () => {
  const p = page();
  p.window.StateManager.set("policies", ["A", "B", "C"]);
  await p.m.loadConfig();
  const tiles = p.document.querySelectorAll("#zv-policyOrder .zv-tile");
  tiles.forEach((t, i) => (t.getBoundingClientRect = () => ({ left: i * 100, width: 80 })));
  const drag = (from, to, x) => {
    from.dispatchEvent(makeEvent("dragstart"));
    const over = makeEvent("dragover", { clientX: x });
    to.dispatchEvent(over);
    assert.equal(over.defaultPrevented, true, "the tile accepts the drop");
    assert.equal(to.classList.contains(x % 100 > 40 ? "drop-after" : "drop-before"), true, "the target is highlighted");
    to.dispatchEvent(makeEvent("drop", { clientX: x }));
  };
  drag(tiles[0], tiles[2], 210);
  same(p.tiles(), ["B", "A", "C"]);
  const now = p.document.querySelectorAll("#zv-policyOrder .zv-tile");
  now.forEach((t, i) => (t.getBoundingClientRect = () => ({ left: i * 100, width: 80 })));
  drag(now[2], now[0], 70);
  same(p.tiles(), ["B", "C", "A"]);
  assert.equal(p.document.querySelectorAll("#zv-policyOrder .drop-before").length, 0, "marks cleared");
});

test("rule order: a pointer cancel ends only the finger's own drag", async () => {
  // Chromium cancels the mouse pointer when its native drag starts; that drag must still drop.
  const cases = [
    { name: "mouse drag after its pointer was cancelled", cancel: { pointerType: "mouse", pointerId: 1 }, expected: ["B", "A", "C"] },
    { name: "another finger cancelled", cancel: { pointerType: "touch", pointerId: 9 }, expected: ["B", "A", "C"] },
  ];
  for (const c of cases) {
    const p = page();
    p.window.StateManager.set("policies", ["A", "B", "C"]);
    await p.m.loadConfig();
    const tiles = p.document.querySelectorAll("#zv-policyOrder .zv-tile");
    tiles.forEach((t, i) => (t.getBoundingClientRect = () => ({ left: i * 100, width: 80 })));
    tiles[0].dispatchEvent(makeEvent("pointerdown", { pointerType: c.cancel.pointerType === "touch" ? "touch" : "mouse", pointerId: 5 }));
    tiles[0].dispatchEvent(makeEvent("dragstart"));
    tiles[0].dispatchEvent(makeEvent("pointercancel", c.cancel));
    const over = makeEvent("dragover", { clientX: 150 });
    tiles[1].dispatchEvent(over);
    assert.equal(over.defaultPrevented, true, c.name + ": the drop is still accepted");
    tiles[1].dispatchEvent(makeEvent("drop", { clientX: 150 }));
    same(p.tiles(), c.expected, c.name);
  }
  // The finger's own cancel drops its drag: nothing moves and the marks go.
  const p = page();
  p.window.StateManager.set("policies", ["A", "B", "C"]);
  await p.m.loadConfig();
  const tiles = p.document.querySelectorAll("#zv-policyOrder .zv-tile");
  tiles[0].dispatchEvent(makeEvent("pointerdown", { pointerType: "touch", pointerId: 3 }));
  assert.equal(tiles[0].classList.contains("dragging"), true);
  tiles[0].dispatchEvent(makeEvent("pointercancel", { pointerType: "touch", pointerId: 3 }));
  assert.equal(tiles[0].classList.contains("dragging"), false);
  tiles[1].dispatchEvent(makeEvent("pointerup", { pointerType: "touch", pointerId: 3, clientX: 150 }));
  same(p.tiles(), ["A", "B", "C"]);
});

test("status: line and button; toggle ignores its reply and reads the status again", async () => {
  const p = page({ "/zvcore-toggle": { action: "failed", message: "Не удалось запустить ZelvoraCore. Вывод: x", success: false },
    "/zvcore-status": { status: "dead", message: "Остановлен" } });
  assert.equal(p.$("zvcore-status").textContent, "Статус: неизвестно");
  await p.m.updateStatus();
  const button = p.$("zvcore-toggle");
  same([p.$("zvcore-status").textContent, button.textContent, button.className.includes("btn-primary")], ["Статус: Остановлен", "Запустить", true]);
  await p.m.toggle();
  same(p.posts("/zvcore-toggle"), [undefined]);
  assert.equal(p.gets("/zvcore-status"), 2);
  same([p.$("zvcore-status").textContent, button.textContent, p.modal().open, p.shown.length], ["Статус: Остановлен", "Запустить", false, 0]);
  assert.equal(p.window.StateManager.get("zvcore.statusMessage"), "Статус: Остановлен");

  const alive = page();
  await alive.m.updateStatus();
  same([alive.$("zvcore-toggle").textContent, alive.$("zvcore-toggle").className.includes("btn-secondary")], ["Остановить", true]);
  assert.equal(alive.window.StateManager.get("zvcore.status"), "alive");

  const broken = page({ "/zvcore-status": new Error("Failed to fetch") });
  const reading = broken.m.updateStatus();
  await broken.clock.advance(5000);
  await reading;
  assert.equal(broken.$("zvcore-status").textContent, "Статус: Ошибка получения статуса");
});

test("toggle: one request while one runs; the button is off meanwhile", async () => {
  const gate = deferred();
  const p = page({ "/zvcore-toggle": () => gate.promise.then(() => ({ action: "started", success: true })) });
  const first = p.m.toggle();
  await p.clock.advance(0);
  assert.equal(p.$("zvcore-toggle").disabled, true);
  await p.m.toggle();
  assert.equal(p.posts("/zvcore-toggle").length, 1);
  gate.resolve();
  await first;
  assert.equal(p.$("zvcore-toggle").disabled, false);
});

test("path rows: add and remove", async () => {
  const p = page();
  await p.m.loadConfig();
  p.$("zv-geoIPFiles-add").click();
  p.$("zv-geoIPFiles-add").click();
  const rows = () => p.document.querySelectorAll("#zv-geoIPFiles .zv-path-row");
  assert.equal(rows().length, 2);
  assert.equal(rows()[0].querySelector("input").getAttribute("placeholder"), "/opt/etc/x-ui/bin/geoip.dat");
  rows()[0].querySelector(".zv-path-remove").click();
  assert.equal(rows().length, 1);
  p.m.addGeoSiteFile("/x");
  assert.equal(p.document.querySelector("#zv-geoSiteFiles input").getAttribute("placeholder"), "/opt/etc/x-ui/bin/geosite.dat");
});
