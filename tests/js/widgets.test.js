// Shared widgets: toasts, the dialog and its templates, bindings, builders, the delay helper,
// the description and tooltip loader.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, local, makeEvent } = require("./support/page");

const SCRIPTS = ["json-editor", "state", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers", "descriptions"];
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

function page() {
  return loadPage({ scripts: SCRIPTS, standIns: true });
}

test("toasts: at most five, the oldest goes first", async () => {
  const p = page();
  for (let i = 1; i <= 6; i++) p.window.Toast.show("toast " + i);
  same(p.toasts().map((t) => t.text), ["toast 2", "toast 3", "toast 4", "toast 5", "toast 6"]);
});

test("toasts: type, icon, text as text, show and removal timing", async () => {
  const p = page();
  const kinds = [
    ["success", "✓"],
    ["error", "✕"],
    ["warning", "⚠"],
    ["info", "ℹ"],
    ["bogus", "ℹ"],
  ];
  for (const [type, icon] of kinds) {
    p.window.Toast.clear();
    const t = p.window.Toast.show("<b>x</b>", type);
    assert.equal(t.querySelector(".toast-icon").textContent, icon, type);
    assert.equal(t.querySelector(".toast-message").textContent, "<b>x</b>", "markup stays text");
    assert.equal(t.querySelector(".toast-message").childNodes.length, 1);
    assert.equal(t.querySelector(".toast-close").textContent, "×");
  }
  p.window.Toast.clear();
  const t = p.window.Toast.success("saved", 1000);
  assert.equal(t.classList.contains("show"), false);
  await p.clock.advance(10);
  assert.equal(t.classList.contains("show"), true);
  await p.clock.advance(990);
  assert.equal(t.classList.contains("show"), false, "hidden after its duration");
  assert.equal(p.toasts().length, 1, "still fading");
  await p.clock.advance(300);
  assert.equal(p.toasts().length, 0);
});

test("toasts: duration 0 stays until its close button", async () => {
  const p = page();
  const t = p.window.Toast.warning("sticky", 0);
  await p.clock.advance(3600000);
  assert.equal(p.toasts().length, 1);
  t.querySelector(".toast-close").click();
  await p.clock.advance(300);
  assert.equal(p.toasts().length, 0);
  p.window.Toast.info("default");
  await p.clock.advance(2999);
  assert.equal(p.toasts().length, 1, "3 s by default");
  await p.clock.advance(301);
  assert.equal(p.toasts().length, 0);
});

test("dialog: type classes, spacing and the own button", () => {
  const p = page();
  const M = p.window.ModalManager;
  M.loading("Zelvora", "Сохранение конфигурации...");
  let m = p.modal();
  assert.equal(m.open, true);
  assert.match(m.className, /\bmodal-loading\b/);
  assert.equal(m.button.hidden, true);
  assert.equal(m.text, "Сохранение конфигурации...");

  M.info("Информация", "Новых доменов не найдено.");
  m = p.modal();
  assert.doesNotMatch(m.className, /modal-loading/, "the previous type is removed");
  assert.match(m.className, /\bmodal-info\b/);
  assert.equal(m.button.hidden, false);
  assert.equal(m.button.textContent, "Закрыть");
  assert.doesNotMatch(m.className, /with-spacing/);

  M.error("Ошибка", "x");
  assert.match(p.modal().className, /\bmodal-error\b.*with-spacing|with-spacing.*\bmodal-error\b/);
  M.close();
  assert.equal(p.modal().open, false);
  assert.doesNotMatch(p.modal().className, /with-spacing/);

  M.success("OK", "done", { reload: true });
  p.modal().button.click();
  assert.equal(p.location.reloads, 1);
  assert.equal(p.modal().open, false);

  const results = [[true, "modal-success"], [false, "modal-error"]];
  for (const [ok, cls] of results) {
    M.result("Zelvora", "m", ok);
    assert.match(p.modal().className, new RegExp("\\b" + cls + "\\b"));
  }
});

test("dialog: takes the focus, keeps Tab inside, gives it back; an error over a form returns to it", () => {
  const p = page();
  const M = p.window.ModalManager;
  const doc = p.document;
  M.init();
  const opener = doc.getElementById("save-button");
  opener.focus();
  M.info("Информация", "текст");
  assert.equal(doc.activeElement, p.modal().button, "a notice focuses its own button");
  M.close();
  assert.equal(doc.activeElement, opener, "closing gives the focus back");

  opener.focus();
  const form = doc.createElement("div");
  const input = doc.createElement("input");
  const ok = doc.createElement("button");
  const cancel = doc.createElement("button");
  form.appendChild(input);
  form.appendChild(ok);
  form.appendChild(cancel);
  M.show({ title: "Форма", content: form, type: "form" });
  assert.equal(doc.activeElement, input, "a form focuses its first field");
  const tab = (shiftKey) => {
    const event = makeEvent("keydown", { key: "Tab", shiftKey });
    doc.getElementById("modal").dispatchEvent(event);
    return event.defaultPrevented;
  };
  cancel.focus();
  assert.equal(tab(false), true);
  assert.equal(doc.activeElement, input, "Tab from the last control wraps to the first");
  assert.equal(tab(true), true);
  assert.equal(doc.activeElement, cancel, "Shift+Tab from the first wraps to the last");
  ok.focus();
  assert.equal(tab(false), false, "inside the cycle the browser moves the focus");

  input.value = "typed";
  M.errorOver("Ошибка", "Неверно");
  same([p.modal().title, p.modal().text], ["Ошибка", "Неверно"]);
  M.close();  // Escape, the backdrop and the button all close this way
  same([p.modal().title, p.modal().open], ["Форма", true]);
  assert.equal(form.parentNode, doc.getElementById("modal-message"), "the same form, not a copy");
  assert.equal(input.value, "typed");
  assert.equal(doc.activeElement, input);
  M.close();
  assert.equal(p.modal().open, false, "the form itself then closes");
  assert.equal(doc.activeElement, opener);
});

test("dialog: onClose and button descriptions", () => {
  const p = page();
  const M = p.window.ModalManager;
  const calls = [];
  M.show({ title: "t", content: "c", onClose: () => calls.push("onClose") });
  p.modal().button.click();
  same(calls, ["onClose"]);
  assert.equal(p.modal().open, false);

  M.show({ title: "t", content: "c", buttons: { text: "Войти", action: () => calls.push("go"), close: false } });
  assert.equal(p.modal().button.textContent, "Войти");
  p.modal().button.click();
  assert.equal(p.modal().open, true, "stays open when asked");
  M.show({ title: "t", content: "c", buttons: { action: () => calls.push("act") } });
  assert.equal(p.modal().button.textContent, "Закрыть");
  p.modal().button.click();
  same(calls, ["onClose", "go", "act"], "each button runs only its own action");
  assert.equal(p.modal().open, false);
});

test("dialog: title and element content are text, not markup", () => {
  const p = page();
  const M = p.window.ModalManager;
  M.show({ title: "<img src=x>", content: p.window.DOMHelpers.textBlock("<script>alert(1)</script>") });
  assert.equal(p.document.getElementById("modal-title").textContent, "<img src=x>");
  assert.equal(p.document.getElementById("modal-title").childNodes[0].nodeType, 3);
  const para = p.document.getElementById("modal-message").firstElementChild;
  assert.equal(para.textContent, "<script>alert(1)</script>");
  assert.equal(para.childNodes[0].nodeType, 3);
});

test("dialog: strings are text unless the caller asks for markup", () => {
  const p = page();
  const M = p.window.ModalManager;
  const message = () => p.document.getElementById("modal-message");
  const hostile = "<img src=x onerror=alert(1)>";
  const cases = [
    () => M.show({ content: hostile }),
    () => M.info("t", hostile),
    () => M.error("t", hostile),
    () => M.result("t", hostile, true),
    () => M.confirm("t", hostile, null, null)
  ];
  for (const open of cases) {
    open();
    assert.equal(message().querySelector("img"), null);
    assert.match(message().textContent, /<img src=x onerror=alert\(1\)>/);
  }
  M.show({ content: "a<br>b", html: true });
  assert.equal(message().innerHTML, "a<br>b");
  M.warning("t", "<b>x</b>", { html: true });
  assert.equal(message().innerHTML, "<b>x</b>");
  M.confirm("t", "<b>y</b>", null, null, { html: true });
  assert.equal(message().querySelector(".modal-confirm-text").innerHTML, "<b>y</b>");
});

test("confirm: one pair of buttons, each runs its callback and closes", () => {
  const p = page();
  const M = p.window.ModalManager;
  const calls = [];
  M.confirm("Вопрос", "Точно?", () => calls.push("yes"), () => calls.push("no"));
  M.confirm("Вопрос", "Точно?", () => calls.push("yes2"), () => calls.push("no2"));
  const message = p.document.getElementById("modal-message");
  const yes = message.querySelectorAll(".modal-confirm-btn");
  const no = message.querySelectorAll(".modal-cancel-btn");
  same([yes.length, no.length], [1, 1]);
  same([yes[0].textContent, no[0].textContent], ["Подтвердить", "Отмена"]);
  assert.equal(p.modal().button.hidden, true);
  assert.match(p.modal().className, /modal-warning/);
  yes[0].click();
  same(calls, ["yes2"]);
  assert.equal(p.modal().open, false);
  M.confirm("Вопрос", "Точно?", null, () => calls.push("no3"));
  p.document.querySelector("#modal-message .modal-cancel-btn").click();
  same(calls, ["yes2", "no3"]);

  // After a loading dialog an info dialog shows its button again.
  M.loading("x");
  M.info("i", "m");
  assert.equal(p.modal().button.hidden, false);
  assert.equal(p.modal().button.textContent, "Закрыть");
});

test("progress: clamped bar, rounded text, closes 500 ms after complete", async () => {
  const p = page();
  const bar = p.window.ModalManager.progress("Импорт", "Обработка файла...");
  const el = () => [
    p.document.querySelector("#modal-message .progress-bar").style.width,
    p.document.querySelector("#modal-message .progress-percent").textContent,
  ];
  same(el(), ["0%", "0%"]);
  const steps = [
    [33.4, ["33.4%", "33%"]],
    [150, ["100%", "150%"]],
    [-5, ["0%", "-5%"]],
  ];
  for (const [value, want] of steps) {
    bar.setProgress(value);
    same(el(), want, String(value));
  }
  bar.setMessage("<i>step</i>");
  assert.equal(p.document.querySelector("#modal-message .progress-message").textContent, "<i>step</i>");
  bar.complete();
  same(el(), ["100%", "100%"]);
  await p.clock.advance(499);
  assert.equal(p.modal().open, true);
  await p.clock.advance(1);
  assert.equal(p.modal().open, false);
});

test("templates: every form the modules clone exists with its controls", () => {
  const p = page();
  const T = p.window.TemplateManager;
  const ids = Object.values(local(p.window.AppConstants.TEMPLATE_IDS)).concat([
    "interface-policy-template",
    "rename-interface-policy-template",
    "convert-policy-template",
    "server-selection-template",
  ]);
  for (const id of ids) {
    const a = T.clone(id);
    const b = T.clone(id);
    assert.ok(a, id);
    assert.notEqual(a, b, "a fresh tree each time");
    assert.ok(a.querySelectorAll("button").length >= (id === "loading-template" ? 0 : 1), id);
  }
  assert.equal(T.clone("no-such-template"), null);
  const loading = T.loading("Загрузка тегов...");
  assert.equal(loading.querySelector(".loading-text").textContent, "Загрузка тегов...");
  const table = p.document.createElement("table");
  const warning = T.validationWarning(table);
  assert.equal(warning.querySelector(".validation-table-container").firstElementChild, table);
  const texts = {
    "new-policy-template": ["Введите имя новой политики:", "Создать", "Отмена"],
    "url-loading-template": ["Загрузить", "Закрыть"],
    "validation-warning-template": ["Обнаружены пересекающиеся данные.", "Это может привести к непредсказуемому поведению маршрутизации.", "Продолжить сохранение"],
    "rename-interface-policy-template": ["Выберите новый интерфейс для прямой маршрутизации:", "Преобразовать в политику доступа"],
    "server-selection-template": ["Выбрать все", "Создать интерфейс"],
  };
  for (const [id, words] of Object.entries(texts)) {
    const text = T.clone(id).textContent;
    for (const w of words) assert.ok(text.includes(w), `${id}: ${w}`);
  }
});

test("bindings: properties follow the store; two-way writes back; unbind ends it", () => {
  const p = page();
  const { StateManager: S, UIBindings: B, document: d } = p.window;
  const text = d.createElement("span");
  const input = d.createElement("input");
  const box = d.createElement("input");
  const styled = d.createElement("div");
  const classed = d.createElement("div");
  const data = d.createElement("div");
  S.set("name", "<b>a</b>");
  S.set("flag", false);
  B.bindText(text, "name");
  B.bindValue(input, "name");
  B.bindChecked(box, "flag");
  B.bindVisibility(styled, "flag");
  B.bindClass(classed, "flag", (v) => ({ on: v, off: !v }));
  const dataId = B.bind(data, "name", { property: "data-name" });
  same([text.textContent, input.value, box.checked, styled.style.display, classed.className], ["<b>a</b>", "<b>a</b>", false, "none", "off"]);
  assert.equal(text.childNodes[0].nodeType, 3, "bindText inserts text");

  input.value = "typed";
  input.dispatchEvent(makeEvent("input"));
  assert.equal(S.get("name"), "typed");
  assert.equal(text.textContent, "typed");
  assert.equal(data.getAttribute("data-name"), "typed");

  box.checked = true;
  box.dispatchEvent(makeEvent("change"));
  same([S.get("flag"), styled.style.display, classed.className], [true, "", "on"]);

  B.unbind(dataId);
  S.set("name", "later");
  assert.equal(data.getAttribute("data-name"), "typed");
  assert.equal(B.unbind(dataId), false);
});

test("bindings: lists with keys and an empty message; computed paths; conditional", () => {
  const p = page();
  const { StateManager: S, UIBindings: B, document: d } = p.window;
  const list = d.createElement("ul");
  S.set("items", []);
  B.bindList(list, "items", (item) => {
    const li = d.createElement("li");
    li.textContent = item.name;
    return li;
  }, { keyFn: (item) => item.id, emptyMessage: "Нет политик" });
  same(list.children.map((c) => [c.className, c.textContent]), [["empty-message", "Нет политик"]]);
  S.set("items", [{ id: 1, name: "a" }, { id: 2, name: "b" }]);
  same(list.children.map((c) => [c.getAttribute("data-key"), c.textContent]), [["1", "a"], ["2", "b"]]);

  S.set("policies", ["a"]);
  S.computed("stats.policiesCount", ["policies"], (st) => st.get("policies").length);
  const count = d.createElement("span");
  B.bindText(count, "$computed:stats.policiesCount");
  assert.equal(count.textContent, "1");
  S.set("policies", ["a", "b"]);
  assert.equal(count.textContent, "2");

  const holder = d.createElement("div");
  const shown = d.createElement("p");
  holder.appendChild(shown);
  S.set("visible", false);
  B.bindConditional(shown, "visible");
  assert.equal(holder.querySelectorAll("p").length, 0);
  S.set("visible", true);
  assert.equal(holder.querySelectorAll("p").length, 1);
});

test("policy buttons and helpers", () => {
  const p = page();
  const { UIHelpers: U, document: d } = p.window;
  const calls = [];
  const btn = U.createPolicyButton("WG Home", "nwg0", {
    type: "interface",
    actualPolicyName: "nwg0",
    active: true,
    onDelete: (name) => calls.push(["delete", name]),
    onRename: (name) => calls.push(["rename", name]),
    onClick: (name) => calls.push(["click", name]),
  });
  same(btn.className.split(" ").sort(), ["active", "dashboard-policy-btn", "dashboard-policy-btn--interface"]);
  same([btn.getAttribute("data-policy"), btn.getAttribute("data-policy-type")], ["nwg0", "interface"]);
  same([btn.querySelector(".polici-name").textContent, btn.querySelector(".interface-name").textContent], ["WG Home", "nwg0"]);
  same([btn.querySelector(".policy-delete-icon").getAttribute("alt"), btn.querySelector(".policy-rename-icon").getAttribute("src")],
    ["Удалить", "/assets/sprite/pencil.svg"]);
  btn.querySelector(".policy-delete-icon").click();
  btn.querySelector(".policy-rename-icon").click();
  btn.click();
  same(calls, [["delete", "nwg0"], ["rename", "nwg0"], ["click", "nwg0"]], "icon clicks do not select the button");

  const plain = U.createPolicyButton("<VPN>", "Null", {});
  assert.equal(plain.getAttribute("data-policy"), "<VPN>");
  assert.equal(plain.querySelector(".polici-name").textContent, "<VPN>");
  assert.match(plain.className, /dashboard-policy-btn--policy/);

  const names = [["", "Нет активного подключения"], ["Null", "Нет активного подключения"], [undefined, "Нет активного подключения"], ["PPPoE0", "PPPoE0"]];
  for (const [input, want] of names) assert.equal(U.formatInterfaceName(input), want);

  const container = d.createElement("div");
  container.appendChild(btn);
  container.appendChild(plain);
  U.setActiveButton(container, plain);
  same(container.querySelectorAll(".active").map((b) => b.getAttribute("data-policy")), ["<VPN>"]);

  same(U.extractPoliciesFromConflictMap({ "a.com": { B: ["x.a.com"], A: ["a.com"] }, "b.com": { C: [], A: [] } }), ["B", "A", "C"]);
  const PageMap = require("node:vm").runInContext("Map", p.window);
  const asMap = new PageMap([["k", new PageMap([["Z", 1], ["Y", 1]])]]);
  same(U.extractPoliciesFromConflictMap(asMap), ["Z", "Y"]);
});

test("long text areas: a window of lines in the area, edits in it carried into the whole text", () => {
  const p = page();
  const { DOMHelpers: D, document: d } = p.window;
  const area = d.createElement("textarea");
  const text = (n) => Array.from({ length: n }, (_, i) => "line" + i).join("\n");
  const cases = [
    // lines, caret -> lines in the area, its first line, wrap attribute
    [2000, undefined, 2000, "line0", null],
    [2001, undefined, 601, "line0", "off"],
    [5000, text(5000).length, 301, "line4699", "off"],
    [5000, text(5000).indexOf("line2500"), 901, "line2200", "off"],
    [10, undefined, 10, "line0", null],
  ];
  for (const [n, caret, shown, first, wrap] of cases) {
    D.setAreaText(area, text(n), caret);
    const lines = area.value.split("\n");
    same([lines.length, lines[0], area.getAttribute("wrap")], [shown, first, wrap], n + " lines, caret " + caret);
    assert.equal(D.areaText(area), text(n));
  }
  // An edit the browser makes in the window: a line changed, one added, one removed.
  D.setAreaText(area, text(5000), text(5000).indexOf("line2500"));
  area.value = area.value.replace("line2300\n", "").replace("line2400", "line2400x\nnew").replace("line2200", "first");
  const want = text(5000).split("\n").filter((l) => l !== "line2300")
    .map((l) => (l === "line2400" ? "line2400x\nnew" : l === "line2200" ? "first" : l)).join("\n");
  assert.equal(D.areaText(area), want);
  assert.equal(D.areaText(area), want, "read twice, carried once");
});

test("debounce runs once with the last arguments", async () => {
  const p = page();
  const calls = [];
  const f = p.window.PerformanceUtils.debounce((...a) => calls.push(a));
  f(1);
  await p.clock.advance(200);
  f(2);
  await p.clock.advance(299);
  same(calls, []);
  await p.clock.advance(1);
  same(calls, [[2]]);
  const g = p.window.PerformanceUtils.debounce((a) => calls.push(a), 50);
  g("x");
  await p.clock.advance(50);
  same(calls, [[2], "x"]);
});

test("descriptions fill every section; tooltips follow their icons", () => {
  const p = page();
  const { DescriptionLoader: L, DESCRIPTIONS, TOOLTIPS, document: d } = p.window;
  same(Object.keys(DESCRIPTIONS).sort(), ["dashboard", "info", "proxy", "settings", "zvcore"]);
  same(Object.keys(TOOLTIPS.zvcore).sort(), [
    "CIDR", "CIDRfile", "autoStart", "clearIPSet", "conntrackFlush", "directRouteEnabled", "geoIPFiles", "geoSiteFiles",
    "globalRouting", "interfaceFwMarkStart", "interfaceTableStart", "ipsetEnableTimeout", "ipsetTimeout", "log", "logfile",
    "policyOrder", "watchlistPath",
  ]);
  same(Object.keys(TOOLTIPS.settings).sort(), ["disableChecks", "disableDnsCheck", "importExport", "showAllXrayConfigs"]);
  assert.equal(DESCRIPTIONS.zvcore.title, "Zelvora");
  assert.match(TOOLTIPS.zvcore.log, /\[DEBUG\].*\[INFO\].*\[MATCH\].*\[PROCESSED\].*\[FILTERED\].*\[WARN\].*\[ERROR\]/s);
  assert.match(TOOLTIPS.zvcore.interfaceFwMarkStart, /0x3001/);

  L.init();
  L.init();  // a second run replaces, never duplicates
  for (const key of Object.keys(DESCRIPTIONS)) {
    const section = d.getElementById(key + "-content");
    assert.equal(section.querySelector(".description-title").textContent, DESCRIPTIONS[key].title, key);
    assert.equal(section.querySelector(".description-content").innerHTML, DESCRIPTIONS[key].content, key);
  }
  const icons = d.querySelectorAll(".config-info-icon[data-config]");
  assert.equal(icons.length, 4);
  for (const icon of icons) {
    const tips = icon.parentNode.querySelectorAll(".config-tooltip");
    assert.equal(tips.length, 1, icon.getAttribute("data-config"));
    assert.equal(icon.nextElementSibling, tips[0]);
    assert.equal(tips[0].innerHTML, TOOLTIPS.settings[icon.getAttribute("data-config")].replace(/\n/g, "<br>"));
    icon.dispatchEvent(makeEvent("mouseenter"));
    assert.equal(tips[0].classList.contains("visible"), true);
    icon.dispatchEvent(makeEvent("mouseleave"));
    assert.equal(tips[0].classList.contains("visible"), false);
  }
  // An icon for a daemon setting, added later by its module, finds its text in the other group.
  const row = d.createElement("div");
  const icon = d.createElement("img");
  icon.className = "config-info-icon";
  icon.setAttribute("data-config", "ipsetTimeout");
  row.appendChild(icon);
  const unknown = d.createElement("img");
  unknown.className = "config-info-icon";
  unknown.setAttribute("data-config", "nothing");
  row.appendChild(unknown);
  d.body.appendChild(row);
  L.loadTooltips(row);
  assert.match(row.querySelector(".config-tooltip").innerHTML, /21600 секунд = 6 часов.*86400 секунд = 24 часа/);
  assert.equal(row.querySelectorAll(".config-tooltip").length, 1);
});

test("a click on the backdrop closes ordinary dialogs only", () => {
  const p = loadPage({ scripts: ["json-editor", "state", "api", ...SCRIPTS.slice(2)] });
  const M = p.window.ModalManager;
  M.init();
  const backdrop = p.document.getElementById("modal");
  const click = (target) => backdrop.dispatchEvent({ ...makeEvent("click"), target });
  const cases = [
    [() => M.info("i", "m"), true],
    [() => M.loading("l"), false],
    [() => M.show({ title: "f", content: "x", type: "form" }), false],
  ];
  for (const [open, closes] of cases) {
    open();
    click(p.document.getElementById("modal-title"));
    assert.equal(p.modal().open, true, "a click inside keeps it");
    click(backdrop);
    assert.equal(p.modal().open, !closes);
  }
  p.window.APIClient.SessionManager.showSessionExpired();
  click(backdrop);
  assert.equal(p.modal().title, "Сессия истекла");
  assert.equal(p.modal().open, true);
});
