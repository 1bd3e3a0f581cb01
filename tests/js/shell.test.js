// The page shell: frame and script order, start-up, settings cookies, navigation, saving,
// loading by link, keyboard rules, the router link, copying, logout and the DNS check.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage, response, local } = require("./support/page");

const ROOT = path.join(__dirname, "../..");
const INDEX = fs.readFileSync(path.join(ROOT, "public/index.html"), "utf8");
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
const VERIFY_URL = "http://zvweb-dns-check.home.arpa:2000/dns-verify";

function defaultRoute(url) {
  switch (url) {
    case "/br0ip":
      return response(200, { ip: "192.168.1.1" });
    case "/dns-check-add":
    case "/dns-check-remove":
      return response(200, { success: true });
    case VERIFY_URL:
      return response(200, null, { text: "zvweb-dns-ok" });
    case "/save":
      return response(200, { success: true, message: "Служба перезапущена" });
    default:
      return response(404, null, { text: "404 page not found" });
  }
}

// The shell on the shared widgets, with the history block's result dialog.
const SHELL = ["json-editor", "state", "api", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers",
  "descriptions", "history-manager", "app"];

// routes: {url: response | Error | function}; modules: fake section modules as globals (the
// modules a test does not fake are stand-ins that do nothing).
async function shell({ routes = {}, modules = {}, cookie = "", extra = {} } = {}) {
  const p = loadPage({
    scripts: SHELL,
    standIns: true,
    cookie,
    extra: { ...modules, ...extra },
    routes: (url, init) => {
      const r = Object.prototype.hasOwnProperty.call(routes, url) ? routes[url] : defaultRoute(url);
      return typeof r === "function" ? r(url, init) : r;
    },
  });
  await p.clock.advance(0);
  return p;
}

function urls(p) {
  return p.requests.map((r) => r.url);
}

test("frame: scripts, style sheets and icons in their order", () => {
  const scripts = [...INDEX.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
  same(scripts, [
    "json-editor.js", "codemirror-editor.js", "core/state.js", "core/api.js", "shared/constants.js", "shared/modal.js",
    "shared/toast.js", "shared/ui-bindings.js", "shared/utils/performance.js", "shared/utils/dom-helpers.js",
    "shared/utils/ui-helpers.js", "shared/utils/csv-parser.js", "shared/validators/domain-validator.js",
    "shared/validators/cidr-validator.js", "shared/validators/validation-cache.js", "shared/validators/validation-ui.js",
    "shared/validators/data-validator.js", "descriptions.js", "proxy-descriptions.js",
    "modules/dashboard/policy-manager.js", "modules/dashboard/interface-manager.js", "modules/dashboard/domain-manager.js",
    "modules/dashboard/picker-base.js", "modules/dashboard/iplist-manager.js", "modules/dashboard/geo-tags-manager.js",
    "modules/dashboard/quarnet-manager.js", "modules/zvcore/config-manager.js", "modules/zvcore/geo-manager.js",
    "modules/proxy/server-selection.js", "modules/proxy/subscription-tiles.js", "modules/proxy/proxy-manager.js",
    "modules/settings/import-export-manager.js", "modules/settings/history-manager.js", "core/app.js",
  ].map((s) => "/js/" + s));
  const styles = [...INDEX.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
  same(styles, ["variables", "base", "components", "dashboard", "zvcore", "pages", "proxy", "json-editor"].map((s) => `/assets/style/${s}.css`));
  assert.match(INDEX, /<html lang="ru">/);
  assert.match(INDEX, /<link rel="icon" href="\/assets\/sprite\/favicon.ico">/);
  const sidebar = [...INDEX.matchAll(/<img src="\/assets\/sprite\/([a-z]+)\.svg" alt="([A-Za-z]+)" width="24"/g)].map((m) => [m[1], m[2]]);
  same(sidebar, [["dashboard", "Dashboard"], ["proxy", "Proxy"], ["zv", "ZelvoraCore"], ["info", "Info"], ["settings", "Settings"], ["logout", "Exit"]]);
  // Every sprite the page names is one the build makes.
  const prepare = fs.readFileSync(path.join(ROOT, "tools/assets/prepare.py"), "utf8");
  for (const [, name] of INDEX.matchAll(/\/assets\/sprite\/([a-z-]+)\.svg/g)) assert.match(prepare, new RegExp(`"${name}\\.svg"`), name);
  for (const text of ["v.1.11.2-1", "Zelvora Core", "for Keenetic", "Полезные ссылки", "Благодарности", "Отказ от ответственности",
    "Поделившиеся теплом и подарившие немного вдохновения:", "Имена навсегда остаются частью проекта.", "Спасибо всем неравнодушным.",
    "Отключить проверку доменов и CIDR", "Отключить проверку DNS", "Импорт и Экспорт", 'accept=".csv"',
    "Отображать все конфигурации xRay в разделе Proxy", 'title="Страничка проекта на GitHub"', 'title="Обновления"',
    'title="Открыть веб-интерфейс роутера"', '<iframe class="donors-frame" src="/js/donors" sandbox=""']) {
    assert.ok(INDEX.includes(text), text);
  }
});

test("the diagnostic command downloads to a file and runs it from there", async () => {
  const p = await shell();
  const command = p.document.getElementById("diagnostic-command").textContent;
  assert.doesNotMatch(command, /\|/, "no download piped into a shell");
  const m = /^curl -fsSL -o (\S+) https:\/\/\S+ && sh (\S+)$/.exec(command);
  assert.ok(m, command);
  assert.equal(m[1], m[2]);
});

test("start-up: settings, modules in order, router link, first section, DNS check", async () => {
  const calls = [];
  const mod = (name, methods) =>
    Object.fromEntries(methods.map((m) => [m, async () => {
      calls.push(name + "." + m);
      if (name === "InterfaceManager") throw new Error("no interfaces");
    }]));
  const modules = {
    ImportExportManager: mod("ImportExportManager", ["init"]),
    DomainManager: mod("DomainManager", ["init"]),
    ZvCoreConfigManager: mod("ZvCoreConfigManager", ["init", "loadConfig", "updateStatus"]),
    GeoManager: mod("GeoManager", ["init", "load"]),
    ProxyManager: mod("ProxyManager", ["init", "checkInstallation"]),
    InterfaceManager: mod("InterfaceManager", ["loadInterfaces"]),
    PolicyManager: mod("PolicyManager", ["init"]),
    DataLoader: mod("DataLoader", ["loadAllData"]),
  };
  const p = await shell({ modules });
  same(calls, [
    "ImportExportManager.init", "DomainManager.init", "ZvCoreConfigManager.init", "GeoManager.init", "ProxyManager.init",
    "ZvCoreConfigManager.loadConfig", "InterfaceManager.loadInterfaces", "PolicyManager.init", "DataLoader.loadAllData",
    "ZvCoreConfigManager.updateStatus",
  ]);
  assert.equal(p.logs.error.length, 1, "the interface failure only reaches the console");
  assert.equal(p.window.StateManager.get("ui.currentContent"), "dashboard-content");
  assert.equal(p.document.getElementById("dashboard-content").hidden, false);
  const link = p.document.getElementById("router-link");
  same([link.getAttribute("href"), link.getAttribute("title")], ["http://192.168.1.1", "Открыть веб-интерфейс роутера (192.168.1.1)"]);
  same(urls(p), ["/br0ip", "/dns-check-add"]);
  await p.clock.advance(1000);
  same(urls(p), ["/br0ip", "/dns-check-add", VERIFY_URL, "/dns-check-remove"]);
  assert.equal(p.modal().open, false, "the DNS works");
  assert.equal(p.window.StateManager.getComputed("stats.policiesCount"), 0);
});

test("start-up: a section opened before it ends stays open", async () => {
  const cases = [
    { choose: null, shown: "dashboard-content" },
    { choose: 1, shown: "proxy-content" },
    { choose: 4, shown: "settings-content" },
  ];
  for (const c of cases) {
    let finish;
    const wait = new Promise((resolve) => (finish = resolve));
    const p = await shell({ modules: { DataLoader: { loadAllData: () => wait } }, cookie: "disableDnsCheck=true" });
    if (c.choose !== null) p.document.querySelectorAll("#sidebar .nav-item")[c.choose].click();
    finish(true);
    await p.window.App.init();
    assert.equal(p.window.StateManager.get("ui.currentContent"), c.shown, String(c.choose));
    assert.equal(p.document.getElementById(c.shown).hidden, false);
    assert.equal(p.document.getElementById(c.shown === "dashboard-content" ? "proxy-content" : "dashboard-content").hidden, true);
  }
});

test("the shell does not start without the modules it names", () => {
  assert.throws(() => loadPage({ scripts: SHELL }), /^Error: page script App SaveManager forceSave logout openModal: missing .*PolicyManager, DataLoader/);
});

test("settings cookies are read at load", async (t) => {
  const cases = [
    { cookie: "", want: [false, false, false] },
    { cookie: "disableChecks=true; disableDnsCheck=true; showAllXrayConfigs=true", want: [true, true, true] },
    { cookie: "disableChecks=1; disableDnsCheck=TRUE; showAllXrayConfigs=yes", want: [false, false, false] },
    { cookie: "other=true;   showAllXrayConfigs=true  ; app_session=abc", want: [false, false, true] },
    { cookie: "xdisableChecks=true; disableDnsCheckx=true", want: [false, false, false] },
  ];
  for (const c of cases) {
    await t.test(c.cookie || "(none)", async () => {
      const p = await shell({ cookie: c.cookie });
      const S = p.window.StateManager;
      same(["disableChecks", "disableDnsCheck", "showAllXrayConfigs"].map((k) => S.get("settings." + k)), c.want);
      same(["disable-checks", "disable-dns-check", "show-all-xray-configs"].map((id) => p.document.getElementById(id).checked), c.want);
      assert.equal(urls(p).includes("/dns-check-add"), !c.want[1], "the DNS check runs unless switched off");
    });
  }
});

test("a settings change writes its cookie for a year and the store", async () => {
  const reloads = [];
  const p = await shell({ modules: { ProxyManager: { reloadConfigs: () => reloads.push("reload") } } });
  const box = p.document.getElementById("show-all-xray-configs");
  box.checked = true;
  box.dispatchEvent({ type: "change", preventDefault() {} });
  const year = new Date(p.clock.now);
  year.setFullYear(year.getFullYear() + 1);
  const expires = year.toUTCString();
  assert.equal(expires, "Fri, 01 Jan 2027 00:00:00 GMT");
  same(p.document.cookieWrites, [`showAllXrayConfigs=true; expires=${expires}; path=/`]);
  assert.equal(p.window.StateManager.get("settings.showAllXrayConfigs"), true);
  same(reloads, ["reload"]);
  const dns = p.document.getElementById("disable-dns-check");
  dns.checked = false;
  dns.dispatchEvent({ type: "change" });
  assert.match(p.document.cookieWrites[1], /^disableDnsCheck=false; expires=.* GMT; path=\/$/);
});

test("switching checks back on cleans the domain fields of every policy", async () => {
  const d = () => p.document;
  const loads = [];
  const policyManager = {
    load(name) {
      loads.push("load " + name);
      const fields = d().getElementById("domain-fields");
      fields.textContent = "";
      for (const [type, text] of p.window.StateManager.get("data.domains")[name]) {
        const field = d().createElement("div");
        field.className = "domain-field";
        field.setAttribute("data-type", type);
        const area = d().createElement("textarea");
        area.value = text;
        field.appendChild(area);
        fields.appendChild(field);
      }
    },
    save() {
      const name = p.window.StateManager.get("activePolicy");
      const texts = d().querySelectorAll("#domain-fields .domain-field").map((f) => [f.getAttribute("data-type"), f.querySelector("textarea").value]);
      p.window.StateManager.update("data.domains", (all) => ({ ...all, [name]: texts }));
    },
  };
  const utils = { sanitizeInput: (text, display) => (display ? text.toUpperCase() : text) };
  const p = await shell({ cookie: "disableChecks=true", modules: { PolicyManager: policyManager, ValidationUtils: utils } });
  const S = p.window.StateManager;
  S.set("policies", ["A", "B"]);
  S.set("data.domains", { A: [["domain", "a.com"], ["cidr", "1.1.1.0/24"]], B: [["domain", " "], ["domain", "b.com"]] });
  S.set("activePolicy", "B");
  const box = p.document.getElementById("disable-checks");
  box.checked = false;
  box.dispatchEvent({ type: "change" });
  same(S.get("data.domains"), { A: [["domain", "A.COM"], ["cidr", "1.1.1.0/24"]], B: [["domain", " "], ["domain", "B.COM"]] });
  same(loads, ["load A", "load B", "load B"]);
  assert.equal(S.get("activePolicy"), "B");
  box.checked = true;
  box.dispatchEvent({ type: "change" });
  assert.equal(loads.length, 3, "switching checks off cleans nothing");
});

test("navigation: one section, its icon active, entering sections asks their modules", async () => {
  const calls = [];
  const modules = {
    ZvCoreConfigManager: { loadConfig: async () => { calls.push("zvcore.loadConfig"); throw new Error("ignored"); } },
    GeoManager: { load: () => calls.push("geo.load") },
    ProxyManager: { checkInstallation: () => calls.push("proxy.check") },
  };
  const p = await shell({ modules });
  calls.length = 0;
  const ids = ["dashboard-content", "proxy-content", "zvcore-content", "info-content", "settings-content"];
  const alts = ["Dashboard", "Proxy", "ZelvoraCore", "Info", "Settings"];
  const icons = p.document.querySelectorAll("#sidebar .nav-item");
  ids.forEach((id, i) => {
    icons[i].click();
    same(ids.map((other) => p.document.getElementById(other).hidden), ids.map((other) => other !== id), id);
    same(icons.filter((b) => b.classList.contains("active")).map((b) => b.querySelector("img").getAttribute("alt")), [alts[i]]);
    assert.equal(p.window.StateManager.get("ui.currentContent"), id);
  });
  await p.clock.advance(0);
  same(calls, ["proxy.check", "zvcore.loadConfig", "geo.load"]);
  p.window.App.show("no-such-content");
  assert.equal(p.window.StateManager.get("ui.currentContent"), "settings-content");
});

test("description headers open and close their panel", async () => {
  const p = await shell();
  const section = p.document.getElementById("info-content");
  const header = section.querySelector(".description-header");
  const body = section.querySelector(".description-content");
  const toggle = section.querySelector(".description-toggle");
  header.click();
  same([body.classList.contains("expanded"), toggle.classList.contains("rotated")], [true, true]);
  toggle.click();  // a click anywhere on the row
  same([body.classList.contains("expanded"), toggle.classList.contains("rotated")], [false, false]);
  assert.ok(body.innerHTML.length > 0, "filled from the descriptions table");
});

test("the header link does nothing until the bridge address is known", async () => {
  let answer;
  const pending = new Promise((resolve) => (answer = resolve));
  const p = await shell({ routes: { "/br0ip": () => pending } });
  const link = p.document.getElementById("router-link");
  const click = { type: "click", defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  link.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  answer(response(200, { ip: "10.0.0.1" }));
  await p.clock.advance(0);
  const later = { type: "click", defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  link.dispatchEvent(later);
  assert.equal(later.defaultPrevented, false);
  assert.equal(link.getAttribute("href"), "http://10.0.0.1");
});

function editorModules(state) {
  return {
    DomainManager: {
      buildDomainFile: (d) => "domains:" + JSON.stringify(d),
      buildCIDRFile: (c) => "cidrs:" + JSON.stringify(c),
    },
    PolicyManager: { save: () => state.push("store fields") },
    DataValidator: { validateAll: async () => (state.push("validate"), state.valid !== false) },
    DataLoader: { isLoaded: () => true },
  };
}

test("saving the lists", async (t) => {
  const cases = [
    {
      name: "success with the server's message takes a snapshot",
      reply: response(200, { success: true, message: "Служба перезапущена <b>ok</b>" }),
      dialog: ["Zelvora", "Служба перезапущена <b>ok</b>", "modal-success"],
      unsaved: false,
    },
    { name: "success without a message", reply: response(200, { success: true }), dialog: ["Zelvora", "Конфигурация успешно сохранена", "modal-success"], unsaved: false },
    { name: "failure without a message", reply: response(200, { success: false }), dialog: ["Zelvora", "Ошибка сохранения", "modal-error"], unsaved: true },
    { name: "failure with a message", reply: response(200, { success: false, message: "Служба не запустилась" }), dialog: ["Zelvora", "Служба не запустилась", "modal-error"], unsaved: true },
    { name: "a reply that is not JSON", reply: response(200, null, { text: "<html>" }), dialog: ["Zelvora", /^Ошибка сохранения: .*JSON/, "modal-error"], unsaved: true },
    { name: "an ended session leaves the session dialog", reply: response(401, {}), dialog: ["Сессия истекла", /Ваша сессия истекла/, "modal-warning"], unsaved: true },
    { name: "the validator says no", valid: false, dialog: null, unsaved: true, requests: 0 },
    { name: "the CIDR list is off", cidrEnabled: false, reply: response(200, { success: true }), dialog: ["Zelvora", "Конфигурация успешно сохранена", "modal-success"], unsaved: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const state = [];
      state.valid = c.valid;
      const p = await shell({ routes: { "/save": c.reply }, modules: editorModules(state), cookie: "disableDnsCheck=true" });
      const S = p.window.StateManager;
      S.set("policies", ["VPN"]);
      S.set("data.domains", { VPN: [{ items: "a.com" }] });
      S.set("data.cidrs", { VPN: [{ cidrs: ["1.2.3.0/24"] }] });
      S.createSnapshot();
      S.set("data.domains", { VPN: [{ items: "b.com" }] });
      if (c.cidrEnabled === false) S.set("settings.cidrEnabled", false);
      assert.equal(S.getComputed("ui.hasUnsavedChanges"), true);
      const before = p.requests.length;
      p.document.getElementById("save-button").click();
      await p.clock.advance(0);
      const sent = p.requests.slice(before);
      assert.equal(sent.length, c.requests ?? 1);
      same(state.slice(0, 2), ["store fields", "validate"]);
      if (sent.length) {
        same(JSON.parse(sent[0].body), {
          domainFile: 'domains:{"VPN":[{"items":"b.com"}]}',
          cidrFile: c.cidrEnabled === false ? "" : 'cidrs:{"VPN":[{"cidrs":["1.2.3.0/24"]}]}',
        });
      }
      const m = p.modal();
      if (c.dialog === null) {
        assert.equal(m.open, false);
      } else {
        assert.equal(m.title, c.dialog[0]);
        if (c.dialog[1] instanceof RegExp) assert.match(m.text, c.dialog[1]);
        else assert.equal(m.text, c.dialog[1]);
        assert.match(m.className, new RegExp(c.dialog[2]));
        if (m.title === "Zelvora") assert.equal(p.document.getElementById("modal-message").markup, null, "the message is text");
      }
      assert.equal(S.getComputed("ui.hasUnsavedChanges"), c.unsaved);
    });
  }
});

test("forceSave saves without validating", async () => {
  const state = [];
  state.valid = false;
  const p = await shell({ modules: editorModules(state), cookie: "disableDnsCheck=true" });
  await p.window.forceSave();
  same(state, []);
  same(urls(p), ["/br0ip", "/save"]);
});

test("keyboard rules", async () => {
  const state = [];
  const p = await shell({ modules: editorModules(state), cookie: "disableDnsCheck=true" });
  const saveRequests = () => urls(p).filter((u) => u === "/save").length;
  const combos = [
    [{ ctrlKey: true }, "s"],
    [{ metaKey: true }, "S"],
  ];
  for (const [mods, key] of combos) {
    const event = p.key(key, mods);
    assert.equal(event.defaultPrevented, true);
    await p.clock.advance(0);
    p.window.ModalManager.close();
  }
  assert.equal(saveRequests(), 2);

  p.window.App.show("proxy-content");
  const onProxy = p.key("s", { ctrlKey: true });
  assert.equal(onProxy.defaultPrevented, true, "the browser's own save never opens");
  await p.clock.advance(0);
  assert.equal(saveRequests(), 2);
  assert.equal(p.modal().open, false, "nothing visible happens");
  assert.equal(p.key("s").defaultPrevented, false, "a plain s is typing");

  p.window.openModal("Привет");
  same([p.modal().title, p.modal().open], ["Информация", true]);
  p.key("Escape");
  assert.equal(p.modal().open, false);

  const pressed = [];
  p.window.ModalManager.confirm("Q", "?", () => pressed.push("confirm"));
  p.key("Enter", { ctrlKey: true });
  same(pressed, ["confirm"]);
  p.window.ModalManager.info("I", "m");
  p.key("Enter", { metaKey: true });
  assert.equal(p.modal().open, false, "the dialog's own button was pressed");
  p.window.ModalManager.loading("L");
  p.key("Enter", { ctrlKey: true });
  assert.equal(p.modal().open, true, "a loading dialog has no button to press");

  p.window.APIClient.SessionManager.showSessionExpired();
  p.key("Escape");
  assert.equal(p.modal().open, true, "the session dialog cannot be dismissed");
});

test("leaving with unsaved changes asks first", async () => {
  const p = await shell({ cookie: "disableDnsCheck=true" });
  const S = p.window.StateManager;
  const leave = () => p.fire("beforeunload", { returnValue: undefined });
  S.set("policies", ["a"]);
  assert.equal(leave().defaultPrevented, false, "no snapshot yet");
  S.createSnapshot();
  assert.equal(leave().defaultPrevented, false);
  S.set("policies", ["a", "b"]);
  const asked = leave();
  assert.equal(asked.defaultPrevented, true);
  assert.equal(asked.returnValue, "У вас есть несохраненные изменения. Вы уверены, что хотите покинуть страницу?");
  S.createSnapshot();
  assert.equal(leave().defaultPrevented, false);
  S.get("policies").push("edited in place");
  assert.equal(leave().defaultPrevented, true, "an edit that notified nobody still counts");
});

test("loading a list by link", async (t) => {
  const cases = [
    { name: "not an address", input: "  ftp://x  ", dialog: ["Ошибка", "Неверная ссылка."], loads: [], backToForm: true },
    { name: "the address does not load", input: "https://e.com/gone.txt",
      loaded: { domains: [], cidrs: [], failed: [{ url: "https://e.com/gone.txt", reason: "HTTP 404 <b>" }] },
      dialog: ["Ошибка", "Новых доменов не найдено.\nНе удалось загрузить https://e.com/gone.txt: HTTP 404 <b>"], loads: ["https://e.com/gone.txt"] },
    { name: "nothing found", input: " https://e.com/l.txt ", loaded: { domains: [], cidrs: [] }, dialog: ["Информация", "Новых доменов не найдено."], loads: ["https://e.com/l.txt"] },
    { name: "only ranges while the CIDR list is off", input: "https://e.com/l.txt", cidrEnabled: false, loaded: { domains: [], cidrs: ["1.1.1.0/24"] }, dialog: ["Информация", "Новых доменов не найдено."], loads: ["https://e.com/l.txt"] },
    { name: "domains and ranges", input: "https://e.com/l.txt", loaded: { domains: ["a.com", "b.com"], cidrs: ["1.1.1.0/24"] }, toast: "Загружено: 2 доменов, 1 CIDR", loads: ["https://e.com/l.txt"] },
    { name: "domains with ranges dropped", input: "https://e.com/l.txt", cidrEnabled: false, loaded: { domains: ["a.com"], cidrs: ["1.1.1.0/24"] }, toast: "Загружено: 1 доменов", loads: ["https://e.com/l.txt"] },
    { name: "the loader fails", input: "http://e.com/l.txt", fail: true, dialog: ["Ошибка", "Не удалось загрузить домены по указанной ссылке."], loads: ["http://e.com/l.txt"] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const loads = [];
      const added = [];
      const DomainManager = {
        loadFromGithub: async (list) => {
          loads.push(...list);
          if (c.fail) throw new Error("boom");
          return c.loaded;
        },
        addFromLoadedData: (domains, cidrs, source) => added.push([domains, cidrs, source]),
      };
      const p = await shell({ modules: { DomainManager }, cookie: "disableDnsCheck=true" });
      if (c.cidrEnabled === false) p.window.StateManager.set("settings.cidrEnabled", false);
      p.document.getElementById("load-url-button").click();
      same([p.modal().title, p.modal().open], ["Загрузка по ссылке", true]);
      assert.match(p.modal().className, /modal-form/);
      const form = p.document.getElementById("modal-message");
      form.querySelector(".url-input").value = c.input;
      form.querySelector(".url-load-btn").click();
      await p.clock.advance(0);
      same(loads, c.loads);
      if (c.dialog) {
        same([p.modal().title, p.modal().text], c.dialog);
        same(added, []);
        if (c.backToForm) {
          // Closing the error brings back the same form with the address as typed.
          p.modal().button.click();
          same([p.modal().title, p.modal().open], ["Загрузка по ссылке", true]);
          assert.equal(p.document.getElementById("modal-message").querySelector(".url-input").value, c.input);
          assert.equal(p.document.activeElement, p.document.getElementById("modal-message").querySelector(".url-input"));
        }
      } else {
        assert.equal(p.modal().open, false);
        same(added, [[c.loaded.domains, c.loaded.cidrs, "Загружено по ссылке"]]);
        same(p.shown.map((x) => [x.message, x.type, x.duration]), [[c.toast, "success", 3000]]);
      }
    });
  }
});

test("copying the diagnostic command", async (t) => {
  const cases = [
    { name: "clipboard interface", clipboard: "ok", toast: ["Команда скопирована в буфер обмена", "success", 2000] },
    { name: "clipboard refused, old way works", clipboard: "reject", copy: true, toast: ["Команда скопирована в буфер обмена", "success", 2000] },
    { name: "no clipboard, old way fails", clipboard: null, copy: false, toast: ["Не удалось скопировать команду", "error", 2000] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const written = [];
      const navigator = c.clipboard
        ? { clipboard: { writeText: async (text) => { if (c.clipboard === "reject") throw new Error("denied"); written.push(text); } } }
        : {};
      const p = await shell({ extra: { navigator }, cookie: "disableDnsCheck=true" });
      p.document.copyResult = c.copy;
      const node = p.document.getElementById("diagnostic-command");
      node.click();
      await p.clock.advance(0);
      same(p.shown.map((x) => [x.message, x.type, x.duration]), [c.toast]);
      const copied = c.clipboard === "ok" ? written[0] : p.document.copied;
      assert.equal(copied, node.textContent.trim());
      assert.equal(p.document.body.querySelectorAll("textarea").length, 0, "the helper text area is gone");
      if (c.toast[1] === "success") {
        assert.equal(node.style.color, "#4CAF50");
        await p.clock.advance(500);
        assert.equal(node.style.color, "");
      }
    });
  }
});

test("logout goes to the login page whether or not the request worked", async (t) => {
  for (const reply of [response(200, null, { text: "" }), new TypeError("Failed to fetch")]) {
    await t.test(reply instanceof Error ? "network failure" : "ok", async () => {
      const p = await shell({ routes: { "/logout": reply }, cookie: "disableDnsCheck=true" });
      p.document.getElementById("logout-button").click();
      await p.clock.advance(0);
      same(urls(p).slice(-1), ["/logout"]);
      assert.equal(p.requests.at(-1).init.redirect, "follow");
      assert.equal(p.location.href, "/login");
    });
  }
});

test("logout with unsaved changes asks first and ends the session only when confirmed", async () => {
  const p = await shell({ cookie: "disableDnsCheck=true" });
  const S = p.window.StateManager;
  const leave = () => p.fire("beforeunload", { returnValue: undefined });
  S.set("policies", ["a"]);
  S.createSnapshot();
  S.set("policies", ["a", "b"]);
  const logout = () => p.document.getElementById("logout-button").click();

  logout();
  await p.clock.advance(0);
  assert.equal(p.modal().open, true);
  assert.match(p.modal().text, /^У вас есть несохраненные изменения\. Вы уверены, что хотите покинуть страницу\?/);
  same(urls(p).filter((u) => u === "/logout"), [], "the session still lives while the question is open");
  p.document.querySelector("#modal .modal-cancel-btn").click();
  await p.clock.advance(0);
  same(urls(p).filter((u) => u === "/logout"), []);
  assert.notEqual(p.location.href, "/login");
  assert.equal(leave().defaultPrevented, true, "the changes still count after staying");

  logout();
  await p.clock.advance(0);
  p.document.querySelector("#modal .modal-confirm-btn").click();
  await p.clock.advance(0);
  same(urls(p).filter((u) => u === "/logout"), ["/logout"]);
  assert.equal(p.location.href, "/login");
  assert.equal(leave().defaultPrevented, false, "no second question from the browser");
});

test("an unhandled Unauthorized failure goes to the login page", async () => {
  const p = await shell({ cookie: "disableDnsCheck=true" });
  const event = p.fire("unhandledrejection", { reason: new Error("Unauthorized") });
  assert.equal(event.defaultPrevented, true);
  assert.equal(p.location.href, "/login");
  const other = p.fire("unhandledrejection", { reason: new Error("Unauthorized access") });
  assert.equal(other.defaultPrevented, false);
});

test("the version button explains how to update", async () => {
  const p = await shell({ cookie: "disableDnsCheck=true" });
  p.document.getElementById("version-button").click();
  assert.equal(p.modal().open, true);
  assert.match(p.modal().text, /opkg update && opkg upgrade/);
});

test("DNS reachability check", async (t) => {
  const hangs = (url, init) => new Promise((_, reject) => init.signal.addEventListener("abort", () => reject(new Error("aborted"))));
  const cases = [
    { name: "answered under the check name", routes: {}, seq: ["add", "verify", "remove"], dialog: false },
    { name: "the name does not resolve", routes: { [VERIFY_URL]: new TypeError("Failed to fetch") }, seq: ["add", "verify", "remove"], dialog: true },
    { name: "another text", routes: { [VERIFY_URL]: response(200, null, { text: "zvweb-dns-ok\n" }) }, seq: ["add", "verify", "remove"], dialog: true },
    { name: "another status", routes: { [VERIFY_URL]: response(404, null, { text: "zvweb-dns-ok" }) }, seq: ["add", "verify", "remove"], dialog: true },
    { name: "no answer within 5 s", routes: { [VERIFY_URL]: hangs }, seq: ["add", "verify", "remove"], dialog: true, wait: 5000 },
    { name: "the router refuses the entry", routes: { "/dns-check-add": response(200, { success: false, message: "x" }) }, seq: ["add"], dialog: false },
    { name: "the add request fails", routes: { "/dns-check-add": response(500, {}) }, seq: ["add", "add", "add"], dialog: false, wait: 3000 },
    { name: "a failed remove changes nothing", routes: { "/dns-check-remove": response(200, { success: false }) }, seq: ["add", "verify", "remove"], dialog: false },
  ];
  const short = { "/dns-check-add": "add", "/dns-check-remove": "remove", [VERIFY_URL]: "verify" };
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = await shell({ routes: c.routes });
      await p.clock.advance(999);
      assert.equal(urls(p).includes(VERIFY_URL), false, "the router gets a second first");
      await p.clock.advance(1 + (c.wait || 0) + 100);
      same(urls(p).filter((u) => short[u]).map((u) => short[u]), c.seq);
      const verify = p.requests.find((r) => r.url === VERIFY_URL);
      if (verify) same([verify.init.credentials, verify.init.method], ["omit", "GET"]);
      assert.equal(p.modal().open, c.dialog);
      if (c.dialog) {
        const m = p.modal();
        assert.equal(m.title, "Проблема с DNS");
        assert.match(m.className, /modal-warning/);
        assert.match(m.className, /with-spacing/);
        for (const text of ["Ваше устройство не использует DNS сервер роутера.", "Что можно сделать?", "Проверьте следующие настройки:",
          "Подсказки: где найти и отключить эти настройки.", "Для работы Zelvora устройство и браузер не должны использовать сторонние DNS-сервисы.",
          "Эту проверку можно отключить в разделе Настройки."]) {
          assert.ok(m.text.includes(text), text);
        }
        assert.equal((m.html.match(/<li>/g) || []).length, 4);
      }
      same(p.logs.error, []);
    });
  }
});

test("the check host is the server's", () => {
  const header = fs.readFileSync(path.join(ROOT, "src/router/dns_check.h"), "utf8");
  const server = /kDnsCheckHost = "([^"]+)"/.exec(header)[1];
  const page = loadPage({ extra: { document: undefined } });
  assert.equal(page.window.App.DNSCheck.host, server);
});
