// The policies section's modules on the page shell: start-up, the target list, switching,
// storing and loading fields, the paste split, create/rename/convert/delete, reset, the list
// sources and the save refusal after a failed load. The validators are small stand-ins here,
// with checks switched off.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadDashboard, response, local } = require("./support/dashboard");
const { makeEvent } = require("./support/page");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

const DOMAIN_FILE = ["##Video", "youtube.com,googlevideo.com/VPN", "#example.org/VPN", "geosite:google/nwg0"].join("\n");
const CIDR_FILE = ["##Office", "/VPN", "10.0.0.0/8", "#/OnlyCIDR", "192.168.0.0/16"].join("\n");
const SYSTEM = [
  { systemName: "nwg0", interfaceName: "Wireguard0", description: "WG Home" },
  { systemName: "br0", interfaceName: "Bridge0", description: "Home network" },
  { systemName: "eth3", interfaceName: "eth3", description: "" },
];

// A range is digits and dots, a slash and a prefix: enough to tell the two kinds apart.
const RANGE_STANDIN = { CIDRValidator: { isCIDRFormat: (s) => /^[\d.]+\/\d+$/.test(String(s).trim()) } };

async function page({ routes = {}, extra = RANGE_STANDIN, cookie = "", withValidators = false } = {}) {
  const table = {
    "/system-interfaces": response(200, { success: true, interfaces: SYSTEM }),
    "/policies": response(200, ["OnlyCIDR", "VPN", "nwg0"]),
    "/interfaces": response(200, ["Null", "VPN Finland", "Null"]),
    "/config": response(200, { domainFile: DOMAIN_FILE, cidrFile: CIDR_FILE, cidrEnabled: true }),
    "/dns-check-add": response(200, { success: false }),
    "/br0ip": response(200, { ip: "192.168.1.1" }),
    "/save": response(200, { success: true, message: "Служба перезапущена" }),
    ...routes,
  };
  const p = loadDashboard({
    app: true,
    withValidators,
    extra,
    cookie,
    routes: (url, init) => {
      const r = table[url];
      if (typeof r === "function") return r(url, init);
      return r || response(404, null, { text: "404 page not found" });
    },
  });
  let started = false;
  p.window.App.init().then(() => { started = true; });
  for (let i = 0; i < 20 && !started; i++) await p.clock.advance(1000);
  assert.ok(started, "the page started");
  const w = p.window;
  const doc = p.document;
  const S = w.StateManager;
  return {
    p, w, doc, S,
    buttons: () => doc.getElementById("policy-list").querySelectorAll(".dashboard-policy-btn").map((b) => ({
      name: b.getAttribute("data-policy"),
      lines: [b.querySelector(".polici-name").textContent, b.querySelector(".interface-name").textContent],
      kind: b.getAttribute("data-policy-type"),
      active: b.classList.contains("active"),
    })),
    button: (name) => doc.getElementById("policy-list").querySelectorAll(".dashboard-policy-btn").find((b) => b.getAttribute("data-policy") === name),
    fields: () => w.DomainManager.fields().map((f) => local(w.DomainManager.readField(f))),
    field: (i) => w.DomainManager.fields()[i],
    addRow: () => doc.getElementById("policy-list").querySelector(".policy-add-row").children.map((c) => c.textContent || c.getAttribute("title")),
  };
}

async function leave(t, field, text) {
  const area = field.querySelector("textarea");
  if (text !== undefined) area.value = text;
  area.dispatchEvent(makeEvent("focusout", { target: area }));
  await t.p.clock.advance(300);
}

test("start-up: targets of both files, kinds and labels, the first selected and loaded", async () => {
  const t = await page();
  same(t.S.get("policies"), ["OnlyCIDR", "VPN", "nwg0"]);
  same(t.buttons(), [
    { name: "OnlyCIDR", lines: ["OnlyCIDR", "Нет активного подключения"], kind: "policy", active: true },
    { name: "VPN", lines: ["VPN", "VPN Finland"], kind: "policy", active: false },
    { name: "nwg0", lines: ["WG Home", "nwg0"], kind: "interface", active: false },
  ]);
  same(t.addRow(), ["+ политика", "+ интерфейс", "Обновить список интерфейсов"]);
  assert.equal(t.S.get("activePolicy"), "OnlyCIDR");
  same(t.fields(), [{ text: "192.168.0.0/16", active: false, description: "", type: "cidr" }]);
  assert.equal(t.S.hasChanges(), false);

  // Direct routing off hides interface targets and "+ интерфейс".
  t.S.set("settings.directRouteEnabled", false);
  same(t.buttons().map((b) => b.name), ["OnlyCIDR", "VPN"]);
  same(t.addRow(), ["+ политика"]);
});

test("switching stores the shown fields and loads the next target's; blank fields are dropped", async () => {
  const t = await page();
  t.button("VPN").click();
  same(t.fields(), [
    { text: "youtube.com\ngooglevideo.com", active: true, description: "Video", type: "domain" },
    { text: "example.org", active: false, description: "", type: "domain" },
    { text: "10.0.0.0/8", active: true, description: "Office", type: "cidr" },
  ]);
  assert.equal(t.S.hasChanges(), false, "viewing a target changes nothing");
  t.field(1).querySelector("textarea").value = "   \n ";
  t.field(0).querySelector(".field-description").value = "  Видео  ";
  t.w.DomainManager.addField("a.com\n\nb.com", true, "new", "domain");
  t.button("nwg0").click();
  same(local(t.S.get("data.domains")).VPN, [
    { domains: "youtube.com,googlevideo.com", active: true, description: "Видео" },
    { domains: "a.com,b.com", active: true, description: "new" },
  ]);
  assert.equal(t.S.hasChanges(), true);
  same(t.fields(), [{ text: "geosite:google", active: true, description: "", type: "domain" }]);
  // The add-field button appends an empty domain field in force.
  t.doc.getElementById("domain-fields").querySelector(".field-add").click();
  same(t.fields()[1], { text: "", active: true, description: "", type: "domain" });
});

test("the paste split: domains and ranges apart, with the CIDR list on and off", async () => {
  const t = await page();
  t.button("VPN").click();
  await leave(t, t.field(0), "youtube.com\n1.2.3.0/24\n\n");
  same(t.fields().slice(0, 2), [
    { text: "youtube.com", active: true, description: "Video", type: "domain" },
    { text: "1.2.3.0/24", active: true, description: "CIDR из: Video", type: "cidr" },
  ]);
  // Only ranges turn a domain field into a range field.
  await leave(t, t.field(1 + 1), "5.6.7.0/24");
  assert.equal(t.fields()[2].type, "cidr");
  // A range field with domains keeps its ranges and gets a domain field after it.
  t.field(2).querySelector(".field-active").checked = false;
  await leave(t, t.field(2), "9.9.9.0/24\nexample.net");
  same(t.fields().slice(2, 4), [
    { text: "9.9.9.0/24", active: false, description: "", type: "cidr" },
    { text: "example.net", active: false, description: "Домены", type: "domain" },
  ]);
  // A range field left with other text is not rewritten.
  await leave(t, t.field(2), "1.2.3.4");
  same(t.fields()[2], { text: "1.2.3.4", active: false, description: "", type: "cidr" });

  // The CIDR list off: only the domains stay.
  t.S.set("settings.cidrEnabled", false);
  const count = t.fields().length;
  await leave(t, t.field(0), "youtube.com\n1.2.3.0/24");
  same(t.fields()[0], { text: "youtube.com", active: true, description: "Video", type: "domain" });
  assert.equal(t.fields().length, count);

  // Saving stores what the split would have made even inside its delay.
  t.S.set("settings.cidrEnabled", true);
  const area = t.field(0).querySelector("textarea");
  area.value = "x.org\n7.7.7.0/24";
  area.dispatchEvent(makeEvent("focusout", { target: area }));
  t.w.PolicyManager.save();
  assert.equal(local(t.S.get("data.domains")).VPN[0].domains, "x.org");
  assert.ok(local(t.S.get("data.cidrs")).VPN.some((s) => s.cidrs.join() === "7.7.7.0/24"));
});

test("focus on a domain field removes its empty lines; the delete button removes a field", async () => {
  const t = await page();
  t.button("VPN").click();
  const area = t.field(0).querySelector("textarea");
  area.value = "\na.com\n\n  \nb.com\n";
  area.dispatchEvent(makeEvent("focusin", { target: area }));
  assert.equal(area.value, "a.com\nb.com");
  t.field(0).querySelector(".field-delete").click();
  assert.equal(t.fields()[0].text, "example.org");
});

test("create, rename, convert and delete targets", async () => {
  const t = await page();
  const { doc, S, p } = t;
  const addPolicy = () => doc.getElementById("policy-list").querySelector(".policy-add-row").children[0].click();
  const nameDialog = (name) => {
    addPolicy();
    doc.getElementById("new-policy-name").value = name;
    doc.getElementById("create-policy-btn").click();
  };
  nameDialog("   ");
  same([p.modal().title, p.modal().text], ["Ошибка", "Имя политики не может быть пустым."]);
  nameDialog("VPN");
  assert.equal(p.modal().text, "Политика с таким именем уже существует.");
  nameDialog(" <img src=x onerror=alert(1)> ");
  const hostile = "<img src=x onerror=alert(1)>";
  assert.equal(p.modal().open, false);
  assert.equal(S.get("activePolicy"), hostile);
  same(S.get("policies"), ["OnlyCIDR", "VPN", "nwg0", hostile]);
  assert.equal(t.button(hostile).querySelector(".polici-name").textContent, hostile);
  assert.equal(p.shown.at(-1).message, "Политика создана. Добавьте домены и CIDR блоки для маршрутизации.");
  same([local(S.get("data.domains"))[hostile], local(S.get("data.cidrs"))[hostile]], [[], []]);

  // Inline rename: Escape keeps the name, Enter applies, existing names are refused.
  const rename = (name, value, key) => {
    t.button(name).querySelector(".policy-rename-icon").click();
    const input = doc.getElementById("policy-list").querySelector(".policy-rename-input");
    assert.equal(input.value, name);
    input.value = value;
    input.dispatchEvent(makeEvent("keydown", { key }));
    input.dispatchEvent(makeEvent("blur"));
  };
  rename("VPN", "Other", "Escape");
  same(S.get("policies").slice(0, 2), ["OnlyCIDR", "VPN"]);
  rename("VPN", "OnlyCIDR", "Enter");
  assert.equal(p.shown.at(-1).message, "Политика с таким именем уже существует");
  rename("VPN", "", "Enter");
  assert.equal(p.shown.at(-1).message, "Имя политики не может быть пустым");
  rename("VPN", " Work ", "Enter");
  assert.equal(p.shown.at(-1).message, "Политика переименована: VPN → Work");
  same(S.get("policies"), ["OnlyCIDR", "Work", "nwg0", hostile]);
  assert.equal(local(S.get("data.domains")).Work.length, 2);
  assert.equal(local(S.get("data.cidrs")).Work.length, 1);
  assert.equal(local(S.get("data.domains")).VPN, undefined);
  assert.equal(t.button("Work").querySelector(".interface-name").textContent, "Нет активного подключения");

  // An interface target: another interface, then converted to a policy.
  t.button("nwg0").querySelector(".policy-rename-icon").click();
  assert.equal(p.modal().title, "Переименовать политику интерфейса");
  const select = doc.getElementById("rename-interface-select");
  assert.equal(select.value, "nwg0");
  assert.equal(doc.getElementById("rename-interface-system-name").textContent, "nwg0");
  select.value = "eth3";
  doc.getElementById("save-interface-rename-btn").click();
  assert.equal(p.shown.at(-1).message, "Политика интерфейса переименована");
  assert.ok(S.get("policies").includes("eth3"));
  assert.equal(t.button("eth3").querySelector(".polici-name").textContent, "eth3");
  t.button("eth3").querySelector(".policy-rename-icon").click();
  doc.getElementById("convert-to-policy-btn").click();
  assert.equal(p.modal().title, "Преобразовать в политику доступа");
  doc.getElementById("convert-policy-name").value = "Work";
  doc.getElementById("convert-policy-btn").click();
  assert.equal(p.modal().text, "Политика с таким именем уже существует.");
  t.button("eth3").querySelector(".policy-rename-icon").click();
  doc.getElementById("convert-to-policy-btn").click();
  doc.getElementById("convert-policy-name").value = "Games";
  doc.getElementById("convert-policy-btn").click();
  assert.equal(p.shown.at(-1).message, "Политика преобразована: eth3 → Games");
  assert.equal(t.buttons().find((b) => b.name === "Games").kind, "policy");
  same(local(S.get("data.domains")).Games, [{ domains: "geosite:google", active: true, description: "" }]);

  // Deleting the selected target selects the first visible one; the last leaves none.
  t.button("Work").click();
  t.button("Work").querySelector(".policy-delete-icon").click();
  assert.equal(S.get("activePolicy"), "OnlyCIDR");
  assert.equal(t.button("OnlyCIDR").classList.contains("active"), true);
  assert.equal(local(S.get("data.domains")).Work, undefined);
  for (const name of S.get("policies").slice()) t.button(name).querySelector(".policy-delete-icon").click();
  assert.equal(S.get("activePolicy"), null);
  same(t.fields(), []);
  assert.ok(doc.getElementById("domain-fields").querySelector(".field-add"), "only the add-field button is left");
});

test("+ интерфейс: VPN-like choices, all on request, refusals, creation", async () => {
  const t = await page({ routes: {
    "/policies": response(200, ["VPN"]), "/interfaces": response(200, ["VPN Finland"]),
    "/config": response(200, { domainFile: "a.com/VPN", cidrFile: "", cidrEnabled: true }),
  } });
  const { doc, S, p } = t;
  const open = () => doc.getElementById("policy-list").querySelector(".add-interface-btn").click();
  open();
  assert.equal(p.modal().title, "Новая политика для интерфейса");
  const options = () => doc.getElementById("interface-select").children.map((o) => [o.value, o.textContent]);
  same(options(), [["", "-- Выберите интерфейс --"], ["nwg0", "WG Home (nwg0)"]]);
  assert.equal(doc.getElementById("interface-info").hidden, true);
  doc.getElementById("show-all-interfaces").checked = true;
  doc.getElementById("show-all-interfaces").dispatchEvent(makeEvent("change"));
  same(options().map((o) => o[1]), ["-- Выберите интерфейс --", "Home network (br0)", "eth3 (нет описания)", "WG Home (nwg0)"]);
  doc.getElementById("create-interface-policy-btn").click();
  assert.equal(p.modal().text, "Необходимо выбрать интерфейс");
  open();
  doc.getElementById("interface-select").value = "nwg0";
  doc.getElementById("interface-select").dispatchEvent(makeEvent("change"));
  assert.equal(doc.getElementById("interface-info").hidden, false);
  assert.equal(doc.getElementById("interface-description").textContent, "WG Home");
  doc.getElementById("create-interface-policy-btn").click();
  assert.equal(p.shown.at(-1).message, "Политика для интерфейса WG Home (nwg0) создана. Добавьте домены и CIDR блоки.");
  same(S.get("policies"), ["VPN", "nwg0"]);
  open();
  doc.getElementById("interface-select").value = "nwg0";
  doc.getElementById("create-interface-policy-btn").click();
  assert.equal(p.modal().text, "Политика для интерфейса nwg0 уже существует");
});

test("interfaces: failures, display names, VPN-like test, the refresh control", async () => {
  const t = await page({ routes: { "/system-interfaces": response(200, { success: false, interfaces: null }) } });
  const { w, doc, S, p } = t;
  assert.equal(t.buttons().find((b) => b.name === "nwg0").kind, "policy");
  doc.getElementById("policy-list").querySelector(".add-interface-btn").click();
  assert.equal(p.modal().title, "Интерфейсы не загружены");
  assert.ok(p.modal().html.includes("Системные интерфейсы еще не загружены.<br><br>Попробуйте обновить страницу"));

  // The refresh control reloads the map: nwg0 becomes an interface target.
  let refresh = response(200, { success: true, message: "Карта интерфейсов обновлена", interfaces: SYSTEM });
  t.p.requests.length = 0;
  const routes = (url) => (url === "/refresh-interfaces" ? refresh : null);
  w.fetch = ((orig) => async (url, init) => routes(url) || orig(url, init))(w.fetch);
  await w.PolicyManager.refreshInterfaces(doc.getElementById("policy-list").querySelector(".refresh-interfaces-btn"));
  assert.equal(p.shown.at(-1).message, "Карта интерфейсов обновлена");
  assert.equal(p.shown.at(-1).duration, 2000);
  assert.equal(t.buttons().find((b) => b.name === "nwg0").kind, "interface");
  refresh = response(200, { success: false, message: "Ошибка обновления интерфейсов" });
  await w.InterfaceManager.refreshInterfaces();
  same([p.shown.at(-1).message, p.shown.at(-1).type, p.shown.at(-1).duration], ["Ошибка обновления интерфейсов", "error", 3000]);

  const M = w.InterfaceManager;
  S.setSystemInterfaces([
    { systemName: "nwg1", interfaceName: "Wireguard1", description: "  " },
    { systemName: "eth0", interfaceName: "eth0", description: "" },
    { systemName: "t2s0", interfaceName: "Proxy0", description: "" },
  ]);
  same([M.getDisplayName("nwg1"), M.getDisplayName("eth0"), M.getDisplayName("zz")], ["Wireguard1 (nwg1)", "eth0 (нет описания)", "zz"]);
  const vpn = (systemName, interfaceName = systemName, description = "") => M.isVPNInterface({ systemName, interfaceName, description });
  same([vpn("opkgtun0"), vpn("eth1", "OpenVPN0"), vpn("eth2", "eth2", "My VPN"), vpn("eth2"), vpn("br0", "Bridge0", "Home")],
    [true, true, true, false, false]);
});

test("reset returns to the last load; CIDR off keeps the range sets and sends no range file", async () => {
  const t = await page({ routes: { "/config": response(200, { domainFile: DOMAIN_FILE, cidrFile: CIDR_FILE, cidrEnabled: false }) } });
  const { w, S, doc } = t;
  same(S.get("policies"), ["VPN", "nwg0"], "the range file is not read while the list is off");
  t.button("VPN").click();
  assert.equal(t.fields().length, 2);
  t.field(0).querySelector("textarea").value = "changed.com";
  w.PolicyManager.deleteTarget("nwg0");
  w.PolicyManager.save();
  assert.equal(S.hasChanges(), true);
  doc.getElementById("cancel-button").click();
  assert.equal(S.hasChanges(), false);
  same(S.get("policies"), ["VPN", "nwg0"]);
  assert.equal(S.get("activePolicy"), "VPN");
  assert.equal(t.fields()[0].text, "youtube.com\ngooglevideo.com");

  // Ranges kept in the state survive a store while the list is off.
  S.set("data.cidrs", { VPN: [{ cidrs: ["1.0.0.0/8"], active: true, description: "" }] });
  w.PolicyManager.save();
  same(local(S.get("data.cidrs")).VPN, [{ cidrs: ["1.0.0.0/8"], active: true, description: "" }]);
  await w.SaveManager.forceSave();
  const sent = JSON.parse(t.p.requests.find((r) => r.url === "/save").body);
  same(sent, { domainFile: "##Video\nyoutube.com,googlevideo.com/VPN\n#example.org/VPN\ngeosite:google/nwg0", cidrFile: "" });
});

test("a failed /config leaves the page empty and no save can overwrite the router's files", async () => {
  const t = await page({ routes: { "/config": response(500, null, { text: "Ошибка чтения файла доменов" }) } });
  const { w, S, p } = t;
  await p.clock.advance(10000);
  same(S.get("data.domains"), {});
  assert.equal(w.DataLoader.isLoaded(), false);
  w.PolicyManager.addTarget("New");
  w.DomainManager.addField("a.com", true, "", "domain");
  await w.SaveManager.save();
  assert.equal(p.requests.filter((r) => r.url === "/save").length, 0);
  assert.equal(p.modal().title, "Zelvora");
  assert.match(p.modal().text, /^Ошибка сохранения: списки не были загружены с роутера/);
  await w.SaveManager.forceSave();
  assert.equal(p.requests.filter((r) => r.url === "/save").length, 0);
});

test("list sources: loadFromGithub and addFromLoadedData", async () => {
  const bodies = {
    "https://lists.example/a.txt": "\uFEFFnew.org\n\n 1.2.3.0/24 \nother.net,x.org\r\n",
    "https://lists.example/empty.txt": "",
  };
  const fetchProxy = (url, init) => {
    const { url: address } = JSON.parse(init.body);
    if (address in bodies) return response(200, { success: true, data: bodies[address] });
    return response(200, { success: false, error: "HTTP 404" });
  };
  // Checks off (no validators): every item as typed.
  const t = await page({ routes: { "/fetch-proxy": fetchProxy } });
  const D = t.w.DomainManager;
  same(await D.loadFromGithub([]), { domains: [], cidrs: [], failed: [] });
  const got = await D.loadFromGithub(["https://lists.example/missing", "https://lists.example/a.txt", "https://lists.example/empty.txt"]);
  same(got, { domains: ["new.org", "other.net", "x.org"], cidrs: ["1.2.3.0/24"],
    failed: [{ url: "https://lists.example/missing", reason: "HTTP 404" }] });
  t.button("VPN").click();
  const before = t.fields().length;
  D.addFromLoadedData(got.domains, got.cidrs, "Загружено по ссылке");
  same(t.fields().slice(before), [
    { text: "new.org\nother.net\nx.org", active: true, description: "Загружено по ссылке", type: "domain" },
    { text: "1.2.3.0/24", active: true, description: "CIDR: Загружено по ссылке", type: "cidr" },
  ]);
  t.S.set("settings.cidrEnabled", false);
  D.addFromLoadedData([], ["5.0.0.0/8"], "x");
  assert.equal(t.fields().length, before + 2, "no range field while the list is off");

  // Checks on: cleaned, and domains whose site the lists already hold are left out.
  const utils = {
    sanitizeInput: (text, display) => {
      const names = [...new Set(String(text).split(/[\s,]+/).map((s) => s.toLowerCase()).filter((s) => /^[a-z0-9.-]+\.[a-z]{2,}$/.test(s)))];
      return names.join(display ? "\n" : ",");
    },
    getRootDomain: (name) => name.split(".").slice(-2).join("."),
    sortDomains: (list) => list.slice().sort(),
  };
  const c = await page({ routes: { "/fetch-proxy": fetchProxy }, extra: { ...RANGE_STANDIN, ValidationUtils: utils } });
  c.S.set("settings.disableChecks", false);
  bodies["https://lists.example/b.txt"] = "WWW.YouTube.com\nnew.org\nbad_name\nz.org\na.org";
  same(await c.w.DomainManager.loadFromGithub(["https://lists.example/b.txt"]), { domains: ["new.org", "z.org", "a.org"], cidrs: [], failed: [] });
  c.button("VPN").click();
  c.w.DomainManager.addFromLoadedData(["z.org", "a.org"], [], "src");
  assert.equal(c.fields().at(-1).text, "a.org\nz.org");
});

test("with the real validators: fields shown and stored cleaned, untouched fields kept, the paste split", async (t) => {
  const p = await page({ extra: {}, withValidators: true, routes: {
    "/config": response(200, { domainFile: "www.Example.com,mail.google.com,drive.google.com/VPN\n#geosite:YouTube/VPN", cidrFile: "", cidrEnabled: true }),
  } });
  p.button("VPN").click();
  same(p.fields().map((f) => f.text), ["www.example.com\ngoogle.com", "geosite:youtube"]);
  p.w.PolicyManager.addTarget("Other");
  same(local(p.S.get("data.domains")).VPN, [
    { domains: "www.example.com,google.com", active: true, description: "" },
    { domains: "geosite:youtube", active: false, description: "" },
  ]);
  p.button("VPN").click();
  await leave(p, p.field(0), "HTTPS://Shop.Example.com/cart\n10.0.0.0/8\ngeoip:ru\nexample.org");
  same(p.fields().slice(0, 2), [
    { text: "shop.example.com\nexample.org", active: true, description: "", type: "domain" },
    { text: "10.0.0.0/8\ngeoip:ru", active: true, description: "CIDR", type: "cidr" },
  ]);
  await p.p.clock.advance(0);
  assert.equal(p.field(0).querySelector("textarea").classList.contains("field-invalid"), false);
});

test("with the real validators: pasted lines that cleaning drops are named in a notice", async (t) => {
  const p = await page({ extra: {}, withValidators: true });
  p.button("VPN").click();
  const notices = () => p.p.shown.filter((n) => n.type === "warning").map((n) => n.message);
  await leave(p, p.field(0), "youtube.com\n192.168.1.300/24\nbad_domain!!\n1.2.3.0/24\nhttps://Shop.Example.com/cart");
  same(p.fields().slice(0, 2).map((f) => f.text), ["shop.example.com\nyoutube.com", "1.2.3.0/24"]);
  same(notices(), ["Удалены строки, которые не являются ни доменом, ни CIDR (2): 192.168.1.300/24, bad_domain!!"]);
  assert.equal(p.p.shown.at(-1).duration >= 5000, true, "long enough to read");
  // Leaving the cleaned field again tells nothing new.
  await leave(p, p.field(0));
  assert.equal(notices().length, 1);
  // With the CIDR list off, the ranges of a mixed paste go too, and the notice says so.
  p.S.set("settings.cidrEnabled", false);
  await leave(p, p.field(0), "youtube.com\n1.2.3.0/24\n5.6.7.0/24");
  same(notices().slice(1), ["Список CIDR выключен, удалены CIDR (2): 1.2.3.0/24, 5.6.7.0/24"]);
  // With checks off nothing is cleaned, so nothing is reported.
  p.S.set("settings.cidrEnabled", true);
  p.S.set("settings.disableChecks", true);
  await leave(p, p.field(0), "bad_domain!!\nyoutube.com");
  assert.equal(notices().length, 2);
});

// A long paste: ranges, links, names and lines that are neither.
function longPaste(lines) {
  return Array.from({ length: lines }, (_, i) => {
    if (i % 10 === 9) return `10.${(i >> 8) & 255}.${i & 255}.0/24`;
    if (i % 97 === 0) return `bad_line_${i}!!`;
    return i % 3 === 0 ? `https://WWW.Paste${i}.org/page?x=1` : `paste${i}.org`;
  }).join("\n");
}

// The page's turns held until the test lets them go (a turn is a message to itself there).
function heldTurns() {
  const held = [];
  class MessageChannel {
    constructor() {
      const port1 = { onmessage: null, close() {} };
      this.port1 = port1;
      this.port2 = { postMessage: () => held.push(() => port1.onmessage({})) };
    }
  }
  return { MessageChannel, held, next: () => held.shift()() };
}

test("with the real validators: a long paste is split a piece at a time, as it is split at once", async () => {
  const text = longPaste(3000);
  const outcome = (p) => ({ fields: p.fields(), notices: p.p.shown.filter((n) => n.type === "warning").map((n) => n.message) });
  const plain = await page({ extra: {}, withValidators: true });
  plain.button("VPN").click();
  await leave(plain, plain.field(0), text);
  const expected = outcome(plain);
  assert.equal(expected.fields.length, 4);
  assert.match(expected.notices[0], /^Удалены строки, которые не являются ни доменом, ни CIDR \(28\): bad_line_0!!, bad_line_97!!, /);

  const turns = heldTurns();
  const slow = await page({ extra: { performance: slowClock() }, withValidators: true });
  slow.button("VPN").click();
  slow.w.MessageChannel = turns.MessageChannel;
  const area = slow.field(0).querySelector("textarea");
  // Cases: the split left to run; the area taken back mid-way (nothing written, split again
  // on leaving); a store mid-way (the rest done at once).
  for (const midway of ["none", "focus", "store"]) {
    await leave(slow, slow.field(0), text);
    assert.ok(turns.held.length > 0, midway + ": the split waits for its turn");
    assert.equal(area.value, text, midway + ": nothing written mid-way");
    assert.equal(slow.w.DomainManager.isSettled(), false);
    if (midway === "focus") {
      area.dispatchEvent(makeEvent("focusin", { target: area }));
      while (turns.held.length > 0) turns.next();
      await slow.p.clock.advance(0);
      assert.equal(area.value, text, "the area taken back keeps its text");
      assert.equal(slow.w.DomainManager.isSettled(), true);
      await leave(slow, slow.field(0));
    }
    if (midway === "store") slow.w.DomainManager.flushPending();
    for (let i = 0; i < 1000 && !slow.w.DomainManager.isSettled(); i++) {
      if (turns.held.length > 0) turns.next();
      await slow.p.clock.advance(0);
    }
    same(outcome(slow), { fields: expected.fields, notices: expected.notices }, midway);
    slow.p.shown.length = 0;
    slow.field(1).querySelector(".field-delete").click();
  }
});

test("the notice of dropped lines: count, the first five as text, long lines shortened", async () => {
  const t = await page();
  const notice = t.w.DomainManager.droppedNotice;
  const long = "x".repeat(80);
  const cases = [
    [[], null],
    [["<b>bad</b>"], "P (1): <b>bad</b>"],
    [["a", "b", "c", "d", "e"], "P (5): a, b, c, d, e"],
    [["a", "b", "c", "d", "e", "f", "g"], "P (7): a, b, c, d, e и ещё 2"],
    [[long], "P (1): " + "x".repeat(59) + "…"],
  ];
  for (const [lines, want] of cases) assert.equal(notice("P", lines), want, JSON.stringify(lines));
});

test("a deleted target comes back with \"Вернуть\": place, lists, typed text and selection", async () => {
  const cases = [
    { name: "the selected target, with text typed into it", target: "VPN", selected: true },
    { name: "a target that is not selected", target: "nwg0", selected: false },
  ];
  for (const c of cases) {
    const t = await page();
    const { S, p, doc } = t;
    t.button(c.selected ? c.target : "OnlyCIDR").click();
    if (c.selected) t.field(0).querySelector(".field-description").value = "typed";
    t.w.PolicyManager.save();
    const before = local({ policies: S.get("policies"), domains: S.get("data.domains"), cidrs: S.get("data.cidrs") });
    const changed = S.hasChanges();
    t.button(c.target).querySelector(".policy-delete-icon").click();
    await p.clock.advance(0);
    assert.equal(S.get("policies").includes(c.target), false, c.name);
    const notice = doc.getElementById("toast-container").children.at(-1);
    assert.equal(notice.querySelector(".toast-message").textContent, "Политика " + c.target + " удалена", c.name);
    const undo = notice.querySelector(".toast-action");
    assert.equal(undo.textContent, "Вернуть");
    undo.click();
    await p.clock.advance(0);
    same({ policies: S.get("policies"), domains: S.get("data.domains"), cidrs: S.get("data.cidrs") }, before, c.name);
    assert.equal(S.hasChanges(), changed, c.name + ": nothing left unsaved that was not before");
    assert.equal(S.get("activePolicy"), c.selected ? c.target : "OnlyCIDR", c.name);
    if (c.selected) assert.equal(t.fields()[0].description, "typed");
    assert.equal(t.button(c.target).classList.contains("active"), c.selected, c.name);
  }
  // The notice goes after a few seconds; a name taken meanwhile is not overwritten.
  const t = await page();
  t.button("VPN").querySelector(".policy-delete-icon").click();
  const notice = t.doc.getElementById("toast-container").children.at(-1);
  t.w.PolicyManager.addTarget("VPN");
  notice.querySelector(".toast-action").click();
  same(local(t.S.get("data.domains")).VPN, [], "the new VPN keeps its own empty lists");
  await t.p.clock.advance(9000);
  assert.equal(notice.parentNode, null, "gone after a few seconds");
});

test("target tiles: select, rename and delete are buttons of their own", async () => {
  const t = await page();
  const tile = t.button("VPN");
  same(tile.children.map((c) => [c.tagName, c.className, c.getAttribute("type")]), [
    ["BUTTON", "policy-select-btn", "button"],
    ["BUTTON", "policy-action-btn policy-rename-btn", "button"],
    ["BUTTON", "policy-action-btn policy-delete-btn", "button"],
  ]);
  same(tile.children.slice(1).map((b) => b.querySelector("img").getAttribute("alt")), ["Переименовать", "Удалить"]);
  tile.querySelector(".policy-select-btn").click();
  assert.equal(t.S.get("activePolicy"), "VPN");
  assert.equal(t.button("VPN").querySelector(".policy-select-btn").getAttribute("aria-current"), "true");
  assert.equal(t.button("OnlyCIDR").querySelector(".policy-select-btn").getAttribute("aria-current"), null);
  t.button("VPN").querySelector(".policy-delete-btn").click();
  assert.equal(t.S.get("policies").includes("VPN"), false);
  assert.notEqual(t.doc.activeElement && t.doc.activeElement.className, "toast-action", "a mouse click leaves the focus alone");
  // Pressed from the keyboard (no click count), the undo takes the focus.
  t.button("nwg0").querySelector(".policy-delete-btn").dispatchEvent(makeEvent("click", { detail: 0 }));
  assert.equal(t.doc.activeElement.className, "toast-action");
  assert.equal(t.doc.activeElement.parentNode.querySelector(".toast-message").textContent, "Политика nwg0 удалена");
});

// A clock that moves 10 ms at every reading: a long target is drawn in slices.
function slowClock() {
  let now = 0;
  return { now: () => (now += 10) };
}

test("a long target is drawn in slices; switching, storing and adding mid-way lose nothing", async () => {
  const entries = Array.from({ length: 60 }, (_, i) => `alpha${i}.com,beta${i}.org/VPN`);
  const p = await page({ extra: { performance: slowClock() }, withValidators: true, routes: {
    "/config": response(200, { domainFile: entries.join("\n") + "\n#geosite:youtube/VPN", cidrFile: "/VPN\n10.0.0.0/8\n/Other\n192.168.0.0/16", cidrEnabled: true }),
  } });
  const stored = local(p.S.get("data.domains")).VPN;
  const expected = stored.map((e) => ({ text: e.domains.split(",").join("\n"), active: e.active, description: "", type: "domain" }))
    .concat([{ text: "10.0.0.0/8", active: true, description: "", type: "cidr" }]);
  assert.equal(expected.length, 62);

  const settle = async () => {
    for (let i = 0; i < 20 && !p.w.DomainManager.isSettled(); i++) await p.p.clock.advance(0);
    assert.equal(p.w.DomainManager.isSettled(), true);
  };
  p.button("Other").click();
  await settle();
  p.button("VPN").click();
  const first = p.fields().length;
  assert.ok(first >= 20 && first < 62, `first slice: ${first} fields`);
  assert.equal(p.w.DomainManager.isSettled(), false);
  // Leaving before the rest is drawn stores the target unchanged.
  p.button("Other").click();
  same(local(p.S.get("data.domains")).VPN, stored);
  assert.equal(p.S.hasChanges(), false);

  p.button("VPN").click();
  await settle();
  same(p.fields(), expected, "all drawn, in order");
  same(p.field(61).nextSibling.className, "btn btn-outline field-add");

  // A field added while drawing comes after all the others; a save reads the undrawn ones.
  p.button("Other").click();
  p.button("VPN").click();
  p.w.DomainManager.addField("new.com", true, "Новое", "domain");
  same(p.fields().length, 63);
  same(p.fields()[62], { text: "new.com", active: true, description: "Новое", type: "domain" });
  p.button("Other").click();
  p.button("VPN").click();
  assert.equal(p.w.DomainManager.isSettled(), false);
  p.w.PolicyManager.save();
  same(local(p.S.get("data.domains")).VPN, stored.concat([{ domains: "new.com", active: true, description: "Новое" }]));
  same(local(p.S.get("data.cidrs")).VPN, [{ cidrs: ["10.0.0.0/8"], active: true, description: "" }]);
});

// Runs the earliest timer that is due now, then the promise jobs it starts: one turn of the page.
async function oneTurn(clock) {
  const due = clock.timers.filter((t) => t.at <= clock.now).sort((a, b) => a.at - b.at || a.id - b.id)[0];
  if (due) {
    clock.clear(due.id);
    due.fn();
  }
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

test("the lists arrive in slices: the clean-up counts as a change; fields shown before a reload are not stored into its lists", async () => {
  let revision = 3;
  const config = () => response(200, { domainFile: "a.com/VPN\nb.com/Other", cidrFile: "/VPN\n10.0.0.0/8\n1.2.3.4", cidrEnabled: true, revision: revision++ });
  const t = await page({ extra: { performance: slowClock() }, withValidators: true, routes: { "/config": config } });
  const { w, S, p } = t;
  const loaded = { VPN: [{ domains: "a.com", active: true, description: "" }], Other: [{ domains: "b.com", active: true, description: "" }] };
  same(S.get("data.cidrs"), { VPN: [{ cidrs: ["10.0.0.0/8"], active: true, description: "" }] });
  same(S.get("snapshots.cidrs"), { VPN: [{ cidrs: ["10.0.0.0/8", "1.2.3.4"], active: true, description: "" }] });
  assert.equal(S.hasChanges(), true, "the malformed range is dropped at the next save");
  assert.equal(S.get("activePolicy"), "Other");
  t.button("VPN").click();
  same(t.fields().map((f) => f.text), ["a.com", "10.0.0.0/8"]);

  // A reload (another page saved): the fields of the old copy are still on the page, typed into,
  // while the new lists are stored; choosing a target then must not store them into the new lists.
  t.field(0).querySelector("textarea").value = "stale.com";
  let finished = false;
  w.DataLoader.loadAllData().then(() => { finished = true; });
  for (let i = 0; i < 200 && S.get("data.revision") !== 4; i++) await oneTurn(p.clock);
  assert.equal(S.get("data.revision"), 4);
  assert.equal(t.fields()[0].text, "stale.com", "the new lists are stored, the fields not drawn yet");
  t.button("Other").click();
  for (let i = 0; i < 200 && !finished; i++) await oneTurn(p.clock);
  assert.ok(finished);
  same(S.get("data.domains"), loaded);
  assert.equal(S.get("activePolicy"), "Other", "the target chosen meanwhile stays open");
  same(t.fields().map((f) => f.text), ["b.com"]);
  same(t.buttons().filter((b) => b.active).map((b) => b.name), ["Other"]);
});
