// The three list pickers on the shared picker base: geo tags, Quarnet categories and iplist
// portals — items, search, entries and source texts handed to the field editor, failures.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { local, makeEvent } = require("./support/page");
const { loadModules, response } = require("./support/modules");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
const PICKERS = ["modules/dashboard/picker-base.js", "modules/dashboard/iplist-manager.js",
  "modules/dashboard/geo-tags-manager.js", "modules/dashboard/quarnet-manager.js"];
const TREE_URL = "https://api.github.com/repos/rekryt/iplist/git/trees/master?recursive=1";
const RAW = "https://raw.githubusercontent.com/rekryt/iplist/master/config/";

// A page with the pickers and a field editor that records what it is handed.
function page({ routes = {}, cidrEnabled = true, loaded = { domains: [], cidrs: [] } } = {}) {
  const added = [];
  const fetched = [];
  const editor = {
    addFromLoadedData: (domains, cidrs, source) => added.push({ domains: [...domains], cidrs: [...cidrs], source }),
    loadFromGithub: async (urls) => {
      fetched.push([...urls]);
      if (loaded instanceof Error) throw loaded;
      return loaded;
    },
  };
  const p = loadModules(PICKERS, { routes, extra: { DomainManager: editor } });
  p.window.StateManager.set("activePolicy", "VPN");
  p.window.StateManager.set("settings.cidrEnabled", cidrEnabled);
  p.added = added;
  p.fetched = fetched;
  p.$ = (id) => p.document.getElementById(id);
  p.open = async (manager) => {
    p.window[manager].show();
    await p.clock.advance(100);
  };
  p.names = (listId) => p.$(listId).querySelectorAll(".picker-item").map((i) => i.querySelector(".picker-item-name").textContent);
  p.tick = (listId, name) => {
    const item = p.$(listId).querySelectorAll(".picker-item").find((i) => i.querySelector(".picker-item-name").textContent === name);
    const box = item.querySelector("input");
    box.checked = !box.checked;
    box.dispatchEvent(makeEvent("change"));
  };
  p.search = async (id, text) => {
    p.$(id).value = text;
    p.$(id).dispatchEvent(makeEvent("input"));
    await p.clock.advance(300);
  };
  return p;
}

const fetchProxy = (map) => (body) => {
  const answer = map[body.url];
  if (answer === undefined) return { success: false, error: "HTTP 404" };
  if (answer instanceof Error) return answer;
  return { success: true, data: typeof answer === "string" ? answer : JSON.stringify(answer) };
};

// --- geo tags -----------------------------------------------------------------------------

test("geo tags: entries in tick order, both kinds for a tag in both, lower case, source text", () => {
  const { buildEntries, kindOf } = page().window.GeoTagsManager;
  const tags = [{ name: "GOOGLE", in_ip: true, in_site: true }, { name: "RU", in_ip: true, in_site: false }, { name: "YOUTUBE", in_ip: false, in_site: true }];
  same(buildEntries(["YOUTUBE", "GOOGLE", "RU"], tags), {
    domains: ["geosite:youtube", "geosite:google"],
    cidrs: ["geoip:google", "geoip:ru"],
    source: "geosite: YOUTUBE, GOOGLE / geoip: GOOGLE, RU",
  });
  same(buildEntries(["RU"], tags), { domains: [], cidrs: ["geoip:ru"], source: "geoip: RU" });
  same(buildEntries(["YOUTUBE"], tags), { domains: ["geosite:youtube"], cidrs: [], source: "geosite: YOUTUBE" });
  same(tags.map((t) => kindOf(t).text), ["SITE+IP", "IP", "SITE"]);
});

test("geo tags: load, names as text, search without cap, confirm, toast", async () => {
  const tags = [{ name: "<IMG SRC=X ONERROR=ALERT(1)>", in_ip: false, in_site: true }, { name: "GOOGLE", in_ip: true, in_site: true },
    ...Array.from({ length: 300 }, (_, i) => ({ name: "TAG" + i, in_ip: true, in_site: false }))];
  const p = page({ routes: { "/geo-tags": { success: true, tags } } });
  await p.open("GeoTagsManager");
  assert.equal(p.modal().title, "Загрузить geo теги");
  assert.equal(p.names("geo-tags-list").length, 302);
  assert.equal(p.names("geo-tags-list")[0], "<IMG SRC=X ONERROR=ALERT(1)>");
  assert.equal(p.$("geo-tags-list").querySelectorAll("img").length, 0);
  same(p.$("geo-tags-list").querySelectorAll(".picker-badge").slice(0, 3).map((b) => [b.textContent, b.className]),
    [["SITE", "picker-badge picker-badge--success"], ["SITE+IP", "picker-badge picker-badge--warning"], ["IP", "picker-badge picker-badge--info"]]);
  await p.search("geo-tags-search", " tag1 ");
  assert.equal(p.names("geo-tags-list").length, 111, "TAG1, TAG10-19, TAG100-199");
  p.tick("geo-tags-list", "TAG1");
  await p.search("geo-tags-search", "goo");
  p.tick("geo-tags-list", "GOOGLE");
  assert.equal(p.$("geo-tags-count").textContent, "2");
  p.$("geo-tags-confirm").click();
  same(p.added, [{ domains: ["geosite:google"], cidrs: ["geoip:tag1", "geoip:google"], source: "geosite: GOOGLE / geoip: TAG1, GOOGLE" }]);
  assert.equal(p.modal().open, false);
  same(p.shown, [{ message: "Добавлено: 2 тег(ов)", type: "success", duration: 3000 }]);
});

test("geo tags: failures show the reply's message or the fallback, with a retry", async () => {
  for (const [reply, text] of [[{ success: false, message: "Geo файлы не найдены. Скачайте их в разделе ZvCore." }, "Geo файлы не найдены. Скачайте их в разделе ZvCore."],
    [{ success: false }, "Ошибка загрузки тегов"]]) {
    const p = page({ routes: { "/geo-tags": reply } });
    await p.open("GeoTagsManager");
    assert.equal(p.$("geo-tags-list").querySelector(".picker-error p").textContent, text);
    assert.equal(p.$("geo-tags-list").querySelector(".picker-retry").textContent, "Повторить попытку");
  }
});

test("geo tags: no tags yet says the files are not downloaded and leads to the update button", async () => {
  const p = page({ routes: { "/geo-tags": { success: true, tags: [] } } });
  const shown = [];
  p.window.App = { show: (id) => shown.push(id) };
  const update = p.$("geo-update-all");
  await p.open("GeoTagsManager");
  const list = p.$("geo-tags-list");
  assert.match(list.querySelector(".geo-tags-none p").textContent, /ещё не скачаны.*«Обновить все»/);
  assert.equal(list.textContent.includes("Ничего не найдено"), false);
  list.querySelector(".geo-tags-to-update").click();
  same([p.modal().open, shown, p.document.activeElement === update], [false, ["zvcore-content"], true]);
  // With tags, a search that matches none still says "Ничего не найдено".
  const q = page({ routes: { "/geo-tags": { success: true, tags: [{ name: "RU", in_ip: true, in_site: false }] } } });
  await q.open("GeoTagsManager");
  await q.search("geo-tags-search", "zz");
  assert.equal(q.$("geo-tags-list").textContent, "Ничего не найдено");
});

// --- Quarnet ------------------------------------------------------------------------------

test("quarnet: categories sorted by name, other shapes refused", () => {
  const { categoriesOf, filterCategories } = page().window.QuarnetManager;
  const items = categoriesOf({ youtube: "https://x/y.lst", Discord: "https://x/d.lst", "<b>x</b>": "https://x/b.lst" });
  same(items.map((i) => i.name), ["<b>x</b>", "Discord", "youtube"]);
  same(filterCategories(items, "DIS").map((i) => i.url), ["https://x/d.lst"]);
  for (const bad of [null, [], "x", 5]) assert.throws(() => categoriesOf(bad), { message: "Ошибка загрузки базы данных" });
});

test("quarnet: confirm loads the ticked lists, adds them, counts CIDR only when enabled", async () => {
  const db = { success: true, data: { youtube: "https://raw.githubusercontent.com/q/y.lst", telegram: "https://raw.githubusercontent.com/q/t.lst" } };
  for (const [cidrEnabled, toast] of [[true, "Загружено: 2 доменов, 1 CIDR"], [false, "Загружено: 2 доменов"]]) {
    const p = page({ routes: { "/quarnet-db": db }, cidrEnabled, loaded: { domains: ["t.me", "telegram.org"], cidrs: ["91.108.4.0/22"] } });
    await p.open("QuarnetManager");
    assert.equal(p.modal().title, "Загрузить из GitHub Quarnet");
    same(p.names("quarnet-list"), ["telegram", "youtube"]);
    p.tick("quarnet-list", "youtube");
    p.tick("quarnet-list", "telegram");
    p.$("quarnet-confirm").click();
    assert.equal(p.modal().title, "Загрузка данных");
    assert.equal(p.modal().text, "Загрузка 2 категорий...");
    await p.clock.advance(0);
    same(p.fetched, [["https://raw.githubusercontent.com/q/y.lst", "https://raw.githubusercontent.com/q/t.lst"]]);
    same(p.added, [{ domains: ["t.me", "telegram.org"], cidrs: ["91.108.4.0/22"], source: "GitHub-QN: youtube, telegram" }]);
    assert.equal(p.modal().open, false);
    same(p.shown, [{ message: toast, type: "success", duration: 3000 }]);
  }
});

test("quarnet: nothing found, a failure, and the database's own error", async () => {
  const db = { success: true, data: { youtube: "https://x/y.lst" } };
  const cases = [
    [{ domains: [], cidrs: [] }, ["Информация", "Домены не найдены."]],
    [new Error("редактор сломан"), ["Ошибка", "редактор сломан"]],
  ];
  for (const [loaded, dialog] of cases) {
    const p = page({ routes: { "/quarnet-db": db }, loaded });
    await p.open("QuarnetManager");
    p.tick("quarnet-list", "youtube");
    await p.window.QuarnetManager.picker().confirm();
    same([p.modal().title, p.modal().text], dialog);
    same(p.added, []);
  }
  const failing = page({ routes: { "/quarnet-db": { success: false, error: "HTTP 404" } } });
  await failing.open("QuarnetManager");
  assert.equal(failing.$("quarnet-list").querySelector(".picker-error p").textContent, "HTTP 404");
});

// --- iplist ---------------------------------------------------------------------------------

function portals(n, group = "news") {
  return Array.from({ length: n }, (_, i) => ({ site: "site" + i, name: "Site" + i, category: "News", group }));
}

test("iplist: search over name, site, category and group; at most 100 shown", () => {
  const { filterPortals } = page().window.IplistManager;
  const list = [{ site: "lenta-ru", name: "Lenta Ru", category: "News Portal", group: "news_portal" }, ...portals(250, "other")];
  same(filterPortals(list, "LENTA").map((p) => p.site), ["lenta-ru"]);
  same(filterPortals(list, "news_p").map((p) => p.site), ["lenta-ru"]);
  same(filterPortals(list, "portal").map((p) => p.site), ["lenta-ru"]);
  assert.equal(filterPortals(list, "site").length, 100);
  same(filterPortals(list, "site").slice(0, 2).map((p) => p.site), ["site0", "site1"]);
  assert.equal(filterPortals(list, "").length, 100);
  same(filterPortals(list, "nothing"), []);
});

test("iplist: the listing's shape; anything else is a failure of the step", async () => {
  const good = { tree: [{ type: "blob", path: "config/news_portal/lenta-ru.json" }, { type: "tree", path: "config/x" }, { type: "commit", path: "vendor" }] };
  const p = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: good }) } });
  same(await p.window.APIClient.fetchIplistPortals(), [{ site: "lenta-ru", name: "Lenta Ru", category: "News Portal", group: "news_portal" }]);
  const bad = [[], "text", { tree: {} }, { tree: null }, { tree: [null] }, { tree: [{ type: "blob", path: 5 }] }, { tree: ["config/a/b.json"] }, { tree: [{ type: 1, path: "config/a/b.json" }] }];
  for (const listing of bad) {
    const q = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: listing }) } });
    await assert.rejects(q.window.APIClient.fetchIplistPortals(), /^Error: Не удалось загрузить список порталов: /, JSON.stringify(listing));
  }
  const html = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: "<html>" }) } });
  await assert.rejects(html.window.APIClient.fetchIplistPortals(), /^Error: Не удалось загрузить список порталов: /);
});

test("iplist: portal files of the wrong shape fail that portal", async () => {
  const files = {
    [RAW + "g/ok.json"]: { domains: ["a.ru"], cidr4: ["1.1.1.0/24"], ip4: ["1.1.1.1"] },
    [RAW + "g/numbers.json"]: { domains: [1, 2] },
    [RAW + "g/objects.json"]: { domains: [{ name: "a.ru" }] },
    [RAW + "g/string.json"]: { cidr4: "1.1.1.0/24" },
    [RAW + "g/array.json"]: [],
    [RAW + "g/null.json"]: null,
  };
  const p = page({ routes: { "/fetch-proxy": fetchProxy(files) } });
  const api = p.window.APIClient;
  same(await api.fetchIplistConfig("g", "ok"), { domains: ["a.ru"], cidr4: ["1.1.1.0/24"], cidr6: [], ip4: ["1.1.1.1"], ip6: [] });
  for (const site of ["numbers", "objects", "string", "array", "null", "missing"]) {
    await assert.rejects(api.fetchIplistConfig("g", site), new RegExp("^Error: Не удалось загрузить данные для " + site + ": "), site);
  }
});

test("iplist: picker end to end with a failing portal, one site in two groups, CIDR off", async () => {
  const tree = { tree: [
    { type: "blob", path: "config/video/youtube.json" },
    { type: "blob", path: "config/google/youtube.json" },
    { type: "blob", path: "config/news/lenta.json" },
    { type: "blob", path: "config/news/broken.json" },
    { type: "blob", path: "config/news/empty.json" },
  ] };
  const files = {
    [TREE_URL]: tree,
    [RAW + "video/youtube.json"]: { domains: ["youtube.com"], cidr4: ["1.2.3.0/24"], cidr6: ["2001:db8::/32"] },
    [RAW + "google/youtube.json"]: { domains: ["googlevideo.com"] },
    [RAW + "news/lenta.json"]: { domains: ["lenta.ru"], ip4: ["5.5.5.5"] },
    [RAW + "news/broken.json"]: { domains: [1] },
    [RAW + "news/empty.json"]: { ip4: ["1.1.1.1"] },
  };
  for (const cidrEnabled of [true, false]) {
    const p = page({ routes: { "/fetch-proxy": fetchProxy(files) }, cidrEnabled });
    await p.open("IplistManager");
    assert.equal(p.modal().title, "Загрузить из iplist");
    same(p.names("iplist-list"), ["Youtube", "Broken", "Empty", "Lenta", "Youtube"]);
    p.tick("iplist-list", "Lenta");
    p.tick("iplist-list", "Broken");
    p.tick("iplist-list", "Empty");
    p.tick("iplist-list", "Youtube");
    const ticked = p.$("iplist-list").querySelectorAll(".picker-item").map((i) => i.querySelector("input").checked);
    same(ticked, [true, true, true, true, true], "both Youtube portals are ticked");
    p.$("iplist-confirm").click();
    assert.equal(p.modal().title, "Загрузка данных");
    await p.clock.advance(0);
    same(p.added, [{
      domains: ["googlevideo.com", "lenta.ru", "youtube.com"],
      cidrs: cidrEnabled ? ["1.2.3.0/24", "2001:db8::/32"] : [],
      source: "iplist: Youtube, Broken, Empty, Lenta",
    }]);
    assert.equal(p.modal().open, false);
    const text = "Загружено: 3 доменов" + (cidrEnabled ? ", 2 CIDR" : "");
    same(p.shown, [{ message: text + "\nОшибки: Broken", type: "warning", duration: 5000 }]);
    await p.clock.advance(1000);
    assert.equal(p.modal().open, false);
  }
});

test("iplist: progress texts, nothing gathered with and without failures", async () => {
  const steps = [];
  const progress = { setProgress: (n) => steps.push(n), setMessage: (m) => steps.push(m) };
  const p = page({ routes: { "/fetch-proxy": fetchProxy({ [RAW + "a/x.json"]: { domains: ["x.ru"] } }) } });
  const out = await p.window.IplistManager.gather([{ site: "x", name: "X", group: "a" }, { site: "y", name: "Y", group: "a" }], true, progress);
  same(steps, [0, "Загрузка 1 из 2: X...", 50, "Загрузка 2 из 2: Y..."]);
  same(out, { domains: ["x.ru"], cidrs: [], failed: ["Y"] });

  const tree = { tree: [{ type: "blob", path: "config/a/x.json" }, { type: "blob", path: "config/a/y.json" }] };
  const cases = [
    [{ [RAW + "a/x.json"]: { ip4: ["1.1.1.1"] }, [RAW + "a/y.json"]: {} }, ["Информация", "Данные не найдены для выбранных порталов."]],
    [{ [RAW + "a/x.json"]: { cidr4: ["1.1.1.0/24"] } }, ["Ошибка", "Ошибка при загрузке данных из iplist.\nНе удалось загрузить: Y"]],
  ];
  for (const [portalFiles, dialog] of cases) {
    const q = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: tree, ...portalFiles }) }, cidrEnabled: false });
    await q.open("IplistManager");
    q.tick("iplist-list", "X");
    q.tick("iplist-list", "Y");
    await q.window.IplistManager.picker().confirm();
    await q.clock.advance(1000);
    same([q.modal().open, q.modal().title, q.modal().text], [true, ...dialog]);
    same(q.added, []);
  }
});

test("iplist: the listing's failure shows in the picker", async () => {
  const p = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: { message: "API rate limit exceeded" } }) } });
  await p.open("IplistManager");
  assert.equal(p.$("iplist-list").querySelector(".picker-error p").textContent, "Не удалось загрузить список порталов: неверный формат списка");
  const q = page({ routes: { "/fetch-proxy": () => ({ success: false, error: "HTTP 403" }) } });
  await q.open("IplistManager");
  assert.equal(q.$("iplist-list").querySelector(".picker-error p").textContent, "Не удалось загрузить список порталов: HTTP 403");
});

test("iplist: after a search the cleared box shows the first 100 again", async () => {
  const tree = { tree: portals(250).map((p) => ({ type: "blob", path: "config/news/" + p.site + ".json" })) };
  const p = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: tree }) } });
  await p.open("IplistManager");
  assert.equal(p.names("iplist-list").length, 250, "complete right after loading");
  await p.search("iplist-search", "site1");
  assert.equal(p.names("iplist-list").length, 100);
  await p.search("iplist-search", "");
  assert.equal(p.names("iplist-list").length, 100);
});

test("iplist: a long listing is drawn a page at a time, as the list's end comes near", async () => {
  const sites = Array.from({ length: 1200 }, (_, i) => "s" + String(i).padStart(4, "0"));
  const tree = { tree: sites.map((site) => ({ type: "blob", path: "config/news/" + site + ".json" })) };
  const p = page({ routes: { "/fetch-proxy": fetchProxy({ [TREE_URL]: tree }) } });
  const watched = [];  // the list's end, as the browser would report it coming into view
  p.window.IntersectionObserver = class {
    constructor(callback, options) { this.callback = callback; this.options = options; }
    observe(element) { watched.push(this); this.element = element; }
    disconnect() { this.gone = true; }
  };
  await p.open("IplistManager");
  const more = () => p.$("iplist-list").querySelector(".picker-more");
  assert.equal(p.names("iplist-list").length, 500);
  assert.equal(more().textContent, "Показать ещё (700)");
  const last = () => p.$("iplist-list").children[p.$("iplist-list").children.length - 1];
  assert.ok(last() === more(), "the button stays at the end");
  assert.ok(watched[0].options.root === p.$("iplist-list"), "watched inside the scrolling list");

  watched[0].callback([{ isIntersecting: true, target: watched[0].element }]);
  await p.clock.advance(10);
  assert.equal(p.names("iplist-list").length, 1000);
  assert.equal(more().textContent, "Показать ещё (200)");
  assert.ok(last() === more());
  more().click();
  await p.clock.advance(10);
  same(p.names("iplist-list").slice(-2), ["S1198", "S1199"]);
  assert.equal(p.names("iplist-list").length, 1200, "every portal reachable, none twice");
  assert.equal(more(), null);
  assert.equal(watched[0].gone, true);

  p.tick("iplist-list", "S1150");
  same(local(p.window.IplistManager.picker().getSelected()), ["s1150"]);
  await p.search("iplist-search", "s0");
  assert.equal(p.names("iplist-list").length, 100);
  assert.equal(more(), null, "a search shows its 100 with no button");
});

test("pickers: none opens without a selected target", async () => {
  for (const name of ["GeoTagsManager", "QuarnetManager", "IplistManager"]) {
    const p = page();
    p.window.StateManager.set("activePolicy", null);
    await p.open(name);
    same([p.modal().title, p.modal().text], ["Ошибка", "Выберите или создайте политику перед загрузкой данных."]);
    assert.equal(p.requests.length, 0);
  }
});

test("pickers: a long list goes on the page in slices; a newer drawing drops the slices still waiting", async () => {
  const tags = Array.from({ length: 2500 }, (_, i) => ({ name: "T" + String(i).padStart(4, "0"), in_ip: true, in_site: false }));
  const p = page({ routes: { "/geo-tags": { success: true, tags } } });
  const count = () => p.$("geo-tags-list").querySelectorAll(".picker-item").length;
  const seen = [];  // items on the page whenever a slice task starts
  const schedule = p.window.setTimeout;
  p.window.setTimeout = (fn, ms) => schedule(ms ? fn : () => { seen.push(count()); fn(); }, ms);
  p.window.GeoTagsManager.show();
  await p.clock.advance(100);
  assert.ok(seen.length >= 2 && seen[0] > 0 && seen[0] < 1000, JSON.stringify(seen));
  assert.equal(count(), 2500);
  same(p.names("geo-tags-list").slice(-2), ["T2498", "T2499"]);
  // A new drawing while slices wait (a tick elsewhere redraws): the old slices are dropped.
  const picker = p.window.GeoTagsManager.picker();
  picker.close();
  let redrawn = false;
  p.window.setTimeout = (fn, ms) => schedule(ms ? fn : () => {
    if (!redrawn) {
      redrawn = true;
      picker.setSelected(["T0001"]);
    }
    fn();
  }, ms);
  p.window.GeoTagsManager.show();
  await p.clock.advance(100);
  assert.equal(redrawn, true);
  assert.equal(count(), 2500, "no item twice");
  assert.equal(p.$("geo-tags-list").querySelectorAll("input").filter((b) => b.checked).length, 1);
});
